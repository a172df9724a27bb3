// Help and echo files: the help tables (CSV and HTML) of a program's keys and
// the file that echoes the parameters a run read and the defaults it took.
#include "app/QelParameterParser.hpp"
#include "app/QelParameterParserInternal.hpp"

#include "toolbox/QelOutputFile.hpp"
#include "toolbox/QelReport.hpp"
#include "toolbox/QelStatsTools.hpp"
#include "toolbox/QelTableWriter.hpp"

using qel_parameter_parser::kExamplesAddress;

// ===========================================================================
// Help and echo files
// ===========================================================================

namespace
{
// Where the help page sends users for converting rasters and for the datum
// of the point files.
const char* const kFormatConversionAddress = "https://qelmo.example.org/docs/converting-rasters";
const char* const kGeographicDatumAddress = "https://qelmo.example.org/docs/epsg-4326";

// Works in one pass over the bytes, so the ampersands it writes are never escaped a second time,
// and the bytes of UTF-8 characters pass through unchanged. The text a<b becomes a&lt;b. A single
// quote is left as it is, so the result may stand in element text or in an attribute held by
// double quotes, but not in one held by single quotes.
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
  // Nothing is merged or sorted across the two groups: a key held by both maps would be listed
  // twice. A key that has a help text but stands in neither map gets no row in the help files.
  std::vector<std::string> keys = extract_keys(read);
  const std::vector<std::string> default_keys = extract_keys(defaulted);
  keys.insert(keys.end(), default_keys.begin(), default_keys.end());
  return keys;
}

// The four help texts of a key, or "not available" four times.
std::vector<std::string> help_texts(const std::map<std::string, std::vector<std::string>>& descriptions,
                                    const std::string& key)
{
  // Starting from four fallback texts keeps the column count fixed whatever the entry holds. An
  // entry with two texts gives those two followed by "not available" twice, and texts beyond the
  // fourth are dropped.
  std::vector<std::string> texts(4, "not available");
  const auto entry = descriptions.find(key);
  if (entry != descriptions.end())
    for (std::size_t i = 0; i < 4 && i < entry->second.size(); ++i)
      texts[i] = entry->second[i];
  return texts;
}

// Writes one header row, one row for version and citation, then one row for each key in the order
// of the list. Each row has five fields, and text that comes from the program goes through the CSV
// helpers.
void write_help_csv(const std::string& file_name, const std::vector<std::string>& keys,
                    const std::map<std::string, std::vector<std::string>>& descriptions, const std::string& version,
                    const std::string& citation)
{
  QelOutputFile file(file_name);
  std::ostream& out = file.stream();
  out << "name,type,default,description,guidance\n";
  // This row fills the same five columns: the word version, its value, the word citation, its
  // value, and the closing sentence. The sentence is written without qel_csv_field, so it must
  // stay free of commas and quotes or the row would gain fields.
  out << "version," << qel_csv_field(version) << ",citation," << qel_csv_field(citation)
      << ", please also look at statements printed by code for citations to specific routines.\n";
  for (const std::string& key : keys)
  {
    // The key and its four texts make the five columns of the header, so a change to the header
    // needs a matching change here and in help_texts.
    std::vector<std::string> row = {key};
    const std::vector<std::string> texts = help_texts(descriptions, key);
    row.insert(row.end(), texts.begin(), texts.end());
    out << qel_csv_line(row) << "\n";
  }
  file.commit();
}

// Builds the page from top to bottom as fixed markup with the program's own texts inserted.
// Whatever comes from arguments or maps must pass through html_escaped before it reaches the
// stream, since a plain < in a description would otherwise be taken as the start of a tag.
void write_help_html(const std::string& file_name, const std::string& program_name, const std::vector<std::string>& keys,
                     const std::map<std::string, std::vector<std::string>>& descriptions, const std::string& version,
                     const std::string& citation)
{
  // Escaped once here because the name and the citation are each inserted several times below. Use
  // these copies in the page, not the raw arguments.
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
  // The citation is both the target and the visible text of the link, so the link works only when
  // the caller passes an address.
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
  // The address constants go in without html_escaped, so they must hold no quote or other
  // character that needs escaping inside the attribute.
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
  // One width for each of the five table columns, in per cent; together they make 100, so a new
  // column means sharing the widths out again.
  for (int width : {15, 10, 15, 30, 30})
    out << "\n\t\t<col span=\"1\" style=\"width: " << width << "%;\">";
  out << "\n\t</colgroup>\n";
  // The header cells follow the order of the cells written below: the key first, then the four
  // texts in the order help_texts returns them.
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

// Lists only the keys recorded in ParametersRead and DefaultsUsed, so those maps must be filled
// before the call; when both are empty, the files hold just their fixed text.
void QelParameterParser::print_help(const std::map<std::string, std::vector<std::string>>& ParameterDescriptions,
                                    std::string file_prefix, std::string version, std::string citation)
{
  const std::string suffix = "-README";
  // The length test must come first: for a prefix shorter than the suffix the unsigned subtraction
  // would wrap round, and compare would throw on the position. For "size-README", 11 characters
  // less 7 starts the comparison at 4.
  const bool has_suffix = file_prefix.size() >= suffix.size() &&
                          file_prefix.compare(file_prefix.size() - suffix.size(), suffix.size(), suffix) == 0;
  // Only the page text uses the shortened name, so that the sample command shows what the user
  // types. "size-README" gives the program name "size", while the files are still called
  // size-README.csv and size-README.html.
  const std::string program_name = has_suffix ? file_prefix.substr(0, file_prefix.size() - suffix.size()) : file_prefix;
  const std::vector<std::string> keys = parameter_list(ParametersRead, DefaultsUsed);

  // The path and the name are joined as they stand, so WritePath must already end in a slash.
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
  // WritePath is left out here because the overload puts it in front; adding it here would double
  // it. A WriteFname of "out" gives out_ingestedParam.param in the write directory.
  print_parameters(WriteFname + "_ingestedParam.param");
}

void QelParameterParser::print_parameters(std::string fname)
{
  // With an empty replacement map each parameter is echoed with its recorded text.
  write_parameter_echo(WritePath + fname, "# Here are the paramters ingested and set by the parameter parser",
                       ReadPath, ReadFname, WritePath, WriteFname, std::map<std::string, std::string>());
}

// The file goes to the parser's current WritePath; new_write_path appears only as text inside it,
// and the members stay unchanged. A replacement whose key is in neither ParametersRead nor
// DefaultsUsed is dropped without a message, and replacements do not touch the path and extension
// lines at the top.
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
  // Shared by both sections, so a replacement also reaches a key left at its default; that key
  // stays under the heading for defaults, with the new text.
  auto write_section = [&replacements](std::ostream& out, const std::map<std::string, std::string>& parameters) {
    for (const auto& entry : parameters)
    {
      // The key must match exactly, case included. With a replacement of 5 for "size", a recorded
      // "size: 3" is written as "size: 5", and a notice is printed for each such hit.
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
  // Headings start with a hash so that the parser reads them as comments. The two paths and two
  // prefixes come from the arguments, whereas the channel heads file and the extensions are always
  // the parser's own members.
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
  // These lines follow the path lines, and on reading, a later line replaces an earlier one with
  // the same key. A path key held in either map would therefore override the value written at the
  // top.
  write_section(out, ParametersRead);
  out << "\n"
      << "# ====================================\n"
      << "# Now for the default parameters.\n";
  write_section(out, DefaultsUsed);
  // Committing is the last step, so further output has to be written to the stream before this
  // call.
  file.commit();
}
