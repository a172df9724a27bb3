// The parameter file read into keys and values, and the file names and paths
// it gives. The other topics of the parser are each in a file of their own:
// QelParameterParserCommandLine.cpp, QelParameterParserTyped.cpp and
// QelParameterParserHelp.cpp.
#include "app/QelParameterParser.hpp"
#include "app/QelParameterParserInternal.hpp"
#include "app/QelRunParameters.hpp"

#include "toolbox/QelFatal.hpp"
#include "toolbox/QelReport.hpp"
#include "toolbox/QelStatsTools.hpp"

#include <cerrno>
#include <cstring>
#include <iterator>
#include <set>
#include <sys/stat.h>

using qel_parameter_parser::printable_key;

// ===========================================================================
// Reading the parameter file
// ===========================================================================

namespace
{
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
}  // namespace

namespace qel_parameter_parser
{
std::string printable_key(const std::string& key)
{
  return with_escapes(qel_excerpt(key), [](char c) {
    const unsigned char byte = static_cast<unsigned char>(c);
    return byte < 32 || byte > 126;
  });
}
}  // namespace qel_parameter_parser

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
