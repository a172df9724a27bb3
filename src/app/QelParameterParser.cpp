#include "app/QelParameterParser.hpp"
#include "app/QelRunParameters.hpp"

#include "toolbox/QelOutputFile.hpp"
#include "toolbox/QelReport.hpp"
#include "toolbox/QelStatsTools.hpp"
#include "toolbox/QelTableWriter.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <iterator>
#include <set>
#include <sys/stat.h>

namespace
{
// ---------------------------------------------------------------------------
// The command line
// ---------------------------------------------------------------------------

const char* const kDefaultParameterFile = "QELMO_parameters.driver";
const char* const kHelpMarker = "cry_for_help.txt";
const char* const kCitationMarker = "qelmo_citation.txt";
const char* const kVersionMarker = "qelmo_version.txt";

// Where the banner and the help page send users for worked examples.
const char* const kExamplesAddress = "https://qelmo.example.org/notebooks";
const char* const kFormatConversionAddress = "https://qelmo.example.org/docs/converting-rasters";
const char* const kGeographicDatumAddress = "https://qelmo.example.org/docs/epsg-4326";

bool is_one_of(const std::string& word, const std::vector<std::string>& words)
{
  return std::find(words.begin(), words.end(), word) != words.end();
}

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

// ---------------------------------------------------------------------------
// Reading the parameter file
// ---------------------------------------------------------------------------

const std::size_t kMaximumWordLength = 1024;

bool ends_with(const std::string& text, const std::string& ending)
{
  return text.size() >= ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

// Keys whose values name paths and files keep their inner blanks.
bool is_path_key(const std::string& key)
{
  static const std::set<std::string> file_keys = {"read path", "read fname", "write path", "write fname"};
  if (file_keys.count(key) != 0)
    return true;
  for (const char* ending : {"_file", "_fname", " fname", "_prefix", "_csv"})
    if (ends_with(key, ending))
      return true;
  return false;
}

bool is_control_character(char c)
{
  const unsigned char byte = static_cast<unsigned char>(c);
  return (byte < 32 && c != '\t') || byte == 127;
}

// `text` with the bytes `escaped` picks shown as \xNN.
template <typename Escaped>
std::string with_escapes(const std::string& text, Escaped escaped)
{
  std::string printable;
  printable.reserve(text.size());
  static const char* const digits = "0123456789ABCDEF";
  for (char c : text)
  {
    if (!escaped(c))
    {
      printable.push_back(c);
      continue;
    }
    const unsigned char byte = static_cast<unsigned char>(c);
    printable += "\\x";
    printable.push_back(digits[byte >> 4]);
    printable.push_back(digits[byte & 15]);
  }
  return printable;
}

// A quoted excerpt of parameter-file text with its control characters (a
// file of NUL bytes, escape sequences) shown as \xNN, so that a message never
// sends them to the terminal.
std::string printable_excerpt(const std::string& text)
{
  return with_escapes(qel_excerpt(text), is_control_character);
}

// A key as the messages about keys quote it: every byte outside printable
// ASCII (a DEL, a Latin-1 or UTF-8 letter) shown as \xNN, so that a key that
// differs from a declared one by such a byte does not look like it.
std::string printable_key(const std::string& key)
{
  return with_escapes(qel_excerpt(key), [](char c) {
    const unsigned char byte = static_cast<unsigned char>(c);
    return byte < 32 || byte > 126;
  });
}

// Reads "key: value" lines one character at a time. Both the whole-file parse
// and QelPP_parse_line go through it so that they agree on every rule.
class ParameterLineReader
{
  public:
    // `source` names the text in the stop for a word that is too long.
    ParameterLineReader(const std::string& text, std::size_t start, std::string source)
        : Text(text), Position(start), Source(std::move(source))
    {
    }

    bool at_end() const { return Position >= Text.size(); }

    // The words after the first on the last line read, for a key whose value
    // is its first word only (blank when there were none).
    const std::string& dropped_words() const { return Dropped; }
    // The text of the last line read when it held words but no colon (such a
    // line sets no key); blank otherwise.
    const std::string& text_without_colon() const { return WithoutColon; }

    // Reads the next line; false when no character was left. A line that has
    // only begun when the text ends counts as a whole line.
    bool read_line(std::string& key, std::string& value)
    {
      if (at_end())
        return false;
      begin_line();
      ++LineNumber;
      while (Position < Text.size())
      {
        const char c = Text[Position++];
        check_word_length(false);
        if (c == '\n')
          break;
        take(c);
      }
      // The end of the text ends a word as a line end does.
      if (Position >= Text.size())
        check_word_length(true);
      finish_line(key, value);
      return true;
    }

  private:
    enum class State { Key, Value, AfterValue, Comment };

    static bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

    void begin_line()
    {
      CurrentState = State::Key;
      Key.clear();
      Value.clear();
      Dropped.clear();
      WithoutColon.clear();
      PathValue = false;
      WordBegun = false;
      AfterBlank = false;
    }

    void take(char c)
    {
      if (CurrentState == State::Comment)
        return;
      if (CurrentState == State::AfterValue)
      {
        take_dropped(c);
        return;
      }
      std::string& word = (CurrentState == State::Key) ? Key : Value;
      if (c == '#' && (!WordBegun || AfterBlank))
      {
        // A comment where the value should stand leaves "NULL", the text that
        // file-name keys read as "no file"; after a path value it only ends it.
        if (CurrentState == State::Key)
        {
          if (WordBegun)
          {
            WithoutColon = Key;
            trim_trailing_blanks(WithoutColon);
          }
          Key = "NULL";
        }
        if (CurrentState == State::Key || !WordBegun)
          Value = "NULL";
        CurrentState = State::Comment;
        return;
      }
      if (is_blank(c))
      {
        if (!WordBegun)
          return;
        if (CurrentState == State::Value && !PathValue)
        {
          CurrentState = State::AfterValue;
          AfterBlank = true;
          return;
        }
        word.push_back(c);
        AfterBlank = true;
        return;
      }
      if (c == ':' && CurrentState == State::Key)
      {
        trim_trailing_blanks(Key);
        PathValue = is_path_key(Key);
        CurrentState = State::Value;
        WordBegun = false;
        AfterBlank = false;
        return;
      }
      word.push_back(c);
      WordBegun = true;
      AfterBlank = false;
    }

    // Words after the first value word are kept, one blank apart, until a
    // comment starts.
    void take_dropped(char c)
    {
      if (is_blank(c))
      {
        AfterBlank = true;
        return;
      }
      if (c == '#' && AfterBlank)
      {
        CurrentState = State::Comment;
        return;
      }
      if (AfterBlank && !Dropped.empty())
        Dropped.push_back(' ');
      Dropped.push_back(c);
      AfterBlank = false;
    }

    // A word may hold 1023 characters; one more is fatal as soon as anything,
    // a line end or the end of the file included, follows it.
    void check_word_length(bool at_end_of_text)
    {
      if (CurrentState == State::Key && Key.size() >= kMaximumWordLength)
        buffer_overrun(Key, at_end_of_text);
      if (CurrentState == State::Value && Value.size() >= kMaximumWordLength)
        buffer_overrun(Value, at_end_of_text);
    }

    void finish_line(std::string& key, std::string& value)
    {
      if (CurrentState == State::Key)
      {
        // No colon: the whole text of the line goes under "NULL".
        WithoutColon = Key;
        trim_trailing_blanks(WithoutColon);
        value = Key;
        key = "NULL";
        return;
      }
      key = Key;
      if (PathValue)
        trim_trailing_blanks(Value);
      value = Value;
    }

    static void trim_trailing_blanks(std::string& word)
    {
      while (!word.empty() && is_blank(word.back()))
        word.pop_back();
    }

    // The rest of the line starts at the character that followed the full
    // word (Position is just past it); at the end of the text there is none.
    [[noreturn]] void buffer_overrun(const std::string& word, bool at_end_of_text)
    {
      std::string rest_of_line;
      if (!at_end_of_text)
      {
        const std::size_t from = Position - 1;
        const std::size_t line_end = Text.find('\n', from);
        rest_of_line = Text.substr(from, (line_end == std::string::npos ? Text.size() : line_end) - from);
      }
      const std::size_t length = at_end_of_text ? word.size() : word_length(word.size());
      const std::string quoted = word.substr(0, 200) + "... (" + std::to_string(length) + " characters in all)";
      qel_fatal("Buffer overrun, word too long in parameter line: \n\t" + with_escapes(quoted, is_control_character) +
                " ! \n" + printable_excerpt(rest_of_line) + "\nThat is line " + std::to_string(LineNumber) + " of " +
                Source + "; a word may hold at most " + std::to_string(kMaximumWordLength - 1) + " characters.");
    }

    // The length of the word being read, of which `collected` characters are
    // read: it runs on from the character just read (Position - 1) until a
    // character that would end it by the rules of take().
    std::size_t word_length(std::size_t collected) const
    {
      std::size_t length = collected;
      // Blanks that end a key or a path value belong to no word.
      std::size_t trailing_blanks = 0;
      for (std::size_t i = Position - 1; i < Text.size(); ++i)
      {
        const char c = Text[i];
        if (c == '\n' || (c == '#' && trailing_blanks > 0) || (CurrentState == State::Key && c == ':') ||
            (CurrentState == State::Value && !PathValue && is_blank(c)))
          break;
        trailing_blanks = is_blank(c) ? trailing_blanks + 1 : 0;
        ++length;
      }
      return length - trailing_blanks;
    }

    const std::string& Text;
    std::size_t Position;
    std::string Source;
    long long LineNumber = 0;
    State CurrentState = State::Key;
    std::string Key;
    std::string Value;
    std::string Dropped;
    std::string WithoutColon;
    bool PathValue = false;
    bool WordBegun = false;
    bool AfterBlank = false;
};

// Files saved by some editors begin with a UTF-8 byte-order mark; it is not
// part of the first key.
std::size_t skip_byte_order_mark(const std::string& text)
{
  return text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
}

// What a file that is not a regular file is, for the stop that refuses it.
std::string file_kind_text(mode_t mode)
{
  if (S_ISDIR(mode))
    return "a directory";
  if (S_ISFIFO(mode))
    return "a pipe (FIFO)";
  if (S_ISCHR(mode) || S_ISBLK(mode))
    return "a device";
  if (S_ISSOCK(mode))
    return "a socket";
  return "no regular file";
}

bool read_whole_file(const std::string& name, std::string& text)
{
  std::ifstream file(name, std::ios::binary);
  if (!file.is_open())
    return false;
  text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return true;
}

bool is_valid_raster_extension(const std::string& extension)
{
  return extension == "asc" || extension == "flt" || extension == "bil";
}

// The keys that the parser itself takes from the file.
const std::set<std::string>& parser_file_keys()
{
  static const std::set<std::string> keys = {
      "read path",         "read fname",          "write path",
      "write fname",       "dem read extension",  "dem write extension",
      "channel heads fname", "CHeads_file",       "baselevel junctions fname",
      "channel segments fname", "floodplain fname", "NULL"};
  return keys;
}

// ---------------------------------------------------------------------------
// Typed parameters
// ---------------------------------------------------------------------------

[[noreturn]] void wrong_type(const std::string& parameter_file, const std::string& key, const std::string& text,
                             const std::string& expected)
{
  qel_fatal("\nFATAL ERROR: in the parameter file \"" + parameter_file + "\" the parameter \"" + qel_excerpt(key) +
            "\" has the value \"" + qel_excerpt(text) + "\", which is not " + expected + ".");
}

// The two widths a number key is held in: the 32-bit float of float keys
// and the 64-bit float of lists read as doubles.
QelNumberReading read_number_text(const std::string& text, float& value) { return qel_read_float(text, value); }
QelNumberReading read_number_text(const std::string& text, double& value) { return qel_read_double(text, value); }
const char* width_name(float) { return "32-bit float"; }
const char* width_name(double) { return "64-bit float"; }
std::string largest_text(float) { return qel_format_shortest(FLT_MAX); }
std::string largest_text(double) { return qel_format_general(DBL_MAX, 17); }

// The text of a number key as the number of its width nearest to it. False
// for a text that is no number (NaN included). A number that no finite value
// of the width holds (beyond its largest in size, or an infinity) is fatal,
// naming the key and the width's range: it is a number, only not one the key
// can hold. A number nearer to 0 than the width's smallest is held as 0.
template <typename Number>
bool text_to_number(const std::string& parameter_file, const std::string& key, const std::string& text,
                    Number& value)
{
  Number read = 0;
  const QelNumberReading reading = read_number_text(text, read);
  if (reading == QelNumberReading::NotANumber || (reading == QelNumberReading::Number && std::isnan(read)))
    return false;
  if (reading == QelNumberReading::TooLarge || std::isinf(read))
  {
    const std::string largest = largest_text(Number());
    qel_fatal("\nFATAL ERROR: in the parameter file \"" + parameter_file + "\" the parameter \"" +
              qel_excerpt(key) + "\" is " + qel_excerpt(text) + "; it must be at least -" + largest +
              " and at most " + largest + " (the range of the " + width_name(Number()) + " that holds it).");
  }
  value = read;
  return true;
}

bool text_to_bool(const std::string& text, bool& value)
{
  static const std::vector<std::string> true_words = {"true", "True", "TRUE", "T", "t"};
  static const std::vector<std::string> false_words = {"false", "False", "FALSE", "F", "f"};
  if (is_one_of(text, true_words))
  {
    value = true;
    return true;
  }
  if (is_one_of(text, false_words))
  {
    value = false;
    return true;
  }
  return false;
}

const char* const kExpectedFloat = "a number";
const char* const kExpectedInt = "a whole number within the range of a 32-bit integer";
const char* const kExpectedBool = "true or false (true, True, TRUE, T, t, false, False, FALSE, F or f)";

// ---------------------------------------------------------------------------
// Help and echo files
// ---------------------------------------------------------------------------

std::string html_escaped(const std::string& text)
{
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text)
  {
    switch (c)
    {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      default: escaped.push_back(c);
    }
  }
  return escaped;
}

// The keys the help and echo files list: those the file gave, then those left
// at their defaults, each group in key order.
std::vector<std::string> parameter_list(const std::map<std::string, std::string>& read,
                                        const std::map<std::string, std::string>& defaulted)
{
  std::vector<std::string> keys = extract_keys(read);
  const std::vector<std::string> default_keys = extract_keys(defaulted);
  keys.insert(keys.end(), default_keys.begin(), default_keys.end());
  return keys;
}

// The four help texts of a key, or "not available" four times.
std::vector<std::string> help_texts(const std::map<std::string, std::vector<std::string>>& descriptions,
                                    const std::string& key)
{
  std::vector<std::string> texts(4, "not available");
  const auto entry = descriptions.find(key);
  if (entry != descriptions.end())
    for (std::size_t i = 0; i < 4 && i < entry->second.size(); ++i)
      texts[i] = entry->second[i];
  return texts;
}

void write_help_csv(const std::string& file_name, const std::vector<std::string>& keys,
                    const std::map<std::string, std::vector<std::string>>& descriptions, const std::string& version,
                    const std::string& citation)
{
  QelOutputFile file(file_name);
  std::ostream& out = file.stream();
  out << "name,type,default,description,guidance\n";
  out << "version," << qel_csv_field(version) << ",citation," << qel_csv_field(citation)
      << ", please also look at statements printed by code for citations to specific routines.\n";
  for (const std::string& key : keys)
  {
    std::vector<std::string> row = {key};
    const std::vector<std::string> texts = help_texts(descriptions, key);
    row.insert(row.end(), texts.begin(), texts.end());
    out << qel_csv_line(row) << "\n";
  }
  file.commit();
}

void write_help_html(const std::string& file_name, const std::string& program_name, const std::vector<std::string>& keys,
                     const std::map<std::string, std::vector<std::string>>& descriptions, const std::string& version,
                     const std::string& citation)
{
  const std::string N = html_escaped(program_name);
  const std::string V = html_escaped(version);
  const std::string C = html_escaped(citation);
  QelOutputFile file(file_name);
  std::ostream& out = file.stream();
  out << "<!DOCTYPE html>\n<html>\n<head>\n\t<title>Help information for " << N << "</title>"
      << "<style>table, th, td {\n\tborder: 1px solid black;\n\tborder-collapse: collapse;\n}\n</style>\n</head>\n"
         "<body>\n\n";
  out << "<h1>Help information for " << N << "</h1>\n\n";
  out << "<p>You are using version " << V << " of the qelmoterrain command line program " << N << ".</p>\n";
  out << "<p>If the use of this software results in a publication, please cite <a href=\"" << C << "\">" << C
      << "</a>. In addition please also look at statements printed by the code for citations to specific routines "
         "and algorithms.</p>\n";
  out << "<h2>How this software works</h2>\n";
  out << "<p>This software is called from a command line.\n";
  out << "We will designate a command prompt in these instructions with the <code>#</code> symbol.</p>\n";
  out << "<p>The program does not work on its own, it needs instructions. You give it instructions using a "
         "parameter file.\n";
  out << "Usually you will keep the parameter file in the same directory as your data.\n";
  out << "You will need to write the parameter file yourself using a text editor (for example brackets, atom, "
         "sublime text, pspad, notepad, emacs or similar.\n";
  out << "If your parameter file is called <code>my_parameter_file.driver</code> then the call to the program "
         "would look like this: </p>\n";
  out << "<p><code># " << N << " my_parameter_file.driver</code></p>\n";
  out << "<p>The file extension of the parameter file can be anything (we commonly use the extension "
         "<code>driver</code> but you can add any extension you want).</p>\n";
  out << "<h2>Example analyses in an interactive environment</h2>\n";
  out << "<p>You can also test these routines in an interactive python environment.\n";
  out << "The example notebooks (some of which that work on a popular free notebook service) can be found at "
         "<a href=\""
      << kExamplesAddress << "\">the qelmo example notebooks</a>.</p>\n";
  out << "<h2>Data input format</h2>\n";
  out << "<p>This program reads <strong>ENVI bil</strong> format rasters projected into UTM (the WGS84 version). "
         "<strong>You must convert and project your DEM before using these tools. ENVI bil and ESRI bil are two "
         "different file formats so make sure you use ENVI bil.</strong>\n";
  out << "You can read about converting file formats at the <a href=\"" << kFormatConversionAddress
      << "\">qelmoterrain documentation site</a>.</p>\n";
  out << "<h2>Data output format</h2>\n";
  out << "<p>This program writes <strong>ENVI bil</strong> format rasters projected into UTM (the WGS84 version). "
         "</p>\n";
  out << "This program also writes csv and geojson files for point data, which are projected into geographic WGS 84 "
         "(<a href=\""
      << kGeographicDatumAddress << "\">EPSG:4326</a>)</p>\n";
  out << "<h2>Making the parameter file</h2>\n";
  out << "<p>You call qelmo command line tools with a parameter file. This file can be made in a text editor. \n";
  out << "Lines in the parameter file that start with the hash symbol (<code>#</code>) are ignored. \n";
  out << "Lines that are read have a keyword followed by a colon and then a value: </p>\n";
  out << "<p><code>keyword: value</code></p>\n";
  out << "<p>If you scroll down in this file you will see the parameters available for this program.</p>\n";
  out << "<p>In addition <strong>you need to tell the program what your data is called</strong>. \n";
  out << "<p>For this you need this line: </p>\n";
  out << "<p><code>read fname: FILE_PREFIX</code></p>\n";
  out << "<p>where FILE_PREFIX is the name of the raster without the .bil extension</p>\n";
  out << "<p>The rest of the parameter file has the format:</p>\n<p>PARAMETER_NAME: VALUE</p><p>That is, there needs "
         "to be a colon and a space after the parameter name.\n";
  out << "The default parameter value will be used if you don't give the parameter file the name and value of a "
         "parameter</p>\n\n";
  out << "<h2>Parameter table</h2>\n";
  out << "<table>\n\t<colgroup>";
  for (int width : {15, 10, 15, 30, 30})
    out << "\n\t\t<col span=\"1\" style=\"width: " << width << "%;\">";
  out << "\n\t</colgroup>\n";
  out << "\n\t<tbody>\n\t<tr>\n\t\t<th>param name</th>\n\t\t<th>type</th>\n\t\t<th>default</th>\n\t\t"
         "<th>description</th>\n\t\t<th>guidance</th>\n\t</tr>\n";
  for (const std::string& key : keys)
  {
    out << "\t<tr>\n\t\t<td>" << html_escaped(key) << "</td>";
    for (const std::string& text : help_texts(descriptions, key))
      out << "\n\t\t<td>" << html_escaped(text) << "</td>";
    out << "\n\t</tr>\n";
  }
  out << "\n\t</tbody>\n\t</table>\n\t</body>\n</html>\n";
  file.commit();
}
}  // namespace

// ===========================================================================
// The command line
// ===========================================================================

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

// ===========================================================================
// Reading the parameter file
// ===========================================================================

void QelParameterParser::create()
{
  qel_notice_stream() << "I have created an empty parameter parser object. " << std::endl
                      << "Surely you want to give it a filename?" << std::endl;
}

void QelParameterParser::create(std::string PathName, std::string FileName)
{
  PathName = FixPath(PathName);
  ParameterPath = PathName;
  ParameterFname = FileName;

  const std::string full_name = PathName + FileName;
  // A directory, a device or a pipe is no parameter file; the type is checked
  // before opening, since opening a pipe blocks until something writes to it.
  struct stat info;
  if (stat(full_name.c_str(), &info) != 0)
    qel_fatal("\nFATAL ERROR: The parameter file \"" + full_name + "\" doesn't exist");
  if (!S_ISREG(info.st_mode))
    qel_fatal("\nFATAL ERROR: The parameter file \"" + full_name + "\" is " + file_kind_text(info.st_mode) +
              "; a parameter file must be a text file of \"key: value\" lines.");
  std::ifstream test_open(full_name);
  if (!test_open.is_open())
    qel_fatal("\nFATAL ERROR: The parameter file \"" + full_name + "\" cannot be read (" + std::strerror(errno) +
              "); check its permissions.");
  test_open.close();

  qel_notice_stream() << "Parsing the file" << std::endl;
  QelPP_parse_file_into_parameter_map(full_name);
  parse_file_IO();
  check_boundary_conditions();
  check_file_extensions_and_paths();
}

void QelParameterParser::QelPP_parse_file_into_parameter_map(std::string FullName)
{
  qel_notice_stream() << "Hello, I am going to parse your QelmoTerrain parameter file for you. " << std::endl
                      << "The parameter filename is: " << FullName << std::endl;

  std::string text;
  if (!read_whole_file(FullName, text))
    qel_fatal("\nFATAL ERROR: The parameter file \"" + FullName + "\" doesn't exist");

  std::map<std::string, std::string> collected;
  // The line each key was last given on, for the warning on a key given
  // again with another value.
  std::map<std::string, long long> given_on_line;
  ParameterLineReader reader(text, skip_byte_order_mark(text), "the parameter file \"" + FullName + "\"");
  std::string key;
  std::string value;
  long long line_number = 0;
  while (reader.read_line(key, value))
  {
    ++line_number;
    const std::string& without_colon = reader.text_without_colon();
    if (!without_colon.empty())
      qel_warning_stream() << "Warning: line " << line_number << " of the parameter file, \""
                           << printable_excerpt(without_colon)
                           << "\", has no colon after its key; it is ignored (write \"key: value\")." << std::endl;
    for (char c : value)
      if (is_control_character(c) && key == "NULL")
        qel_fatal("\nFATAL ERROR: line " + std::to_string(line_number) + " of the parameter file \"" + FullName +
                  "\" holds the control character " + std::to_string(static_cast<int>(static_cast<unsigned char>(c))) +
                  "; a parameter file must be printable text of \"key: value\" lines.");
      else if (is_control_character(c))
        qel_fatal("\nFATAL ERROR: in the parameter file \"" + FullName + "\" the value of the parameter \"" +
                  printable_excerpt(key) + "\" holds the control character " +
                  std::to_string(static_cast<int>(static_cast<unsigned char>(c))) +
                  "; values must be printable text.");
    if (!reader.dropped_words().empty() && key != "NULL")
      qel_warning_stream().naming(key) << "Warning: the parameter \"" << printable_excerpt(key)
                                       << "\" takes only its first word, \"" << printable_excerpt(value)
                                       << "\"; the rest of its line, \"" << printable_excerpt(reader.dropped_words())
                                       << "\", is ignored." << std::endl;
    const std::string stored = RemoveControlCharactersFromEndOfString(value);
    const auto earlier = collected.find(key);
    if (key != "NULL" && earlier != collected.end() && earlier->second != stored)
      qel_warning_stream().naming(key)
          << "Warning: the parameter file " << FullName << " gives the parameter \"" << printable_key(key)
          << "\" twice, as \"" << printable_excerpt(earlier->second) << "\" on line " << given_on_line[key]
          << " and as \"" << printable_excerpt(stored) << "\" on line " << line_number << "; the last one, \""
          << printable_excerpt(stored) << "\", is used." << std::endl;
    collected[key] = stored;
    given_on_line[key] = line_number;
  }
  // The text after the last line end is empty when the file ends in one; it is
  // recorded under "NULL" like any other empty line.
  if (text.empty() || text.back() == '\n')
    collected["NULL"] = "NULL";
  RawParameters = collected;
}

void QelParameterParser::QelPP_parse_line(std::ifstream& infile, std::string& parameter, std::string& value)
{
  std::string line;
  if (!std::getline(infile, line))
  {
    parameter = "NULL";
    value = "NULL";
    return;
  }
  ParameterLineReader reader(line, 0, "the parameter line read");
  if (!reader.read_line(parameter, value))
  {
    // An empty line.
    parameter = "NULL";
    value = "";
  }
}

void QelParameterParser::parse_file_IO()
{
  qel_notice_stream() << "\n\n\n----------------------" << std::endl << "Parsing the file I/O" << std::endl;

  auto take = [this](const std::string& key, std::string& member) {
    const auto entry = RawParameters.find(key);
    if (entry == RawParameters.end())
      return false;
    member = RemoveControlCharactersFromEndOfString(entry->second);
    return true;
  };

  take("dem read extension", DEMReadExtension);
  take("dem write extension", DEMWriteExtension);
  take("write path", WritePath);
  take("write fname", WriteFname);
  if (!take("read path", ReadPath))
  {
    qel_warning_stream().naming("read path")
        << "I did not find a read path so I am assuming the file is in this current directory." << std::endl;
    ReadPath = "./";
  }
  ReadFnameGiven = take("read fname", ReadFname) && !ReadFname.empty();

  const std::string rule(27, '=');
  const bool has_old_heads_key = take("CHeads_file", ChannelHeadsFname);
  if (has_old_heads_key)
  {
    qel_notice_stream() << "\n\n\n" << rule << "\n"
                        << "I have a channel heads file using the parameter string CHeads_file.\n"
                        << "If you have another parameter channel heads fname it will overwrite this parameter.\n"
                        << "This option is used for backwards compatibility but the channel heads fname is preferred.\n"
                        << rule << "\n\n\n"
                        << std::endl;
    qel_notice_stream() << "Got the channel heads name, it is: " << ChannelHeadsFname << std::endl;
  }
  const auto new_heads_key = RawParameters.find("channel heads fname");
  if (new_heads_key != RawParameters.end())
  {
    qel_notice_stream() << "I found a channel heads fname which is" << new_heads_key->second << std::endl;
    take("channel heads fname", ChannelHeadsFname);
    if (has_old_heads_key)
      qel_warning_stream().naming("CHeads_file").naming("channel heads fname")
          << "Warning, channel head file is being overwritten--you have it twice in parameter file." << std::endl;
  }
  else if (has_old_heads_key)
  {
    qel_notice_stream()
        << "I didn't find a channel heads fname but I have a previous channel heads from the CHeads_file" << std::endl
        << "I will use that. It is: " << ChannelHeadsFname << std::endl;
  }
  else
    ChannelHeadsFname = "NULL";

  if (!take("baselevel junctions fname", BaselevelJunctionsFname))
    BaselevelJunctionsFname = "NULL";
  if (!take("channel segments fname", ChannelSegmentsFname))
    ChannelSegmentsFname = "NULL";
  if (!take("floodplain fname", FloodplainFname))
    FloodplainFname = "NULL";
}

void QelParameterParser::check_boundary_conditions()
{
  if (BoundaryConditions.size() != 4)
    BoundaryConditions = std::vector<std::string>(4, "n");
}

void QelParameterParser::check_file_extensions_and_paths()
{
  if (is_valid_raster_extension(DEMReadExtension))
    DEMWriteExtension = DEMReadExtension;
  else if (is_valid_raster_extension(DEMWriteExtension))
    DEMReadExtension = DEMWriteExtension;
  else
    DEMReadExtension = DEMWriteExtension = "bil";

  if (WritePath.empty())
    WritePath = ReadPath.empty() ? ParameterPath : ReadPath;
  if (WriteFname.empty())
    WriteFname = get_string_before_dot(ParameterFname);
  if (ReadPath.empty())
    ReadPath = WritePath;
  if (ReadFname.empty())
    ReadFname = get_string_before_dot(ParameterFname);

  WritePath = FixPath(WritePath);
  ReadPath = FixPath(ReadPath);

  qel_notice_stream() << "The full read fname is:\n " << ReadPath + ReadFname << "\n"
                      << "The full write fname is:\n " << WritePath + WriteFname << std::endl;
}

std::string QelParameterParser::get_string_before_dot(std::string this_string)
{
  const std::string::size_type dot = this_string.rfind('.');
  return (dot == std::string::npos) ? this_string : this_string.substr(0, dot);
}

void QelParameterParser::force_bil_extension()
{
  const std::string rule(31, '=');
  // Said by every run whatever its input: a notice, for all its capitals.
  qel_notice_stream() << rule << "\n"
                      << "WARNING!!! This program requires georeferencing so only ENVI bil format\n"
                      << "Topographic data will be allowed!!\n"
                      << "This is not the same as ESRI bil. In gdal use -of ENVI to ouput to ENVI bil\n"
                      << rule << std::endl;
  DEMReadExtension = "bil";
  DEMWriteExtension = "bil";
}

std::string QelParameterParser::check_for_path_and_add_read_path_if_required(std::string this_string)
{
  qel_notice_stream() << "The string to check is: " << this_string << std::endl;
  if (qel_names_no_file(this_string))
    return "NULL";
  if (this_string.find('/') == std::string::npos)
  {
    qel_notice_stream() << "This finlename doesn't have a path. I am adding the read path." << std::endl;
    const std::string with_path = ReadPath + this_string;
    qel_notice_stream() << "The new filename is: " << with_path << std::endl;
    return with_path;
  }
  qel_notice_stream() << "This filename includes a path. I am not going to modify it." << std::endl;
  return this_string;
}

std::string QelParameterParser::full_parameter_file_name() const { return ParameterPath + ParameterFname; }

// ===========================================================================
// Typed parameters
// ===========================================================================

void QelParameterParser::parse_all_parameters(const QelTypedParameters& defaults)
{
  parse_all_parameters(defaults.Floats, defaults.Ints, defaults.Bools, defaults.Strings);
}

void QelParameterParser::parse_all_parameters(const std::map<std::string, float>& default_map_f,
                                              const std::map<std::string, int>& default_map_i,
                                              const std::map<std::string, bool>& default_map_b,
                                              const std::map<std::string, std::string>& default_map_s,
                                              const std::map<std::string, double>& default_map_d)
{
  parse_float_parameters(default_map_f);
  parse_int_parameters(default_map_i);
  parse_bool_parameters(default_map_b);
  parse_string_parameters(default_map_s);
  parse_double_parameters(default_map_d);

  std::vector<std::string> declared = extract_keys(default_map_f);
  for (const auto& keys : {extract_keys(default_map_i), extract_keys(default_map_b), extract_keys(default_map_s),
                           extract_keys(default_map_d)})
    declared.insert(declared.end(), keys.begin(), keys.end());
  report_undeclared_keys(declared);
}

namespace
{
// Levenshtein distance of the two texts, lower-cased.
std::size_t edit_distance(const std::string& a, const std::string& b)
{
  const auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  std::vector<std::size_t> previous(b.size() + 1), current(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j)
    previous[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i)
  {
    current[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j)
    {
      const std::size_t substitution = previous[j - 1] + (lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1);
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
    }
    std::swap(previous, current);
  }
  return previous[b.size()];
}
}  // namespace

std::string qel_closest_key(const std::string& key, const std::vector<std::string>& candidates)
{
  // Keys of a thousand characters are no typos of a declared key.
  if (key.size() > 200)
    return "";
  const std::size_t allowed = key.size() < 8 ? 1 : key.size() < 16 ? 2 : 3;
  std::string closest;
  std::size_t best = allowed + 1;
  for (const std::string& candidate : candidates)
  {
    const std::size_t distance = edit_distance(key, candidate);
    if (distance < best)
    {
      best = distance;
      closest = candidate;
    }
  }
  return closest;
}

void QelParameterParser::report_undeclared_keys(const std::vector<std::string>& declared_keys)
{
  const std::set<std::string> declared(declared_keys.begin(), declared_keys.end());
  std::vector<std::string> candidates(declared.begin(), declared.end());
  for (const std::string& file_key : parser_file_keys())
    if (file_key != "NULL")
      candidates.push_back(file_key);
  IgnoredKeys.clear();
  for (const auto& entry : RawParameters)
  {
    if (declared.count(entry.first) != 0 || parser_file_keys().count(entry.first) != 0)
      continue;
    const QelIgnoredKey ignored{entry.first, qel_closest_key(entry.first, candidates)};
    QelReportStream warning(QelReportChannel::Warning);
    warning.about(QelIgnoredKeyTopic).naming(ignored.Key);
    if (!ignored.Suggestion.empty())
      warning.naming(ignored.Suggestion);
    warning << "Warning: this program does not use the parameter \"" << printable_key(entry.first)
            << "\" of the parameter file; it is ignored"
            << (ignored.Suggestion.empty() ? "" : " (did you mean " + ignored.Suggestion + "?)") << "." << std::endl;
    IgnoredKeys.push_back(ignored);
  }
}

const char* const QelIgnoredKeyTopic = "ignored key";

QelReportMessage qel_ignored_keys_summary(const std::string& parameter_file,
                                          const std::vector<QelReportMessage>& warnings)
{
  QelReportMessage summary;
  summary.Channel = QelReportChannel::Warning;
  std::string keys;
  for (const QelReportMessage& warning : warnings)
  {
    if (warning.Topic != QelIgnoredKeyTopic || warning.Keys.empty())
      continue;
    keys += (summary.Keys.empty() ? " \"" : ", \"") + printable_key(warning.Keys[0]) + "\"";
    if (warning.Keys.size() > 1)
      keys += " (did you mean " + warning.Keys[1] + "?)";
    summary.Keys.push_back(warning.Keys[0]);
  }
  summary.Count = static_cast<long long>(summary.Keys.size());
  if (summary.Count > 0)
    summary.Text = "Warning: the parameter file " + parameter_file + " gave " + std::to_string(summary.Count) +
                   (summary.Count == 1 ? " key" : " keys") + " that this program does not use, ignored in this run:" +
                   keys + ".\n";
  return summary;
}

template <typename T, typename Convert, typename DefaultText>
void QelParameterParser::parse_typed_parameters(const std::map<std::string, T>& default_map,
                                                std::map<std::string, T>& typed, const char* expected,
                                                Convert convert, DefaultText default_text)
{
  for (const auto& entry : default_map)
  {
    const auto raw = RawParameters.find(entry.first);
    if (raw == RawParameters.end())
    {
      typed[entry.first] = entry.second;
      DefaultsUsed[entry.first] = default_text(entry.second);
      continue;
    }
    T value{};
    if (!convert(entry.first, raw->second, value))
      wrong_type(full_parameter_file_name(), entry.first, raw->second, expected);
    typed[entry.first] = value;
    ParametersRead[entry.first] = raw->second;
  }
}

void QelParameterParser::parse_float_parameters(const std::map<std::string, float>& default_map)
{
  const std::string parameter_file = full_parameter_file_name();
  const auto convert = [&parameter_file](const std::string& key, const std::string& text, float& value) {
    return text_to_number(parameter_file, key, text, value);
  };
  parse_typed_parameters(default_map, Typed.Floats, kExpectedFloat, convert, [](float value) { return dtoa(value); });
}

void QelParameterParser::parse_int_parameters(const std::map<std::string, int>& default_map)
{
  const auto convert = [](const std::string&, const std::string& text, int& value) {
    return qel_parse_int(text, value);
  };
  parse_typed_parameters(default_map, Typed.Ints, kExpectedInt, convert, [](int value) { return itoa(value); });
}

void QelParameterParser::parse_bool_parameters(const std::map<std::string, bool>& default_map)
{
  const auto convert = [](const std::string&, const std::string& text, bool& value) {
    return text_to_bool(text, value);
  };
  parse_typed_parameters(default_map, Typed.Bools, kExpectedBool, convert,
                         [](bool value) { return std::string(value ? "true" : "false"); });
}

void QelParameterParser::parse_string_parameters(const std::map<std::string, std::string>& default_map)
{
  // Any text is a string.
  const auto copy = [](const std::string&, const std::string& text, std::string& value) {
    value = text;
    return true;
  };
  parse_typed_parameters(default_map, Typed.Strings, "", copy, [](const std::string& value) { return value; });
}

void QelParameterParser::parse_double_parameters(const std::map<std::string, double>& default_map)
{
  const std::string parameter_file = full_parameter_file_name();
  const auto convert = [&parameter_file](const std::string& key, const std::string& text, double& value) {
    return text_to_number(parameter_file, key, text, value);
  };
  // Recorded as a float would be, with six significant digits.
  parse_typed_parameters(default_map, DoubleParameters, kExpectedFloat, convert,
                         [](double value) { return dtoa(static_cast<float>(value)); });
}

void QelParameterParser::force_parse()
{
  // These spellings are not the file keys ("CHeads_file", "dem read extension",
  // "dem write extension"), so those three are copied like any other key.
  static const std::set<std::string> skipped = {"CHeads file", "read fname",     "write fname",     "read path",
                                                "write path",  "read extension", "write extension", "NULL"};
  qel_notice_stream() << "Forcing parsing of the parameter file" << std::endl;
  for (const auto& entry : RawParameters)
  {
    qel_notice_stream() << "Key is: " << entry.first << std::endl;
    if (skipped.count(entry.first) == 0)
      ParametersRead[entry.first] = entry.second;
  }
}

namespace
{
template <typename Value>
Value lookup_or_zero(const std::map<std::string, Value>& table, const std::string& key)
{
  const auto found = table.find(key);
  return found == table.end() ? Value() : found->second;
}

// The items of a list through `convert`; an empty item reads as 0, an item
// that does not convert is fatal.
template <typename T, typename Convert>
std::vector<T> typed_list_items(const std::vector<std::string>& items, const std::string& key,
                                const std::string& parameter_file, const char* expected, Convert convert)
{
  std::vector<T> values;
  for (const std::string& item : items)
  {
    T value{};
    if (!item.empty() && !convert(parameter_file, key, item, value))
      wrong_type(parameter_file, key, item, expected);
    values.push_back(value);
  }
  return values;
}
}  // namespace

void QelTypedParameters::stop_on_undeclared_key(const std::string& key) const
{
  qel_fatal("\nFATAL ERROR: " + (Program.empty() ? std::string("the program") : Program) + " reads the parameter \"" +
            key + "\", which its key table does not declare.");
}

float QelTypedParameters::get_float(const std::string& key) const { return lookup_or_zero(Floats, key); }
int QelTypedParameters::get_int(const std::string& key) const { return lookup_or_zero(Ints, key); }
bool QelTypedParameters::get_bool(const std::string& key) const { return lookup_or_zero(Bools, key); }
std::string QelTypedParameters::get_string(const std::string& key) const { return lookup_or_zero(Strings, key); }

std::vector<std::string> QelTypedParameters::string_list(const std::string& key)
{
  return qel_split_csv_fields(Strings[key], true);
}

std::vector<int> QelTypedParameters::int_list(const std::string& key, const std::string& parameter_file)
{
  const auto convert = [](const std::string&, const std::string&, const std::string& item, int& value) {
    return qel_parse_int(item, value);
  };
  return typed_list_items<int>(string_list(key), key, parameter_file, kExpectedInt, convert);
}

std::vector<float> QelTypedParameters::float_list(const std::string& key, const std::string& parameter_file)
{
  qel_notice_stream() << "I am going to parse a float vector for you!" << std::endl;
  return typed_list_items<float>(string_list(key), key, parameter_file, kExpectedFloat, text_to_number<float>);
}

std::vector<double> QelTypedParameters::double_list(const std::string& key, const std::string& parameter_file)
{
  qel_notice_stream() << "I am going to parse a double vector for you!" << std::endl
                      << "The striong to parse is: " << key << std::endl;
  return typed_list_items<double>(string_list(key), key, parameter_file, kExpectedFloat, text_to_number<double>);
}

// ===========================================================================
// Help and echo files
// ===========================================================================

void QelParameterParser::print_help(const std::map<std::string, std::vector<std::string>>& ParameterDescriptions,
                                    std::string file_prefix, std::string version, std::string citation)
{
  const std::string suffix = "-README";
  const bool has_suffix = file_prefix.size() >= suffix.size() &&
                          file_prefix.compare(file_prefix.size() - suffix.size(), suffix.size(), suffix) == 0;
  const std::string program_name = has_suffix ? file_prefix.substr(0, file_prefix.size() - suffix.size()) : file_prefix;
  const std::vector<std::string> keys = parameter_list(ParametersRead, DefaultsUsed);

  const std::string csv_name = WritePath + file_prefix + ".csv";
  const std::string html_name = WritePath + file_prefix + ".html";
  write_help_csv(csv_name, keys, ParameterDescriptions, version, citation);
  qel_notice_stream() << "Printing the help files to: " << std::endl
                      << csv_name << std::endl
                      << html_name << std::endl;
  write_help_html(html_name, program_name, keys, ParameterDescriptions, version, citation);
}

void QelParameterParser::print_parameters()
{
  print_parameters(WriteFname + "_ingestedParam.param");
}

void QelParameterParser::print_parameters(std::string fname)
{
  write_parameter_echo(WritePath + fname, "# Here are the paramters ingested and set by the parameter parser",
                       ReadPath, ReadFname, WritePath, WriteFname, std::map<std::string, std::string>());
}

void QelParameterParser::replace_and_print_parameter_file(std::string parameter_fname, std::string new_read_path,
                                                          std::string new_read_fname, std::string new_write_path,
                                                          std::string new_write_fname,
                                                          const std::map<std::string, std::string>& replace_parameters)
{
  write_parameter_echo(WritePath + parameter_fname, "# This is an adjusted parameter file", new_read_path,
                       new_read_fname, new_write_path, new_write_fname, replace_parameters);
}

void QelParameterParser::write_parameter_echo(const std::string& file_name, const std::string& first_line,
                                              const std::string& read_path, const std::string& read_fname,
                                              const std::string& write_path, const std::string& write_fname,
                                              const std::map<std::string, std::string>& replacements) const
{
  auto write_section = [&replacements](std::ostream& out, const std::map<std::string, std::string>& parameters) {
    for (const auto& entry : parameters)
    {
      const auto replacement = replacements.find(entry.first);
      if (replacement != replacements.end())
      {
        qel_notice_stream() << "I found a replace parameter!" << std::endl;
        out << entry.first << ": " << replacement->second << "\n";
      }
      else
        out << entry.first << ": " << entry.second << "\n";
    }
  };

  QelOutputFile file(file_name);
  std::ostream& out = file.stream();
  out << first_line << "\n"
      << "# The file names and paths are: \n"
      << "read path: " << read_path << "\n"
      << "read fname: " << read_fname << "\n"
      << "write path: " << write_path << "\n"
      << "write fname: " << write_fname << "\n"
      << "CHeads file: " << ChannelHeadsFname << "\n"
      << "read extension: " << DEMReadExtension << "\n"
      << "write extension: " << DEMWriteExtension << "\n"
      << "\n"
      << "# ====================================\n"
      << "# Now for parameters read from file.\n"
      << "# If an expected parameter is not here check your spelling.\n";
  write_section(out, ParametersRead);
  out << "\n"
      << "# ====================================\n"
      << "# Now for the default parameters.\n";
  write_section(out, DefaultsUsed);
  file.commit();
}
