// The command line: the path and name of the parameter file, and the words
// that ask for help, the citation or the version instead of a run.
#include "app/QelParameterParser.hpp"
#include "app/QelParameterParserInternal.hpp"

#include "toolbox/QelOutputFile.hpp"
#include "toolbox/QelReport.hpp"

using qel_parameter_parser::is_one_of;
using qel_parameter_parser::kExamplesAddress;

// ===========================================================================
// The command line
// ===========================================================================

namespace
{
const char* const kDefaultParameterFile = "QELMO_parameters.driver";
const char* const kHelpMarker = "cry_for_help.txt";
const char* const kCitationMarker = "qelmo_citation.txt";
const char* const kVersionMarker = "qelmo_version.txt";

const std::vector<std::string>& help_words()
{
  static const std::vector<std::string> words = {"-h", "--h", "-H", "--H", "--help",
                                                 "-help", "help", "Help", "HELP", "-WTF"};
  return words;
}

const std::vector<std::string>& citation_words()
{
  static const std::vector<std::string> words = {
      "-c",    "--c",     "--C",      "-C",        "cite",       "Cite",        "-cite",       "-Cite",
      "--cite", "--Cite", "citation", "Citation", "-citation", "-Citation", "--citation", "--Citation"};
  return words;
}

const std::vector<std::string>& version_words()
{
  static const std::vector<std::string> words = {"-v",       "--v",      "-V",        "--V",        "version",
                                                 "Version",  "-version", "-Version",  "--version",  "--Version"};
  return words;
}

// A line of the 57-character banner frame: "|| ", the text, blanks, "||".
std::string banner_line(const std::string& text)
{
  std::string line = "|| " + text;
  if (line.size() < 55)
    line.append(55 - line.size(), ' ');
  return line + "||";
}

void print_ingestor_banner()
{
  const std::string rule(57, '=');
  qel_notice_stream() << rule << "\n"
                      << "|| You have called an QelmoTerrain program.            ||\n"
                      << "|| Prepare to explore topographic data!                ||\n"
                      << "|| You can find some examples of usage here:           ||\n"
                      << banner_line(kExamplesAddress) << "\n"
                      << rule << std::endl;
}

// Replaces the command line by a marker file when either element is one of the
// words; the marker is a parameter file of comment lines only.
bool answer_with_marker(std::vector<std::string>& path_and_file, const std::vector<std::string>& words,
                        const std::string& marker, const std::string& contents)
{
  if (!is_one_of(path_and_file[0], words) && !is_one_of(path_and_file[1], words))
    return false;
  path_and_file[0] = "./";
  path_and_file[1] = marker;
  qel_write_text_file("./" + marker, contents);
  return true;
}
}  // namespace

std::vector<std::string> DriverIngestor(int nNumberofArg, char* argv[])
{
  print_ingestor_banner();

  std::vector<std::string> path_and_file = {".", kDefaultParameterFile};
  const int n_arguments = (nNumberofArg > 1) ? nNumberofArg - 1 : 0;
  if (n_arguments == 1)
  {
    const std::string name = argv[1];
    // An absolute name given alone keeps its directory: joined with "./" it
    // would silently point below the working directory instead.
    const std::string::size_type slash = name.rfind('/');
    if (!name.empty() && name[0] == '/' && slash != std::string::npos)
    {
      path_and_file[0] = name.substr(0, slash + 1);
      path_and_file[1] = name.substr(slash + 1);
    }
    else
      path_and_file[1] = name;
  }
  else if (n_arguments == 2)
  {
    qel_notice_stream() << "I am reading the two arguments you gave me as the path name and the file name."
                        << std::endl;
    path_and_file[0] = argv[1];
    path_and_file[1] = argv[2];
  }
  else if (n_arguments > 2)
  {
    qel_warning_stream() << "You have provided more than two arguments. " << std::endl
                         << "I only expect 2. I am going to assume you meant" << std::endl
                         << "to give me the first two." << std::endl;
    path_and_file[0] = argv[1];
    path_and_file[1] = argv[2];
  }

  // Each test sees what the one before may have replaced, so help wins over
  // citation and citation over version.
  if (is_one_of(path_and_file[0], help_words()) || is_one_of(path_and_file[1], help_words()))
  {
    qel_notice_stream() << "I am going to print a help file. There will be a .csv and a .html version. " << std::endl
                        << "These files have README in the filename." << std::endl;
  }
  answer_with_marker(path_and_file, help_words(), kHelpMarker,
                     "# The user has cried for help. \n# You can find the help file with README in the filename.\n");
  answer_with_marker(path_and_file, citation_words(), kCitationMarker, "# The user has asked for a citation. \n");
  answer_with_marker(path_and_file, version_words(), kVersionMarker, "# The user has asked for the version. \n");
  return path_and_file;
}
