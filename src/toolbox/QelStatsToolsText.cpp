// Text, path and number functions of the toolbox: number formatting, path
// clean-up, parameter-file lines, CSV headers, time strings and map keys.
#include "toolbox/QelStatsTools.hpp"

#include "toolbox/QelFatal.hpp"
#include "toolbox/QelReport.hpp"
#include "toolbox/QelTableWriter.hpp"

#include <cstdio>
#include <cstdlib>
#include <locale>
#include <sstream>

namespace
{
// Byte classes of the "C" locale, fixed here so that a locale set elsewhere in
// the process never changes how parameter files are cleaned.
bool is_control_byte(char c)
{
  // Where char is signed, bytes above 127 are negative and would pass the test below 32; the cast
  // keeps UTF-8 letters from being dropped as control bytes.
  const unsigned char byte = static_cast<unsigned char>(c);
  return byte < 32 || byte == 127;
}

bool is_space_byte(char c)
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string remove_bytes_if(const std::string& text, bool (*drop)(char))
{
  std::string kept;
  kept.reserve(text.size());
  for (char c : text)
    if (!drop(c))
      kept.push_back(c);
  return kept;
}

// A std::map iterates in key order, so the names come out sorted and without duplicates, whatever
// the order of insertion.
template <typename Value>
std::vector<std::string> keys_of(const std::map<std::string, Value>& input_map)
{
  std::vector<std::string> keys;
  keys.reserve(input_map.size());
  for (const auto& entry : input_map)
    keys.push_back(entry.first);
  return keys;
}

// Pieces of `text` between blanks or another separator; unlike
// split_delimited_string a text without a separator gives itself.
std::vector<std::string> split_on(const std::string& text, char separator)
{
  std::vector<std::string> pieces;
  std::string::size_type start = 0;
  while (true)
  {
    const std::string::size_type end = text.find(separator, start);
    // At the last piece end is npos, and substr cuts the oversized length to what remains. The
    // result therefore has at least one piece, even for empty text, and "a::b" split on ':' gives
    // "a", "" and "b".
    pieces.push_back(text.substr(start, end - start));
    if (end == std::string::npos)
      break;
    start = end + 1;
  }
  return pieces;
}

int piece_as_int(const std::vector<std::string>& pieces, std::size_t index)
{
  if (index >= pieces.size())
    return 0;
  // Base 10 reads "07" as 7, digits end at the first other character, and text without a leading
  // number gives 0, the same as a missing piece.
  return static_cast<int>(std::strtol(pieces[index].c_str(), nullptr, 10));
}
}  // namespace

std::string itoa(int num)
{
  return std::to_string(num);
}

std::string dtoa(float num)
{
  std::ostringstream out;
  // The classic locale keeps the decimal point a point and adds no digit grouping. The stream's
  // default of six significant digits applies, so 1234567 becomes 1.23457e+06.
  out.imbue(std::locale::classic());
  out << num;
  return out.str();
}

bool atobool(std::string value)
{
  // Only these four exact spellings are true; "yes" or a value with a blank around it is false.
  return value == "True" || value == "true" || value == "TRUE" || value == "1";
}

bool isFloat(std::string value)
{
  std::istringstream in(value);
  in.imbue(std::locale::classic());
  float number;
  in >> std::noskipws >> number;
  // The number must use up the whole text: "1.5 " leaves a blank unread, so eof is not set, while
  // noskipws makes " 1.5" fail at its first character.
  return in.eof() && !in.fail();
}

std::string qel_without_extension(const std::string& file_name)
{
  const std::size_t slash = file_name.find_last_of('/');
  const std::size_t dot = file_name.find_last_of('.');
  // A dot before the last slash belongs to a directory, so "runs.v2/site" is returned whole, while
  // "runs.v2/site.bil" loses ".bil".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return file_name;
  return file_name.substr(0, dot);
}

std::string FixPath(std::string old_path)
{
  // Cleaning comes before the slash test, since a trailing carriage return would otherwise hide an
  // existing slash and a second one would be added.
  std::string path = RemoveControlCharacters(old_path);
  // An empty path means the working directory, never the file-system root.
  if (path.empty())
    return "./";
  if (path.back() != '/')
    path.push_back('/');
  return path;
}

std::string ReformatPath(std::string old_path)
{
  qel_notice_stream() << "The old path was: " << old_path << std::endl;
  qel_notice_stream() << "The new path is: " << old_path << std::endl;
  qel_warning_stream() << "THIS DOES NOT WORK!!!!!!!! LINE 5296 QelStatstools" << std::endl;
  return old_path;
}

std::string RemoveControlCharactersFromEndOfString(std::string toBeFixed)
{
  // Removes one byte at most, such as the carriage return that getline leaves from a CRLF line
  // end; "a\r\n" becomes "a\r".
  if (!toBeFixed.empty() && is_control_byte(toBeFixed.back()))
    toBeFixed.pop_back();
  return toBeFixed;
}

std::string RemoveControlCharacters(std::string toBeFixed)
{
  return remove_bytes_if(toBeFixed, is_control_byte);
}

std::string RemoveSpaces(std::string toBeFixed)
{
  return remove_bytes_if(toBeFixed, is_space_byte);
}

std::string strip_and_clean_string(std::string toBeFixed)
{
  const char* const blanks = " \n\r\t\f\v";
  const std::string::size_type first = toBeFixed.find_first_not_of(blanks);
  // Text of blanks alone must return here, because substr throws when its start is npos.
  if (first == std::string::npos)
    return "";
  const std::string::size_type last = toBeFixed.find_last_not_of(blanks);
  // Control bytes inside the text go too, but inner spaces stay: " a\tb c " becomes "ab c".
  return RemoveControlCharacters(toBeFixed.substr(first, last - first + 1));
}

void split_delimited_string(const std::string& text, char delimiter, std::vector<std::string>& pieces)
{
  std::string::size_type start = 0;
  std::string::size_type end = text.find(delimiter);
  // Without a delimiter nothing is added, and pieces is never cleared, so results are appended to
  // what the caller already holds.
  if (end == std::string::npos)
    return;
  while (end != std::string::npos)
  {
    pieces.push_back(text.substr(start, end - start));
    start = end + 1;
    end = text.find(delimiter, start);
  }
  pieces.push_back(text.substr(start));
}

// Reads one line per call, consuming its newline. From "min: 0.5 # note" the key is "min", the
// blank after the colon is skipped, the next blank ends the value "0.5", and the rest is
// discarded.
void parse_line(std::ifstream& infile, std::string& parameter, std::string& value)
{
  enum State { ReadingKey = 0, ReadingValue = 1, SkippingLine = 2 };
  // The word buffer holds 128 characters; the 129th ends the program.
  const std::size_t buffer_size = 128;
  std::string word;
  State state = ReadingKey;

  // Stores the collected word without its trailing blanks and moves to the next state.
  auto end_word = [&]() {
    const std::string::size_type last = word.find_last_not_of(" \t");
    word.erase(last == std::string::npos ? 0 : last + 1);
    if (state == ReadingKey)
      parameter = word;
    else
      value = word;
    word.clear();
    // Relies on the enum's order: key, then value, then skipping. It is called only from the first
    // two states.
    state = static_cast<State>(state + 1);
  };

  char c;
  while (infile.get(c))
  {
    // Tested before c is examined, so a word already 128 long fails even if a colon or newline
    // comes next. Skipped text is not collected, so long comments pass.
    if (word.size() >= buffer_size)
    {
      std::string rest_of_line;
      std::getline(infile, rest_of_line);
      qel_fatal("Buffer overrun, word too long in parameter line: \n\t" + word + " ! \n" + rest_of_line);
    }

    if (c == '#')
    {
      if (state == ReadingKey)
      {
        parameter = "NULL";
        value = "NULL";
      }
      else if (state == ReadingValue)
      {
        value = "NULL";
      }
      state = SkippingLine;
      continue;
    }

    if ((c == ' ' || c == '\t') && word.empty())
      continue;

    if (state == ReadingKey)
    {
      if (c == ':')
      {
        end_word();
      }
      else if (c == '\n')
      {
        // A line without a colon has no key; its text goes into value, which is empty for a blank
        // line.
        parameter = "NULL";
        value = word;
        return;
      }
      else
      {
        word.push_back(c);
      }
    }
    else if (state == ReadingValue)
    {
      if (c == ' ' || c == '\t' || c == '\n')
      {
        end_word();
        // The newline is already consumed, so going on in SkippingLine would swallow the following
        // line as well.
        if (c == '\n')
          return;
      }
      else
      {
        word.push_back(c);
      }
    }
    else if (c == '\n')
    {
      return;
    }
  }

  // End of the stream: a key that never reached its colon is no key, while a
  // value ended by the end of the file counts as a value ended by a line end,
  // so a last line without its newline is read whole.
  if (state == ReadingKey)
  {
    parameter = "NULL";
    value = "NULL";
  }
  else if (state == ReadingValue)
  {
    end_word();
  }
}

std::string ReadTextFile(std::ifstream& File)
{
  std::string contents;
  if (!File.good())
    return contents;
  std::string line;
  while (true)
  {
    std::getline(File, line);
    contents += line;
    // Each getline adds a newline, including the final one that meets the end of the file: "a\nb"
    // gives "a\nb\n", and "a\n" gives "a\n\n".
    contents += '\n';
    if (!File.good())
      break;
  }
  return contents;
}

std::int64_t get_file_size(std::string filename)
{
  std::FILE* file = std::fopen(filename.c_str(), "rb");
  if (file == nullptr)
    return -1;
  std::int64_t size = -1;
  // These calls use off_t rather than long, so the size is not tied to the width of long. A failed
  // open or seek gives -1.
  if (fseeko(file, 0, SEEK_END) == 0)
    size = static_cast<std::int64_t>(ftello(file));
  std::fclose(file);
  return size;
}

std::vector<std::string> ReadCSVHeader(std::string path, std::string fname)
{
  // FixPath guarantees the slash between directory and name; fname itself is used as given.
  const std::string file_name = FixPath(path) + fname;
  std::ifstream in(file_name, std::ios::binary);
  if (!in.is_open())
    qel_fatal("\nFATAL ERROR: Trying to load csv cosmo data file, but the file" + file_name +
              "doesn't exist; LINE 245 QelCosmoData");
  QelCsvRecordReader reader(in);
  std::vector<std::string> names;
  reader.next_fields(names);
  return names;
}

struct tm Parse_time_string(std::string time_string)
{
  // Expects "year-month-day hour:minute". split_on returns at least one piece, so parts[0] exists,
  // and a date without a time means midnight.
  const std::vector<std::string> parts = split_on(time_string, ' ');
  const std::vector<std::string> date = split_on(parts[0], '-');
  const std::vector<std::string> time_of_day =
      parts.size() > 1 ? split_on(parts[1], ':') : std::vector<std::string>();

  const int year = piece_as_int(date, 0);
  const int month = piece_as_int(date, 1);
  const int day = piece_as_int(date, 2);
  const int hour = piece_as_int(time_of_day, 0);
  const int minute = piece_as_int(time_of_day, 1);
  qel_notice_stream() << year << "," << month << "," << day << "," << hour << "," << minute << std::endl;

  // Zeroing sets the seconds and the fields not assigned below. "2019-07-04 13:05" gives tm_year
  // 119, tm_mon 6, tm_mday 4, tm_hour 13 and tm_min 5.
  struct tm broken_down = {};
  // The C library counts years from 1900 and months from 0.
  broken_down.tm_year = year - 1900;
  broken_down.tm_mon = month - 1;
  broken_down.tm_mday = day;
  broken_down.tm_hour = hour;
  broken_down.tm_min = minute;
  // A negative flag leaves it to mktime to work out whether daylight saving applies.
  broken_down.tm_isdst = -1;
  return broken_down;
}

// The overloads differ only in the map's value type, which has no effect on the result.
std::vector<std::string> extract_keys(std::map<std::string, int> input_map) { return keys_of(input_map); }
std::vector<std::string> extract_keys(std::map<std::string, double> input_map) { return keys_of(input_map); }
std::vector<std::string> extract_keys(std::map<std::string, bool> input_map) { return keys_of(input_map); }
std::vector<std::string> extract_keys(std::map<std::string, float> input_map) { return keys_of(input_map); }
std::vector<std::string> extract_keys(std::map<std::string, std::string> input_map) { return keys_of(input_map); }
