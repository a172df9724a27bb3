// The statistics and numerical toolbox.
#include "QelStatsTools.hpp"

#include "QelOutputFile.hpp"

#include <jama_lu.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <locale>
#include <numeric>
#include <sstream>
#include <type_traits>
#include <unordered_set>

namespace
{
// Byte classes of the "C" locale, fixed here so that a locale set elsewhere in
// the process never changes how parameter files are cleaned.
bool is_control_byte(char c)
{
  // The byte goes through unsigned char first because plain char may be signed: a byte of 128 or
  // more, as in UTF-8 text, would otherwise be negative, pass the test below 32 and be dropped
  // from names and paths.
  const unsigned char byte = static_cast<unsigned char>(c);
  return byte < 32 || byte == 127;
}

// Five of these six bytes are also control bytes, the plain blank being the exception. Removing
// control bytes therefore takes tabs and line ends out as well but keeps blanks, while removing
// space bytes takes both.
bool is_space_byte(char c)
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Keeps the bytes for which drop is false, in their old order, and leaves the argument untouched.
// The whole length is reserved at the start, so the loop does not reallocate.
std::string remove_bytes_if(const std::string& text, bool (*drop)(char))
{
  std::string kept;
  kept.reserve(text.size());
  for (char c : text)
    if (!drop(c))
      kept.push_back(c);
  return kept;
}

// A std::map is walked in ascending key order, so the keys come out sorted and without repeats,
// whatever the order in which they were inserted.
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
  // There is at least one piece: an empty text gives one empty string, and "a--b" split on '-'
  // gives "a", "" and "b". Parse_time_string relies on this when it reads its first piece without
  // a check.
  std::vector<std::string> pieces;
  std::string::size_type start = 0;
  while (true)
  {
    const std::string::size_type end = text.find(separator, start);
    // When no separator is left, end is npos and end - start is a huge count, which substr cuts
    // back to the end of the text. That is how the last piece is taken before the loop breaks.
    pieces.push_back(text.substr(start, end - start));
    if (end == std::string::npos)
      break;
    start = end + 1;
  }
  return pieces;
}

// A missing piece counts as 0, and so does one that does not begin with a number. The base is
// fixed at 10, so "08" reads as 8 and is not taken for an octal number; reading stops at the first
// character that is no digit.
int piece_as_int(const std::vector<std::string>& pieces, std::size_t index)
{
  if (index >= pieces.size())
    return 0;
  return static_cast<int>(std::strtol(pieces[index].c_str(), nullptr, 10));
}
}  // namespace

std::string itoa(int num)
{
  return std::to_string(num);
}

std::string dtoa(float num)
{
  // A fresh stream prints six significant digits, so 1234567 becomes "1.23457e+06" and the text
  // does not always read back as the same float. The classic locale keeps the decimal point a
  // point wherever the process locale is set otherwise.
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << num;
  return out.str();
}

// The comparison is exact: apart from the four spellings listed, the result is false, also for
// "tRUE", "yes" or a value with a blank beside it. Callers have to trim the text first.
bool atobool(std::string value)
{
  return value == "True" || value == "true" || value == "TRUE" || value == "1";
}

bool isFloat(std::string value)
{
  // The whole string has to be one number. With noskipws a leading blank makes the extraction
  // fail, and the end-of-file test rejects anything left over, so "1.5" and "1e3" pass while "
  // 1.5", "1.5 ", "1.5m" and the empty string do not.
  std::istringstream in(value);
  in.imbue(std::locale::classic());
  float number;
  in >> std::noskipws >> number;
  return in.eof() && !in.fail();
}

// Makes a directory prefix to which a file name can be appended directly: "/data/run" and
// "/data/run/" both give "/data/run/". Control bytes go first, so a carriage return left over from
// a Windows line end cannot sit between the path and the slash. Blanks are kept.
std::string FixPath(std::string old_path)
{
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
  std::cout << "The old path was: " << old_path << std::endl;
  std::cout << "The new path is: " << old_path << std::endl;
  std::cout << "THIS DOES NOT WORK!!!!!!!! LINE 5296 QelStatstools" << std::endl;
  return old_path;
}

// Takes off at most one byte: "abc\r\n" becomes "abc\r". For a text that may end in several
// control bytes RemoveControlCharacters is the one that drops them all.
std::string RemoveControlCharactersFromEndOfString(std::string toBeFixed)
{
  if (!toBeFixed.empty() && is_control_byte(toBeFixed.back()))
    toBeFixed.pop_back();
  return toBeFixed;
}

std::string RemoveControlCharacters(std::string toBeFixed)
{
  return remove_bytes_if(toBeFixed, is_control_byte);
}

// Blanks inside the text go too, not just those at its ends: "a b\tc" becomes "abc".
// strip_and_clean_string is the form that keeps inner blanks.
std::string RemoveSpaces(std::string toBeFixed)
{
  return remove_bytes_if(toBeFixed, is_space_byte);
}

std::string strip_and_clean_string(std::string toBeFixed)
{
  const char* const blanks = " \n\r\t\f\v";
  // Trims both ends before the control bytes are taken out. Inner blanks stay but inner tabs and
  // line ends vanish without a replacement, so "  a b\tc \n" becomes "a bc".
  const std::string::size_type first = toBeFixed.find_first_not_of(blanks);
  // A text of nothing but blanks has no first character to keep. It has to leave here, since the
  // substr below would otherwise start at npos and throw.
  if (first == std::string::npos)
    return "";
  const std::string::size_type last = toBeFixed.find_last_not_of(blanks);
  return RemoveControlCharacters(toBeFixed.substr(first, last - first + 1));
}

// Appends to pieces without clearing it, so a caller that reuses the vector for several lines
// collects them all. A text without the delimiter adds nothing, and "a,b," adds "a", "b" and an
// empty last piece.
void split_delimited_string(const std::string& text, char delimiter, std::vector<std::string>& pieces)
{
  std::string::size_type start = 0;
  std::string::size_type end = text.find(delimiter);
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

// Reads one line of the form "key: value # comment" character by character. From "min slope: 0.1 #
// note" it stores "min slope" and "0.1": blanks inside a key are kept, whereas a value ends at its
// first blank. A return leaves the stream at the start of the next line, so the caller can call
// again until the stream ends.
void parse_line(std::ifstream& infile, std::string& parameter, std::string& value)
{
  // The order of the enumerators matters, because end_word moves on by adding one: a key is
  // followed by a value, and a value by the rest of the line, which is skipped.
  enum State { ReadingKey = 0, ReadingValue = 1, SkippingLine = 2 };
  // The word buffer holds 128 characters; the 129th ends the program.
  const std::size_t buffer_size = 128;
  std::string word;
  State state = ReadingKey;

  // Stores the collected word without its trailing blanks and moves to the next state.
  auto end_word = [&]() {
    // Keys can pick up blanks in front of the colon, as in "key : 5". They are cut here, so the
    // stored name is "key"; a word of blanks alone is erased completely.
    const std::string::size_type last = word.find_last_not_of(" \t");
    word.erase(last == std::string::npos ? 0 : last + 1);
    if (state == ReadingKey)
      parameter = word;
    else
      value = word;
    word.clear();
    state = static_cast<State>(state + 1);
  };

  char c;
  while (infile.get(c))
  {
    // The length is tested before the new character is looked at, so 128 collected characters
    // followed by anything, a colon or a line end included, stop the program. The rest of the line
    // is read first so that the message can show where in the file it happened.
    if (word.size() >= buffer_size)
    {
      std::string rest_of_line;
      std::getline(infile, rest_of_line);
      qel_fatal("Buffer overrun, word too long in parameter line: \n\t" + word + " ! \n" + rest_of_line);
    }

    // A comment sign cuts off whatever has been collected. Before the colon both outputs become
    // "NULL"; in a value, as in "key: 0.1#x", the value is lost and becomes "NULL", so a blank is
    // needed between a value and its comment.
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

    // Leading blanks are skipped as long as no word has begun. Once it has, blanks reach the
    // states below, where a key keeps them and a value ends at them.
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
        // A line without a colon has no key. Its text is handed back as the value, just as
        // collected and without the trimming that end_word does; an empty line gives an empty
        // value.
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
      // "key:" followed directly by the line end comes here with an empty word and stores an empty
      // value, which differs from the "NULL" that a comment in the value's place gives.
      if (c == ' ' || c == '\t' || c == '\n')
      {
        end_word();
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
  // value cut off by the end of the file is not stored.
  if (state == ReadingKey)
  {
    parameter = "NULL";
    value = "NULL";
  }
}

// Puts a '\n' after every getline, including the last one that meets the end of the file. A file
// holding "a" therefore gives "a\n", and one holding "a\n" gives "a\n\n". A stream that is not
// good on entry gives an empty string.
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
    contents += '\n';
    if (!File.good())
      break;
  }
  return contents;
}

// The size comes from seeking to the end, so the contents are not read. A file that cannot be
// opened and a failed seek both give -1, which keeps them apart from an empty file with size 0.
// Binary mode makes the position a byte count.
std::int64_t get_file_size(std::string filename)
{
  std::FILE* file = std::fopen(filename.c_str(), "rb");
  if (file == nullptr)
    return -1;
  std::int64_t size = -1;
  if (fseeko(file, 0, SEEK_END) == 0)
    size = static_cast<std::int64_t>(ftello(file));
  std::fclose(file);
  return size;
}

// Splits the first line on commas alone: quotes have no meaning, so a quoted name with a comma in
// it becomes two. The header "a, b\r" gives "a" and "b", since blanks and control bytes are
// removed from each name.
std::vector<std::string> ReadCSVHeader(std::string path, std::string fname)
{
  const std::string file_name = FixPath(path) + fname;
  std::ifstream in(file_name);
  if (!in.is_open())
    qel_fatal("\nFATAL ERROR: Trying to load csv cosmo data file, but the file" + file_name +
              "doesn't exist; LINE 245 QelCosmoData");

  std::string first_line;
  std::getline(in, first_line);
  std::istringstream line_stream(first_line);
  std::vector<std::string> names;
  std::string piece;
  // After a trailing comma the stream is still good, so one more round runs and adds an empty
  // name. An empty first line gives one empty name for the same reason, so the result has at least
  // one entry.
  while (line_stream.good())
  {
    std::getline(line_stream, piece, ',');
    names.push_back(RemoveControlCharacters(RemoveSpaces(piece)));
  }
  return names;
}

// Expects "year-month-day hour:minute". For "2014-06-21 13:45" the result holds tm_year 114,
// tm_mon 5, tm_mday 21, tm_hour 13 and tm_min 45. Parts that are missing read as 0, and seconds
// are not read at all.
struct tm Parse_time_string(std::string time_string)
{
  const std::vector<std::string> parts = split_on(time_string, ' ');
  const std::vector<std::string> date = split_on(parts[0], '-');
  const std::vector<std::string> time_of_day =
      parts.size() > 1 ? split_on(parts[1], ':') : std::vector<std::string>();

  const int year = piece_as_int(date, 0);
  const int month = piece_as_int(date, 1);
  const int day = piece_as_int(date, 2);
  const int hour = piece_as_int(time_of_day, 0);
  const int minute = piece_as_int(time_of_day, 1);
  std::cout << year << "," << month << "," << day << "," << hour << "," << minute << std::endl;

  // The braces set every field to zero, so the seconds, weekday and day of the year that are not
  // assigned below have defined values.
  struct tm broken_down = {};
  // The C library counts years from 1900 and months from 0.
  broken_down.tm_year = year - 1900;
  broken_down.tm_mon = month - 1;
  broken_down.tm_mday = day;
  broken_down.tm_hour = hour;
  broken_down.tm_min = minute;
  // A negative value tells mktime to work out for itself whether daylight saving time applies.
  // With 0 a summer time could be shifted by an hour.
  broken_down.tm_isdst = -1;
  return broken_down;
}

std::vector<std::string> extract_keys(std::map<std::string, int> input_map) { return keys_of(input_map); }
std::vector<std::string> extract_keys(std::map<std::string, double> input_map) { return keys_of(input_map); }
std::vector<std::string> extract_keys(std::map<std::string, bool> input_map) { return keys_of(input_map); }
std::vector<std::string> extract_keys(std::map<std::string, float> input_map) { return keys_of(input_map); }
std::vector<std::string> extract_keys(std::map<std::string, std::string> input_map) { return keys_of(input_map); }


// ---------------------------------------------------------------------------
// Sorting with an index permutation
// ---------------------------------------------------------------------------

namespace
{
// The library's default nodata value, returned where a search finds nothing.
constexpr float kNoData = -9999.0f;

// A record is built by shifting the key up by 32 bits, which would be undefined for a 32-bit
// size_t. The build stops here instead.
static_assert(sizeof(std::size_t) == 8, "the permutation records pack a key and a position in a size_t");

// Order-preserving maps of keys to unsigned integers: comparing the images
// compares the values. NaN maps to 0, below every number, so that it is
// sorted like the nodata sentinel instead of breaking the comparison sort.
inline std::uint32_t sort_key(float value)
{
  if (std::isnan(value))
    return 0;
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  // Non-negative floats get their sign bit set and negative ones are inverted, so a larger
  // magnitude below zero gives a smaller key. For example -2 maps to 0x3fffffff, -1 to 0x407fffff
  // and 1 to 0xbf800000. The value -0.0 lands just below 0.0, although the two compare equal as
  // floats.
  return (bits & 0x80000000u) ? ~bits : (bits | 0x80000000u);
}

template <typename T>
T value_of_key(std::uint32_t key);

template <>
inline float value_of_key<float>(std::uint32_t key)
{
  // Undoes sort_key bit for bit for numbers. Key 0 becomes the pattern 0xffffffff, which is a NaN
  // again, so a NaN survives the sort as a NaN although its original bits are lost.
  const std::uint32_t bits = (key & 0x80000000u) ? (key & 0x7fffffffu) : ~key;
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Flipping the sign bit moves the int range onto the unsigned one in order: the smallest int gives
// 0, -1 gives 0x7fffffff and 0 gives 0x80000000. The same flip in value_of_key brings the value
// back.
inline std::uint32_t sort_key(int value) { return static_cast<std::uint32_t>(value) ^ 0x80000000u; }
template <>
inline int value_of_key<int>(std::uint32_t key)
{
  return static_cast<int>(key ^ 0x80000000u);
}

// The same mapping with 64 bits. Such a key fills a whole size_t and leaves no room for a
// position, which is why doubles are sorted as pairs and not through the radix sort.
inline std::uint64_t sort_key(double value)
{
  if (std::isnan(value))
    return 0;
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return (bits & 0x8000000000000000ull) ? ~bits : (bits | 0x8000000000000000ull);
}

inline double double_of_key(std::uint64_t key)
{
  const std::uint64_t bits = (key & 0x8000000000000000ull) ? (key & 0x7fffffffffffffffull) : ~key;
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Stable least-significant-digit radix sort of records whose upper 32 bits
// hold the key and lower 32 bits the position, by the key only. Four passes
// of one byte each; a pass in which every key has the same byte is skipped.
void radix_sort_records(std::size_t* records, std::size_t n)
{
  // One scan fills the histograms of all four passes. That is valid because how often a byte value
  // occurs does not depend on the order of the records, which is all that the passes change.
  std::size_t counts[4][256] = {};
  for (std::size_t i = 0; i < n; ++i)
  {
    const std::size_t key = records[i] >> 32;
    for (int pass = 0; pass < 4; ++pass)
      ++counts[pass][(key >> (8 * pass)) & 0xffu];
  }

  std::vector<std::size_t> scratch(n);
  std::size_t* source = records;
  std::size_t* target = scratch.data();
  for (int pass = 0; pass < 4; ++pass)
  {
    const unsigned shift = 32u + 8u * static_cast<unsigned>(pass);
    // When all records share this byte, the pass would only copy them, so it is skipped and the
    // buffers are not swapped. Small integers, for instance, agree in their upper bytes. Reading
    // source[0] requires at least one record.
    if (counts[pass][(source[0] >> shift) & 0xffu] == n)
      continue;
    std::size_t offsets[256];
    std::size_t running = 0;
    for (int byte = 0; byte < 256; ++byte)
    {
      // Each bucket starts where the one before it ends: counts of 3, 0 and 2 give the offsets 0,
      // 3 and 3.
      offsets[byte] = running;
      running += counts[pass][byte];
    }
    for (std::size_t i = 0; i < n; ++i)
    {
      // Records are taken in their present order and each goes to the next free place of its
      // bucket, so records with the same byte keep their order. The later passes depend on that to
      // preserve what the earlier ones sorted, and it leaves ties in ascending position.
      const std::size_t record = source[i];
      target[offsets[(record >> shift) & 0xffu]++] = record;
    }
    std::swap(source, target);
  }
  // After an odd number of executed passes the sorted records sit in the scratch buffer and have
  // to be copied back, because the caller reads them from its own array.
  if (source != records)
    std::memcpy(records, source, n * sizeof(std::size_t));
}

// Below this size a comparison sort of (key, position) pairs is cheaper than
// four radix passes; both give ties in ascending position order.
constexpr std::size_t kRadixThreshold = 2048;

// Sorts 32-bit keys (float or int) with their permutation. The output is
// filled from the packed records, so `sorted` may be the input itself.
template <typename T>
void sort_32bit_with_permutation(const std::vector<T>& unsorted, std::vector<T>& sorted,
                                 std::vector<std::size_t>& index_map, bool descending)
{
  const std::size_t n = unsorted.size();
  // Inverting the key bits turns the order around without touching the positions. A descending
  // sort therefore still lists ties by ascending position, which reversing an ascending result
  // would not do.
  const std::uint32_t flip = descending ? 0xffffffffu : 0u;

  // The upper bound keeps each position within the lower 32 bits of a record; longer inputs take
  // the route by pairs below.
  if (n >= kRadixThreshold && n <= 0xffffffffull)
  {
    // The caller's index_map doubles as the record buffer, which saves one allocation of n
    // entries. It holds packed records until the last loop cuts them down to their positions.
    index_map.resize(n);
    std::size_t* records = index_map.data();
    for (std::size_t i = 0; i < n; ++i)
      records[i] = (static_cast<std::size_t>(sort_key(unsorted[i]) ^ flip) << 32) | i;
    radix_sort_records(records, n);
    sorted.resize(n);
    for (std::size_t k = 0; k < n; ++k)
    {
      const std::size_t record = records[k];
      sorted[k] = value_of_key<T>(static_cast<std::uint32_t>(record >> 32) ^ flip);
      // The position is what remains once the key is masked off. This has to follow the line that
      // recovers the value, since the key is gone afterwards.
      records[k] = record & 0xffffffffu;
    }
    return;
  }

  // Pairs compare by key first and by position second. Equal keys thus come out in ascending
  // position although std::sort itself does not keep the order of equal elements.
  std::vector<std::pair<std::uint32_t, std::size_t>> pairs(n);
  for (std::size_t i = 0; i < n; ++i)
    pairs[i] = {sort_key(unsorted[i]) ^ flip, i};
  std::sort(pairs.begin(), pairs.end());
  index_map.resize(n);
  sorted.resize(n);
  for (std::size_t k = 0; k < n; ++k)
  {
    sorted[k] = value_of_key<T>(pairs[k].first ^ flip);
    index_map[k] = pairs[k].second;
  }
}

// Sorts pairs at any length. The input is read completely before the output is written, so sorted
// may be the input vector here too, which sort_pairs_by_x makes use of.
void sort_doubles_with_permutation(const std::vector<double>& unsorted, std::vector<double>& sorted,
                                   std::vector<std::size_t>& index_map)
{
  const std::size_t n = unsorted.size();
  std::vector<std::pair<std::uint64_t, std::size_t>> pairs(n);
  for (std::size_t i = 0; i < n; ++i)
    pairs[i] = {sort_key(unsorted[i]), i};
  std::sort(pairs.begin(), pairs.end());
  index_map.resize(n);
  sorted.resize(n);
  for (std::size_t k = 0; k < n; ++k)
  {
    sorted[k] = double_of_key(pairs[k].first);
    index_map[k] = pairs[k].second;
  }
}

// output[k] = data[index_map[k]] for every k of the permutation. The
// no-resize form keeps a longer output's tail; a shorter output grows, since
// writing past its end is never an option.
template <typename T>
void reorder_by_permutation(const std::vector<T>& unordered, const std::vector<std::size_t>& index_map,
                            std::vector<T>& ordered, bool resize)
{
  // When input and output are the same vector, a copy is read instead, because writing an element
  // in place would destroy a value that a later index still needs. With data {10, 20, 30} and the
  // map {2, 0, 1} the result is {30, 10, 20}. The map's entries must lie inside the data; they are
  // not checked.
  const std::vector<T> copy = (&unordered == &ordered) ? unordered : std::vector<T>();
  const std::vector<T>& source = (&unordered == &ordered) ? copy : unordered;
  if (resize || ordered.size() < index_map.size())
    ordered.resize(index_map.size());
  for (std::size_t k = 0; k < index_map.size(); ++k)
    ordered[k] = source[index_map[k]];
}

// Strict weak order on floats that puts NaN below every number.
inline bool nan_first_less(float a, float b)
{
  // Two NaNs compare as equivalent, and a NaN precedes each number. The plain operator < would
  // make a NaN equivalent to all numbers at once, which is no valid order for std::sort.
  if (std::isnan(a))
    return !std::isnan(b);
  return !std::isnan(b) && a < b;
}

// Casts a float cell to int by truncation toward zero; false when the value
// has no int image (NaN or out of range).
inline bool truncate_to_int(float value, int& result)
{
  // The lower bound is the next float below the smallest int, so the smallest int itself still
  // passes, and the upper bound is one above the largest int. A NaN fails both comparisons.
  // Without the test the cast would be undefined for such values.
  if (!(value > -2147483904.0f && value < 2147483648.0f))
    return false;
  result = static_cast<int>(value);
  return true;
}
}  // namespace

// After the call sorted[k] equals unsorted[index_map[k]]. The input {3, 1, 2} gives sorted {1, 2,
// 3} and index_map {1, 2, 0}. The matching reorder function applies the same map to other vectors.
void matlab_float_sort(const std::vector<float>& unsorted, std::vector<float>& sorted, std::vector<std::size_t>& index_map)
{
  sort_32bit_with_permutation(unsorted, sorted, index_map, false);
}

// The no-resize forms reuse the caller's storage when it already has the
// data's length; other lengths are corrected instead of being overrun.
void matlab_float_sort_no_resize(const std::vector<float>& unsorted, std::vector<float>& sorted,
                                 std::vector<std::size_t>& index_map)
{
  sort_32bit_with_permutation(unsorted, sorted, index_map, false);
}

// Ties keep their ascending positions and NaN comes last: {1, 3, 3} gives {3, 3, 1} with index_map
// {1, 2, 0}.
void matlab_float_sort_descending(const std::vector<float>& unsorted, std::vector<float>& sorted,
                                  std::vector<std::size_t>& index_map)
{
  sort_32bit_with_permutation(unsorted, sorted, index_map, true);
}

void matlab_float_sort_descending_no_resize(const std::vector<float>& unsorted, std::vector<float>& sorted,
                                            std::vector<std::size_t>& index_map)
{
  sort_32bit_with_permutation(unsorted, sorted, index_map, true);
}

void matlab_double_sort(const std::vector<double>& unsorted, std::vector<double>& sorted,
                        std::vector<std::size_t>& index_map)
{
  sort_doubles_with_permutation(unsorted, sorted, index_map);
}

void matlab_double_sort_no_resize(const std::vector<double>& unsorted, std::vector<double>& sorted,
                                  std::vector<std::size_t>& index_map)
{
  sort_doubles_with_permutation(unsorted, sorted, index_map);
}

void matlab_int_sort(const std::vector<int>& unsorted, std::vector<int>& sorted, std::vector<std::size_t>& index_map)
{
  sort_32bit_with_permutation(unsorted, sorted, index_map, false);
}

void matlab_int_sort_no_resize(const std::vector<int>& unsorted, std::vector<int>& sorted,
                               std::vector<std::size_t>& index_map)
{
  sort_32bit_with_permutation(unsorted, sorted, index_map, false);
}

// Makes a second vector follow a sort: called with the index_map of matlab_float_sort, it puts
// each element next to the key it belonged to before. The output takes the length of the map.
void matlab_float_reorder(const std::vector<float>& unordered, const std::vector<std::size_t>& index_map,
                          std::vector<float>& ordered)
{
  reorder_by_permutation(unordered, index_map, ordered, true);
}

// An output longer than the map keeps its elements beyond the map's length, so stale values can
// remain there. The resizing form cuts them off.
void matlab_float_reorder_no_resize(const std::vector<float>& unordered, const std::vector<std::size_t>& index_map,
                                    std::vector<float>& ordered)
{
  reorder_by_permutation(unordered, index_map, ordered, false);
}

void matlab_double_reorder(const std::vector<double>& unordered, const std::vector<std::size_t>& index_map,
                           std::vector<double>& ordered)
{
  reorder_by_permutation(unordered, index_map, ordered, true);
}

void matlab_double_reorder_no_resize(const std::vector<double>& unordered, const std::vector<std::size_t>& index_map,
                                     std::vector<double>& ordered)
{
  reorder_by_permutation(unordered, index_map, ordered, false);
}

void matlab_int_reorder(const std::vector<int>& unordered, const std::vector<std::size_t>& index_map,
                        std::vector<int>& ordered)
{
  reorder_by_permutation(unordered, index_map, ordered, true);
}

void matlab_int_reorder_no_resize(const std::vector<int>& unordered, const std::vector<std::size_t>& index_map,
                                  std::vector<int>& ordered)
{
  reorder_by_permutation(unordered, index_map, ordered, false);
}

// Gives the distinct values in ascending order, not in the order in which they appear; std::unique
// removes neighbours alone, hence the sort before it.
std::vector<int> Unique(std::vector<int> input)
{
  std::sort(input.begin(), input.end());
  input.erase(std::unique(input.begin(), input.end()), input.end());
  return input;
}

// The result is ascending with a single NaN in front if there was one: {2, NaN, 1, 2} gives {NaN,
// 1, 2}. The values -0.0 and 0.0 count as equal, and the first of them in sorted order, -0.0,
// stays.
std::vector<float> Unique(std::vector<float> input)
{
  std::vector<std::size_t> index_map;
  matlab_float_sort(input, input, index_map);
  // NaNs sort first; they count as one value like any other repeat.
  auto same = [](float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); };
  input.erase(std::unique(input.begin(), input.end(), same), input.end());
  return input;
}

// Unlike the vector forms this one does not sort: values are listed in the order in which a scan
// row by row first meets them. The set is there to recognise repeats.
std::vector<int> Unique(TNT::Array2D<int> data, int NoDataValue)
{
  std::vector<int> values;
  std::unordered_set<int> seen;
  for (int row = 0; row < data.dim1(); ++row)
    for (int col = 0; col < data.dim2(); ++col)
    {
      const int value = data[row][col];
      if (value != NoDataValue && seen.insert(value).second)
        values.push_back(value);
    }
  return values;
}

std::vector<float> Unique(TNT::Array2D<float> data, int NoDataValue)
{
  std::vector<float> values;
  std::unordered_set<int> seen;
  for (int row = 0; row < data.dim1(); ++row)
    for (int col = 0; col < data.dim2(); ++col)
    {
      int value;
      if (truncate_to_int(data[row][col], value) && value != NoDataValue && seen.insert(value).second)
        values.push_back(static_cast<float>(value));
    }
  return values;
}

std::vector<int> duplicates(std::vector<int> input)
{
  // Dropping the first occurrence of every distinct value keeps exactly the
  // elements whose value was seen before.
  std::vector<int> repeats;
  // A value that occurs three times is listed twice, as {4, 4, 4, 7} gives {4, 4}. Pass the result
  // through Unique to get each repeated value once.
  std::unordered_set<int> seen;
  for (int value : input)
    if (!seen.insert(value).second)
      repeats.push_back(value);
  return repeats;
}

std::vector<std::vector<float>> sort_vectors_from_one(std::vector<float> key, std::vector<std::vector<float>> others)
{
  // The length of the key decides: longer companions lose their surplus, and a shorter one stops
  // the program before the sort, because the order would index past its end.
  const std::size_t n = key.size();
  for (const auto& other : others)
    if (other.size() < n)
      qel_fatal("\nFATAL ERROR: sort_vectors_from_one: a vector holds fewer values than the key vector");

  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&key](std::size_t a, std::size_t b) {
    // Positions decide between equal keys, so rows with the same key stay in their input order.
    // Keys that are NaN move to the front.
    if (nan_first_less(key[a], key[b]))
      return true;
    if (nan_first_less(key[b], key[a]))
      return false;
    return a < b;
  });

  // The sorted key is the first element of the result, so others[i] is found at result[i + 1].
  std::vector<std::vector<float>> result;
  result.reserve(others.size() + 1);
  std::vector<float> sorted_key(n);
  for (std::size_t k = 0; k < n; ++k)
    sorted_key[k] = key[order[k]];
  result.push_back(std::move(sorted_key));
  for (const auto& other : others)
  {
    std::vector<float> reordered(n);
    for (std::size_t k = 0; k < n; ++k)
      reordered[k] = other[order[k]];
    result.push_back(std::move(reordered));
  }
  return result;
}

// Picks elements by position, and positions may repeat or be left out: data {5, 6, 7} with
// positions {2, 2, 0} gives {7, 7, 5}. The output is as long as the list of positions, and a
// position outside the data stops the program.
std::vector<float> reorganize_vector_from_new_idx(std::vector<float> data, std::vector<int> positions)
{
  std::vector<float> reordered;
  reordered.reserve(positions.size());
  for (int position : positions)
  {
    if (position < 0 || static_cast<std::size_t>(position) >= data.size())
      qel_fatal("\nFATAL ERROR: reorganize_vector_from_new_idx: position " + itoa(position) +
                " is outside the data vector");
    reordered.push_back(data[static_cast<std::size_t>(position)]);
  }
  return reordered;
}

// The range is half open: the element at last is not copied. Both iterators must come from the
// same vector.
std::vector<float> slice_vector(std::vector<float>::const_iterator first, std::vector<float>::const_iterator last)
{
  return std::vector<float>(first, last);
}

void Count_Instances(std::vector<int> data, std::vector<int> keys, std::map<int, int>& counts)
{
  // Listed keys are set to 0 first, so they appear in the map even when no value matches and do
  // not carry a count over from an earlier call. Values outside the list are counted too and add
  // to whatever the map held for them.
  for (int key : keys)
    counts[key] = 0;
  for (int value : data)
    ++counts[value];
}

std::vector<float> get_value_from_map_and_node(std::vector<int> nodes, std::map<int, float>& values)
{
  std::vector<float> found;
  found.reserve(nodes.size());
  // Looking a node up with [] inserts it with the value 0 when it is missing. Such nodes therefore
  // give 0, and the caller's map grows by them, which is why it cannot be const.
  for (int node : nodes)
    found.push_back(values[node]);
  return found;
}

// Equal values share the mean of their positions. For {1, 2, 2, 5} the ranks are 1, 2.5, 2.5 and 4
// and tie_groups is {2}. The data must be sorted, because ties are looked for among neighbours
// only. A NaN differs from itself and so forms a run of its own.
void rank_vector_with_groups(std::vector<float> sorted_data, std::vector<float>& ranks, std::vector<int>& tie_groups)
{
  const std::size_t n = sorted_data.size();
  ranks.assign(n, 0.0f);
  tie_groups.clear();
  std::size_t run_start = 0;
  while (run_start < n)
  {
    std::size_t run_end = run_start + 1;
    while (run_end < n && sorted_data[run_end] == sorted_data[run_start])
      ++run_end;
    const std::size_t run_length = run_end - run_start;
    if (run_length == 1)
    {
      ranks[run_start] = static_cast<float>(run_start + 1);
    }
    else
    {
      // Positions count from 1; the mean is summed from the last position down.
      float position_sum = 0.0f;
      for (std::size_t position = run_end; position > run_start; --position)
        position_sum += static_cast<float>(position);
      const float mean_rank = position_sum / static_cast<float>(run_length);
      for (std::size_t i = run_start; i < run_end; ++i)
        ranks[i] = mean_rank;
      // Runs of a single value leave no entry, so an empty tie_groups means that there were no
      // ties. MannWhitneyUTest chooses its formula by that.
      tie_groups.push_back(static_cast<int>(run_length));
    }
    run_start = run_end;
  }
}

std::vector<float> difference(const std::vector<float>& values)
{
  std::vector<float> differences;
  // The result is one shorter than the input: {1, 4, 9} gives {3, 5}. Starting at 1 also makes
  // empty and single-element input give an empty result without a special case.
  for (std::size_t i = 1; i < values.size(); ++i)
    differences.push_back(values[i] - values[i - 1]);
  return differences;
}

void convert_pairs_to_x_and_y_vecs(std::vector<std::pair<float, float>> pairs, std::vector<float>& x,
                                   std::vector<float>& y)
{
  x.clear();
  y.clear();
  x.reserve(pairs.size());
  y.reserve(pairs.size());
  for (const auto& pair : pairs)
  {
    x.push_back(pair.first);
    y.push_back(pair.second);
  }
}

std::vector<std::pair<float, float>> convert_x_and_y_vecs_to_pairs(std::vector<float> x, std::vector<float> y)
{
  // The surplus of the longer vector is dropped without a message.
  const std::size_t n = std::min(x.size(), y.size());
  std::vector<std::pair<float, float>> pairs;
  pairs.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    pairs.emplace_back(x[i], y[i]);
  return pairs;
}

// ---------------------------------------------------------------------------
// Descriptive statistics
// ---------------------------------------------------------------------------

namespace
{
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// The values that differ from nodata, NaN left out with them.
std::vector<float> valid_values(const std::vector<float>& data, float ndv)
{
  std::vector<float> valid;
  valid.reserve(data.size());
  for (float value : data)
    if (value != ndv && !std::isnan(value))
      valid.push_back(value);
  return valid;
}

std::vector<float> without_nan(const std::vector<float>& data)
{
  std::vector<float> kept;
  kept.reserve(data.size());
  for (float value : data)
    if (!std::isnan(value))
      kept.push_back(value);
  return kept;
}

// Median of values already free of NaN, by selection: the same elements a
// full sort would put in the middle. `values` is reordered.
template <typename T>
T median_by_selection(std::vector<T>& values)
{
  // The vector must hold at least one value. For an even count nth_element leaves nothing larger
  // than the upper middle value in front of it, so the largest of that part is the lower middle:
  // {7, 1, 5, 3} has the upper middle 5 and the lower 3 and gives 4.
  const std::size_t n = values.size();
  const std::size_t middle = n / 2;
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle), values.end());
  const T upper = values[middle];
  if (n % 2 == 1)
    return upper;
  const T lower = *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle));
  return (upper + lower) * static_cast<T>(0.5);
}

// Works on the window of count elements that starts at first, which lets the quartiles use parts
// of one sorted vector. The count must be at least 1, since an empty window has no middle element.
float median_of_sorted(const std::vector<float>& sorted, std::size_t first, std::size_t count)
{
  const std::size_t middle = first + count / 2;
  if (count % 2 == 1)
    return sorted[middle];
  return (sorted[middle] + sorted[middle - 1]) * 0.5f;
}

float sum_of_squared_deviations(const std::vector<float>& data, float mean)
{
  // Sums in single precision in the order of the data, so the same values in another order can
  // differ in the last digits.
  float sum = 0.0f;
  for (float value : data)
  {
    const float deviation = value - mean;
    sum += deviation * deviation;
  }
  return sum;
}

float float_sum(const std::vector<float>& data)
{
  float sum = 0.0f;
  for (float value : data)
    sum += value;
  return sum;
}

inline std::int64_t grid_position(int row, int col, int n_cols)
{
  // The row is widened before the multiplication. In a grid of 50000 by 50000 cells the last
  // position is near 2.5 billion, more than an int can hold.
  return static_cast<std::int64_t>(row) * n_cols + col;
}

// Extreme of the valid cells of a grid, starting from the first valid cell;
// `better(a, b)` is true when a replaces b.
template <typename T, typename Better>
bool grid_extreme(const TNT::Array2D<T>& data, float ndv, Better better, T& extreme, std::int64_t& position)
{
  // When no cell is valid, extreme and position keep what the caller put in them, and several
  // callers use that to return a default. Because better is a strict comparison, the first of
  // several equal cells in row order keeps its place.
  bool found = false;
  for (int row = 0; row < data.dim1(); ++row)
    for (int col = 0; col < data.dim2(); ++col)
    {
      const T value = data[row][col];
      // Int grids are compared with nodata after conversion to float. Integers above 16777216 can
      // be rounded on the way, so nodata values should be ones that a float holds exactly.
      if (static_cast<float>(value) == ndv || std::isnan(static_cast<float>(value)))
        continue;
      if (!found || better(value, extreme))
      {
        extreme = value;
        position = grid_position(row, col, data.dim2());
        found = true;
      }
    }
  return found;
}

template <typename T, typename Better>
bool vector_extreme(const std::vector<T>& data, float ndv, Better better, T& extreme)
{
  // The vector counterpart of grid_extreme, without a position. The caller's extreme is left alone
  // when nothing valid is found.
  bool found = false;
  for (T value : data)
  {
    if (static_cast<float>(value) == ndv || std::isnan(static_cast<float>(value)))
      continue;
    if (!found || better(value, extreme))
    {
      extreme = value;
      found = true;
    }
  }
  return found;
}

template <typename T>
std::vector<T> flatten_grid(const TNT::Array2D<T>& data, bool skip_nodata, float ndv)
{
  std::vector<T> values;
  // The dimensions are cut off at zero before the conversion, because a negative int would turn
  // into an enormous size_t and the reservation would fail.
  values.reserve(static_cast<std::size_t>(std::max(0, data.dim1())) * static_cast<std::size_t>(std::max(0, data.dim2())));
  for (int row = 0; row < data.dim1(); ++row)
    for (int col = 0; col < data.dim2(); ++col)
      if (!skip_nodata || static_cast<float>(data[row][col]) != ndv)
        values.push_back(data[row][col]);
  return values;
}

const auto is_smaller = [](auto a, auto b) { return a < b; };
const auto is_larger = [](auto a, auto b) { return a > b; };
}  // namespace

float get_mean(const std::vector<float>& data)
{
  // An empty vector gives NaN and not the nodata value; callers that compare with -9999 would not
  // notice the missing mean.
  if (data.empty())
    return kNaN;
  return float_sum(data) / static_cast<float>(data.size());
}

float get_mean_ignore_ndv(const std::vector<float>& data, float ndv)
{
  float sum = 0.0f;
  int count = 0;
  for (float value : data)
    if (value != ndv)
    {
      sum += value;
      ++count;
    }
  // Without a valid value the result is NaN. A NaN among the data differs from ndv, takes part in
  // the sum and makes the mean NaN as well.
  return count == 0 ? kNaN : sum / static_cast<float>(count);
}

float get_mean_ignore_ndv(const TNT::Array2D<float>& data, float ndv)
{
  float sum = 0.0f;
  std::int64_t count = 0;
  for (int row = 0; row < data.dim1(); ++row)
    for (int col = 0; col < data.dim2(); ++col)
      if (data[row][col] != ndv)
      {
        sum += data[row][col];
        ++count;
      }
  return count == 0 ? kNaN : sum / static_cast<float>(count);
}

float get_median(std::vector<float> data)
{
  // NaN has to go before the selection, since nth_element needs a consistent order. Nothing left
  // gives -9999, not NaN.
  std::vector<float> values = without_nan(data);
  if (values.empty())
    return kNoData;
  return median_by_selection(values);
}

double get_median(std::vector<double> data)
{
  data.erase(std::remove_if(data.begin(), data.end(), [](double v) { return std::isnan(v); }), data.end());
  if (data.empty())
    return kNoData;
  return median_by_selection(data);
}

float get_median(std::vector<float> data, float ndv)
{
  // Leaves out both NaN and ndv, and returns ndv itself when nothing remains, whereas the form
  // without a nodata argument returns -9999.
  std::vector<float> values = valid_values(data, ndv);
  if (values.empty())
    return ndv;
  return median_by_selection(values);
}

// Takes the middle by position, so the data must already be sorted; NaN is not filtered out
// either.
float get_median_sorted(std::vector<float> sorted_data)
{
  if (sorted_data.empty())
    return kNoData;
  return median_of_sorted(sorted_data, 0, sorted_data.size());
}

float get_SST(const std::vector<float>& data, float mean)
{
  return sum_of_squared_deviations(data, mean);
}

float get_variance_ignore_ndv(const TNT::Array2D<float>& data, float ndv, float mean)
{
  float sum = 0.0f;
  std::int64_t count = 0;
  for (int row = 0; row < data.dim1(); ++row)
    for (int col = 0; col < data.dim2(); ++col)
      if (data[row][col] != ndv)
      {
        const float deviation = data[row][col] - mean;
        sum += deviation * deviation;
        ++count;
      }
  // Divides by the number of valid cells, not by one less, so this is the variance of the
  // population about the mean that the caller passes in.
  return count == 0 ? kNaN : sum / static_cast<float>(count);
}

float get_standard_deviation(const std::vector<float>& data, float mean)
{
  if (data.empty())
    return kNaN;
  // A population standard deviation about the given mean: {1, 3} with mean 2 gives 1. The divisor
  // is the count itself, not the count less one.
  return std::sqrt(sum_of_squared_deviations(data, mean) / static_cast<float>(data.size()));
}

// Drops nodata values and passes the rest on. The mean is not recomputed, so it should come from
// the same valid values, for instance from get_mean_ignore_ndv.
float get_standard_deviation(const std::vector<float>& data, float mean, float ndv)
{
  std::vector<float> valid;
  for (float value : data)
    if (value != ndv)
      valid.push_back(value);
  return get_standard_deviation(valid, mean);
}

float get_standard_error(const std::vector<float>& data, float standard_deviation)
{
  return standard_deviation / std::sqrt(static_cast<float>(data.size()));
}

std::vector<float> get_common_statistics(const std::vector<float>& data)
{
  // The order is mean, sum of squared deviations, standard deviation, standard error. For {1, 3}
  // that is 2, 2, 1 and about 0.71. Empty data gives NaN except for the sum, which is 0.
  const float mean = get_mean(data);
  const float sum_squares = data.empty() ? 0.0f : sum_of_squared_deviations(data, mean);
  const float n = static_cast<float>(data.size());
  const float sd = data.empty() ? kNaN : std::sqrt(sum_squares / n);
  const float se = data.empty() ? kNaN : sd / std::sqrt(n);
  return {mean, sum_squares, sd, se};
}

float get_percentile(const std::vector<float>& sorted_data, float percentile)
{
  const std::size_t n = sorted_data.size();
  if (n == 0 || std::isnan(percentile))
    return kNoData;
  // The percentile is spread over the n - 1 gaps between the sorted values. For {10, 20, 30, 40}
  // and 25 the rank is 25 * 3 / 100 = 0.75, so the result is 10 + 0.75 * 10 = 17.5. Percentiles
  // outside 0 to 100 give the first or last value. The data must be sorted.
  const float rank = (percentile * static_cast<float>(n - 1)) / 100.0f;
  if (rank >= static_cast<float>(n - 1))
    return sorted_data[n - 1];
  if (rank < 0.0f)
    return sorted_data[0];
  const std::size_t i = static_cast<std::size_t>(std::floor(rank));
  // For very long data n - 1 is rounded when it becomes a float, so a rank can pass the test above
  // and still reach the last index. This second test keeps i + 1 inside the vector.
  if (i >= n - 1)
    return sorted_data[n - 1];
  return sorted_data[i] + (rank - static_cast<float>(i)) * (sorted_data[i + 1] - sorted_data[i]);
}

namespace
{
// [minimum, Q1, median, Q3, maximum] of values sorted ascending, at least one.
std::vector<float> quartiles_of_sorted(const std::vector<float>& sorted)
{
  // For {1, 2, 3, 4, 5} the halves are {1, 2, 3} and {3, 4, 5}, which give the quartiles 2 and 4;
  // for {1, 2, 3, 4} they are 1.5 and 3.5. These can differ from the percentiles 25 and 75 of
  // get_percentile, which interpolates by rank.
  const std::size_t n = sorted.size();
  const std::size_t half = n / 2;
  // An odd count puts the median in both halves.
  const std::size_t lower_count = (n % 2 == 1) ? half + 1 : half;
  const std::size_t upper_first = half;
  const float first_quartile = median_of_sorted(sorted, 0, lower_count);
  const float third_quartile = median_of_sorted(sorted, upper_first, n - upper_first);
  return {sorted.front(), first_quartile, median_of_sorted(sorted, 0, n), third_quartile, sorted.back()};
}
}  // namespace

std::vector<float> get_IQR_and_median(std::vector<float> data)
{
  // The caller's vector is not changed. Data without a single number gives five times -9999, so
  // the result can be indexed in either case.
  std::vector<float> sorted = without_nan(data);
  if (sorted.empty())
    return std::vector<float>(5, kNoData);
  std::sort(sorted.begin(), sorted.end());
  return quartiles_of_sorted(sorted);
}

// Returns minimum, Q1, median, Q3, maximum, mean, standard deviation, standard error and median
// absolute deviation, in that order; the callers pick them by index. The data is taken by
// reference and is left sorted, so a caller that needs the original order must pass a copy.
std::vector<float> calculate_descriptive_stats(std::vector<float>& data)
{
  // NaN sorts first and is left out of the statistics like missing data.
  std::sort(data.begin(), data.end(), nan_first_less);
  const auto first_number = std::find_if(data.begin(), data.end(), [](float v) { return !std::isnan(v); });
  const std::vector<float> values(first_number, data.end());
  if (values.empty())
  {
    std::cout << "DEV-DEBUG STATEMENT: QelStatsTools - calculate_descriptive_stats - void vector feeded" << std::endl;
    return std::vector<float>(9, kNoData);
  }
  const float n = static_cast<float>(values.size());
  const float mean = float_sum(values) / n;
  const float sd = std::sqrt(sum_of_squared_deviations(values, mean) / n);
  const float se = sd / std::sqrt(n);
  std::vector<float> stats = quartiles_of_sorted(values);
  // Index 2 is the median among the five values just computed, so this has to come before the
  // other statistics are appended or at least must not rely on their places.
  const float mad = get_median_absolute_deviation(values, stats[2]);
  stats.push_back(mean);
  stats.push_back(sd);
  stats.push_back(se);
  stats.push_back(mad);
  return stats;
}

float get_range_ignore_ndv(const TNT::Array2D<float>& data, float ndv)
{
  float minimum = 0.0f, maximum = 0.0f;
  std::int64_t position = 0;
  // A grid without valid cells gives a range of 0, the same as a grid whose valid cells are all
  // equal.
  if (!grid_extreme(data, ndv, is_smaller, minimum, position))
    return 0.0f;
  // The first call has shown that a valid cell exists, so the result of the second need not be
  // tested.
  grid_extreme(data, ndv, is_larger, maximum, position);
  return maximum - minimum;
}

float get_range_from_vector(const std::vector<float>& data, float ndv)
{
  float minimum = 0.0f, maximum = 0.0f;
  if (!vector_extreme(data, ndv, is_smaller, minimum))
    return 0.0f;
  vector_extreme(data, ndv, is_larger, maximum);
  return maximum - minimum;
}

float Get_Minimum(const std::vector<float>& data, float ndv)
{
  // The preset is what comes back when nothing valid is found, because vector_extreme then leaves
  // it alone.
  float minimum = ndv;
  vector_extreme(data, ndv, is_smaller, minimum);
  return minimum;
}

int Get_Minimum(const std::vector<int>& data, float ndv)
{
  int minimum = static_cast<int>(ndv);
  vector_extreme(data, ndv, is_smaller, minimum);
  return minimum;
}

float Get_Maximum(const std::vector<float>& data, float ndv)
{
  float maximum = ndv;
  vector_extreme(data, ndv, is_larger, maximum);
  return maximum;
}

float Get_Maximum(TNT::Array2D<float> data, float ndv)
{
  float maximum = ndv;
  std::int64_t position = 0;
  grid_extreme(data, ndv, is_larger, maximum, position);
  return maximum;
}

float Get_Maximum(TNT::Array2D<int> data, float ndv)
{
  int maximum = 0;
  std::int64_t position = 0;
  // Here the default cannot be preset in the int maximum, since ndv is a float that may have no
  // int form. The return value of the search decides instead.
  return grid_extreme(data, ndv, is_larger, maximum, position) ? static_cast<float>(maximum) : ndv;
}

float Get_Minimum(TNT::Array2D<float> data, int ndv)
{
  float minimum = static_cast<float>(ndv);
  std::int64_t position = 0;
  grid_extreme(data, static_cast<float>(ndv), is_smaller, minimum, position);
  return minimum;
}

float Get_Minimum(TNT::Array2D<int> data, int ndv)
{
  int minimum = ndv;
  std::int64_t position = 0;
  grid_extreme(data, static_cast<float>(ndv), is_smaller, minimum, position);
  return static_cast<float>(minimum);
}

// The position is row * columns + column, so dividing by the number of columns gives the row and
// the remainder gives the column. Of several equal maxima the first in row order is reported. A
// grid without valid cells gives 0, which is also the position of the first cell.
std::int64_t Get_Maximum_Index(TNT::Array2D<float> data, int ndv)
{
  float maximum = 0.0f;
  std::int64_t position = 0;
  grid_extreme(data, static_cast<float>(ndv), is_larger, maximum, position);
  return position;
}

std::int64_t Get_Maximum_Index(TNT::Array2D<int> data, int ndv)
{
  int maximum = 0;
  std::int64_t position = 0;
  grid_extreme(data, static_cast<float>(ndv), is_larger, maximum, position);
  return position;
}

std::int64_t Get_Minimum_Index(TNT::Array2D<float> data, int ndv)
{
  float minimum = 0.0f;
  std::int64_t position = 0;
  grid_extreme(data, static_cast<float>(ndv), is_smaller, minimum, position);
  return position;
}

std::int64_t Get_Minimum_Index(TNT::Array2D<int> data, int ndv)
{
  int minimum = 0;
  std::int64_t position = 0;
  grid_extreme(data, static_cast<float>(ndv), is_smaller, minimum, position);
  return position;
}

// Collects the position of each value that undercuts all valid ones before it: {5, 3, 4, 1} gives
// {0, 1, 3}. The last entry is the first position of the overall minimum, and an empty result
// means that there was no valid value.
std::vector<int> Get_Index_Minimum(const std::vector<int>& data, float ndv)
{
  std::vector<int> improvements;
  bool found = false;
  int running_minimum = 0;
  for (std::size_t i = 0; i < data.size(); ++i)
  {
    if (static_cast<float>(data[i]) == ndv)
      continue;
    if (!found || data[i] < running_minimum)
    {
      running_minimum = data[i];
      improvements.push_back(static_cast<int>(i));
      found = true;
    }
  }
  return improvements;
}

// Lists the positions of all values equal to the maximum, so {2, 7, 7} gives {1, 2}. This takes a
// second scan, because the maximum is not known until the first has ended.
std::vector<int> Get_Index_Maximum(const std::vector<float>& data, float ndv)
{
  std::vector<int> positions;
  float maximum = 0.0f;
  if (!vector_extreme(data, ndv, is_larger, maximum))
    return positions;
  for (std::size_t i = 0; i < data.size(); ++i)
    if (data[i] == maximum && data[i] != ndv)
      positions.push_back(static_cast<int>(i));
  return positions;
}

// Counts the cells that differ from value. With the nodata value as argument this gives the number
// of cells holding data; CountValue is the one that counts matches. NaN cells differ from any
// value and are counted.
std::int64_t Get_Value_Count(TNT::Array2D<float> data, int value)
{
  const float compared = static_cast<float>(value);
  std::int64_t count = 0;
  for (int row = 0; row < data.dim1(); ++row)
    for (int col = 0; col < data.dim2(); ++col)
      if (data[row][col] != compared)
        ++count;
  return count;
}

std::int64_t Get_Value_Count(TNT::Array2D<int> data, int value)
{
  std::int64_t count = 0;
  for (int row = 0; row < data.dim1(); ++row)
    for (int col = 0; col < data.dim2(); ++col)
      if (data[row][col] != value)
        ++count;
  return count;
}

std::int64_t CountValue(TNT::Array2D<int> data, int value)
{
  std::int64_t count = 0;
  for (int row = 0; row < data.dim1(); ++row)
    for (int col = 0; col < data.dim2(); ++col)
      if (data[row][col] == value)
        ++count;
  return count;
}

std::int64_t CountValue(TNT::Array2D<float> data, float value)
{
  std::int64_t count = 0;
  for (int row = 0; row < data.dim1(); ++row)
    for (int col = 0; col < data.dim2(); ++col)
      if (data[row][col] == value)
        ++count;
  return count;
}

std::vector<int> Flatten(TNT::Array2D<int> data) { return flatten_grid(data, false, 0.0f); }
std::vector<float> Flatten(TNT::Array2D<float> data) { return flatten_grid(data, false, 0.0f); }
// The int cells are converted to float for the comparison with ndv. Values are listed row by row,
// so their grid positions cannot be recovered once some have been skipped.
std::vector<int> Flatten_Without_Nodata(TNT::Array2D<int> data, float ndv) { return flatten_grid(data, true, ndv); }
std::vector<float> Flatten_Without_Nodata(TNT::Array2D<float> data, float ndv) { return flatten_grid(data, true, ndv); }

std::vector<float> get_absolute_deviation(std::vector<float> data, float ndv)
{
  // The median leaves nodata out, while the output has one deviation for each input value, so its
  // positions match those of the input.
  const float median = get_median(data, ndv);
  std::vector<float> deviations;
  deviations.reserve(data.size());
  for (float value : data)
    deviations.push_back(std::fabs(value - median));
  return deviations;
}

float get_MAD(std::vector<float> data, float ndv)
{
  return get_median(get_absolute_deviation(data, ndv));
}

// Example: {1, 2, 3, 4, 100} has the median 3, the deviations 2, 1, 0, 1 and 97 and therefore a
// median deviation of 1, so 100 scores 97 * 0.6745, about 65.4. One score is given for each input
// value.
std::vector<float> get_modified_z_score(std::vector<float> data, float ndv)
{
  const float mad = get_MAD(data, ndv);
  const float median = get_median(data, ndv);
  std::vector<float> scores;
  scores.reserve(data.size());
  for (float value : data)
  {
    const float deviation = value - median;
    scores.push_back(static_cast<float>(static_cast<double>(deviation) * 0.6745 / static_cast<double>(mad)));
  }
  return scores;
}

std::vector<int> is_outlier_MZS(std::vector<float> data, float ndv, float threshold)
{
  // The flags line up with the data. If the median deviation is 0, scores are infinite or NaN: an
  // infinite one is flagged, while a NaN fails both comparisons and gives 0.
  std::vector<int> outliers;
  for (float score : get_modified_z_score(data, ndv))
    outliers.push_back((score > threshold || score < -threshold) ? 1 : 0);
  return outliers;
}

float get_median_absolute_deviation(std::vector<float> data, float median)
{
  // The argument is a copy, so its storage can take the deviations. The caller supplies the
  // median, which lets calculate_descriptive_stats reuse the one it has already found.
  for (float& value : data)
    value = std::fabs(median - value);
  return get_median(data);
}

// Works on a histogram: each value counts with the mid-point of its bin. For {1, 3} and width 1
// the bins start at 0, the mid-points are 1.5 and 3.5, and the result is the root of (2.25 +
// 12.25) / 2, about 2.69. A narrower bin comes closer to the mean of the exact squares.
double get_QuadraticMean(std::vector<double> data, double bin_width)
{
  if (data.empty() || !(bin_width > 0.0))
    return kNoData;
  const auto range = std::minmax_element(data.begin(), data.end());
  const double minimum = *range.first;
  const double maximum = *range.second;
  // A NaN or infinite end would make the bin count meaningless and the cast to int undefined, so
  // it is turned away before the bins are sized.
  if (!std::isfinite(minimum) || !std::isfinite(maximum))
    return kNoData;
  const double upper_bin = std::ceil(maximum / bin_width);
  const double lower_bin = std::floor(minimum / bin_width);
  const double lower_limit = (lower_bin - 1.0) * bin_width;
  const int last_bin = static_cast<int>(((upper_bin + 1.0) * bin_width - lower_limit) / bin_width);
  std::vector<int> counts(static_cast<std::size_t>(last_bin) + 1, 0);
  for (double value : data)
  {
    // Rounding in the division can push a value past the outer bins. The clamp keeps the index
    // within the vector.
    const int bin = std::clamp(static_cast<int>((value - lower_limit) / bin_width), 0, last_bin);
    ++counts[static_cast<std::size_t>(bin)];
  }
  const double n = static_cast<double>(data.size());
  double sum = 0.0;
  for (int bin = 0; bin <= last_bin; ++bin)
  {
    const double mid_point = (bin + 0.5) * bin_width + lower_limit;
    sum += (counts[static_cast<std::size_t>(bin)] / n) * mid_point * mid_point;
  }
  return std::sqrt(sum);
}

// Stretches the values between the two percentiles over 0 to top_of_scale. With percentiles at 10
// and 20 and a top of 100, a cell of 15 gives 50, one of 5 gives 0 and one of 25 gives 100. Nodata
// cells stay nodata.
TNT::Array2D<float> normalize_terrain_index(TNT::Array2D<float> data, float lower_percentile, float upper_percentile,
                                            float top_of_scale, float ndv)
{
  TNT::Array2D<float> normalised(data.dim1(), data.dim2(), ndv);
  std::vector<float> valid = Flatten_Without_Nodata(data, ndv);
  if (valid.empty())
    return normalised;
  std::sort(valid.begin(), valid.end(), nan_first_less);
  // get_percentile works on positions in ascending data, which is the reason for the sort before
  // it.
  const float lower = get_percentile(valid, lower_percentile);
  const float upper = get_percentile(valid, upper_percentile);
  for (int row = 0; row < data.dim1(); ++row)
    for (int col = 0; col < data.dim2(); ++col)
    {
      const float value = data[row][col];
      if (value == ndv)
        continue;
      // Equal percentiles leave no scale: every value lies at or below the
      // lower one and maps to 0.
      if (upper == lower)
      {
        normalised[row][col] = 0.0f;
        continue;
      }
      // Values beyond the percentiles are pulled in to them, so extremes do not stretch the scale
      // for the rest.
      const float clamped = value < lower ? lower : std::min(value, upper);
      normalised[row][col] = (clamped - lower) / (upper - lower) * top_of_scale;
    }
  return normalised;
}

// ---------------------------------------------------------------------------
// Distributions, tests and random numbers
// ---------------------------------------------------------------------------

namespace
{
// State of ran3, shared by every caller in the process. The modulus is
// 990000000, not 1e9, and ma is indexed 1 ... 55.
constexpr long kRan3Modulus = 990000000;
constexpr long kRan3Seed = 161803398;
constexpr double kRan3Scale = 1.0 / kRan3Modulus;
// Slot 0 stays unused because the indices run from 1. The table, both indices and the flag belong
// to the whole process, so a draw by one function moves on the sequence that the others see.
long ran3_ma[56];
int ran3_inext = 0;
int ran3_inextp = 0;
int ran3_initialised = 0;

// Redraws allowed to getGaussianRandom before it gives up.
constexpr int kGaussianRedrawCap = 1000000;

// Whole seconds, hence positive in practice. ran3 restarts its sequence on a negative seed or on
// its very first call, so this value matters once in the life of the process and is ignored by
// later draws.
long clock_seed() { return static_cast<long>(std::time(nullptr)); }

// A Fenwick tree over population positions that picks the k-th position
// still present, so that drawing without replacement costs log n per draw
// and picks exactly what erasing from a vector would.
class RemainingPositions
{
  public:
    explicit RemainingPositions(std::size_t n) : Tree(n + 1, 0), Size(n)
    {
      // Builds the tree in linear time: each node, complete when it is reached, adds its count to
      // its parent. The expression i & (~i + 1) is the lowest set bit of i. For n = 5 the nodes 1
      // to 5 end up with the counts 1, 2, 1, 4 and 1.
      for (std::size_t i = 1; i <= n; ++i)
      {
        Tree[i] += 1;
        const std::size_t parent = i + (i & (~i + 1));
        if (parent <= n)
          Tree[parent] += Tree[i];
      }
      // The largest power of two not above n, for example 4 for n = 5. take starts its descent
      // with this step.
      HighBit = 1;
      while (HighBit * 2 <= n)
        HighBit *= 2;
    }

    // Removes and returns the position of the k-th (from 0) remaining element.
    std::size_t take(std::size_t k)
    {
      // Goes down the tree while fewer than k + 1 elements lie before the next node. With five
      // elements present and k = 2, the step 4 is refused because it covers 4, the step 2 is taken
      // and leaves 1 to find, and the step 1 is refused, so the position is 2. k must be below the
      // number of elements still present.
      std::size_t position = 0;
      std::size_t remaining = k + 1;
      for (std::size_t step = HighBit; step > 0; step /= 2)
      {
        const std::size_t next = position + step;
        if (next <= Size && Tree[next] < remaining)
        {
          position = next;
          remaining -= Tree[next];
        }
      }
      // The element's node and the nodes above it each lose one, so later calls count as if it had
      // been erased. Tree indices start at 1 and positions at 0, hence the + 1.
      for (std::size_t i = position + 1; i <= Size; i += i & (~i + 1))
        Tree[i] -= 1;
      return position;
    }

  private:
    // Tree[i] is the number of remaining positions in the block that ends at i and is as long as
    // the lowest set bit of i. Entry 0 is not used.
    std::vector<std::size_t> Tree;
    std::size_t Size;
    std::size_t HighBit;
};

template <typename T>
std::vector<T> sample_positions_without_replacement(const std::vector<T>& population, int sample_size)
{
  // The request is checked before anything is drawn, since without replacement there are not
  // enough elements. A sample size of 0 or less gives an empty sample.
  if (sample_size > 0 && population.size() < static_cast<std::size_t>(sample_size))
    qel_fatal("N>Population size, try again");
  std::vector<T> sample;
  if (sample_size <= 0)
    return sample;
  sample.reserve(static_cast<std::size_t>(sample_size));
  RemainingPositions remaining(population.size());
  std::size_t length = population.size();
  for (int draw = 0; draw < sample_size; ++draw)
  {
    // The seed is positive, so it does not restart the generator: successive draws within the same
    // second still take successive numbers of the shared sequence.
    long seed = clock_seed();
    const float u = ran3(&seed);
    std::size_t pick = static_cast<std::size_t>(std::floor(u * static_cast<float>(length)));
    // A draw rounded up to exactly 1 would point one past the end.
    if (pick >= length)
      pick = length - 1;
    // The pick counts among the elements still present and take turns it into a position in the
    // untouched population. Equal values at different positions can both be drawn.
    sample.push_back(population[remaining.take(pick)]);
    --length;
  }
  return sample;
}

// Visits every way of filling v[depth ... k] with strictly increasing items
// from first ... last, in lexicographic order, without recursion.
template <typename Visit>
void for_each_combination(std::vector<int> v, int first, int last, int depth, int k, Visit visit)
{
  // With nothing left to fill there is exactly one way to do it, so the vector is visited once as
  // it stands.
  if (depth > k)
  {
    visit(v);
    return;
  }
  // If fewer items remain than slots to fill, no combination exists and nothing is visited. The
  // vector must have room for index k, which the callers check beforehand.
  const int slots = k - depth + 1;
  if (first + slots - 1 > last)
    return;
  for (int j = 0; j < slots; ++j)
    v[static_cast<std::size_t>(depth + j)] = first + j;
  while (true)
  {
    visit(v);
    // Looks from the right for a slot that can still grow; slot k may reach last, the one before
    // it last - 1, and so on. Choosing two of 1 to 4, after (1, 4) the second slot is at its
    // limit, the first moves to 2 and the second restarts at 3, which gives (2, 3). When no slot
    // can grow the enumeration is complete.
    int slot = k;
    while (slot >= depth && v[static_cast<std::size_t>(slot)] == last - (k - slot))
      --slot;
    if (slot < depth)
      return;
    ++v[static_cast<std::size_t>(slot)];
    for (int next = slot + 1; next <= k; ++next)
      v[static_cast<std::size_t>(next)] = v[static_cast<std::size_t>(next - 1)] + 1;
  }
}

std::vector<int> combination_of(const std::vector<int>& v, int k)
{
  // The items sit at the indices 1 to k; index 0 is not part of the combination.
  return std::vector<int>(v.begin() + 1, v.begin() + 1 + std::max(k, 0));
}
}  // namespace

float ran3(long* idum)
{
  // A negative seed restarts the sequence and so does the first call; otherwise the seed is not
  // looked at. After a start it is set to 1, so passing the same variable again goes on with the
  // sequence.
  if (*idum < 0 || ran3_initialised == 0)
  {
    ran3_initialised = 1;
    if (*idum > 0)
      *idum = -*idum;
    long mj = kRan3Seed + *idum;
    if (mj < 0)
      mj = -mj;
    mj %= kRan3Modulus;
    ran3_ma[55] = mj;
    long mk = 1;
    for (int i = 1; i <= 54; ++i)
    {
      // Multiplying by 21, which shares no factor with 55, makes i = 1 to 54 hit each of the slots
      // 1 to 54 exactly once, in scattered order. Slot 55 was filled above.
      const int ii = (21 * i) % 55;
      ran3_ma[ii] = mk;
      mk = mj - mk;
      if (mk < 0)
        mk += kRan3Modulus;
      mj = ran3_ma[ii];
    }
    // Four rounds of subtraction mix the table, so that the first draws do not show the regular
    // way in which it was filled.
    for (int warm_up = 1; warm_up <= 4; ++warm_up)
      for (int i = 1; i <= 55; ++i)
      {
        ran3_ma[i] -= ran3_ma[1 + (i + 30) % 55];
        // Negative differences are lifted by the modulus, which keeps the entries from 0 to one
        // below it.
        if (ran3_ma[i] < 0)
          ran3_ma[i] += kRan3Modulus;
      }
    // Both indices are advanced before use, so the first draw subtracts entry 32 from entry 1. The
    // distance of 31 between them must stay as it is for the recurrence to hold.
    ran3_inext = 0;
    ran3_inextp = 31;
    *idum = 1;
  }
  // The indices run round the slots 1 to 55 and step from 55 to 1, as slot 0 is not part of the
  // table.
  if (++ran3_inext == 56)
    ran3_inext = 1;
  if (++ran3_inextp == 56)
    ran3_inextp = 1;
  long mj = ran3_ma[ran3_inext] - ran3_ma[ran3_inextp];
  if (mj < 0)
    mj += kRan3Modulus;
  // The new number replaces the entry it was made from, so the table holds the latest 55 numbers,
  // which is all the state the generator needs.
  ran3_ma[ran3_inext] = mj;
  // The quotient is below 1 as a double, but the conversion to float can round the largest values
  // up to exactly 1. Callers that turn a draw into an index have to allow for that.
  return static_cast<float>(mj * kRan3Scale);
}

// Adds count draws of std::rand, whose sum tends to a normal shape as count grows, then scales and
// shifts it. The centre lies near count * RAND_MAX / 2 * scale - offset. It follows std::srand and
// not the state of ran3.
double Gauss_rand(int count, double offset, double scale)
{
  double sum = 0.0;
  for (int i = 0; i < count; ++i)
    sum += std::rand();
  return sum * scale - offset;
}

float getGaussianRandom(float minimum, float mean, bool allow_negative)
{
  for (int attempt = 0; attempt < kGaussianRedrawCap; ++attempt)
  {
    // Polar method: a point uniform in the unit disc, the origin excluded.
    long seed = clock_seed();
    // Stretches a draw from 0 to 1 over -1 to 1. The seed read from the clock is positive and so
    // does not restart the sequence between the two coordinates.
    const float u1 = static_cast<float>(2.0 * ran3(&seed) - 1.0);
    seed = clock_seed();
    const float u2 = static_cast<float>(2.0 * ran3(&seed) - 1.0);
    const float radius_squared = u1 * u1 + u2 * u2;
    // Points outside the unit circle, about one in five, are drawn again. The origin has to go as
    // well, since the logarithm and the division below have no value there.
    if (radius_squared == 0.0f || radius_squared >= 1.0f)
      continue;
    const double factor = std::sqrt(-2.0 * std::log(radius_squared) / radius_squared);
    // The point would yield a second normal number from u1, which is not used, so each result
    // costs at least two draws.
    const float z = static_cast<float>(factor * u2);
    // The minimum lies three standard deviations below the mean.
    const float value = static_cast<float>((mean - minimum) / 3.0 * z + mean);
    // Redrawing negative values cuts off the lower tail, which lifts the average of the results
    // slightly above mean when the spread reaches below zero. With minimum 1 and mean 4 the
    // standard deviation is 1.
    if (value < 0.0f && !allow_negative)
      continue;
    return value;
  }
  // Reached when almost no draw can be non-negative, for instance with a negative mean and a
  // minimum equal to it, where each value is the mean itself. Without the cap the loop would not
  // end.
  std::cout << "WARNING: getGaussianRandom found no non-negative value in " << kGaussianRedrawCap
            << " draws; returning 0" << std::endl;
  return 0.0f;
}

std::vector<float> sample_without_replacement(std::vector<float> population, int sample_size)
{
  return sample_positions_without_replacement(population, sample_size);
}

std::vector<int> sample_without_replacement(std::vector<int> population, int sample_size)
{
  return sample_positions_without_replacement(population, sample_size);
}

void combinations(std::vector<int> v, int first, int last, int depth, int k)
{
  // The items are stored at v[depth] to v[k], so v must have at least k + 1 elements.
  if (k >= static_cast<int>(v.size()))
    qel_fatal("FATAL ERROR your vector is too small for combinations (QelStatsTools)\n"
              "This error can come from numerous parameters, there is probably an error within your river network "
              "detection, where I cannot find valid river/basins\n"
              "Check for instance if your threshold_pixel is significantly lower than your minimum_basin_size, but "
              "also that your minimum, is significantly lower than the maximum_basin_size\n"
              "I am now exiting, sorry.");
  for_each_combination(v, first, last, depth, k, [k](const std::vector<int>& combination) {
    for (int i = 1; i <= k; ++i)
      std::cout << combination[static_cast<std::size_t>(i)] << " ";
    std::cout << std::endl;
  });
}

// Unlike the printing form, a vector that is too small does not stop the program here: the vector
// itself is added to the list. The list is not cleared, so results add to what is there.
void combinations(std::vector<int> v, int first, int last, int depth, int k, std::vector<std::vector<int>>& list)
{
  if (k >= static_cast<int>(v.size()))
  {
    std::cout << "WARNING your vector is too small for combinations (QelStatsTools), returning the vector itself"
              << std::endl;
    list.push_back(v);
    return;
  }
  for_each_combination(v, first, last, depth, k,
                       [k, &list](const std::vector<int>& combination) { list.push_back(combination_of(combination, k)); });
}

// Lists the ways to choose k of n in lexicographic order; n = 3 and k = 2 with zero_based set give
// {0, 1}, {0, 2} and {1, 2}. The work vector gets one element more than n because index 0 is not
// used.
std::vector<std::vector<int>> combinations(int n, int k, bool zero_based)
{
  std::vector<std::vector<int>> list;
  combinations(std::vector<int>(static_cast<std::size_t>(std::max(n, 0)) + 1, 0), 1, n, 1, k, list);
  if (zero_based)
    for (auto& combination : list)
      for (std::size_t i = 0; i < combination.size() && static_cast<int>(i) < k; ++i)
        combination[i] -= 1;
  return list;
}

double erfi(double x)
{
  // (2 / sqrt(pi)) * sum of x^(2n+1) / (n! (2n+1)): the integral of e^(t^2)
  // term by term. All terms share the sign of x, so there is no cancellation.
  const double x_squared = x * x;
  // Holds x^(2n+1) / n! and is carried from term to term, so neither the power nor the factorial
  // is formed by itself, where it could overflow.
  double power_over_factorial = x;
  double sum = 0.0;
  for (int n = 0; n < 10000; ++n)
  {
    const double term = power_over_factorial / (2.0 * n + 1.0);
    sum += term;
    // Terms can still grow while n is below x squared, so a small term counts as the end only
    // beyond that. For x = 1 the sum starts with 1 + 1/3 + 1/10 and the result is about 1.6504.
    if (std::fabs(term) <= 1e-17 * std::fabs(sum) && n > x_squared)
      break;
    power_over_factorial *= x_squared / (n + 1.0);
  }
  return (sum + sum) / 1.7724538509055159;
}

float inverfc(float p)
{
  if (p >= 2.0f)
  {
    std::cout << "ERROR - arguement outside permitted range - returning arbitrary value = 100\n";
    return 100.0f;
  }
  if (p <= 0.0f)
  {
    std::cout << "ERROR - arguement outside permitted range - returning arbitrary value = -100\n";
    return -100.0f;
  }
  // Uses the symmetry erfc(-x) = 2 - erfc(x): the calculation runs for an argument of at most 1,
  // and the sign is restored at the end. So 1.5 gives the negative of the result for 0.5.
  const float pp = (p < 1.0f) ? p : 2.0f - p;
  const float t = static_cast<float>(std::sqrt(-2.0 * std::log(pp * 0.5)));
  // A rational formula in t gives a starting value that is good to a few digits; the two steps
  // below refine it.
  float x = static_cast<float>(-0.70711 * ((2.30753 + t * 0.27061) / (1.0 + t * (0.99229 + t * 0.04481)) - t));
  for (int step = 0; step < 2; ++step)
  {
    // Each step divides the error by the slope of erfc, with the term x * err correcting for
    // curvature, which makes it converge faster than a plain Newton step.
    const float err = std::erfc(x) - pp;
    x = static_cast<float>(x + err / (1.1283791670955126 * std::exp(-x * x) - x * err));
  }
  return (p < 1.0f) ? x : -x;
}

float inverf(float p)
{
  // Since erf(x) = 1 - erfc(x), p must lie strictly between -1 and 1; values at or beyond the ends
  // get the substitutes that inverfc returns.
  return inverfc(1.0f - p);
}

float NormalDistributionAtX(float mean, float sd, float x)
{
  // Evaluates the density and not a probability: mean 0, sd 1 and x 0 give about 0.399. sd must
  // not be 0, as both lines divide by it.
  const float exponent = -(x - mean) * (x - mean) / ((sd + sd) * sd);
  const float factor = static_cast<float>(1.0 / (sd * 2.5066282746310002));
  return std::exp(exponent) * factor;
}

float pValueNormalDistribution(float z)
{
  // The probability that a standard normal variable lies below z, so z = 0 gives 0.5 and z = -1.96
  // about 0.025. It covers one tail; a two-sided test has to double the value for a negative z.
  return static_cast<float>(0.5 * std::erfc(-static_cast<double>(z) / std::sqrt(2.0)));
}

// The distribution function of the Kolmogorov statistic, by two series: the one for small z needs
// few terms where the other converges slowly, and the reverse holds for large z. z = 0 is answered
// before the division by z squared.
float PKS(float z)
{
  if (z < 0.0f)
    qel_fatal("Bad z value.");
  if (z == 0.0f)
    return 0.0f;
  if (z < 1.18f)
  {
    // The small-z series of the distribution function.
    const float y = static_cast<float>(std::exp(-1.2337005501361697 / (z * z)));
    const double powers = y + std::pow(static_cast<double>(y), 9) + std::pow(static_cast<double>(y), 25) +
                          std::pow(static_cast<double>(y), 49);
    return static_cast<float>(2.256758334191025 * std::sqrt(-std::log(y)) * powers);
  }
  // The second series has the exponents 1, 4 and 9 with alternating signs. From 1.18 on x is at
  // most about 0.06, so the terms left out are negligible.
  const double x = std::exp(-2.0 * z * z);
  return static_cast<float>(1.0 - 2.0 * (x - std::pow(x, 4) + std::pow(x, 9)));
}

// Both samples must already be sorted in ascending order, because the loop walks them side by side
// and they are not sorted here. d becomes the largest gap between the two cumulative fractions.
// For {1, 2} and {3, 4} the first fraction reaches 1 while the second is still 0, so d is 1.
void KStwo(std::vector<float> data1, std::vector<float> data2, float& d, double& prob)
{
  d = 0.0f;
  const std::size_t n1 = data1.size();
  const std::size_t n2 = data2.size();
  if (n1 == 0 || n2 == 0)
  {
    prob = kNoData;
    return;
  }
  std::size_t j1 = 0, j2 = 0;
  float fraction1 = 0.0f, fraction2 = 0.0f;
  while (j1 < n1 && j2 < n2)
  {
    const float value1 = data1[j1];
    const float value2 = data2[j2];
    if (value1 <= value2)
    {
      // All repeats of a value are passed at once. Comparing the fractions in the middle of a run
      // of equal values would report a gap that does not exist.
      while (j1 < n1 && data1[j1] == value1)
        ++j1;
      fraction1 = static_cast<float>(j1) / static_cast<float>(n1);
    }
    if (value2 <= value1)
    {
      while (j2 < n2 && data2[j2] == value2)
        ++j2;
      // If both samples hold the same value, both branches run in this round, so the fractions
      // rise together before they are compared.
      fraction2 = static_cast<float>(j2) / static_cast<float>(n2);
    }
    if (!(value1 <= value2) && !(value2 <= value1))
      break;  // NaN in a sample: nothing more can be compared
    d = std::max(d, std::fabs(fraction2 - fraction1));
  }
  // The effective size n1 * n2 / (n1 + n2) is formed in float, which also avoids an overflow of
  // the product. The correction terms below make the asymptotic distribution usable for modest
  // samples.
  const float effective_n = std::sqrt(static_cast<float>(n1) * static_cast<float>(n2) / static_cast<float>(n1 + n2));
  // Significance: the probability of a larger statistic under the null.
  prob = 1.0 - PKS(static_cast<float>((0.12 + effective_n + 0.11 / effective_n) * d));
}

float MannWhitneyUTest(const std::vector<float>& sample_A, const std::vector<float>& sample_B)
{
  // The sizes are held in 64 bits because products of up to three of them are formed below, which
  // would overflow an int for samples of some thousand values.
  const std::int64_t n1 = static_cast<std::int64_t>(sample_A.size());
  const std::int64_t n2 = static_cast<std::int64_t>(sample_B.size());
  if (n1 == 0 || n2 == 0)
    return kNoData;
  const std::int64_t N = n1 + n2;

  std::vector<float> pooled(sample_A);
  pooled.insert(pooled.end(), sample_B.begin(), sample_B.end());
  // Marks which sample each pooled value came from, 0 for A and 1 for B. The marks are reordered
  // with the same index map as the values, so each rank can be credited to its sample.
  std::vector<int> groups(static_cast<std::size_t>(n1), 0);
  groups.resize(static_cast<std::size_t>(N), 1);
  std::vector<float> sorted;
  std::vector<std::size_t> index_map;
  matlab_float_sort(pooled, sorted, index_map);
  matlab_int_reorder(groups, index_map, groups);

  std::vector<float> ranks;
  std::vector<int> tie_groups;
  rank_vector_with_groups(sorted, ranks, tie_groups);
  float rank_sum_A = 0.0f, rank_sum_B = 0.0f;
  for (std::size_t i = 0; i < ranks.size(); ++i)
    (groups[i] == 0 ? rank_sum_A : rank_sum_B) += ranks[i];

  const std::int64_t n1n2 = n1 * n2;
  // For A = {1, 2} and B = {3, 4} the rank sums are 3 and 7, so U1 = 3 + 4 - 3 = 4 and U2 = 3 + 4
  // - 7 = 0. Together they must equal n1 * n2 = 4, which the next test verifies; a mismatch is
  // reported and the calculation goes on.
  const float U1 = static_cast<float>(static_cast<double>(n1 * (n1 + 1)) / 2.0 + static_cast<double>(n1n2) - rank_sum_A);
  const float U2 = static_cast<float>(static_cast<double>(n2 * (n2 + 1)) / 2.0 + static_cast<double>(n1n2) - rank_sum_B);
  if (U1 + U2 != static_cast<float>(n1n2))
  {
    std::cout << "Something has gone wrong since the sum of the ranks does not"
              << " equal the multplile of the number of elements" << std::endl;
    std::cout << "U_1: " << U1 << " U_2: " << U2 << " n1: " << n1 << " n2: " << n2 << std::endl;
  }
  const float mu = static_cast<float>(n1n2) * 0.5f;
  // The smaller U lies at or below the mean, so z is not positive and the result is the
  // probability of one tail, at most about 0.5. In the example above z is (0 - 2) / 1.291 = -1.55
  // and the result about 0.061.
  const float U = std::min(U1, U2);

  float tie_correction = 0.0f;
  for (int t : tie_groups)
  {
    const std::int64_t t64 = t;
    // A group of t equal values reduces the variance of the rank sum by a term in t^3 - t; a pair
    // contributes 6 / 12 = 0.5.
    tie_correction += static_cast<float>(t64 * t64 * t64 - t64) / 12.0f;
  }
  float sigma;
  if (tie_groups.empty())
    sigma = static_cast<float>(std::sqrt(static_cast<double>(N + 1) * static_cast<double>(n1n2) / 12.0));
  else
    sigma = std::sqrt(static_cast<float>(n1n2) / static_cast<float>(N * (N - 1)) *
                      (static_cast<float>(N * N * N - N) / 12.0f - tie_correction));
  // All values tied: U equals its mean and the statistic carries no evidence.
  const float z = (sigma > 0.0f) ? (U - mu) / sigma : 0.0f;
  return pValueNormalDistribution(z);
}

float FastExp(float x)
{
  // Rewrites the power of e as a power of two. The whole part of y then goes straight into the
  // exponent bits of the float, and a quadratic stands in for the power of the fraction. For x = 0
  // this gives 1.0017 and not 1, so it suits uses that tolerate errors of some tenths of a
  // percent.
  const float y = x * 1.442695f;
  if (std::isnan(y))
    return y;
  // Keep the exponent shift within int range; results there are meaningless
  // bit patterns anyway.
  const float bounded = std::clamp(y, -1.0e6f, 1.0e6f);
  const int whole = static_cast<int>(std::floor(bounded));
  // floor and not truncation keeps the fraction between 0 and 1 for negative y too, which is the
  // interval that the quadratic fits.
  const float fraction = bounded - static_cast<float>(whole);
  const float mantissa = (0.33718944f * fraction + 0.6576363f) * fraction + 1.0017247f;
  std::uint32_t bits;
  std::memcpy(&bits, &mantissa, sizeof bits);
  // The exponent of a float starts at bit 23, so adding whole there multiplies by two to that
  // power. A negative whole works as well, because unsigned addition wraps around.
  bits += static_cast<std::uint32_t>(whole) << 23;
  float result;
  std::memcpy(&result, &bits, sizeof result);
  return result;
}

// ---------------------------------------------------------------------------
// Disjoint sets
// ---------------------------------------------------------------------------

void DisjointSet::DSMakeSet(int label)
{
  // After a Reset the old nodes are used again and new ones are added only beyond them. Nodes
  // point at each other inside Elements, so the container must not move its elements when it
  // grows.
  if (static_cast<std::size_t>(NElements) >= Elements.size())
    Elements.emplace_back();
  DSnode& node = Elements[static_cast<std::size_t>(NElements)];
  // A node that is its own parent is the root of a set; the other functions recognise roots by
  // this.
  node.parent = &node;
  node.label = label;
  node.rank = 0;
  ++NElements;
  ++NSets;
}

DSnode* DisjointSet::Find(DSnode* node)
{
  // Walks up to the root first, because the path cannot be redirected before the root is known.
  // The nodes are changed even though this is a lookup.
  DSnode* root = node;
  while (root->parent != root)
    root = root->parent;
  // Full path compression: every node on the path now points at the root.
  while (node != root)
  {
    DSnode* next = node->parent;
    node->parent = root;
    node = next;
  }
  return root;
}

void DisjointSet::link_roots(DSnode* root1, DSnode* root2)
{
  // Union by rank; on equal ranks the second root stays and grows.
  if (root1->rank < root2->rank)
  {
    // Hanging the lower tree under the higher one leaves the height as it was. Only joining two of
    // equal rank can make a tree higher, hence the single place where a rank grows.
    root1->parent = root2;
  }
  else if (root1->rank > root2->rank)
  {
    root2->parent = root1;
  }
  else
  {
    root1->parent = root2;
    ++root2->rank;
  }
  // Both arguments must be different roots, which the callers check; otherwise the number of sets
  // would fall without a union.
  --NSets;
}

void DisjointSet::Union(DSnode* node1, DSnode* node2)
{
  if (node1 == node2)
    return;
  DSnode* root1 = Find(node1);
  DSnode* root2 = Find(node2);
  if (root1 == root2)
    return;
  link_roots(root1, root2);
}

int DisjointSet::Union_return_label(DSnode* node1, DSnode* node2)
{
  if (node1 == node2)
    return node1->parent->label;
  DSnode* root1 = Find(node1);
  DSnode* root2 = Find(node2);
  if (root1 == root2)
    return root1->label;
  link_roots(root1, root2);
  // After linking, exactly one of the two roots is still its own parent, and its label stands for
  // the joined set.
  return (root1->parent == root1) ? root1->label : root2->label;
}

int DisjointSet::get_parent(int element)
{
  // Gives the label of the root and not an element number. After Reduce this is the consecutive
  // number of the set.
  return Find(get_DSnode(element))->label;
}

// Numbers the sets 0, 1, 2 and so on in the order in which their roots were made, and returns how
// many there are. Only the labels of roots change; the other elements reach the new number through
// get_parent.
int DisjointSet::Reduce()
{
  int n_sets = 0;
  for (int i = 0; i < NElements; ++i)
  {
    DSnode& node = Elements[static_cast<std::size_t>(i)];
    if (node.parent == &node)
      node.label = n_sets++;
  }
  return n_sets;
}

void DisjointSet::Reset()
{
  // The counters alone are set back. The old nodes keep their contents until DSMakeSet overwrites
  // them, so pointers fetched earlier must not be used afterwards.
  NElements = 0;
  NSets = 0;
}

// ---------------------------------------------------------------------------
// Linear regression and fit measures
// ---------------------------------------------------------------------------

namespace
{
struct Spreads
{
  float mean_x, mean_y, Sxx, Syy, Sxy;
};

// Means over each vector's own length, sums of deviations over the pairs.
Spreads spreads_of(const std::vector<float>& x, const std::vector<float>& y)
{
  // The braces zero the sums before they are added to. y must be at least as long as x, since the
  // loop runs over the length of x, and neither may be empty.
  Spreads s{};
  s.mean_x = float_sum(x) / static_cast<float>(x.size());
  s.mean_y = float_sum(y) / static_cast<float>(y.size());
  for (std::size_t i = 0; i < x.size(); ++i)
  {
    const float dx = x[i] - s.mean_x;
    const float dy = y[i] - s.mean_y;
    s.Sxx += dx * dx;
    s.Syy += dy * dy;
    s.Sxy += dx * dy;
  }
  return s;
}

bool all_equal(const std::vector<float>& values)
{
  // An empty vector counts as all equal, because std::all_of then does not call the predicate and
  // front() is not touched. A NaN differs from itself, so data containing one is not all equal.
  return std::all_of(values.begin(), values.end(), [&values](float v) { return v == values.front(); });
}

inline float finite_or_nodata(float value)
{
  return std::isfinite(value) ? value : kNoData;
}
}  // namespace

float get_durbin_watson_statistic(std::vector<float> residuals)
{
  if (residuals.empty())
    return 0.0f;
  // The sum of squared steps between neighbours divided by the sum of squares. Residuals 1, -1, 1
  // give 8 / 3, about 2.67. Values near 2 mean that neighbours are unrelated, values near 0 that
  // they resemble each other, so the order of the residuals matters.
  float numerator = 0.0f;
  for (std::size_t i = 1; i < residuals.size(); ++i)
  {
    const float step = residuals[i] - residuals[i - 1];
    numerator += step * step;
  }
  float denominator = 0.0f;
  for (float residual : residuals)
    denominator += residual * residual;
  // All-zero residuals: the statistic is 0 rather than 0/0.
  if (denominator == 0.0f)
    denominator = 1e-10f;
  return numerator / denominator;
}

void least_squares_linear_regression(std::vector<float> x, std::vector<float> y, float& intercept, float& gradient,
                                     float& R_squared)
{
  // With no points, or a y missing for some x, all three outputs get -9999; a longer y is
  // accepted.
  if (x.empty() || y.size() < x.size())
  {
    intercept = gradient = R_squared = kNoData;
    return;
  }
  const Spreads s = spreads_of(x, y);
  if (s.Sxx == 0.0f)
  {
    // All x equal: no gradient exists.
    intercept = gradient = R_squared = kNoData;
    return;
  }
  // For x = {0, 1, 2} and y = {1, 3, 5} Sxx is 2 and Sxy is 4, so the gradient is 2 and the
  // intercept 3 - 2 * 1 = 1. The intercept needs the gradient first.
  gradient = s.Sxy / s.Sxx;
  intercept = s.mean_y - gradient * s.mean_x;
  // A horizontal cloud is fitted exactly by its horizontal line.
  R_squared = (s.Syy == 0.0f) ? 1.0f : finite_or_nodata((s.Sxy * s.Sxy) / (s.Sxx * s.Syy));
}

// Fits the line that minimises the distances measured at right angles to it, so x and y are
// treated alike. The fit comes back through the references and the centroid of the points as the
// return value.
std::vector<float> orthogonal_linear_regression(const std::vector<float>& x, const std::vector<float>& y,
                                                float& intercept, float& gradient, float& R_squared)
{
  if (x.empty() || y.size() < x.size())
  {
    intercept = gradient = R_squared = kNoData;
    return {kNoData, kNoData};
  }
  const Spreads s = spreads_of(x, y);
  if (s.Sxx == 0.0f)
  {
    std::cout << "This is vertical" << std::endl;
    // A vertical line has no finite gradient; this large number stands for it and should be
    // recognised as such before the gradient or the intercept is used.
    gradient = 100000000.0f;
    R_squared = 1.0f;
  }
  else if (s.Syy == 0.0f)
  {
    std::cout << "This is horizontal" << std::endl;
    gradient = 0.0f;
    R_squared = 1.0f;
  }
  else if (s.Sxy == 0.0f)
  {
    // Uncorrelated spreads: the line follows the larger spread (vertical as
    // in the all-x-equal case, otherwise horizontal).
    gradient = (s.Syy > s.Sxx) ? 100000000.0f : 0.0f;
    R_squared = 0.0f;
  }
  else
  {
    const float spread_difference = s.Syy - s.Sxx;
    // Of the two roots this is the one for the line along the cloud, the other being at right
    // angles to it. The square root is at least as large as the difference, so the numerator is
    // not negative and the gradient takes the sign of Sxy.
    gradient = (spread_difference + std::sqrt(spread_difference * spread_difference + 4.0f * s.Sxy * s.Sxy)) /
               (2.0f * s.Sxy);
    R_squared = (s.Sxy * s.Sxy) / (s.Syy * s.Sxx);
  }
  intercept = s.mean_y - gradient * s.mean_x;
  return {s.mean_x, s.mean_y};
}

// Returns slope, intercept, R squared and the Durbin-Watson statistic, or just two -9999 markers
// when no line exists. Callers tell the two cases apart by the length of the result; its first two
// elements can be read in either case. Without a fit the residuals are left as they were.
std::vector<float> simple_linear_regression(const std::vector<float>& x, const std::vector<float>& y,
                                            std::vector<float>& residuals)
{
  if (x.size() != y.size())
    std::cout << "WARNING simple_linear_regression x and y vecs no the same size. Prepare for segmentation!"
              << std::endl;
  if (x.empty())
    std::cout << "WARNING simple_linear_regression I haven't got x data! Prepare for segmentation!" << std::endl;
  const std::vector<float> no_fit{kNoData, kNoData};
  const std::size_t n = x.size();
  // A line needs two distinct x values and a y for every x.
  if (n < 2 || y.size() < n || all_equal(x))
    return no_fit;

  // The normal equations A^T A c = A^T b for rows [x_i, 1], accumulated in
  // float in index order exactly as the matrix products would.
  TNT::Array2D<float> AtA(2, 2, 0.0f);
  TNT::Array2D<float> Atb(2, 1, 0.0f);
  for (std::size_t i = 0; i < n; ++i)
  {
    AtA[0][0] += x[i] * x[i];
    AtA[0][1] += x[i];
    AtA[1][0] += x[i];
    AtA[1][1] += 1.0f;
    Atb[0][0] += x[i] * y[i];
    Atb[1][0] += y[i];
  }
  JAMA::LU<float> lu(AtA.copy());
  const TNT::Array2D<float> solution = lu.solve(Atb);
  // JAMA hands back an empty array when the matrix is singular. The x values can differ and still
  // be so close that the float sums lose the difference, so the earlier test does not rule this
  // out.
  if (solution.dim1() == 0)
    return no_fit;
  const float slope = solution[0][0];
  const float intercept = solution[1][0];

  const float mean_y = float_sum(y) / static_cast<float>(y.size());
  const float SS_total = sum_of_squared_deviations(y, mean_y);
  float SS_error = 0.0f;
  std::vector<float> fit_residuals(n);
  for (std::size_t i = 0; i < n; ++i)
  {
    const float fitted = x[i] * slope + intercept;
    // The residual is the fitted value less the measured one, so points above the line have
    // negative residuals.
    const float residual = fitted - y[i];
    // Differences this small are treated as an exact fit. The entry keeps the 0 that the vector
    // was created with.
    if (std::fabs(residual) < 1e-12f)
      continue;
    fit_residuals[i] = residual;
    SS_error += residual * residual;
  }
  // All y equal: the horizontal line explains them fully.
  const float R_squared = (SS_total == 0.0f) ? 1.0f : 1.0f - SS_error / SS_total;
  const float durbin_watson = get_durbin_watson_statistic(fit_residuals);
  // The caller's vector is replaced at the very end, after a fit has been found.
  residuals = std::move(fit_residuals);
  return {slope, intercept, R_squared, durbin_watson};
}

// Each round fits a line to a random part of the pairs and keeps its slope. A pair is kept when
// its draw exceeds leave_out_fraction, so 0.1 keeps about nine in ten, and no pair is taken twice
// in a round. The result is the list of nine values that calculate_descriptive_stats makes of the
// slopes.
std::vector<float> bootstrap_linear_regression(const std::vector<float>& x, const std::vector<float>& y,
                                               int N_iterations, float leave_out_fraction)
{
  long seed = clock_seed();
  std::vector<float> slopes;
  std::vector<float> sample_x, sample_y, residuals;
  const std::size_t n = std::min(x.size(), y.size());
  for (int iteration = 0; iteration < N_iterations; ++iteration)
  {
    sample_x.clear();
    sample_y.clear();
    for (std::size_t j = 0; j < n; ++j)
      if (ran3(&seed) > leave_out_fraction)
      {
        sample_x.push_back(x[j]);
        sample_y.push_back(y[j]);
      }
    // The first element of the regression is the slope; it exists even when the chosen pairs allow
    // no line, because the marker result has two elements.
    slopes.push_back(simple_linear_regression(sample_x, sample_y, residuals)[0]);
  }
  return calculate_descriptive_stats(slopes);
}

namespace
{
// Running product of exp(-0.5 d^2 / sigma^2) kept in float after each factor.
template <typename SigmaSquared>
float gaussian_likelihood(const std::vector<float>& measured, const std::vector<float>& modelled,
                          SigmaSquared sigma_squared_at)
{
  // Surplus values of the longer vector do not take part.
  const std::size_t n = std::min(measured.size(), modelled.size());
  float likelihood = 1.0f;
  for (std::size_t i = 0; i < n; ++i)
  {
    const float difference = measured[i] - modelled[i];
    const float sigma_squared = sigma_squared_at(i);
    // The factor is formed in double and the product is rounded to float after each step. Two
    // differences of 1 with sigma 1 give exp(-1), about 0.368. Long or poorly fitted series
    // underflow to 0, and the users of the likelihood have to cope with that.
    likelihood = static_cast<float>(likelihood * std::exp(-0.5 * difference * difference / sigma_squared));
  }
  return likelihood;
}
}  // namespace

float calculate_MLE(const std::vector<float>& measured, const std::vector<float>& modelled,
                    const std::vector<float>& sigma)
{
  // Cuts the measured values to the length of sigma, so that the lookup of sigma[i] inside the
  // product stays within its vector.
  const std::size_t n = std::min(measured.size(), sigma.size());
  const std::vector<float> measured_part(measured.begin(), measured.begin() + static_cast<std::ptrdiff_t>(n));
  return gaussian_likelihood(measured_part, modelled, [&sigma](std::size_t i) { return sigma[i] * sigma[i]; });
}

float calculate_MLE(const std::vector<float>& measured, const std::vector<float>& modelled, float sigma)
{
  const float sigma_squared = sigma * sigma;
  return gaussian_likelihood(measured, modelled, [sigma_squared](std::size_t) { return sigma_squared; });
}

float calculate_MLE_from_residuals(const std::vector<float>& residuals, float sigma)
{
  // No residuals leave the product at 1, the likelihood of a perfect fit.
  float likelihood = 1.0f;
  const float sigma_squared = sigma * sigma;
  for (float residual : residuals)
  {
    const float residual_squared = residual * residual;
    likelihood = static_cast<float>(likelihood * std::exp(-0.5 * residual_squared / sigma_squared));
  }
  return likelihood;
}

float calculate_RMSE_from_residuals(const std::vector<float>& residuals)
{
  float sum = 0.0f;
  for (float residual : residuals)
    sum += std::sqrt(residual * residual);
  return sum * (1.0f / static_cast<float>(residuals.size()));
}

// ---------------------------------------------------------------------------
// Piecewise-linear segment fitting
// ---------------------------------------------------------------------------

namespace
{
using PartitionTable = std::vector<std::vector<std::vector<int>>>;

// The five n x n float matrices plus the back-pointers of the segmentation
// search must stay below this many bytes.
constexpr double kSegmentFittingMemoryLimit = 1.0e9;

void check_segment_fitting_size(std::size_t n, int minimum_length)
{
  // Calculated in double so that the square of n cannot overflow. With a minimum length of 10 a
  // cell costs 20.4 bytes, so 7000 points need 999.6 million and pass, while 7100 points exceed
  // the limit.
  const double cells = static_cast<double>(n) * static_cast<double>(n);
  const double bytes = cells * (5.0 * sizeof(float) + sizeof(int) / static_cast<double>(std::max(minimum_length, 1)));
  if (bytes > kSegmentFittingMemoryLimit)
    qel_fatal("\nFATAL ERROR: segment fitting of " + std::to_string(n) + " points with a minimum segment length of " +
              itoa(minimum_length) + " needs more than 1 GB of segment matrices; fit a shorter series or use a " +
              "longer minimum segment length");
}

// Enumerates the partitions of n whose first part is `first_part` and whose
// further parts are non-increasing and at least `minimum_length`, in
// decreasing lexicographic order, with the parts at work[depth], ... The
// visitor gets the position of the last part. An explicit stack replaces
// the recursion, whose depth would grow with n.
template <typename Visit>
void for_each_partition(int n, int first_part, int depth, int minimum_length, std::vector<int>& work, Visit visit)
{
  // A minimum of 0 or less would let parts of size 0 through, and the remainder would then not
  // shrink.
  minimum_length = std::max(minimum_length, 1);
  // Reserves enough places for the largest number of parts. work is captured by the visitors, so
  // it is enlarged here, before the first visit, and not while parts are being filled in.
  const std::size_t needed = static_cast<std::size_t>(std::max(depth, 0)) +
                             static_cast<std::size_t>(std::max(n, 0) / minimum_length) + 2;
  if (work.size() < needed)
    work.resize(needed, 0);
  if (depth < 0 || first_part < 1)
    return;
  work[static_cast<std::size_t>(depth)] = first_part;
  // The first part already uses up n, so the partition has one part and nothing is left to
  // distribute.
  if (first_part == n)
  {
    visit(depth);
    return;
  }
  struct Level
  {
    int remainder;  // what the parts from this position on must sum to
    int candidate;  // the next part to try at this position
    int position;
  };
  std::vector<Level> stack;
  // For n = 5, a first part of 3 and a minimum of 1 the remainder is 2. The visits are then 3 + 2
  // and 3 + 1 + 1. The minimum with first_part keeps the parts from increasing, so each partition
  // appears once.
  stack.push_back({n - first_part, std::min(first_part, n - first_part), depth + 1});
  while (!stack.empty())
  {
    Level& level = stack.back();
    // Candidates count down, so falling below the minimum means that this position is exhausted
    // and the one before it tries its next value.
    if (level.candidate < minimum_length)
    {
      stack.pop_back();
      continue;
    }
    const int part = level.candidate--;
    // The values are copied out of the stack entry because push_back below may move the stack,
    // after which the reference level would dangle.
    const int remainder = level.remainder;
    const int position = level.position;
    work[static_cast<std::size_t>(position)] = part;
    if (part == remainder)
      visit(position);
    else
      stack.push_back({remainder - part, std::min(part, remainder - part), position + 1});
  }
}

void print_parts(const std::vector<int>& parts, std::size_t first, std::size_t last)
{
  for (std::size_t i = first; i <= last && i < parts.size(); ++i)
    std::cout << parts[i] << " ";
  std::cout << std::endl;
}

struct SegmentFit
{
  // The likelihood comes from the residuals; the other four are the result of
  // simple_linear_regression in the same order.
  float likelihood, slope, intercept, R_squared, durbin_watson;
};

// Fit of points first ... last. A segment without a line (a single point or
// all x equal) gets likelihood 0 and the marker for its fit values.
SegmentFit fit_segment(const std::vector<float>& x, const std::vector<float>& y, int first, int last, float sigma)
{
  // last is inclusive, and the iterator range excludes its end, hence the + 1.
  const std::vector<float> segment_x(x.begin() + first, x.begin() + last + 1);
  const std::vector<float> segment_y(y.begin() + first, y.begin() + last + 1);
  std::vector<float> residuals;
  const std::vector<float> fit = simple_linear_regression(segment_x, segment_y, residuals);
  // A result shorter than four means that no line exists. The likelihood of 0 then keeps the
  // segment out of the search for the best segmentation.
  if (fit.size() < 4)
    return {0.0f, kNoData, kNoData, kNoData, kNoData};
  return {calculate_MLE_from_residuals(residuals, sigma), fit[0], fit[1], fit[2], fit[3]};
}

// [slope, intercept, R^2, DW] of points first ... last, the marker where no
// line exists.
std::vector<float> four_fit_values(const std::vector<float>& x, const std::vector<float>& y, int first, int last)
{
  const SegmentFit fit = fit_segment(x, y, first, last, 1.0f);
  return {fit.slope, fit.intercept, fit.R_squared, fit.durbin_watson};
}

// Most likely segmentation for every number of segments k, by a dynamic
// programme over the end of the last segment. Products of likelihoods are
// formed left to right in float, as in an enumeration of all segment lists;
// float rounding is monotone, so the best prefix at every state extends to
// the best product, and the maxima equal those of the full enumeration. On
// equal products the list that an enumeration of partitions (decreasing
// lexicographic order of the sorted parts, then of the orderings) meets
// first is kept: that order is compatible with appending a segment, so it
// can be decided on prefixes.
class SegmentationSearch
{
  public:
    SegmentationSearch(const TNT::Array2D<float>& like, int minimum_length)
        : Like(like), N(like.dim1()), L(minimum_length), K(N / minimum_length)
    {
    }

    void run(std::vector<float>& max_like, std::vector<std::vector<int>>& best_segment_lengths)
    {
      // Index k - 1 belongs to k segments, up to K, the largest number of segments of the minimum
      // length that fit into the points. Entries without a possible segmentation stay at 0 with an
      // empty list.
      max_like.assign(static_cast<std::size_t>(K), 0.0f);
      best_segment_lengths.assign(static_cast<std::size_t>(K), std::vector<int>());
      if (K == 0)
        return;
      // Back holds, for each k and end point, where the last segment of the best prefix starts; -1
      // means that there is none.
      Back.assign(static_cast<std::size_t>(K) * static_cast<std::size_t>(N), -1);
      std::vector<float> previous(static_cast<std::size_t>(N), 0.0f), current(static_cast<std::size_t>(N), 0.0f);

      // With one segment the prefix starts at point 0, so the only choice is where it ends. The
      // maximum with 0 turns cells that still hold the -9999 marker into a likelihood of 0.
      for (int e = L - 1; e < N; ++e)
      {
        previous[static_cast<std::size_t>(e)] = std::max(0.0f, Like[0][e]);
        back(1, e) = 0;
      }
      record(1, previous, max_like, best_segment_lengths);

      for (int k = 2; k <= K; ++k)
      {
        std::fill(current.begin(), current.end(), 0.0f);
        // k segments of the minimum length cover k * L points, so no earlier end is possible. With
        // 6 points and L = 2 the second segment can end at point 3 or at the last point 5; point 4
        // would leave a single point over and is skipped.
        const int first_end = k * L - 1;
        for (int e = first_end; e < N; ++e)
        {
          // Only ends that leave room for another segment, or the last point,
          // can take part in a complete segmentation.
          if (e != N - 1 && e > N - 1 - L)
            continue;
          float best = 0.0f;
          int best_start = -1;
          // s is where the last segment starts. It leaves at least (k - 1) * L points for the
          // segments before it and L points for the segment itself.
          for (int s = (k - 1) * L; s <= e - L + 1; ++s)
          {
            // The best product of k - 1 segments that end just before s. If it is 0 there is no
            // such prefix, or its likelihood has underflowed, and extending it is pointless.
            const float prefix = previous[static_cast<std::size_t>(s - 1)];
            if (prefix <= 0.0f)
              continue;
            const float product = prefix * std::max(0.0f, Like[s][e]);
            if (product <= 0.0f)
              continue;
            // comes_first rebuilds and sorts two lists of lengths, so it is called for exact ties
            // alone. Products are positive here, so a tie implies that best_start has been set.
            if (product > best || (product == best && comes_first(k, s, best_start, e)))
            {
              best = product;
              best_start = s;
            }
          }
          current[static_cast<std::size_t>(e)] = best;
          back(k, e) = best_start;
        }
        record(k, current, max_like, best_segment_lengths);
        // The row just computed becomes the basis for k + 1; the other is filled with zeros before
        // it is used again.
        std::swap(previous, current);
      }
    }

  private:
    // Back is stored row by row, k counting from 1 and e from 0.
    int& back(int k, int e) { return Back[static_cast<std::size_t>(k - 1) * static_cast<std::size_t>(N) + e]; }

    // Segment lengths of the best k-segment prefix ending at point e.
    std::vector<int> lengths_to(int k, int e)
    {
      // Follows the stored starts from the last segment to the first. If the second segment starts
      // at 2 and ends at 5 it has the length 4, and the first then ends at 1 with the length 2, so
      // the result is {2, 4}. It must not be called for an end whose entry is -1.
      std::vector<int> lengths(static_cast<std::size_t>(k));
      for (int j = k; j >= 1; --j)
      {
        const int start = back(j, e);
        lengths[static_cast<std::size_t>(j - 1)] = e - start + 1;
        e = start - 1;
      }
      return lengths;
    }

    // True when the prefix ending with segment [s, e] precedes the one ending
    // with [other_s, e] in the enumeration order.
    bool comes_first(int k, int s, int other_s, int e)
    {
      if (other_s < 0)
        return true;
      std::vector<int> candidate = lengths_to(k - 1, s - 1);
      candidate.push_back(e - s + 1);
      std::vector<int> incumbent = lengths_to(k - 1, other_s - 1);
      incumbent.push_back(e - other_s + 1);
      std::vector<int> candidate_parts = candidate, incumbent_parts = incumbent;
      // Compares the lengths sorted from large to small first, and the larger list comes first;
      // the actual order decides between equal sets. With lengths {4, 2} and {2, 4} the sets
      // agree, and {4, 2} is preferred.
      std::sort(candidate_parts.begin(), candidate_parts.end(), std::greater<int>());
      std::sort(incumbent_parts.begin(), incumbent_parts.end(), std::greater<int>());
      if (candidate_parts != incumbent_parts)
        return candidate_parts > incumbent_parts;
      return candidate > incumbent;
    }

    void record(int k, const std::vector<float>& values, std::vector<float>& max_like,
                std::vector<std::vector<int>>& best_segment_lengths)
    {
      const float value = values[static_cast<std::size_t>(N - 1)];
      // A value at the last point is a segmentation of the whole series. If none has a positive
      // likelihood, the defaults set at the start of run remain.
      if (value > 0.0f && back(k, N - 1) >= 0)
      {
        max_like[static_cast<std::size_t>(k - 1)] = value;
        best_segment_lengths[static_cast<std::size_t>(k - 1)] = lengths_to(k, N - 1);
      }
    }

    // A reference, not a copy, so the matrix has to outlive the search object.
    const TNT::Array2D<float>& Like;
    int N;
    int L;
    int K;
    std::vector<int> Back;
};

// Steps shared by the two likelihood searches: the length check with its
// messages, then the search.
void most_likely_segmentations(int minimum_length, const TNT::Array2D<float>& like, std::vector<float>& max_like,
                               std::vector<std::vector<int>>& best_segment_lengths)
{
  const int n = like.dim1();
  minimum_length = std::max(minimum_length, 1);
  if (n < minimum_length)
  {
    std::cout << "QelStatsTools find_max_AIC_of_segments: your segment length is greater than the number of data points"
              << std::endl;
    std::cout << "This means that there can only be overlapping segments. Changing segment length to minimum segment "
                 "length "
              << std::endl;
    // With the minimum equal to the number of points a single segment over the whole series is the
    // only possibility.
    minimum_length = n;
  }
  if (n == 0)
  {
    max_like.clear();
    best_segment_lengths.clear();
    return;
  }
  // The size is checked before the search allocates its back-pointers.
  check_segment_fitting_size(static_cast<std::size_t>(n), minimum_length);
  SegmentationSearch(like, minimum_length).run(max_like, best_segment_lengths);
}

// AIC and AICc for k = 1, 2, ... segments; 9999 where the likelihood is not
// positive or the small-sample correction has no positive denominator.
void AIC_from_likelihoods(const std::vector<float>& like, std::size_t n, std::vector<float>& AIC,
                          std::vector<float>& AICc)
{
  AIC.assign(like.size(), 9999.0f);
  AICc.assign(like.size(), 9999.0f);
  for (std::size_t i = 0; i < like.size(); ++i)
  {
    if (like[i] <= 0.0f)
      continue;
    const float k = static_cast<float>(i + 1);
    // Two per segment count less twice the log likelihood: one segment with likelihood 1 gives 2.
    // With 10 points the corrected value adds 2 * 1 * 2 / 8 = 0.5 and becomes 2.5. The correction
    // grows as the number of segments approaches the number of points.
    AIC[i] = 2.0f * k - 2.0f * std::log(like[i]);
    const float denominator = static_cast<float>(n) - k - 1.0f;
    AICc[i] = denominator > 0.0f ? AIC[i] + 2.0f * k * (k + 1.0f) / denominator : 9999.0f;
  }
}

// First index of the smallest value, scanning from a start of 10000.
int index_of_minimum(const std::vector<float>& values)
{
  // The start lies above the 9999 that marks unusable entries, so the first entry is chosen when
  // all are unusable. The result is an index, one less than the number of segments, and the first
  // of equal values wins.
  float minimum = 10000.0f;
  int index = 0;
  for (std::size_t i = 0; i < values.size(); ++i)
    if (values[i] < minimum)
    {
      minimum = values[i];
      index = static_cast<int>(i);
    }
  return index;
}

void print_lengths(const std::vector<int>& lengths, std::size_t count)
{
  for (std::size_t i = 0; i < count && i < lengths.size(); ++i)
    std::cout << lengths[i] << " ";
}

void print_floats(const std::vector<float>& values)
{
  for (float value : values)
    std::cout << value << " ";
}
}  // namespace

void integer_partition(int n, int first_part, int depth, std::vector<int> work)
{
  // The lambda refers to this function's own copy of work, which is the same vector that the
  // enumeration fills in, so it sees the current parts at each visit.
  for_each_partition(n, first_part, depth, 1, work, [&work](int last) { partition_print(last, work); });
}

void partitions_with_minimum_length(int n, int first_part, int depth, int minimum_length, std::vector<int> work)
{
  for_each_partition(n, first_part, depth, minimum_length, work, [&work](int last) { partition_print(last, work); });
}

void partitions_with_minimum_length(int n, int first_part, int depth, int minimum_length, std::vector<int> work,
                                    std::vector<std::vector<std::vector<int>>>& partitions)
{
  for_each_partition(n, first_part, depth, minimum_length, work,
                     [&work, &partitions](int last) { partition_assign(last, work, partitions); });
}

// work[0] holds the number being partitioned, so the parts are copied from index 1. Partitions
// into k parts are collected at index k - 1, and the table grows when a partition has more parts
// than it has rows.
void partition_assign(int n_parts, const std::vector<int>& work, std::vector<std::vector<std::vector<int>>>& partitions)
{
  if (n_parts < 1)
    return;
  if (partitions.size() < static_cast<std::size_t>(n_parts))
    partitions.resize(static_cast<std::size_t>(n_parts));
  partitions[static_cast<std::size_t>(n_parts - 1)].emplace_back(work.begin() + 1, work.begin() + 1 + n_parts);
}

void partition_driver_to_screen(int n, int minimum_length)
{
  minimum_length = std::max(minimum_length, 1);
  if (n < minimum_length)
    return;
  std::vector<int> work(static_cast<std::size_t>(n) + 1, 0);
  work[0] = n;
  // Counting the first part down lists the partitions in decreasing lexicographic order: for 4 and
  // a minimum of 1 these are 4, then 3 1, then 2 2, then 2 1 1, then 1 1 1 1.
  for (int first_part = n; first_part >= minimum_length; --first_part)
    partitions_with_minimum_length(n, first_part, 1, minimum_length, work);
}

// Entry k - 1 of the result holds the partitions into k parts, each in non-increasing order. For n
// = 4 and a minimum of 2 the result is {{4}} followed by {{2, 2}}. The number of partitions grows
// very fast with n, so this suits small numbers.
std::vector<std::vector<std::vector<int>>> partition_driver_to_vecvecvec(int n, int minimum_length)
{
  std::cout << "partition_driver_to_vecvecvec, doing partitions" << std::endl;
  minimum_length = std::max(minimum_length, 1);
  PartitionTable partitions(static_cast<std::size_t>(std::max(n, 0) / minimum_length));
  std::vector<int> work(static_cast<std::size_t>(std::max(n, 0)) + 1, 0);
  if (!work.empty())
    work[0] = n;
  for (int first_part = n; first_part >= minimum_length; --first_part)
    partitions_with_minimum_length(n, first_part, 1, minimum_length, work, partitions);
  std::cout << "partition_driver_to_vecvecvec, finished partitions" << std::endl;
  return partitions;
}

int partitions_min(int a, int b)
{
  return std::min(a, b);
}

void partition_print(int count, const std::vector<int>& work)
{
  if (count < 1)
  {
    std::cout << std::endl;
    return;
  }
  print_parts(work, 1, static_cast<std::size_t>(count));
}

void permute_partitioned_integer_vector(std::vector<int> parts)
{
  // Steps down through the orderings and stops after the smallest, so all of them are printed only
  // if the parts start in descending order, as the partition functions deliver them. {2, 1, 1}
  // prints three lines.
  do
  {
    for (int part : parts)
      std::cout << part << " ";
    std::cout << std::endl;
  } while (std::prev_permutation(parts.begin(), parts.end()));
}

void partition_vecvecvec_print(const std::vector<std::vector<std::vector<int>>>& partitions)
{
  std::cout << "n_possible_segments: " << partitions.size() << std::endl;
  for (const auto& entry : partitions)
    for (const auto& partition : entry)
    {
      for (int part : partition)
        std::cout << part << " ";
      std::cout << std::endl;
    }
}

void partition_vecvecvec_print_with_permutation(const std::vector<std::vector<std::vector<int>>>& partitions)
{
  std::cout << "n_possible_segments: " << partitions.size() << std::endl;
  for (std::size_t i = 0; i < partitions.size(); ++i)
  {
    std::cout << "n_segments: " << i + 1 << " and number of partitions of this n segments: " << partitions[i].size()
              << std::endl;
    for (const auto& partition : partitions[i])
    {
      permute_partitioned_integer_vector(partition);
      std::cout << std::endl;
    }
  }
}

void populate_segment_matrix(int start, int end, float marker, const std::vector<float>& x,
                             const std::vector<float>& y, int minimum_length, float sigma,
                             TNT::Array2D<float>& like, TNT::Array2D<float>& m, TNT::Array2D<float>& b,
                             TNT::Array2D<float>& rsquared, TNT::Array2D<float>& DW)
{
  // Fits one segment and stores its five results in the same cell of the five matrices; the row is
  // the first point and the column the last.
  auto store = [&](int first, int last) {
    const SegmentFit fit = fit_segment(x, y, first, last, sigma);
    like[first][last] = fit.likelihood;
    m[first][last] = fit.slope;
    b[first][last] = fit.intercept;
    rsquared[first][last] = fit.R_squared;
    DW[first][last] = fit.durbin_watson;
  };
  // Every start that can follow an admissible segment is handled once; an
  // explicit stack of starts replaces the recursion over the series.
  std::vector<int> starts{start};
  while (!starts.empty())
  {
    const int s = starts.back();
    starts.pop_back();
    // The same start can be pushed by several earlier segments. The first time it is taken its
    // segment to the end is stored, and later copies are dropped here.
    if (like[s][end] != marker)
      continue;
    store(s, end);
    // The segment from s may end wherever enough points remain for another one, and the point
    // after it becomes a new start. With 6 points and a minimum of 2, start 0 fits the ends 5, 1,
    // 2 and 3 and pushes the starts 2, 3 and 4.
    for (int j = s + minimum_length - 1; j <= end - minimum_length; ++j)
      if (like[s][j] == marker)
      {
        store(s, j);
        starts.push_back(j + 1);
      }
  }
}

void calculate_segment_matrices(const std::vector<float>& x, const std::vector<float>& y, int minimum_length,
                                float sigma, TNT::Array2D<float>& like, TNT::Array2D<float>& m,
                                TNT::Array2D<float>& b, TNT::Array2D<float>& rsquared, TNT::Array2D<float>& DW)
{
  const int n = static_cast<int>(x.size());
  if (y.size() != x.size())
    qel_fatal("\nFATAL ERROR: calculate_segment_matrices: the x and y vectors hold different numbers of values");
  // The minimum length is adjusted locally. The search for the best segmentation makes the same
  // adjustment for itself, so both agree without passing it back.
  minimum_length = std::max(minimum_length, 1);
  if (n < minimum_length)
  {
    std::cout << "QelStatsTools find_linear_segments: your segment length is greater than half the number of data points"
              << std::endl;
    std::cout << "This means that there can only be overlapping segments. Changing segment length to maximum segment "
                 "length "
              << std::endl;
    minimum_length = n;
  }
  check_segment_fitting_size(x.size(), minimum_length);
  const TNT::Array2D<float> blank(n, n, kNoData);
  // Assigning a TNT array shares its storage. Without the copies all five matrices would be the
  // same memory and overwrite each other.
  like = blank.copy();
  m = blank.copy();
  b = blank.copy();
  rsquared = blank.copy();
  DW = blank.copy();
  if (n == 0)
    return;
  populate_segment_matrix(0, n - 1, kNoData, x, y, minimum_length, sigma, like, m, b, rsquared, DW);
}

void find_max_like_of_segments(int minimum_length, const TNT::Array2D<float>& like, std::vector<float>& max_like,
                               std::vector<std::vector<int>>& best_segment_lengths)
{
  most_likely_segmentations(minimum_length, like, max_like, best_segment_lengths);
}

void find_max_AIC_of_segments(int minimum_length, const std::vector<float>& x, const std::vector<float>&,
                              const TNT::Array2D<float>& like, std::vector<float>& max_like,
                              std::vector<float>& AIC, std::vector<float>& AICc,
                              std::vector<std::vector<int>>& best_segment_lengths)
{
  // The number of points enters the corrected AIC, so a matrix from other data would give wrong
  // values without any visible sign.
  if (static_cast<int>(x.size()) != like.dim1())
    qel_fatal("\nFATAL ERROR: find_max_AIC_of_segments: the likelihood matrix does not match the data");
  most_likely_segmentations(minimum_length, like, max_like, best_segment_lengths);
  AIC_from_likelihoods(max_like, x.size(), AIC, AICc);
  for (std::size_t i = 0; i < max_like.size(); ++i)
  {
    const std::size_t k = i + 1;
    const std::vector<int>& lengths = best_segment_lengths[i];
    std::cout << "n elements: " << i << " and MLE: " << max_like[i] << std::endl;
    std::cout << "segment lengths: " << lengths.size() << std::endl;
    if (lengths.size() != k)
      std::cout << "LINE 707 statstools something is wrong n partitions is incorrect" << std::endl;
    print_lengths(lengths, k);
    std::cout << std::endl;
    if (max_like[i] > 0.0f)
    {
      const float log_like = std::log(max_like[i]);
      std::cout << "MLE: " << max_like[i] << " log: " << log_like << " 2nd term: " << -2.0f * log_like << std::endl;
    }
    std::cout << "AIC: " << AIC[i] << " and AICc: " << AICc[i] << std::endl << std::endl;
  }
}

std::vector<float> normalize_like_vector_to_sigma_one(float sigma, std::vector<float> like)
{
  for (float& value : like)
    value = std::pow(value, sigma * sigma);
  return like;
}

std::vector<float> change_normalized_like_vector_to_new_sigma(float sigma, std::vector<float> like)
{
  for (float& value : like)
    value = std::pow(value, 1.0f / (sigma * sigma));
  return like;
}

namespace
{
TNT::Array2D<float> power_of_likelihoods(const TNT::Array2D<float>& like, float exponent)
{
  // Works on a copy, since changing a shared TNT array would change the caller's matrix too. Cells
  // with the marker stand for segments that were not fitted and are passed over, as a power of a
  // negative number would turn them into NaN.
  TNT::Array2D<float> converted = like.copy();
  for (int row = 0; row < converted.dim1(); ++row)
    for (int col = 0; col < converted.dim2(); ++col)
      if (converted[row][col] != kNoData)
        converted[row][col] = std::pow(converted[row][col], exponent);
  return converted;
}
}  // namespace

TNT::Array2D<float> normalize_like_matrix_to_sigma_one(float sigma, const TNT::Array2D<float>& like)
{
  return power_of_likelihoods(like, sigma * sigma);
}

TNT::Array2D<float> change_normalized_like_matrix_to_new_sigma(float sigma, const TNT::Array2D<float>& like)
{
  return power_of_likelihoods(like, 1.0f / (sigma * sigma));
}

void calculate_AIC_of_segments_with_normalized_sigma(float sigma, const std::vector<float>& one_sigma_like,
                                                     const std::vector<float>& x, std::vector<float>& AIC,
                                                     std::vector<float>& AICc)
{
  AIC_from_likelihoods(change_normalized_like_vector_to_new_sigma(sigma, one_sigma_like), x.size(), AIC, AICc);
}

void get_n_segments_for_various_sigma(std::vector<float> sigma_values, std::vector<float> one_sigma_like,
                                      const std::vector<float>& x, std::vector<int>& best_n_segments_AIC,
                                      std::vector<int>& best_n_segments_AICc,
                                      std::vector<std::vector<float>>& AIC_of_segments,
                                      std::vector<std::vector<float>>& AICc_of_segments)
{
  // The four outputs are cleared and then get one entry for each sigma, so their indices match
  // those of sigma_values.
  best_n_segments_AIC.clear();
  best_n_segments_AICc.clear();
  AIC_of_segments.clear();
  AICc_of_segments.clear();
  for (float sigma : sigma_values)
  {
    std::vector<float> AIC, AICc;
    calculate_AIC_of_segments_with_normalized_sigma(sigma, one_sigma_like, x, AIC, AICc);
    // What is stored is the index of the smallest value, so 0 means one segment and 2 means three.
    best_n_segments_AIC.push_back(index_of_minimum(AIC));
    best_n_segments_AICc.push_back(index_of_minimum(AICc));
    AIC_of_segments.push_back(std::move(AIC));
    AICc_of_segments.push_back(std::move(AICc));
  }
}

void print_AIC_and_AICc_to_screen(std::vector<float> sigma_values, std::vector<std::vector<int>> best_segment_lengths,
                                  std::vector<int> best_n_segments_AIC, std::vector<int> best_n_segments_AICc,
                                  std::vector<std::vector<float>> AIC_of_segments,
                                  std::vector<std::vector<float>> AICc_of_segments)
{
  // An index without a list of lengths gives an empty list, so the line is printed without numbers
  // instead of reading past the table.
  auto lengths_at = [&best_segment_lengths](int index) {
    return (index >= 0 && static_cast<std::size_t>(index) < best_segment_lengths.size())
               ? best_segment_lengths[static_cast<std::size_t>(index)]
               : std::vector<int>();
  };
  std::cout << std::endl << "QelStatsTools print_AIC_and_AICc_to_screen" << std::endl;
  for (std::size_t s = 0; s < sigma_values.size(); ++s)
  {
    std::cout << std::endl << std::endl << "sigma is: " << sigma_values[s] << std::endl;
    std::cout << "Min AIC node is: " << best_n_segments_AIC[s] << " and AIC values: ";
    print_floats(AIC_of_segments[s]);
    std::cout << std::endl << "the segments lengths are: ";
    const std::vector<int> AIC_lengths = lengths_at(best_n_segments_AIC[s]);
    print_lengths(AIC_lengths, AIC_lengths.size());
    std::cout << std::endl;
    std::cout << "Min AICc node is: " << best_n_segments_AICc[s] << " and AICc values: ";
    print_floats(AICc_of_segments[s]);
    std::cout << std::endl << "the segments lengths are: ";
    const std::vector<int> AICc_lengths = lengths_at(best_n_segments_AICc[s]);
    print_lengths(AICc_lengths, AICc_lengths.size());
    std::cout << std::endl;
  }
}

void print_to_screen_most_likeley_segment_lengths(const std::vector<std::vector<int>>& best_segment_lengths,
                                                  const std::vector<float>& max_like)
{
  std::cout << std::endl << "printing most likeley segment lenghts: " << std::endl;
  for (std::size_t i = 0; i < best_segment_lengths.size() && i < max_like.size(); ++i)
  {
    std::cout << "n elements: " << i << " and MLE: " << max_like[i] << std::endl;
    std::cout << "segment lengths: " << best_segment_lengths[i].size() << std::endl;
    if (best_segment_lengths[i].size() != i + 1)
      std::cout << "LINE 707 statstools something is wrong n partitions is incorrect" << std::endl;
    print_lengths(best_segment_lengths[i], i + 1);
  }
  std::cout << std::endl << "finished printing most likeley segment lengths" << std::endl;
}

void get_properties_of_best_fit_segments(int bestfit_segments_node, const std::vector<std::vector<int>>& best_segment_lengths,
                                         std::vector<float>& slopes, const TNT::Array2D<float>& m,
                                         std::vector<float>& intercepts, const TNT::Array2D<float>& b,
                                         std::vector<float>& rsquared, const TNT::Array2D<float>& rsquared_matrix,
                                         std::vector<float>& durbin_watson, const TNT::Array2D<float>& DW_matrix)
{
  slopes.clear();
  intercepts.clear();
  rsquared.clear();
  durbin_watson.clear();
  if (bestfit_segments_node < 0 || static_cast<std::size_t>(bestfit_segments_node) >= best_segment_lengths.size())
    return;
  // The lengths are walked from the first point on: {2, 4} reads the matrix cells [0][1] and
  // [2][5]. Each segment begins right after the end of the one before it.
  int start = 0;
  for (int length : best_segment_lengths[static_cast<std::size_t>(bestfit_segments_node)])
  {
    const int end = start + length - 1;
    // Lengths that do not fit the matrices end the walk before a cell outside them is read.
    if (end >= m.dim1())
      break;
    std::cout << "start node: " << start << " " << " end node: " << end << " m: " << m[start][end]
              << " b: " << b[start][end] << " r^2: " << rsquared_matrix[start][end] << " DW: " << DW_matrix[start][end]
              << std::endl;
    slopes.push_back(m[start][end]);
    intercepts.push_back(b[start][end]);
    rsquared.push_back(rsquared_matrix[start][end]);
    durbin_watson.push_back(DW_matrix[start][end]);
    start = end + 1;
  }
}

void best_fit_driver_AIC_for_linear_segments(int minimum_length, float sigma, std::vector<float> x,
                                             std::vector<float> y, std::vector<float>& max_like)
{
  std::cout << "best_fit_driver_AIC_for_linear_segments, getting like data" << std::endl;
  TNT::Array2D<float> like, m, b, rsquared, DW;
  // All fits are made at sigma 1. The best division into a given number of segments does not
  // depend on sigma, so the one search below serves the requested sigma as well as the ten in the
  // table.
  calculate_segment_matrices(x, y, minimum_length, 1.0f, like, m, b, rsquared, DW);
  std::cout << "best_fit_driver_AIC_for_linear_segments, got like data" << std::endl;

  std::vector<float> one_sigma_like;
  std::vector<std::vector<int>> best_segment_lengths;
  find_max_like_of_segments(minimum_length, like, one_sigma_like, best_segment_lengths);
  max_like = change_normalized_like_vector_to_new_sigma(sigma, one_sigma_like);
  if (one_sigma_like.empty())
    return;

  // Tries the sigma values 0.01 to 0.10 in steps of 0.01 and prints the table for all of them.
  // Index 2 of this list is the 0.03 that is reported in detail.
  std::vector<float> sigma_values;
  for (int i = 1; i <= 10; ++i)
    sigma_values.push_back(static_cast<float>(i) * 0.01f);
  std::vector<int> best_AIC, best_AICc;
  std::vector<std::vector<float>> AIC_table, AICc_table;
  get_n_segments_for_various_sigma(sigma_values, one_sigma_like, x, best_AIC, best_AICc, AIC_table, AICc_table);
  print_AIC_and_AICc_to_screen(sigma_values, best_segment_lengths, best_AIC, best_AICc, AIC_table, AICc_table);

  // The reported fit: the AICc-best number of segments at sigma 0.03.
  const std::size_t reported_sigma = 2;
  const int best_index = best_AICc[reported_sigma];
  std::vector<float> slopes, intercepts, segment_rsquared, segment_DW;
  get_properties_of_best_fit_segments(best_index, best_segment_lengths, slopes, m, intercepts, b, segment_rsquared,
                                      rsquared, segment_DW, DW);
  std::cout << "sigma is: " << sigma_values[reported_sigma]
            << " one_sig MLE: " << one_sigma_like[static_cast<std::size_t>(best_index)]
            << " and the number of segments is: " << slopes.size() << std::endl;
  for (std::size_t i = 0; i < slopes.size(); ++i)
    std::cout << slopes[i] << " " << intercepts[i] << " " << segment_rsquared[i] << " " << segment_DW[i] << std::endl;
}

void find_linear_segments(const std::vector<float>& x, const std::vector<float>& y, int window_length)
{
  // The shorter vector sets the number of points. A window longer than that is cut to half of
  // them, and if nothing is left there is nothing to fit.
  const int n = static_cast<int>(std::min(x.size(), y.size()));
  if (n < window_length)
  {
    std::cout << "QelStatsTools find_linear_segments: your segment length is greater than half the number of data points"
              << std::endl;
    std::cout << "This means that there can only be overlapping segments. Changing segment length to maximum segment "
                 "length "
              << std::endl;
    window_length = static_cast<int>(n * 0.5);
  }
  if (window_length < 1)
    return;

  std::vector<float> slopes, intercepts;
  // A window of fixed length is moved along the series one point at a time, and slopes[i] and
  // intercepts[i] belong to the window that starts at point i.
  for (int i = 0; i <= n - window_length; ++i)
  {
    const std::vector<float> fit = four_fit_values(x, y, i, i + window_length - 1);
    slopes.push_back(fit[0]);
    intercepts.push_back(fit[1]);
    std::cout << i << " " << fit[0] << " " << fit[1] << " " << fit[2] << " " << fit[3] << std::endl;
  }

  std::vector<std::pair<int, int>> segments;
  int start = 0;
  for (int i = window_length; i <= n - window_length; ++i)
  {
    // Compares the window starting at i with the one that ended just before i. The two share no
    // point, so a jump in slope or intercept of more than 0.1 marks a boundary at i.
    const std::size_t now = static_cast<std::size_t>(i);
    const std::size_t before = static_cast<std::size_t>(i - window_length);
    if (std::fabs(slopes[now] - slopes[before]) > 0.1f || std::fabs(intercepts[now] - intercepts[before]) > 0.1f)
    {
      segments.emplace_back(start, i - 1);
      start = i;
    }
  }
  segments.emplace_back(start, n - window_length);

  for (std::size_t j = 0; j < segments.size(); ++j)
  {
    const std::vector<float> fit = four_fit_values(x, y, segments[j].first, segments[j].second);
    std::cout << std::endl << "and now for the claibrated segments" << std::endl;
    std::cout << j << " " << fit[0] << " " << fit[1] << " " << fit[2] << " " << fit[3] << std::endl;
  }
}

void generate_random_segments(float noise_amplitude, int n_nodes, int mean_segment_length, int segment_length_range,
                              float dx, float offset_range, float slope_range, std::vector<float>& x,
                              std::vector<float>& y, std::vector<int>& segment_lengths, std::vector<float>& slopes,
                              std::vector<float>& intercepts)
{
  // The shortest possible segment is about the mean less half the range; a range above twice the
  // mean would make it negative.
  if (2 * mean_segment_length < segment_length_range)
  {
    std::cout << "generate_random_segments QelStatstools, segment range will result in negative segment lengths"
              << std::endl;
    std::cout << " changing to maximum segment length allowed" << std::endl;
    segment_length_range = 2 * mean_segment_length - 2;
  }
  long seed = clock_seed();

  std::vector<int> lengths;
  int total = 0;
  while (n_nodes > 0 && total < n_nodes)
  {
    // The draw adds up to the full range, and half of the range is taken off again. Mean 10 and
    // range 4 give 8 to 11 points, or 12 if a draw rounds up to exactly 1. The last segment is not
    // cut, so the total can exceed n_nodes.
    int length = mean_segment_length + static_cast<int>(ran3(&seed) * segment_length_range) -
                 static_cast<int>(segment_length_range * 0.5);
    // A segment has at least one point, so the total always grows.
    length = std::max(length, 1);
    lengths.push_back(length);
    total += length;
    std::cout << "this segment length is: " << length << " and total nodes: " << total << std::endl;
  }

  std::vector<float> all_x, all_y, imposed_slopes, fitted_intercepts;
  float last_x = 0.0f, last_y = 0.0f;
  for (std::size_t segment = 0; segment < lengths.size(); ++segment)
  {
    float point_x = 0.0f, point_y = 0.0f;
    // The first segment starts at the origin. Later ones start one step dx further on and jump up
    // by at most offset_range.
    if (segment > 0)
    {
      point_x = last_x + dx;
      point_y = last_y + ran3(&seed) * offset_range;
    }
    const float slope = ran3(&seed) * slope_range;
    std::vector<float> segment_x, segment_y;
    for (int point = 0; point < lengths[segment]; ++point)
    {
      if (point > 0)
      {
        point_x += dx;
        point_y += dx * slope;
      }
      segment_x.push_back(point_x);
      segment_y.push_back(point_y);
    }
    last_x = point_x;
    last_y = point_y;
    std::vector<float> residuals;
    // Fitted before the noise is added, so the intercept belongs to the exact line. A segment of
    // one point has no line, and the marker -9999 is recorded for it.
    const std::vector<float> fit = simple_linear_regression(segment_x, segment_y, residuals);
    std::cout << "Imposed m: " << slope << " and regressed m: " << fit[0] << " and b: " << fit[1] << std::endl;
    imposed_slopes.push_back(slope);
    fitted_intercepts.push_back(fit[1]);
    all_x.insert(all_x.end(), segment_x.begin(), segment_x.end());
    all_y.insert(all_y.end(), segment_y.begin(), segment_y.end());
  }

  std::cout << std::endl << std::endl << "n_nodes: " << total << " and in all_x_data: " << all_x.size() << std::endl;
  for (std::size_t i = 0; i < all_y.size(); ++i)
  {
    // Subtracting 0.5 centres the noise on 0, so it reaches half the amplitude to either side.
    all_y[i] += (ran3(&seed) - 0.5f) * noise_amplitude;
    std::cout << all_x[i] << " " << all_y[i] << std::endl;
  }

  std::cout << std::endl << std::endl << std::endl << std::endl << "n_segments: " << lengths.size() << std::endl;
  for (std::size_t segment = 0; segment < lengths.size(); ++segment)
    std::cout << "segment: " << segment << " has " << lengths[segment] << "  with slope: " << imposed_slopes[segment]
              << " and intercept: " << fitted_intercepts[segment] << std::endl;

  // The outputs are assigned once everything has been generated.
  x = all_x;
  y = all_y;
  segment_lengths = lengths;
  slopes = imposed_slopes;
  intercepts = fitted_intercepts;
}

// ---------------------------------------------------------------------------
// Interpolation and cubic splines
// ---------------------------------------------------------------------------

namespace
{
// The bracket search of linear interpolation: the first j >= 1 with
// q <= x[j], scanning from the start (also correct for unsorted x). The scan
// never passes the last point.
template <typename T>
std::size_t scan_bracket(const std::vector<T>& x, T q)
{
  // Needs at least two points. The result lies between 1 and the last index, so both j - 1 and j
  // can be used. The negated comparison makes a NaN in x count as not yet reached.
  std::size_t j = 1;
  while (j < x.size() - 1 && !(q <= x[j]))
    ++j;
  return j;
}

template <typename T>
T interpolate_linear(const std::vector<T>& x, const std::vector<T>& y, T q, bool x_is_ascending)
{
  // The special cases are taken in an order that matters: the sizes are compared before y[0] is
  // read, and the empty vector is dealt with before x[0]. Points outside the range get the nearest
  // end value, not an extrapolation.
  const std::size_t n = x.size();
  if (n != y.size())
  {
    std::cout << "Trying to interpolate but the vectors are not the same size!" << std::endl;
    std::cout << "Defaulting to y[0]" << std::endl;
    return y.empty() ? static_cast<T>(kNoData) : y[0];
  }
  if (n == 0 || std::isnan(q))
    return static_cast<T>(kNoData);
  if (n == 1)
  {
    std::cout << "Trying to interpolate you have only given me a single datapoint" << std::endl;
    std::cout << "Defaulting to y[0]" << std::endl;
    return y[0];
  }
  if (q < x[0])
  {
    std::cout << "Interpolation point is outside bounds (too small) of x vector!" << std::endl;
    std::cout << "Defaulting to y[0]" << std::endl;
    return y[0];
  }
  if (q > x[n - 1])
  {
    std::cout << "Interpolation point is outside bounds (too big) of x vector!" << std::endl;
    std::cout << "Defaulting to y[n_nodes-1]" << std::endl;
    return y[n - 1];
  }
  // On ascending x the first j with q <= x[j] is found by bisection.
  const std::size_t j = x_is_ascending
                            ? static_cast<std::size_t>(std::lower_bound(x.begin() + 1, x.end() - 1, q) - x.begin())
                            : scan_bracket(x, q);
  // For x = {0, 10}, y = {0, 100} and q = 2.5 the fraction is 0.25 and the result 25. The search
  // leaves out the first point and stops at the last, so j runs from 1 to n - 1.
  return y[j - 1] + (q - x[j - 1]) / (x[j] - x[j - 1]) * (y[j] - y[j - 1]);
}

template <typename T>
std::vector<T> interpolate_linear_many(const std::vector<T>& x, const std::vector<T>& y, const std::vector<T>& queries)
{
  // Tested once for the whole batch, so that many queries on ascending x use bisection while
  // unsorted x falls back to the scan.
  const bool ascending = std::is_sorted(x.begin(), x.end());
  std::vector<T> values;
  values.reserve(queries.size());
  for (T q : queries)
    values.push_back(interpolate_linear(x, y, q, ascending));
  return values;
}

template <typename T>
void sort_pairs_by_x(std::vector<T>& x, std::vector<T>& y)
{
  if (x.size() != y.size())
    return;  // the interpolation reports the mismatch
  std::vector<std::size_t> index_map;
  if constexpr (std::is_same<T, float>::value)
  {
    // The sort may work in place because it reads the input into its own records first. y then
    // follows by the same index map, which keeps the pairs together.
    matlab_float_sort(x, x, index_map);
    matlab_float_reorder(y, index_map, y);
  }
  else
  {
    matlab_double_sort(x, x, index_map);
    matlab_double_reorder(y, index_map, y);
  }
}

// Grid indices bracketing a query along one axis of a location vector that
// may be descending; false when the query lies outside.
template <typename T>
struct AxisBracket
{
  bool inside = false;
  // index0 and index1 are positions in the original grid, while the locations are ordered from
  // small to large. On a descending axis index0 is therefore larger than index1.
  int index0 = 0, index1 = 0;
  T location0 = 0, location1 = 0, smallest = 0, largest = 0;
};

template <typename T>
AxisBracket<T> bracket_on_axis(const std::vector<T>& locations, T query)
{
  AxisBracket<T> bracket;
  const int n = static_cast<int>(locations.size());
  // The direction is judged from the first two locations, so there must be at least two and the
  // rest has to follow the same direction. The two helpers below let the remaining code treat the
  // axis as ascending.
  const bool descending = locations[0] > locations[1];
  auto ascending_at = [&](int a) { return locations[static_cast<std::size_t>(descending ? n - 1 - a : a)]; };
  auto grid_index = [&](int a) { return descending ? n - 1 - a : a; };
  bracket.smallest = ascending_at(0);
  bracket.largest = ascending_at(n - 1);
  // Written as a negation so that a NaN query counts as outside.
  if (!(query >= bracket.smallest && query <= bracket.largest))
    return bracket;
  // For the descending locations {30, 20, 10} and the query 12 the search finds the pair 10 and
  // 20, which are the grid indices 2 and 1.
  int a1 = 1;
  while (a1 < n - 1 && !(query <= ascending_at(a1)))
    ++a1;
  bracket.inside = true;
  bracket.index0 = grid_index(a1 - 1);
  bracket.index1 = grid_index(a1);
  bracket.location0 = ascending_at(a1 - 1);
  bracket.location1 = ascending_at(a1);
  return bracket;
}

// Weights of the two bracketing locations; coincident locations give all
// weight to the first.
template <typename T>
std::pair<T, T> bracket_weights(const AxisBracket<T>& bracket, T query)
{
  // The nearer location gets the larger weight: 12 between 10 and 20 gives 0.8 and 0.2. Apart from
  // rounding the two add up to 1, so a constant grid is reproduced.
  const T width = bracket.location1 - bracket.location0;
  if (width == 0)
    return {1, 0};
  return {(bracket.location1 - query) / width, (query - bracket.location0) / width};
}

template <typename T>
T interpolate_bilinear(const std::vector<T>& x_locs, const std::vector<T>& y_locs, const TNT::Array2D<T>& data,
                       T x_interp, T y_interp, bool detailed_messages)
{
  // The x locations belong to the first dimension of the grid and the y locations to the second. A
  // grid laid out with y as rows would have to be transposed first.
  if (static_cast<int>(x_locs.size()) != data.dim1() || static_cast<int>(y_locs.size()) != data.dim2())
  {
    std::cout << "Trying to do bilinear interpolation but data is not the same size" << std::endl;
    std::cout << "as the x and y location vectors" << std::endl;
    std::cout << "returning ndv = -9999" << std::endl;
    return static_cast<T>(kNoData);
  }
  if (x_locs.size() < 2 || y_locs.size() < 2)
  {
    std::cout << "Trying to do bilinear interpolation with fewer than two locations, returning ndv = -9999"
              << std::endl;
    return static_cast<T>(kNoData);
  }
  // Both axes are looked up before anything is reported, so a query that lies outside in x and in
  // y gets both messages.
  const AxisBracket<T> xb = bracket_on_axis(x_locs, x_interp);
  const AxisBracket<T> yb = bracket_on_axis(y_locs, y_interp);
  if (!xb.inside)
  {
    if (x_interp < xb.smallest)
    {
      std::cout << "x is too small for 2D interpolation, defaulting to ndv";
      if (detailed_messages)
        std::cout << std::endl << "x_locs[0]" << xb.smallest << " x interp: " << x_interp << std::endl;
    }
    else
    {
      std::cout << "x is too big for 2D interpolation, defaulting to ndv";
    }
  }
  if (!yb.inside)
  {
    if (y_interp < yb.smallest)
    {
      std::cout << "y is too small for 2D interpolation, defaulting to ndv";
      if (detailed_messages)
        std::cout << std::endl << "y_locs[0]" << yb.smallest << " y interp: " << y_interp << std::endl;
    }
    else
    {
      std::cout << "y is too big for 2D interpolation, defaulting to ndv"
                << "y[0]: " << yb.smallest << " y_locs[n_ylocs-1]: " << yb.largest << std::endl;
    }
  }
  if (!xb.inside || !yb.inside)
    return static_cast<T>(kNoData);

  const auto wx = bracket_weights(xb, x_interp);
  const auto wy = bracket_weights(yb, y_interp);
  const int r0 = xb.index0, r1 = xb.index1, c0 = yb.index0, c1 = yb.index1;
  // Interpolates along x at each of the two y locations and then between these two results along
  // y.
  return (data[r0][c0] * wx.first + data[r1][c0] * wx.second) * wy.first +
         (data[r1][c1] * wx.second + data[r0][c1] * wx.first) * wy.second;
}

// A failed precondition of the spline classes ends the program; nothing
// goes on past it.
inline void spline_require(bool condition, const char* operation, const char* condition_text)
{
  if (!condition)
    qel_fatal(std::string("\nFATAL ERROR: ") + operation + ": precondition " + condition_text +
              " failed (src/QelStatsTools)");
}
}  // namespace

// The order of x is not checked for a single query, so this uses the scan, which costs time
// proportional to the length. The form for several queries tests the order once and can then
// bisect.
double interp1D_ordered(const std::vector<double>& x, const std::vector<double>& y, double x_interp_loc)
{
  return interpolate_linear(x, y, x_interp_loc, false);
}

float interp1D_ordered(const std::vector<float>& x, const std::vector<float>& y, float x_interp_loc)
{
  return interpolate_linear(x, y, x_interp_loc, false);
}

std::vector<double> interp1D_ordered(const std::vector<double>& x, const std::vector<double>& y,
                                     std::vector<double> x_interp_locs)
{
  return interpolate_linear_many(x, y, x_interp_locs);
}

std::vector<float> interp1D_ordered(const std::vector<float>& x, const std::vector<float>& y,
                                    std::vector<float> x_interp_locs)
{
  return interpolate_linear_many(x, y, x_interp_locs);
}

double interp1D_unordered(std::vector<double> x, std::vector<double> y, double x_interp_loc)
{
  // Vectors of different lengths are left unsorted, and the same comparison of lengths decides
  // below whether bisection may be used; interpolate_linear then reports the mismatch.
  sort_pairs_by_x(x, y);
  return interpolate_linear(x, y, x_interp_loc, x.size() == y.size());
}

float interp1D_unordered(std::vector<float> x, std::vector<float> y, float x_interp_loc)
{
  sort_pairs_by_x(x, y);
  return interpolate_linear(x, y, x_interp_loc, x.size() == y.size());
}

std::vector<double> interp1D_unordered(std::vector<double> x, std::vector<double> y,
                                       const std::vector<double>& x_interp_locs)
{
  sort_pairs_by_x(x, y);
  return interpolate_linear_many(x, y, x_interp_locs);
}

std::vector<float> interp1D_unordered(std::vector<float> x, std::vector<float> y,
                                      const std::vector<float>& x_interp_locs)
{
  sort_pairs_by_x(x, y);
  return interpolate_linear_many(x, y, x_interp_locs);
}

std::vector<double> interp1D_spline_ordered(const std::vector<double>& x, const std::vector<double>& y,
                                            const std::vector<double>& x_interp_locs)
{
  // A spline needs two knots and a y for every x.
  if (x.size() < 2 || x.size() != y.size())
    return std::vector<double>(x_interp_locs.size(), kNoData);
  spline curve;
  // The knots must increase strictly. set_points stops the program when two x values are equal or
  // out of order, while the check above merely returns -9999 for missing data.
  curve.set_points(x, y, true);
  std::vector<double> values;
  values.reserve(x_interp_locs.size());
  for (double q : x_interp_locs)
    values.push_back(curve(q));
  return values;
}

std::vector<double> interp1D_spline_unordered(std::vector<double> x, std::vector<double> y,
                                              const std::vector<double>& x_interp_locs)
{
  sort_pairs_by_x(x, y);
  return interp1D_spline_ordered(x, y, x_interp_locs);
}

double interp2D_bilinear(const std::vector<double>& x_locs, const std::vector<double>& y_locs,
                         TNT::Array2D<double> data, double x_interp, double y_interp)
{
  return interpolate_bilinear(x_locs, y_locs, data, x_interp, y_interp, true);
}

float interp2D_bilinear(const std::vector<float>& x_locs, const std::vector<float>& y_locs,
                        TNT::Array2D<float> data, float x_interp, float y_interp)
{
  return interpolate_bilinear(x_locs, y_locs, data, x_interp, y_interp, false);
}

band_matrix::band_matrix(int dim, int n_u, int n_l)
{
  resize(dim, n_u, n_l);
}

void band_matrix::resize(int dim, int n_u, int n_l)
{
  spline_require(dim > 0, "band_matrix::resize", "dim>0");
  spline_require(n_u >= 0, "band_matrix::resize", "n_u>=0");
  spline_require(n_l >= 0, "band_matrix::resize", "n_l>=0");
  // Each band has the full length of the diagonal, although an off-diagonal one leaves some
  // entries unused. m_upper[0] is the main diagonal; m_lower[0] is not part of the matrix and
  // keeps the reciprocals from the decomposition.
  m_upper.resize(static_cast<std::size_t>(n_u) + 1);
  m_lower.resize(static_cast<std::size_t>(n_l) + 1);
  for (auto& band : m_upper)
    band.resize(static_cast<std::size_t>(dim));
  for (auto& band : m_lower)
    band.resize(static_cast<std::size_t>(dim));
}

int band_matrix::dim() const
{
  return m_upper.empty() ? 0 : static_cast<int>(m_upper[0].size());
}

double& band_matrix::operator()(int i, int j)
{
  spline_require((i >= 0) && (i < dim()) && (j >= 0) && (j < dim()), "band_matrix::operator()",
                 "(i>=0) && (i<dim()) && (j>=0) && (j<dim())");
  // k is the distance from the diagonal. Element (1, 2) is found at m_upper[1][1] and element (2,
  // 1) at m_lower[1][2]. Elements outside the bands have no storage, so asking for one stops the
  // program even for reading.
  const int k = j - i;
  spline_require((-num_lower() <= k) && (k <= num_upper()), "band_matrix::operator()",
                 "(-num_lower()<=k) && (k<=num_upper())");
  // Superdiagonal k holds (i, i+k) at position i, subdiagonal k holds (i, i-k).
  return k >= 0 ? m_upper[static_cast<std::size_t>(k)][static_cast<std::size_t>(i)]
                : m_lower[static_cast<std::size_t>(-k)][static_cast<std::size_t>(i)];
}

double band_matrix::operator()(int i, int j) const
{
  // Shares the checks and the index calculation with the writing form. The cast does no harm
  // because the element is returned by value.
  return const_cast<band_matrix&>(*this)(i, j);
}

double& band_matrix::saved_diag(int i)
{
  spline_require((i >= 0) && (i < dim()), "band_matrix::saved_diag", "(i>=0) && (i<dim())");
  return m_lower[0][static_cast<std::size_t>(i)];
}

double band_matrix::saved_diag(int i) const
{
  return const_cast<band_matrix&>(*this).saved_diag(i);
}

void band_matrix::lu_decompose()
{
  const int n = dim();
  // Normalise every row by its diagonal, keeping the reciprocal for l_solve.
  for (int i = 0; i < n; ++i)
  {
    spline_require(this->operator()(i, i) != 0.0, "band_matrix::lu_decompose", "this->operator()(i,i)!=0.0");
    // The reciprocal is taken before the row is scaled, as the diagonal becomes 1 afterwards.
    // l_solve needs it to scale the right-hand side in the same way.
    saved_diag(i) = 1.0 / this->operator()(i, i);
    const int j_min = std::max(0, i - num_lower());
    const int j_max = std::min(n - 1, i + num_upper());
    for (int j = j_min; j <= j_max; ++j)
      this->operator()(i, j) *= saved_diag(i);
    // Sets the diagonal exactly, where the scaling could leave a value that is off by a rounding
    // error.
    this->operator()(i, i) = 1.0;
  }
  // Gaussian elimination without pivoting; L's multipliers are stored below
  // the diagonal.
  for (int k = 0; k < n; ++k)
  {
    // Only rows within the lower bandwidth have an element below this pivot, so the cost grows
    // linearly with the size for fixed bandwidths.
    const int i_max = std::min(n - 1, k + num_lower());
    for (int i = k + 1; i <= i_max; ++i)
    {
      spline_require(this->operator()(k, k) != 0.0, "band_matrix::lu_decompose", "this->operator()(k,k)!=0.0");
      // For the rows (2, 1) and (1, 3) the scaled matrix is (1, 0.5) and (1/3, 1). The factor 1/3
      // is stored in place of the eliminated element, and the second pivot becomes 1 - 1/6 = 5/6.
      // Without row exchanges a pivot can become 0, which the check above catches.
      const double multiplier = -this->operator()(i, k) / this->operator()(k, k);
      this->operator()(i, k) = -multiplier;
      const int j_max = std::min(n - 1, k + num_upper());
      for (int j = k + 1; j <= j_max; ++j)
        this->operator()(i, j) += multiplier * this->operator()(k, j);
    }
  }
}

std::vector<double> band_matrix::l_solve(const std::vector<double>& b) const
{
  spline_require(this->dim() == static_cast<int>(b.size()), "band_matrix::l_solve", "this->dim()==(int)b.size()");
  const int n = dim();
  std::vector<double> x(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i)
  {
    double sum = 0.0;
    for (int j = std::max(0, i - num_lower()); j < i; ++j)
      sum += this->operator()(i, j) * x[static_cast<std::size_t>(j)];
    // Forward substitution with an implied diagonal of 1. Continuing the example in lu_decompose
    // with b = (4, 7), the results are 4 / 2 = 2 and 7 / 3 - 2 / 3 = 5/3.
    x[static_cast<std::size_t>(i)] = b[static_cast<std::size_t>(i)] * saved_diag(i) - sum;
  }
  return x;
}

std::vector<double> band_matrix::r_solve(const std::vector<double>& b) const
{
  spline_require(this->dim() == static_cast<int>(b.size()), "band_matrix::r_solve", "this->dim()==(int)b.size()");
  const int n = dim();
  std::vector<double> x(static_cast<std::size_t>(n));
  // Runs from the last row upward because each unknown needs the ones after it. The example ends
  // with 5/3 divided by 5/6 = 2 and then 2 - 0.5 * 2 = 1, which solves the original equations.
  for (int i = n - 1; i >= 0; --i)
  {
    double sum = 0.0;
    for (int j = i + 1; j <= std::min(n - 1, i + num_upper()); ++j)
      sum += this->operator()(i, j) * x[static_cast<std::size_t>(j)];
    x[static_cast<std::size_t>(i)] = (b[static_cast<std::size_t>(i)] - sum) / this->operator()(i, i);
  }
  return x;
}

std::vector<double> band_matrix::lu_solve(const std::vector<double>& b, bool is_lu_decomposed)
{
  spline_require(this->dim() == static_cast<int>(b.size()), "band_matrix::lu_solve", "this->dim()==(int)b.size()");
  // The factors replace the matrix in place. A second solve with the same object must pass true,
  // or the factors would be decomposed as if they were the matrix.
  if (!is_lu_decomposed)
    lu_decompose();
  return r_solve(l_solve(b));
}

void spline::set_points(const std::vector<double>& x, const std::vector<double>& y, bool cubic_spline)
{
  spline_require(x.size() == y.size(), "spline::set_points", "x.size()==y.size()");
  spline_require(x.size() >= 2, "spline::set_points", "x.size()>=2");
  // The object keeps its own copies of the knots, so the caller's vectors may change or disappear
  // afterwards.
  m_x = x;
  m_y = y;
  const int n = static_cast<int>(x.size());
  for (int i = 0; i < n - 1; ++i)
    spline_require(m_x[static_cast<std::size_t>(i)] < m_x[static_cast<std::size_t>(i) + 1], "spline::set_points",
                   "m_x[i]<m_x[i+1]");
  auto X = [this](int i) { return m_x[static_cast<std::size_t>(i)]; };
  auto Y = [this](int i) { return m_y[static_cast<std::size_t>(i)]; };

  m_a.assign(static_cast<std::size_t>(n), 0.0);
  m_b.assign(static_cast<std::size_t>(n), 0.0);
  m_c.assign(static_cast<std::size_t>(n), 0.0);
  if (cubic_spline)
  {
    // Tridiagonal system for the second-order coefficients, zero second
    // derivative at both ends (a natural spline).
    band_matrix A(n, 1, 1);
    std::vector<double> rhs(static_cast<std::size_t>(n), 0.0);
    for (int i = 1; i < n - 1; ++i)
    {
      // Row i demands that the slopes of the two pieces meeting at knot i agree. The knots must
      // increase strictly, as checked above, since these lines divide by their distances.
      A(i, i - 1) = (X(i) - X(i - 1)) / 3.0;
      A(i, i) = 2.0 * (X(i + 1) - X(i - 1)) / 3.0;
      A(i, i + 1) = (X(i + 1) - X(i)) / 3.0;
      rhs[static_cast<std::size_t>(i)] = (Y(i + 1) - Y(i)) / (X(i + 1) - X(i)) - (Y(i) - Y(i - 1)) / (X(i) - X(i - 1));
    }
    // With a right-hand side of 0 these two rows force the first and last coefficients to 0. The
    // zeros beside the diagonal keep the neighbours out of it.
    A(0, 0) = 2.0;
    A(0, 1) = 0.0;
    rhs[0] = 0.0;
    A(n - 1, n - 1) = 2.0;
    A(n - 1, n - 2) = 0.0;
    rhs[static_cast<std::size_t>(n - 1)] = 0.0;
    m_b = A.lu_solve(rhs);
    for (int i = 0; i < n - 1; ++i)
    {
      const std::size_t u = static_cast<std::size_t>(i);
      const double h = X(i + 1) - X(i);
      // The other two coefficients follow from the second-order ones. For the knots (0, 0), (1, 1)
      // and (2, 0) the middle coefficient is -1.5, and the first piece gets a = -0.5 and c = 1.5,
      // so the value at 0.5 is 0.6875.
      m_a[u] = (m_b[u + 1] - m_b[u]) / (3.0 * h);
      m_c[u] = (Y(i + 1) - Y(i)) / h - (2.0 * m_b[u] + m_b[u + 1]) * h / 3.0;
    }
  }
  else
  {
    // For straight pieces the other coefficients stay 0, and the same evaluation code serves both
    // kinds.
    for (int i = 0; i < n - 1; ++i)
      m_c[static_cast<std::size_t>(i)] = (Y(i + 1) - Y(i)) / (X(i + 1) - X(i));
  }
  // The slope at the last knot carries the spline on beyond it.
  const std::size_t last = static_cast<std::size_t>(n - 1);
  const double h = X(n - 1) - X(n - 2);
  m_a[last] = 0.0;
  m_c[last] = 3.0 * m_a[last - 1] * h * h + 2.0 * m_b[last - 1] * h + m_c[last - 1];
}

double spline::operator()(double x) const
{
  const std::size_t n = m_x.size();
  // The first knot not below x; the piece to use starts one knot earlier. At a knot itself the
  // piece on its left is evaluated at its far end, which gives the same value because the pieces
  // join.
  const std::size_t bound = static_cast<std::size_t>(std::lower_bound(m_x.begin(), m_x.end(), x) - m_x.begin());
  const std::size_t idx = bound > 0 ? bound - 1 : 0;
  const double h = x - m_x[idx];
  // Outside the knots the cubic term is left out. With a natural spline the second-order
  // coefficient at both ends is 0 too, so the curve goes on as a straight line.
  if (x < m_x[0])
    return (m_b[0] * h + m_c[0]) * h + m_y[0];
  if (x > m_x[n - 1])
    return (m_b[n - 1] * h + m_c[n - 1]) * h + m_y[n - 1];
  return ((m_a[idx] * h + m_b[idx]) * h + m_c[idx]) * h + m_y[idx];
}

// Gives one row for each interval: value, first-, second- and third-order coefficient, and the x
// at which the interval starts. Fewer than two points give an empty array. x must increase
// strictly, because its differences are divisors.
TNT::Array2D<float> CalculateCubicSplines(std::vector<float> x, std::vector<float> y)
{
  const std::size_t points = std::min(x.size(), y.size());
  if (points < 2)
    return TNT::Array2D<float>();
  const std::size_t m = points - 1;
  std::vector<float> h(m), alpha(m + 1, 0.0f), l(m + 1), mu(m + 1), z(m + 1), b(m), c(m + 1), d(m);
  for (std::size_t i = 0; i < m; ++i)
    h[i] = x[i + 1] - x[i];
  for (std::size_t i = 1; i < m; ++i)
    alpha[i] = (y[i + 1] - y[i]) * (3.0f / h[i]) - (y[i] - y[i - 1]) * (3.0f / h[i - 1]);
  l[0] = 1.0f;
  mu[0] = 0.0f;
  z[0] = 0.0f;
  // Forward sweep of the tridiagonal system for the second-order coefficients. mu and z carry the
  // eliminated row on to the next, so the order cannot be changed.
  for (std::size_t i = 1; i < m; ++i)
  {
    l[i] = 2.0f * (x[i + 1] - x[i - 1]) - h[i - 1] * mu[i - 1];
    mu[i] = h[i] / l[i];
    z[i] = (alpha[i] - h[i - 1] * z[i - 1]) / l[i];
  }
  l[m] = 1.0f;
  z[m] = 0.0f;
  c[m] = 0.0f;
  // Goes backward, since c[j] depends on c[j + 1]; the last one is 0 for a natural spline. For the
  // points (0, 0), (1, 1) and (2, 0) this yields c[1] = -1.5, b[0] = 1.5 and d[0] = -0.5, the same
  // piece as in the spline class.
  for (std::size_t step = 0; step < m; ++step)
  {
    const std::size_t j = m - 1 - step;
    c[j] = z[j] - mu[j] * c[j + 1];
    b[j] = (y[j + 1] - y[j]) / h[j] - h[j] * (c[j + 1] + 2.0f * c[j]) / 3.0f;
    d[j] = (c[j + 1] - c[j]) / (3.0f * h[j]);
  }
  TNT::Array2D<float> table(static_cast<int>(m), 5);
  for (std::size_t j = 0; j < m; ++j)
  {
    const int row = static_cast<int>(j);
    table[row][0] = y[j];
    table[row][1] = b[j];
    table[row][2] = c[j];
    table[row][3] = d[j];
    table[row][4] = x[j];
  }
  return table;
}

void PlotCubicSplines(std::vector<float> x, std::vector<float> y, int n_points, std::vector<float>& x_out,
                      std::vector<float>& y_out)
{
  const TNT::Array2D<float> table = CalculateCubicSplines(x, y);
  const int m = table.dim1();
  if (m < 1)
    return;
  // The requested number is shared out among the intervals with at least three points in each, so
  // the total can be above or below n_points.
  const int per_interval = std::max(3, n_points / m);
  // Appends to the outputs without clearing them. Each interval includes both of its ends, so an
  // inner knot appears twice in a row, once from either side.
  auto sample = [&](int row, float from, float to) {
    for (float v : linspace(from, to, per_interval))
    {
      const float h = v - table[row][4];
      x_out.push_back(v);
      y_out.push_back(table[row][1] * h + table[row][0] + table[row][2] * h * h + table[row][3] * h * h * h);
    }
  };
  for (int j = 0; j < m - 1; ++j)
    sample(j, table[j][4], table[j + 1][4]);
  // The table stores where each interval starts, so the end of the last one has to come from x
  // itself.
  sample(m - 1, table[m - 1][4], x[static_cast<std::size_t>(m)]);
}

std::vector<float> linspace(float start, float end, int count)
{
  std::vector<float> values;
  // linspace(0, 1, 5) gives 0, 0.25, 0.5, 0.75 and 1. The end is appended as given, so it is exact
  // and not the result of a division. A count below 2 gives the end alone.
  if (count >= 2)
  {
    values.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count - 1; ++i)
      values.push_back(start + ((end - start) * static_cast<float>(i)) / static_cast<float>(count - 1));
  }
  values.push_back(end);
  return values;
}

// ---------------------------------------------------------------------------
// Total-variation denoising
// ---------------------------------------------------------------------------

namespace
{
// State of the direct one-pass method: the output doubles as scratch, where
// the entry at a stack position holds the value of the piece starting there.
class TVDenoiser
{
  public:
    TVDenoiser(const std::vector<double>& y, double lambda)
        : Y(y), Lambda(lambda), X(y.size()), Lower(y.size(), 0), Upper(y.size(), 0)
    {
      // The lower and upper bounds on the value of the first piece: before anything else is known
      // it may lie up to lambda on either side of the first sample. The input must not be empty.
      LowFirst = LowCurrent = y[0] - lambda;
      UpFirst = UpCurrent = y[0] + lambda;
    }

    std::vector<double> run()
    {
      const std::int64_t last = static_cast<std::int64_t>(Y.size()) - 1;
      // The last sample is left out of the loop because the bounds close there, which finish
      // treats separately. With two samples the loop does not run at all.
      for (std::int64_t i = 1; i < last; ++i)
        step(i);
      finish(last);
      return X;
    }

  private:
    double& x(std::int64_t k) { return X[static_cast<std::size_t>(k)]; }
    std::int64_t& L(std::int64_t j) { return Lower[static_cast<std::size_t>(j)]; }
    std::int64_t& U(std::int64_t j) { return Upper[static_cast<std::size_t>(j)]; }

    // Takes sample i into the last open upper piece, whose value is the running mean since its
    // start, and then merges pieces as long as the last is not above the one before it. The open
    // upper pieces thus have rising values.
    void upper_update(std::int64_t i, double value)
    {
      UpCurrent += (value - UpCurrent) / static_cast<double>(i - U(JUp) + 1);
      // The first open piece starts at the same sample on both stacks, so its slot in the output
      // is shared. The upper value is put there before the loop reads it, and lower_update does
      // the same with its own value.
      x(KS) = UpFirst;
      while (JUp > JS && UpCurrent <= x(U(JUp - 1)))
      {
        const std::int64_t m = U(JUp - 1);
        // Joins two means by their lengths: the older piece has U(JUp) - m samples out of i - m +
        // 1. Joining 2 samples of mean 3 with 1 sample of mean 0 gives 0 + 3 * 2 / 3 = 2.
        UpCurrent += (x(m) - UpCurrent) * (static_cast<double>(U(JUp) - m) / static_cast<double>(i - m + 1));
        --JUp;
      }
    }

    // The mirror image of upper_update: pieces are merged while the last is not below the one
    // before it, so the open lower pieces have falling values.
    void lower_update(std::int64_t i, double value)
    {
      LowCurrent += (value - LowCurrent) / static_cast<double>(i - L(JLow) + 1);
      x(KS) = LowFirst;
      while (JLow > JS && LowCurrent >= x(L(JLow - 1)))
      {
        const std::int64_t m = L(JLow - 1);
        LowCurrent += (x(m) - LowCurrent) * (static_cast<double>(L(JLow) - m) / static_cast<double>(i - m + 1));
        --JLow;
      }
    }

    // Closes the first open segment along the lower (or upper) stack.
    void advance_lower()
    {
      // The samples from KS to just before the next lower piece get their final value and are not
      // changed again. KS then stands at the start of that piece, whose value was kept in its
      // output slot.
      const std::int64_t k = L(++JS);
      while (KS < k)
        x(KS++) = LowFirst;
      LowFirst = x(KS);
    }

    void advance_upper()
    {
      const std::int64_t k = U(++JS);
      while (KS < k)
        x(KS++) = UpFirst;
      UpFirst = x(KS);
    }

    void fill_through(std::int64_t from, std::int64_t to, double value)
    {
      for (std::int64_t k = from; k <= to; ++k)
        x(k) = value;
    }

    // After an upper update: merge open lower segments into the upper bound
    // while it stays below the first lower value.
    void settle_upper(std::int64_t i)
    {
      while (UpCurrent <= LowFirst && JS < JLow)
      {
        const std::int64_t next = L(JS + 1);
        // Takes the closed piece out of the mean. If five samples have the mean 1 and the first
        // two are now fixed at 2, the other three have (5 - 4) / 3 = 1/3, which is 1 + (1 - 2) * 2
        // / 3. This must be done before advance_lower changes KS and LowFirst.
        UpCurrent += (UpCurrent - LowFirst) * (static_cast<double>(next - KS) / static_cast<double>(i - next + 1));
        advance_lower();
      }
    }

    void settle_lower(std::int64_t i)
    {
      while (LowCurrent >= UpFirst && JS < JUp)
      {
        const std::int64_t next = U(JS + 1);
        LowCurrent += (LowCurrent - UpFirst) * (static_cast<double>(next - KS) / static_cast<double>(i - next + 1));
        advance_upper();
      }
    }

    // A sample between the two bounds updates both. One above the upper bound opens a new upper
    // piece and updates the lower bound, and one below the lower bound does the reverse.
    void step(std::int64_t i)
    {
      const double value = Y[static_cast<std::size_t>(i)];
      const double two_lambda = 2.0 * Lambda;
      if (value >= LowCurrent)
      {
        if (value <= UpCurrent)
        {
          upper_update(i, value);
          // There is a single open upper piece. Its bound may now have fallen to the first lower
          // value, in which case the lower pieces that it meets are final.
          if (JUp == JS)
          {
            settle_upper(i);
            UpFirst = UpCurrent;
            // settle_upper can move JS and KS, so the upper stack is reset to one piece that
            // starts at the new KS.
            JUp = JS;
            U(JS) = KS;
          }
          else
          {
            x(U(JUp)) = UpCurrent;
          }
        }
        else
        {
          // The new piece starts with this sample alone, and its value is kept in the output slot
          // of its starting position.
          U(++JUp) = i;
          UpCurrent = x(i) = value;
        }
        lower_update(i, value);
        if (JLow == JS)
        {
          settle_lower(i);
          JLow = JS;
          L(JS) = KS;
          // If everything before i has just been closed, a new piece begins at i and its bounds
          // lie 2 lambda apart again. Otherwise the running lower mean remains the bound.
          LowFirst = (KS == i) ? UpFirst - two_lambda : LowCurrent;
        }
        else
        {
          x(L(JLow)) = LowCurrent;
        }
      }
      else
      {
        L(++JLow) = i;
        LowCurrent = x(i) = value;
        upper_update(i, value);
        if (JUp == JS)
        {
          settle_upper(i);
          JUp = JS;
          U(JS) = KS;
          // The counterpart for the upper bound, measured from the first lower value.
          UpFirst = (KS == i) ? LowFirst + two_lambda : UpCurrent;
        }
        else
        {
          x(U(JUp)) = UpCurrent;
        }
      }
    }

    void finish(std::int64_t i)
    {
      const double value = Y[static_cast<std::size_t>(i)];
      // The last sample lies so far below that it forms a piece of its own; the open lower pieces
      // before it become final. The next branch is the same for a sample far above.
      if (value + Lambda <= LowCurrent)
      {
        while (JS < JLow)
          advance_lower();
        fill_through(KS, i - 1, LowFirst);
        x(i) = value + Lambda;
      }
      else if (value - Lambda >= UpCurrent)
      {
        while (JS < JUp)
          advance_upper();
        fill_through(KS, i - 1, UpFirst);
        x(i) = value - Lambda;
      }
      else
      {
        // At the end the two bounds meet, so the last sample enters with lambda added to it for
        // the lower bound, and with lambda subtracted for the upper one if that is needed.
        lower_update(i, value + Lambda);
        if (JLow == JS)
        {
          // A single lower piece that does not exceed the first upper value is consistent with
          // both bounds, so the rest of the series is constant.
          if (UpFirst >= LowCurrent)
          {
            fill_through(KS, i, LowCurrent);
          }
          else
          {
            upper_update(i, value - Lambda);
            while (JS < JUp)
              advance_upper();
            fill_through(U(JUp), i, UpCurrent);
          }
        }
        else
        {
          while (JS < JLow)
            advance_lower();
          fill_through(L(JLow), i, LowCurrent);
        }
      }
    }

    // A reference to the caller's series, which has to live as long as the object.
    const std::vector<double>& Y;
    const double Lambda;
    std::vector<double> X;
    // Hold the starting samples of the open lower and upper pieces. Entries up to JS belong to
    // pieces already closed.
    std::vector<std::int64_t> Lower, Upper;
    // JLow and JUp are the tops of the two stacks, JS is their common bottom, and KS is the first
    // sample without a final value.
    std::int64_t JLow = 0, JUp = 0, JS = 0, KS = 0;
    double LowFirst, LowCurrent, UpFirst, UpCurrent;
};
}  // namespace

std::vector<double> TV1D_denoise_v2(std::vector<double> input, double lambda)
{
  if (lambda == 0.0)
    std::cout << "Lambda = 0, TVD will only be a minimization by the sum of squares" << std::endl;
  // A negative weight has no meaning for the minimisation; like 0 it leaves
  // the series as it is.
  if (input.size() < 2 || !(lambda > 0.0))
    return input;
  // With {0, 10} and lambda 1 the ends move toward each other by 1 and give {1, 9}; with {0, 1}
  // and lambda 1 both merge at 0.5. The argument is this function's own copy, so the reference
  // kept by the denoiser stays valid.
  return TVDenoiser(input, lambda).run();
}

// ---------------------------------------------------------------------------
// Histograms, binning and quantile analysis
// ---------------------------------------------------------------------------

namespace
{
// Range of the binned values in one pass: the running minimum starts at the
// second value and a zero minimum is replaced by the next value, so only a
// zero in the last position can remain; the maximum starts at the last
// value. A single value is its own range.
void range_scan(const std::vector<float>& x, std::size_t n, float& minimum, float& maximum)
{
  // For {0, 5, 3} the minimum starts at 5, drops to 0, is replaced by 5 and ends at 3, while the
  // maximum is 5. Zeros are thus mostly left out of the range. There must be at least one value.
  minimum = (n > 1) ? x[1] : x[0];
  maximum = x[n - 1];
  for (std::size_t i = 0; i < n; ++i)
  {
    if (x[i] < minimum)
      minimum = x[i];
    else if (minimum == 0.0f)
      minimum = x[i];
    maximum = std::max(maximum, x[i]);
  }
}

// Bin number of a value, or -1 when the quotient is negative or not finite.
inline long bin_of(float offset_over_width)
{
  // The test comes before the cast because converting an infinite value or NaN to an integer is
  // undefined, and because -0.2 would be truncated to 0 and land in the first bin.
  if (!std::isfinite(offset_over_width) || offset_over_width < 0.0f)
    return -1;
  return static_cast<long>(offset_over_width);
}

// Population standard deviation of a bin's values about their mean.
float bin_standard_deviation(const std::vector<float>& values, float mean)
{
  return std::sqrt(sum_of_squared_deviations(values, mean) / static_cast<float>(values.size()));
}

inline float bin_standard_error(float sd, std::size_t count)
{
  return static_cast<float>(sd / std::sqrt(static_cast<double>(count)));
}

// Mid-points that start at L + w/2 and add w each, in float.
std::vector<float> accumulated_mid_points(float lower_edge, float width, std::size_t n_bins)
{
  // The same step is added again and again, so rounding errors build up slightly along the bins;
  // histogram_outputs calculates each mid-point on its own instead.
  std::vector<float> mid_points(n_bins);
  float mid_point = lower_edge + 0.5f * width;
  for (std::size_t j = 0; j < n_bins; ++j)
  {
    mid_points[j] = mid_point;
    mid_point += width;
  }
  return mid_points;
}

// The x and y values of each bin of a linear binning with the spreads and
// quartiles variants' edges; empty when nothing can be binned.
struct LinearBins
{
  float lower_edge = 0.0f;
  std::vector<std::vector<float>> x, y;
};

LinearBins bin_pairs_linearly(const std::vector<float>& x, const std::vector<float>& y, float bin_width, float ndv)
{
  LinearBins bins;
  const std::size_t n = std::min(x.size(), y.size());
  if (n == 0 || !(bin_width > 0.0f))
    return bins;
  float minimum, maximum;
  range_scan(x, n, minimum, maximum);
  // The lower edge is a whole multiple of the width but not below 0, so negative x values get a
  // negative quotient and are dropped. For x from 3 to 27 and width 10 the edge is 0 and the span
  // 3, which makes four bins.
  bins.lower_edge = std::max(0.0f, std::floor(minimum / bin_width) * bin_width);
  const float span = (std::ceil(maximum / bin_width) * bin_width - bins.lower_edge) / bin_width;
  if (!std::isfinite(span) || span < 0.0f)
    return bins;
  const std::size_t n_bins = static_cast<std::size_t>(span) + 1;
  bins.x.resize(n_bins);
  bins.y.resize(n_bins);
  for (std::size_t i = 0; i < n; ++i)
  {
    // Pairs with nodata or NaN in y are left out, and so are those whose x is exactly 0. Both
    // vectors of a bin grow together, so x and y stay paired.
    if (y[i] == ndv || x[i] == 0.0f || std::isnan(y[i]))
      continue;
    const long bin = bin_of((x[i] - bins.lower_edge) / bin_width);
    if (bin < 0)
      continue;
    const std::size_t b = std::min(static_cast<std::size_t>(bin), n_bins - 1);
    bins.x[b].push_back(x[i]);
    bins.y[b].push_back(y[i]);
  }
  return bins;
}

// Lower edge and bin count of the vector forms of the logarithmic binning;
// false when the values give no positive range.
bool log_bin_edges(const std::vector<float>& x, std::size_t n, float log_bin_width, float& lower_edge,
                   std::size_t& n_bins)
{
  if (n == 0 || !(log_bin_width > 0.0f))
    return false;
  float minimum, maximum;
  range_scan(x, n, minimum, maximum);
  if (!(minimum > 0.0f))
  {
    // The scan left a zero or negative minimum: take the smallest positive x.
    minimum = std::numeric_limits<float>::infinity();
    for (std::size_t i = 0; i < n; ++i)
      if (x[i] > 0.0f)
        minimum = std::min(minimum, x[i]);
  }
  if (!(maximum > 0.0f) || !std::isfinite(minimum))
    return false;
  // Edges are logarithms to base 10. For x from 3 to 500 and a width of 1 the lower edge is 0, the
  // upper 3, and the span of 3 gives four bins.
  lower_edge = std::floor(std::log10(minimum) / log_bin_width) * log_bin_width;
  const float upper_edge = std::ceil(std::log10(maximum) / log_bin_width) * log_bin_width;
  const float span = (upper_edge - lower_edge) / log_bin_width;
  if (!std::isfinite(span) || span < 0.0f)
    return false;
  n_bins = static_cast<std::size_t>(span) + 1;
  return true;
}

struct Histogram
{
  float lower_edge = 0.0f;
  std::vector<int> counts;
  std::size_t n_counted_values = 0;  // values that are not NaN
};

// Counts values into bins of the given lower edge and width; NaN is
// announced and left out, values beyond the bins are dropped from the counts
// but kept in the total.
Histogram count_into_bins(const std::vector<float>& values, float bin_width, float lower_edge, std::size_t n_bins)
{
  Histogram histogram;
  // The values are binned relative to lower_edge, and the same edge is used later to calculate the
  // limits, so it is kept with the counts.
  histogram.lower_edge = lower_edge;
  histogram.counts.assign(n_bins, 0);
  for (float value : values)
  {
    if (std::isnan(value))
    {
      std::cout << "FOUND NAN - skipping" << std::endl;
      continue;
    }
    // Counted before the bin is tested, so values beyond the bins still enter the total and the
    // fractions can add up to less than 1.
    ++histogram.n_counted_values;
    const long bin = bin_of((value - lower_edge) / bin_width);
    if (bin >= 0 && static_cast<std::size_t>(bin) < n_bins)
      ++histogram.counts[static_cast<std::size_t>(bin)];
  }
  return histogram;
}

// Bins from one empty bin below the data to one above it.
Histogram histogram_with_margins(const std::vector<float>& values, float bin_width)
{
  float minimum = std::numeric_limits<float>::infinity();
  float maximum = -std::numeric_limits<float>::infinity();
  for (float value : values)
    if (!std::isnan(value))
    {
      minimum = std::min(minimum, value);
      maximum = std::max(maximum, value);
    }
  // No usable range: an empty histogram is returned. The values still run through the counting,
  // with a harmless width of 1, so NaN is reported and the total is right.
  if (!(bin_width > 0.0f) || !std::isfinite(minimum) || !std::isfinite(maximum))
    return count_into_bins(values, 1.0f, 0.0f, 0);
  // For values from 1.2 to 3.7 and width 1 the lower edge is 1 - 1 = 0 and the upper 4 + 1 = 5,
  // which gives six bins, of which the first holds nothing.
  const float lower_edge = (std::floor(minimum / bin_width) - 1.0f) * bin_width;
  const float span = ((std::ceil(maximum / bin_width) + 1.0f) * bin_width - lower_edge) / bin_width;
  return count_into_bins(values, bin_width, lower_edge, static_cast<std::size_t>(span) + 1);
}

void histogram_outputs(const Histogram& histogram, float bin_width, std::vector<float>& mid_points,
                       std::vector<float>& lower_limits, std::vector<float>& upper_limits, std::vector<int>& counts,
                       std::vector<float>& fractions)
{
  const std::size_t n_bins = histogram.counts.size();
  mid_points.resize(n_bins);
  lower_limits.resize(n_bins);
  upper_limits.resize(n_bins);
  fractions.resize(n_bins);
  counts = histogram.counts;
  for (std::size_t j = 0; j < n_bins; ++j)
  {
    mid_points[j] = static_cast<float>((j + 0.5) * bin_width + histogram.lower_edge);
    lower_limits[j] = static_cast<float>(j) * bin_width + histogram.lower_edge;
    upper_limits[j] = lower_limits[j] + bin_width;
    // The denominator is the number of values that are not NaN, so this is a share of the data and
    // is not divided by the bin width.
    fractions[j] = histogram.n_counted_values == 0
                       ? 0.0f
                       : static_cast<float>(counts[j]) / static_cast<float>(histogram.n_counted_values);
  }
}

void quantile_quantile(const std::vector<float>& values, std::vector<float>& quantiles,
                       std::vector<float>& normal_variates, std::vector<float>& line_values, int N_points,
                       float lower_percentile, float upper_percentile, bool print_line_points)
{
  quantiles.clear();
  normal_variates.clear();
  line_values.clear();
  std::vector<float> sorted;
  std::vector<std::size_t> index_map;
  matlab_float_sort(values, sorted, index_map);
  for (int i = 0; i < N_points; ++i)
  {
    // Divides the range into N_points + 1 parts, so 3 points give 0.25, 0.5 and 0.75. The values 0
    // and 1, whose normal quantiles are infinite, are avoided.
    const float p = static_cast<float>((i + 1.0) / (N_points + 1.0));
    // The standard normal quantile of p; inverfc reports arguments outside
    // its range and substitutes +-100.
    normal_variates.push_back(static_cast<float>(std::sqrt(2.0) * inverfc(1.0f - (2.0f * p - 1.0f))));
    quantiles.push_back(get_percentile(sorted, 100.0f * p));
  }
  // The reference line runs through two points, the chosen percentiles of both quantile lists.
  // Both lists are ascending, as get_percentile requires, because p increases.
  const float z_lower = get_percentile(normal_variates, lower_percentile);
  const float z_upper = get_percentile(normal_variates, upper_percentile);
  const float q_lower = get_percentile(quantiles, lower_percentile);
  const float q_upper = get_percentile(quantiles, upper_percentile);
  if (print_line_points)
    std::cout << "q_lower_x: " << z_lower << " q_lower_y: " << q_lower << " q_upper_x: " << z_upper
              << " q_upper_y: " << q_upper << std::endl;
  const float slope = (q_upper - q_lower) / (z_upper - z_lower);
  // Puts the line through the midpoint between the two points, which treats them alike.
  const float intercept = (q_lower + q_upper) / 2.0f - slope * (z_lower + z_upper) / 2.0f;
  // Fewer than two distinct variates leave no line.
  for (float z : normal_variates)
    line_values.push_back(std::isfinite(slope) ? slope * z + intercept : kNoData);
}
}  // namespace

void bin_data(const std::vector<float>& values, const std::vector<float>& binning_values, float lower_limit,
              float upper_limit, float bin_width, std::vector<float>& mid_points,
              std::vector<std::vector<float>>& binned_values)
{
  mid_points.clear();
  binned_values.clear();
  if (!(bin_width > 0.0f))
    return;
  // The bins start at a multiple of the width at or below the lower limit. Limits of 5 and 25 with
  // width 10 give the edge 0 and three bins with mid-points 5, 15 and 25, but keys below 5 are
  // still left out.
  const float lower_edge = std::floor(lower_limit / bin_width) * bin_width;
  const float span = (std::ceil(upper_limit / bin_width) * bin_width - lower_edge) / bin_width;
  if (!std::isfinite(span) || span < 1.0f)
    return;
  const std::size_t n_bins = static_cast<std::size_t>(span);
  binned_values.resize(n_bins);
  for (std::size_t j = 0; j < n_bins; ++j)
    mid_points.push_back(static_cast<float>((j + 0.5) * bin_width + lower_edge));
  const std::size_t n = std::min(values.size(), binning_values.size());
  for (std::size_t i = 0; i < n; ++i)
  {
    const float key = binning_values[i];
    // A NaN key fails the comparison and is skipped. binning_values decides the bin, whereas the
    // stored number comes from values at the same index.
    if (!(key >= lower_limit && key <= upper_limit))
      continue;
    const long bin = bin_of((key - lower_edge) / bin_width);
    if (bin < 0)
      continue;
    // A value on an upper limit that is a whole multiple of the width lies
    // on the edge of the last bin and is put in it.
    binned_values[std::min(static_cast<std::size_t>(bin), n_bins - 1)].push_back(values[i]);
  }
}

void bin_data(const std::vector<float>& x, const std::vector<float>& y, float bin_width,
              std::vector<float>& mean_x, std::vector<float>& mean_y, std::vector<float>& mid_points,
              std::vector<float>& median_y, std::vector<float>& sd_x, std::vector<float>& sd_y,
              std::vector<float>& se_x, std::vector<float>& se_y, std::vector<int>& counts, float&, float ndv)
{
  // Empty bins keep 0 in all statistics, so counts has to be looked at to tell them from bins
  // whose mean is 0. If nothing can be binned, all outputs are empty.
  const LinearBins bins = bin_pairs_linearly(x, y, bin_width, ndv);
  const std::size_t n_bins = bins.x.size();
  mean_x.assign(n_bins, 0.0f);
  mean_y.assign(n_bins, 0.0f);
  median_y.assign(n_bins, 0.0f);
  sd_x.assign(n_bins, 0.0f);
  sd_y.assign(n_bins, 0.0f);
  se_x.assign(n_bins, 0.0f);
  se_y.assign(n_bins, 0.0f);
  counts.assign(n_bins, 0);
  mid_points = accumulated_mid_points(bins.lower_edge, bin_width, n_bins);
  for (std::size_t j = 0; j < n_bins; ++j)
  {
    const std::size_t count = bins.x[j].size();
    if (count == 0)
      continue;
    counts[j] = static_cast<int>(count);
    mean_x[j] = float_sum(bins.x[j]) / static_cast<float>(count);
    mean_y[j] = float_sum(bins.y[j]) / static_cast<float>(count);
    sd_x[j] = bin_standard_deviation(bins.x[j], mean_x[j]);
    sd_y[j] = bin_standard_deviation(bins.y[j], mean_y[j]);
    se_x[j] = bin_standard_error(sd_x[j], count);
    se_y[j] = bin_standard_error(sd_y[j], count);
    // The element at n/2 of the sorted values: the upper middle one for an
    // even count.
    std::vector<float> sorted_y = bins.y[j];
    std::nth_element(sorted_y.begin(), sorted_y.begin() + static_cast<std::ptrdiff_t>(count / 2), sorted_y.end());
    median_y[j] = sorted_y[count / 2];
  }
}

void bin_data(const std::vector<float>& x, const std::vector<float>& y, float bin_width,
              std::vector<float>& mid_points, std::vector<float>& mean_x, std::vector<float>& median_x,
              std::vector<float>& sd_x, std::vector<float>& se_x, std::vector<float>& mad_x,
              std::vector<float>& mean_y, std::vector<float>& min_y, std::vector<float>& q1_y,
              std::vector<float>& median_y, std::vector<float>& q3_y, std::vector<float>& max_y,
              std::vector<float>& sd_y, std::vector<float>& se_y, std::vector<float>& mad_y,
              std::vector<int>& counts, float ndv)
{
  const LinearBins bins = bin_pairs_linearly(x, y, bin_width, ndv);
  const std::size_t n_bins = bins.x.size();
  // The list of pointers sets all outputs to the same length, so a new output has to be added here
  // as well before it is written by index.
  for (std::vector<float>* output : {&mean_x, &median_x, &sd_x, &se_x, &mad_x, &mean_y, &min_y, &q1_y, &median_y,
                                     &q3_y, &max_y, &sd_y, &se_y, &mad_y})
    output->assign(n_bins, 0.0f);
  counts.assign(n_bins, 0);
  mid_points = accumulated_mid_points(bins.lower_edge, bin_width, n_bins);
  for (std::size_t j = 0; j < n_bins; ++j)
  {
    const std::size_t count = bins.x[j].size();
    if (count == 0)
      continue;
    counts[j] = static_cast<int>(count);
    mean_x[j] = float_sum(bins.x[j]) / static_cast<float>(count);
    mean_y[j] = float_sum(bins.y[j]) / static_cast<float>(count);
    // calculate_descriptive_stats sorts the vector it is given, so it gets copies.
    std::vector<float> bin_x = bins.x[j], bin_y = bins.y[j];
    // [min, Q1, median, Q3, max, mean, sd, se, MAD]
    const std::vector<float> stats_x = calculate_descriptive_stats(bin_x);
    const std::vector<float> stats_y = calculate_descriptive_stats(bin_y);
    median_x[j] = stats_x[2];
    sd_x[j] = stats_x[6];
    se_x[j] = stats_x[7];
    mad_x[j] = stats_x[8];
    min_y[j] = stats_y[0];
    q1_y[j] = stats_y[1];
    median_y[j] = stats_y[2];
    q3_y[j] = stats_y[3];
    max_y[j] = stats_y[4];
    sd_y[j] = stats_y[6];
    se_y[j] = stats_y[7];
    mad_y[j] = stats_y[8];
  }
}

// This form takes y before x, while the other two take x first; all are vectors or grids of the
// same type, so a mix-up compiles. Mid-points are logarithms to base 10, but the means are in the
// units of the data.
void log_bin_data(const std::vector<float>& y, const std::vector<float>& x, float log_bin_width,
                  std::vector<float>& mid_points, std::vector<float>& mean_y, std::vector<float>& mean_x,
                  std::vector<std::vector<float>>& binned_y, float ndv)
{
  const std::size_t n = std::min(x.size(), y.size());
  float lower_edge = 0.0f;
  std::size_t n_bins = 0;
  if (!log_bin_edges(x, n, log_bin_width, lower_edge, n_bins))
    n_bins = 0;
  std::vector<std::vector<float>> binned_x(n_bins);
  binned_y.assign(n_bins, std::vector<float>());
  for (std::size_t i = 0; i < n; ++i)
  {
    if (y[i] == ndv || !(x[i] > 0.0f) || !(y[i] > 0.0f))
      continue;
    const long bin = bin_of((std::log10(x[i]) - lower_edge) / log_bin_width);
    if (bin < 0)
      continue;
    const std::size_t b = std::min(static_cast<std::size_t>(bin), n_bins - 1);
    binned_x[b].push_back(x[i]);
    binned_y[b].push_back(y[i]);
  }
  mid_points = accumulated_mid_points(lower_edge, log_bin_width, n_bins);
  // Bins without data get ndv here, whereas the other two forms leave 0 in them.
  mean_y.assign(n_bins, ndv);
  mean_x.assign(n_bins, ndv);
  for (std::size_t j = 0; j < n_bins; ++j)
    if (!binned_y[j].empty())
    {
      mean_y[j] = float_sum(binned_y[j]) / static_cast<float>(binned_y[j].size());
      mean_x[j] = float_sum(binned_x[j]) / static_cast<float>(binned_x[j].size());
    }
  std::cout << "\t\t\t\t\t\t log binning complete!" << std::endl;
}

void log_bin_data(const std::vector<float>& x, const std::vector<float>& y, float log_bin_width,
                  std::vector<float>& mean_x, std::vector<float>& mean_y, std::vector<float>& mid_points,
                  std::vector<float>& sd_x, std::vector<float>& sd_y, int ndv)
{
  const std::size_t n = std::min(x.size(), y.size());
  float lower_edge = 0.0f;
  std::size_t n_bins = 0;
  if (!log_bin_edges(x, n, log_bin_width, lower_edge, n_bins))
    n_bins = 0;
  // Pairs with x at or below 0 have no logarithm and are left out; y may be negative in this form,
  // unlike in the one above.
  std::vector<std::vector<float>> binned_x(n_bins), binned_y(n_bins);
  for (std::size_t i = 0; i < n; ++i)
  {
    if (y[i] == static_cast<float>(ndv) || !(x[i] > 0.0f) || std::isnan(y[i]))
      continue;
    const long bin = bin_of((std::log10(x[i]) - lower_edge) / log_bin_width);
    if (bin < 0)
      continue;
    const std::size_t b = std::min(static_cast<std::size_t>(bin), n_bins - 1);
    binned_x[b].push_back(x[i]);
    binned_y[b].push_back(y[i]);
  }
  mid_points = accumulated_mid_points(lower_edge, log_bin_width, n_bins);
  mean_x.assign(n_bins, 0.0f);
  mean_y.assign(n_bins, 0.0f);
  sd_x.assign(n_bins, 0.0f);
  sd_y.assign(n_bins, 0.0f);
  for (std::size_t j = 0; j < n_bins; ++j)
  {
    if (binned_x[j].empty())
      continue;
    const float count = static_cast<float>(binned_x[j].size());
    mean_x[j] = float_sum(binned_x[j]) / count;
    // The means and standard deviations are taken from the values themselves and not from their
    // logarithms.
    mean_y[j] = float_sum(binned_y[j]) / count;
    sd_x[j] = bin_standard_deviation(binned_x[j], mean_x[j]);
    sd_y[j] = bin_standard_deviation(binned_y[j], mean_y[j]);
  }
}

void log_bin_data(const TNT::Array2D<float>& x, const TNT::Array2D<float>& y, float log_bin_width,
                  std::vector<float>& mean_x, std::vector<float>& mean_y, std::vector<float>& mid_points,
                  std::vector<float>& sd_x, std::vector<float>& sd_y, std::vector<float>& se_x,
                  std::vector<float>& se_y, std::vector<int>& counts, float ndv)
{
  if (x.dim1() != y.dim1() || x.dim2() != y.dim2())
    qel_fatal("\nFATAL ERROR: log_bin_data: the two grids differ in size");
  // The grid range scan starts both extremes at 0.
  float minimum = 0.0f, maximum = 0.0f;
  for (int row = 0; row < x.dim1(); ++row)
    for (int col = 0; col < x.dim2(); ++col)
    {
      const float value = x[row][col];
      if (value < minimum)
        minimum = value;
      else if (minimum == 0.0f)
        minimum = value;
      maximum = std::max(maximum, value);
    }
  std::size_t n_bins = 0;
  float lower_edge = 0.0f;
  if (log_bin_width > 0.0f && maximum > 0.0f)
  {
    // For a minimum below 1 the logarithm would be negative and the lower edge is set to 0
    // instead. Values below 1 then have negative indices and are put in the first bin, whereas the
    // vector forms start their bins at the smallest value.
    lower_edge = (minimum >= 1.0f) ? std::floor(std::log10(minimum) / log_bin_width) * log_bin_width : 0.0f;
    const float upper_edge = std::ceil(std::log10(maximum) / log_bin_width) * log_bin_width;
    const float span = (upper_edge - lower_edge) / log_bin_width + 1.0f;
    if (std::isfinite(span) && span >= 1.0f)
      n_bins = static_cast<std::size_t>(span);
  }
  std::vector<std::vector<float>> binned_x(n_bins), binned_y(n_bins);
  for (int row = 0; row < x.dim1() && n_bins > 0; ++row)
    for (int col = 0; col < x.dim2(); ++col)
    {
      if (y[row][col] == ndv || std::isnan(x[row][col]) || std::isnan(y[row][col]))
        continue;
      // Negative indices, also of x <= 0 whose logarithm is not finite, go to
      // the first bin.
      const long bin = bin_of((std::log10(x[row][col]) - lower_edge) / log_bin_width);
      const std::size_t b = bin < 0 ? 0 : std::min(static_cast<std::size_t>(bin), n_bins - 1);
      binned_x[b].push_back(x[row][col]);
      binned_y[b].push_back(y[row][col]);
    }
  mid_points = accumulated_mid_points(lower_edge, log_bin_width, n_bins);
  for (std::vector<float>* output : {&mean_x, &mean_y, &sd_x, &sd_y, &se_x, &se_y})
    output->assign(n_bins, 0.0f);
  // Bins without data keep 0 in all outputs, and counts shows which they are.
  counts.assign(n_bins, 0);
  for (std::size_t j = 0; j < n_bins; ++j)
  {
    const std::size_t count = binned_x[j].size();
    if (count == 0)
      continue;
    counts[j] = static_cast<int>(count);
    mean_x[j] = float_sum(binned_x[j]) / static_cast<float>(count);
    mean_y[j] = float_sum(binned_y[j]) / static_cast<float>(count);
    sd_x[j] = bin_standard_deviation(binned_x[j], mean_x[j]);
    sd_y[j] = bin_standard_deviation(binned_y[j], mean_y[j]);
    se_x[j] = bin_standard_error(sd_x[j], count);
    se_y[j] = bin_standard_error(sd_y[j], count);
  }
}

void RemoveSmallBins(std::vector<float>& mean_x, std::vector<float>& mean_y, std::vector<float>& mid_points,
                     std::vector<float>& sd_x, std::vector<float>& sd_y, std::vector<float>& se_x,
                     std::vector<float>& se_y, std::vector<int>& counts, float minimum_fraction)
{
  std::vector<std::vector<float>*> per_bin{&mean_x, &mean_y, &mid_points, &sd_x, &sd_y, &se_x, &se_y};
  std::size_t n = counts.size();
  // The shortest vector sets how many bins are looked at, so an output of another length is not
  // read past its end.
  for (const auto* values : per_bin)
    n = std::min(n, values->size());
  // The total is taken over all bins before any is removed, so the fractions do not depend on
  // which bins go. With counts 2 and 98 and a minimum fraction of 0.05 the first bin is dropped. A
  // bin exactly at the minimum goes too, and if all counts are 0 nothing is kept.
  float total = 0.0f;
  for (int count : counts)
    total += static_cast<float>(count);
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < n; ++i)
    if (total > 0.0f && minimum_fraction < static_cast<float>(counts[i]) / total)
      kept.push_back(i);
  for (auto* values : per_bin)
  {
    std::vector<float> surviving;
    for (std::size_t i : kept)
      surviving.push_back((*values)[i]);
    *values = std::move(surviving);
  }
  std::vector<int> surviving_counts;
  for (std::size_t i : kept)
    surviving_counts.push_back(counts[i]);
  counts = std::move(surviving_counts);
}

void calculate_histogram(std::vector<float> values, float bin_width, std::vector<float>& mid_points,
                         std::vector<float>& lower_limits, std::vector<float>& upper_limits,
                         std::vector<int>& counts, std::vector<float>& fractions)
{
  histogram_outputs(histogram_with_margins(values, bin_width), bin_width, mid_points, lower_limits, upper_limits,
                    counts, fractions);
}

void calculate_histogram_fixed_limits(std::vector<float> values, float bin_width, float lower_limit,
                                      float upper_limit, std::vector<float>& mid_points,
                                      std::vector<float>& lower_limits, std::vector<float>& upper_limits,
                                      std::vector<int>& counts, std::vector<float>& fractions)
{
  // Limits of 0 and 10 with width 2 give six bins, the last of which starts at the upper limit and
  // takes the values equal to it. Values beyond the bins are not counted but still enter the total
  // behind the fractions.
  const float span = (upper_limit - lower_limit) / bin_width;
  const std::size_t n_bins = (bin_width > 0.0f && std::isfinite(span) && span >= 0.0f)
                                 ? static_cast<std::size_t>(span) + 1
                                 : 0;
  histogram_outputs(count_into_bins(values, n_bins > 0 ? bin_width : 1.0f, lower_limit, n_bins), bin_width,
                    mid_points, lower_limits, upper_limits, counts, fractions);
}

void print_histogram(std::vector<float> values, float bin_width, std::string filename)
{
  std::vector<float> mid_points, lower_limits, upper_limits, fractions;
  std::vector<int> counts;
  calculate_histogram(values, bin_width, mid_points, lower_limits, upper_limits, counts, fractions);
  std::cout << "\t printing histogram to " << filename << std::endl;
  QelOutputFile file(filename);
  std::ostream& out = file.stream();
  out << "Midpoint LowerLim UpperLim Count ProbabilityDensity\n";
  // One line for each bin, in the order of the header. The last column is the fraction of values
  // in the bin.
  for (std::size_t j = 0; j < counts.size(); ++j)
    out << mid_points[j] << " " << lower_limits[j] << " " << upper_limits[j] << " " << counts[j] << " "
        << fractions[j] << "\n";
  file.commit();
}

void get_peak_indices(const std::vector<float>& series, float threshold, int lag, std::vector<int>& peak_indices)
{
  const std::size_t n = series.size();
  std::vector<int> candidates;
  for (std::size_t i = 0; i < n; ++i)
  {
    // The missing neighbour at either end gives a slope of 0, so the first and last points cannot
    // be peaks. Both comparisons are strict, so the points of a flat top are not reported.
    const float left_slope = (i == 0) ? 0.0f : series[i] - series[i - 1];
    const float right_slope = (i + 1 == n) ? 0.0f : series[i + 1] - series[i];
    if (left_slope > 0.0f && right_slope < 0.0f && series[i] > threshold)
      candidates.push_back(static_cast<int>(i));
  }
  if (candidates.size() < 2)
  {
    peak_indices.insert(peak_indices.end(), candidates.begin(), candidates.end());
    return;
  }
  // Strongest peaks first; each clears the weaker ones within lag of it.
  std::vector<float> candidate_values;
  for (int i : candidates)
    candidate_values.push_back(series[static_cast<std::size_t>(i)]);
  std::vector<float> sorted_values;
  std::vector<std::size_t> index_map;
  matlab_float_sort(candidate_values, sorted_values, index_map);
  matlab_int_reorder(candidates, index_map, candidates);
  // The sort is ascending with ties by position, so after the reversal the highest peak comes
  // first and of two equal peaks the later one.
  std::reverse(candidates.begin(), candidates.end());

  std::vector<int> flags(n, 0);
  for (int i : candidates)
    flags[static_cast<std::size_t>(i)] = 1;
  const long reach = std::max(lag, 0);
  for (int k : candidates)
  {
    // A candidate that a stronger one has cleared is skipped and does not clear others in turn.
    // With peaks of height 9 at 5 and height 4 at 8 and a lag of 3, only the one at 5 remains.
    if (flags[static_cast<std::size_t>(k)] != 1)
      continue;
    const long first = std::max(0L, k - reach);
    const long last = std::min(static_cast<long>(k) + reach, static_cast<long>(n) - 1);
    // Clears the whole window including the peak itself, which is then set again.
    for (long j = first; j <= last; ++j)
      flags[static_cast<std::size_t>(j)] = 0;
    flags[static_cast<std::size_t>(k)] = 1;
  }
  // Peaks are appended in the order of their positions, not of their heights, and peak_indices is
  // not emptied first.
  for (std::size_t i = 0; i < n; ++i)
    if (flags[i] == 1)
      peak_indices.push_back(static_cast<int>(i));
}

void quantile_quantile_analysis(const std::vector<float>& values, std::vector<float>& quantiles,
                                std::vector<float>& normal_variates, std::vector<float>& line_values, int N_points)
{
  quantile_quantile(values, quantiles, normal_variates, line_values, N_points, 25.0f, 75.0f, false);
}

void quantile_quantile_analysis_defined_percentiles(const std::vector<float>& values, std::vector<float>& quantiles,
                                                    std::vector<float>& normal_variates,
                                                    std::vector<float>& line_values, int N_points,
                                                    int lower_percentile, int upper_percentile)
{
  quantile_quantile(values, quantiles, normal_variates, line_values, N_points, static_cast<float>(lower_percentile),
                    static_cast<float>(upper_percentile), true);
}

std::vector<int> categorise(std::vector<double> values, std::vector<double> breakpoints)
{
  std::vector<int> categories;
  categories.reserve(values.size());
  breakpoints.erase(std::remove_if(breakpoints.begin(), breakpoints.end(), [](double b) { return std::isnan(b); }),
                    breakpoints.end());
  // The sort makes the order of the breakpoints irrelevant. With {1, 5, 10} the value 0.5 gets 0,
  // 3 and 5 get 1, 10 gets 2 and 11 gets 3, so a value equal to a breakpoint belongs to the class
  // below it.
  std::sort(breakpoints.begin(), breakpoints.end());
  const int n_breakpoints = static_cast<int>(breakpoints.size());
  for (double value : values)
  {
    if (n_breakpoints == 0 || value < breakpoints.front())
    {
      categories.push_back(0);
      continue;
    }
    if (value > breakpoints.back())
    {
      categories.push_back(n_breakpoints);
      continue;
    }
    // The first breakpoint not less than the value; repeated breakpoints map
    // to the last of their positions.
    auto found = std::lower_bound(breakpoints.begin(), breakpoints.end(), value);
    const auto last_equal = std::upper_bound(found, breakpoints.end(), *found) - 1;
    categories.push_back(static_cast<int>(last_equal - breakpoints.begin()));
  }
  return categories;
}

std::vector<float> BoxPlot(std::vector<float> values)
{
  std::vector<float> sorted = without_nan(values);
  if (sorted.empty())
    return std::vector<float>(8, kNoData);
  std::sort(sorted.begin(), sorted.end());
  const float mean = float_sum(sorted) / static_cast<float>(sorted.size());
  // The order is the percentiles 2, 25 and 50, the mean, the percentiles 75 and 98, and then
  // minimum and maximum. Without a single number there are eight -9999 markers.
  return {get_percentile(sorted, 2.0f),  get_percentile(sorted, 25.0f), get_percentile(sorted, 50.0f), mean,
          get_percentile(sorted, 75.0f), get_percentile(sorted, 98.0f), sorted.front(),                sorted.back()};
}

void get_distribution_stats(std::vector<float>& values, float& mean, float& median, float& upper_quartile,
                            float& lower_quartile, float& maximum)
{
  maximum = 0.0f;
  const std::size_t n = values.size();
  if (n == 0)
  {
    mean = median = upper_quartile = lower_quartile = maximum = kNoData;
    return;
  }
  mean = float_sum(values) / static_cast<float>(n);
  std::vector<std::size_t> index_map;
  // Sorts the caller's vector in place, and it stays sorted after the call. The middle and the
  // quartiles below are then found by position.
  matlab_float_sort(values, values, index_map);
  const std::vector<float>& x = values;
  median = (n % 2 == 1) ? x[n / 2] : (x[n / 2 - 1] + x[n / 2]) / 2.0f;
  // Quartiles at the fractional positions n/4 and 3n/4, interpolated between
  // neighbours; with fewer than four values the upper neighbour is the last.
  auto at = [&x, n](std::size_t k) { return x[std::min(k, n - 1)]; };
  // The remainder fixes how far n/4 and 3n/4 lie between two elements. For n = 5 the positions,
  // counted from 0, are 1.25 and 3.75, so the lower quartile takes 0.75 of element 1 and 0.25 of
  // element 2, and the upper one the reverse of elements 3 and 4.
  const std::size_t remainder = n % 4;
  const std::size_t k_lower = static_cast<std::size_t>(n * 0.25);
  const std::size_t k_upper = static_cast<std::size_t>(n * 0.75);
  switch (remainder)
  {
    case 0:
      lower_quartile = at(k_lower);
      upper_quartile = at(k_upper);
      break;
    case 1:
      lower_quartile = static_cast<float>(0.75 * at(k_lower) + 0.25 * at(k_lower + 1));
      upper_quartile = static_cast<float>(0.25 * at(k_upper) + 0.75 * at(k_upper + 1));
      break;
    case 2:
      lower_quartile = (at(k_lower) + at(k_lower + 1)) / 2.0f;
      upper_quartile = (at(k_upper) + at(k_upper + 1)) / 2.0f;
      break;
    default:
      lower_quartile = static_cast<float>(0.25 * at(k_lower) + 0.75 * at(k_lower + 1));
      upper_quartile = static_cast<float>(0.75 * at(k_upper) + 0.25 * at(k_upper + 1));
      break;
  }
  maximum = x[n - 1];
}

// ---------------------------------------------------------------------------
// Angles and geometry
// ---------------------------------------------------------------------------

// The float forms keep their float constants so that results match the
// single-precision arithmetic of the rest of the library.
float rad(float degree) { return degree * 0.017453292f; }
double rad(double degree) { return degree * 0.017453292519943295; }
float deg(float radians) { return radians / 3.1415927f * 180.0f; }
double deg(double radians) { return radians / 3.141592653589793 * 180.0; }

float distance_between_two_points(float x1, float y1, float x2, float y2)
{
  return std::sqrt((x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1));
}

float distbetween(int row1, int col1, int row2, int col2)
{
  // The differences and their squares are formed in 64 bits, as squares of differences above 46340
  // would overflow an int. The result is in cells, not in map units.
  const std::int64_t d_row = static_cast<std::int64_t>(row2) - row1;
  const std::int64_t d_col = static_cast<std::int64_t>(col2) - col1;
  return static_cast<float>(std::sqrt(static_cast<double>(d_row * d_row + d_col * d_col)));
}

std::vector<float> distance_between_point_and_set_of_points(float x, float y, std::vector<float> xs,
                                                            std::vector<float> ys)
{
  std::vector<float> distances;
  const std::size_t n = std::min(xs.size(), ys.size());
  distances.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    distances.push_back(std::sqrt((xs[i] - x) * (xs[i] - x) + (ys[i] - y) * (ys[i] - y)));
  return distances;
}

float BearingToRad(float bearing)
{
  // A bearing runs clockwise from north, the result anticlockwise from east: 90 degrees gives 0, 0
  // gives half pi and 180 gives minus half pi.
  return (90.0f - bearing) * 0.017453292f;
}

float angle_between_vectors(float x1, float y1, float x2, float y2)
{
  // The signed angle from the first vector to the second, positive when turning from the x axis
  // toward the y axis, so (1, 0) and (0, 1) give half pi. atan2 needs no normalised vectors.
  return std::atan2(x1 * y2 - x2 * y1, x1 * x2 + y1 * y2);
}

float clockwise_angle_between_vector_and_north(float x1, float y1, float x2, float y2)
{
  // The direction from the first point to the second. The points must differ, since the vector is
  // divided by its length. A step east gives half pi, and a step west gives -half pi, which is
  // lifted to 1.5 pi below.
  const float length = std::hypot(x2 - x1, y2 - y1);
  const float ux = (x2 - x1) / length;
  const float uy = (y2 - y1) / length;
  // The angle from north (0, 1) to u, measured clockwise.
  float angle = std::atan2(ux * 1.0f - uy * 0.0f, ux * 0.0f + uy * 1.0f);
  if (angle < 0.0f)
    angle = static_cast<float>(angle + 6.283185307179586);
  return angle;
}

float clockwise_angle_between_two_vectors(float x0, float y0, float x1, float y1, float x2, float y2)
{
  const float ux = x1 - x0, uy = y1 - y0;
  const float vx = x2 - x0, vy = y2 - y0;
  // Measures from the arm to point 1 round to the arm to point 2, turning from the x axis toward
  // the y axis; that looks clockwise where y grows downward, as in image rows. Negative angles are
  // lifted, so the result runs from 0 to 2 pi.
  float angle = std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
  if (angle < 0.0f)
    angle += 6.2831855f;
  return angle;
}

std::vector<float> get_directional_vector_coords_from_dataset(std::vector<float> x, std::vector<float>& y,
                                                              bool reverse)
{
  if (reverse)
  {
    std::reverse(x.begin(), x.end());
    std::reverse(y.begin(), y.end());
  }
  if (x.empty() || y.size() < x.size())
    return {0.0f, 0.0f};
  float intercept, gradient, R_squared;
  const std::vector<float> centroid = orthogonal_linear_regression(x, y, intercept, gradient, R_squared);
  // From the first point toward the centroid along the fitted line.
  const float x_component = centroid[0] > x[0] ? 1.0f : -1.0f;
  // The vector has a length of 1 along x and the size of the gradient along y, so its slope is
  // that of the fitted line while the signs point toward the centroid. It is not normalised, which
  // does not matter for an angle taken with atan2.
  const float y_component = centroid[1] > y[0] ? std::fabs(gradient) : -std::fabs(gradient);
  return {x_component, y_component};
}

float angle_between_two_vector_datasets(std::vector<float>& x1, std::vector<float>& y1, std::vector<float>& x2,
                                        std::vector<float>& y2, bool reverse)
{
  const std::vector<float> v1 = get_directional_vector_coords_from_dataset(x1, y1, reverse);
  const std::vector<float> v2 = get_directional_vector_coords_from_dataset(x2, y2, reverse);
  // A signed angle between -pi and pi, anticlockwise from the first dataset to the second in axes
  // with y upward.
  return std::atan2(v1[0] * v2[1] - v1[1] * v2[0], v1[0] * v2[0] + v1[1] * v2[1]);
}

std::vector<double> vector_cross_product(double a1, double a2, double a3, double b1, double b2, double b3)
{
  return {a2 * b3 - a3 * b2, a3 * b1 - a1 * b3, a1 * b2 - a2 * b1};
}

std::vector<double> get_plane_coefficients_from_points(double x1, double y1, double z1, double x2, double y2,
                                                       double z2, double x3, double y3, double z3)
{
  // Two edges of the triangle, both starting at the first point, span the plane, and their cross
  // product is its normal. The points (0, 0, 1), (1, 0, 1) and (0, 1, 1) give the coefficients 0,
  // 0, 1 and -1, the plane z = 1. Points on one line give a normal of zeros and hence no plane.
  const double u1 = x2 - x1, u2 = y2 - y1, u3 = z2 - z1;
  const double v1 = x3 - x1, v2 = y3 - y1, v3 = z3 - z1;
  std::cout << "Vector elements: " << std::endl;
  std::cout << u1 << ", " << u2 << ", " << u3 << std::endl;
  std::cout << v1 << ", " << v2 << ", " << v3 << std::endl;
  const std::vector<double> normal = vector_cross_product(u1, u2, u3, v1, v2, v3);
  const double A = normal[0], B = normal[1], C = normal[2];
  const double D = -(A * x1 + B * y1 + C * z1);
  std::cout << "Checking d value, the values from the 3 points are: " << std::endl;
  // D is worked out again from the other two points; the three printed numbers agree up to
  // rounding if the plane fits.
  std::cout << D << ", " << -(A * x2 + B * y2 + C * z2) << ", " << -(A * x3 + B * y3 + C * z3) << std::endl;
  std::cout << "plane coeficcients: " << std::endl;
  std::cout << A << ", " << B << ", " << C << ", " << D << std::endl;
  const std::vector<double> coefficients{A, B, C, D};
  std::cout << "z is: " << z1 << " and calc: " << get_z_coord_of_point_on_plane(x1, y1, coefficients) << std::endl;
  return coefficients;
}

double get_z_coord_of_point_on_plane(double x, double y, std::vector<double> plane_coefficients)
{
  // Solves A x + B y + C z + D = 0 for z. The vector must hold four coefficients in that order.
  // The quotient is narrowed to float before it is returned as a double.
  const double A = plane_coefficients[0], B = plane_coefficients[1], C = plane_coefficients[2],
               D = plane_coefficients[3];
  // A vertical plane (or no plane) has no z over the point.
  if (C == 0.0)
    return kNoData;
  return static_cast<float>(-(A * x + B * y + D) / C);
}

// Returns how many edges a ray toward larger x crosses, not a truth value: an odd number means
// inside, an even number outside. A result of 2 is outside, so the parity has to be tested.
int PointInPolygon(int n_vertices, const float* vertex_x, const float* vertex_y, float test_x, float test_y)
{
  int crossings = 0;
  // j trails i by one and starts at the last vertex, so the closing edge is included without
  // repeating the first vertex.
  for (int i = 0, j = n_vertices - 1; i < n_vertices; j = i++)
  {
    // An edge counts when exactly one end lies above the point. A vertex at the same height is
    // thus counted for one of two edges that pass through it, and a horizontal edge is skipped
    // before its height difference of 0 can become a divisor.
    if ((vertex_y[i] > test_y) != (vertex_y[j] > test_y) &&
        test_x < (vertex_x[j] - vertex_x[i]) * (test_y - vertex_y[i]) / (vertex_y[j] - vertex_y[i]) + vertex_x[i])
      ++crossings;
  }
  return crossings;
}

std::vector<float> point_along_lines_at_distance_from_start(float x1, float y1, float x2, float y2, float distance)
{
  const float length = std::sqrt((x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1));
  if (length == 0.0f)
    return {x1, y1};
  // t is the share of the way: 4 on a line of length 10 gives 0.4. A distance beyond the length or
  // below 0 lands on the extension of the line. Coincident points are returned as they are before
  // the division.
  const float t = distance / length;
  return {x1 * (1.0f - t) + x2 * t, y1 * (1.0f - t) + y2 * t};
}

namespace
{
// Points at whole multiples of the spacing along the polyline from its
// first vertex, with their distances along the line.
void resample_polyline(const std::vector<float>& x, const std::vector<float>& y, float spacing,
                       std::vector<float>& x_new, std::vector<float>& y_new, std::vector<float>& distances)
{
  std::cout << "Brace yourself, I am about to do some super segmentation!" << std::endl;
  x_new.clear();
  y_new.clear();
  distances.clear();
  const std::size_t n = std::min(x.size(), y.size());
  if (n < 2)
    return;
  x_new.push_back(x[0]);
  y_new.push_back(y[0]);
  distances.push_back(0.0f);
  // A spacing that is not positive would never move along the line.
  if (!(spacing > 0.0f))
    return;
  // The distance from the start of the current segment to the next point. What a segment leaves
  // over is carried to the next one, so the spacing runs on across vertices.
  float next_distance = spacing;
  for (std::size_t i = 0; i + 1 < n; ++i)
  {
    std::cout << "I am on segment number " << i + 1 << " of " << n - 1 << std::endl;
    const float length = distance_between_two_points(x[i], y[i], x[i + 1], y[i + 1]);
    std::cout << "Segment distance is: " << length << " and leftover is " << next_distance << std::endl;
    // With two segments of length 5 and a spacing of 3, the first gets a point at 3 and leaves 6 -
    // 5 = 1, so the second gets points at 1 and 4. The distances are 0, 3, 6 and 9, and the last
    // vertex is not added unless it falls on a multiple.
    while (next_distance <= length)
    {
      const std::vector<float> point =
          point_along_lines_at_distance_from_start(x[i], y[i], x[i + 1], y[i + 1], next_distance);
      x_new.push_back(point[0]);
      y_new.push_back(point[1]);
      distances.push_back(distances.back() + spacing);
      std::cout << "New point: " << point[0] << "," << point[1] << std::endl;
      next_distance += spacing;
      std::cout << "The next distance will be: " << next_distance << std::endl;
    }
    next_distance -= length;
  }
}

// One ray of the bearing template: the cells it passes, as (row, column)
// offsets from the centre, stopping after the first offset outside -n ... n-1.
std::vector<std::pair<int, int>> trace_bearing(float bearing, int n, bool record_centre)
{
  std::vector<std::pair<int, int>> cells;
  // The trace ends with the first cell outside -n to n - 1, and that cell is still recorded.
  // Offsets of +n therefore appear in the list, and those of -n - 1 as well, which the caller has
  // to filter.
  auto outside = [n](int row, int col) { return row < -n || row > n - 1 || col < -n || col > n - 1; };
  // Moves a crossing that falls exactly on a corner slightly onto the edge, so that it belongs to
  // one edge and the next exit can be decided.
  auto along_edge = [](float q) { return q == 0.0f ? 0.00001f : (q == 1.0f ? 0.99999f : q); };
  // The order matches the entries of the array crossing, which is indexed by these names.
  enum Edge { East, South, West, North };

  int row = 0, col = 0;
  if (record_centre)
  {
    cells.emplace_back(row, col);
    if (outside(row, col))
      return cells;
  }
  // Slope of the ray: rise per unit easting. Cell positions are measured
  // from the cell's south-west corner; rows grow southward.
  const float s = std::tan((90.0f - bearing) * 0.017453292f);
  float qx, qy;
  Edge entered;
  // The ray starts in the middle of the centre cell, and the quadrant tells through which edge it
  // leaves. For a bearing of 90 the slope is 0, so it enters the eastern neighbour halfway up its
  // western edge.
  if (bearing >= 45.0f && bearing < 135.0f)
  {
    qy = along_edge(0.5f * (1.0f + s));
    qx = 0.0f;
    ++col;
    entered = West;
  }
  else if (bearing >= 135.0f && bearing < 225.0f)
  {
    qx = along_edge(0.5f * (1.0f - 1.0f / s));
    qy = 1.0f;
    ++row;
    entered = North;
  }
  else if (bearing >= 225.0f && bearing < 315.0f)
  {
    qy = along_edge(0.5f * (1.0f - s));
    qx = 1.0f;
    --col;
    entered = East;
  }
  else
  {
    qx = along_edge(0.5f * (1.0f + 1.0f / s));
    qy = 0.0f;
    --row;
    entered = South;
  }
  cells.emplace_back(row, col);

  // Each step leaves the cell through one edge other than the entry edge;
  // a ray crosses at most 4n + 4 cells of the template.
  const int max_steps = 4 * n + 8;
  for (int step = 0; step < max_steps && !outside(row, col); ++step)
  {
    // Where the ray meets the four edge lines: the height on the eastern one, the easting on the
    // southern, the height on the western and the easting on the northern. A value outside 0 to 1
    // means that the line is met beyond the cell.
    const float crossing[4] = {qy + (1.0f - qx) * s, qx - qy / s, qy - qx * s, qx + (1.0f - qy) / s};
    int exit_edge = -1;
    // The edge of entry has to be skipped, since the ray meets it at the very point where it came
    // in and would turn back.
    for (int edge = East; edge <= North; ++edge)
      if (edge != entered && crossing[edge] > 0.0f && crossing[edge] <= 1.0f)
      {
        exit_edge = edge;
        break;
      }
    // No exit edge happens only in degenerate corner cases; the trace ends
    // there without marking a further cell.
    if (exit_edge < 0)
      break;
    {
      // After an exit at the far end of an edge the entry point is moved off the corner, for the
      // same reason as at the start.
      const float entry = crossing[exit_edge] == 1.0f ? 0.99999f : crossing[exit_edge];
      switch (exit_edge)
      {
        // Leaving through the eastern edge means entering the next cell through its western one at
        // the same height. The other cases follow the same pattern; rows grow southward, so
        // leaving to the north lowers the row.
        case East:
          ++col;
          qx = 0.0f;
          qy = entry;
          entered = West;
          break;
        case South:
          ++row;
          qx = entry;
          qy = 1.0f;
          entered = North;
          break;
        case West:
          --col;
          qx = 1.0f;
          qy = entry;
          entered = East;
          break;
        default:
          --row;
          qx = entry;
          qy = 0.0f;
          entered = South;
          break;
      }
    }
    cells.emplace_back(row, col);
  }
  return cells;
}

template <typename T>
TNT::Array2D<T> rows_reversed(const TNT::Array2D<T>& data)
{
  // Fills a new array, because the source may be shared with the caller and reversing it in place
  // would change it there too.
  TNT::Array2D<T> reversed(data.dim1(), data.dim2());
  for (int row = 0; row < data.dim1(); ++row)
    for (int col = 0; col < data.dim2(); ++col)
      reversed[row][col] = data[data.dim1() - 1 - row][col];
  return reversed;
}

template <typename T>
TNT::Array2D<T> columns_reversed(const TNT::Array2D<T>& data)
{
  TNT::Array2D<T> reversed(data.dim1(), data.dim2());
  for (int row = 0; row < data.dim1(); ++row)
    for (int col = 0; col < data.dim2(); ++col)
      reversed[row][col] = data[row][data.dim2() - 1 - col];
  return reversed;
}
}  // namespace

std::vector<std::pair<float, float>> evenly_spaced_points_along_polyline(std::vector<float> x, std::vector<float> y,
                                                                         float spacing)
{
  std::vector<float> x_new, y_new, distances;
  resample_polyline(x, y, spacing, x_new, y_new, distances);
  return convert_x_and_y_vecs_to_pairs(x_new, y_new);
}

void evenly_spaced_points_along_polyline(std::vector<float> x, std::vector<float> y, float spacing,
                                         std::vector<float>& x_new, std::vector<float>& y_new,
                                         std::vector<float>& distance_along_line)
{
  resample_polyline(x, y, spacing, x_new, y_new, distance_along_line);
}

TNT::Array2D<int> make_template_for_vector_bearing(float bearing, int half_width)
{
  // The template has 2n + 1 rows and columns with the centre at [n][n]. Cells in the direction of
  // the bearing get 1, those in the opposite direction 2 and the others stay 0.
  if (half_width < 0)
    return TNT::Array2D<int>();
  const int n = half_width;
  TNT::Array2D<int> bearing_template(2 * n + 1, 2 * n + 1, 0);
  // Takes offsets from the centre and ignores those beyond the template, which the last cell of a
  // trace can be.
  auto mark = [&](int row_offset, int col_offset, int value) {
    if (row_offset >= -n && row_offset <= n && col_offset >= -n && col_offset <= n)
      bearing_template[n + row_offset][n + col_offset] = value;
  };

  // An exact diagonal runs through cell corners, where the edge-by-edge trace has no clear exit,
  // so these four bearings are written directly.
  if (bearing == 45.0f || bearing == 135.0f || bearing == 225.0f || bearing == 315.0f)
  {
    // Diagonals: the corner the bearing points at, as (row, column) steps.
    const int row_step = (bearing == 45.0f || bearing == 315.0f) ? -1 : 1;
    const int col_step = (bearing == 45.0f || bearing == 135.0f) ? 1 : -1;
    for (int k = 0; k <= n; ++k)
    {
      mark(row_step * k, col_step * k, 1);
      mark(-row_step * k, -col_step * k, 2);
    }
    return bearing_template;
  }

  // Turns the bearing round and keeps it at 360 or below: 270 becomes 90, and 180 becomes 360,
  // which the trace treats as north.
  float opposite = bearing + 180.0f;
  if (opposite > 360.0f)
    opposite -= 360.0f;
  for (const auto& cell : trace_bearing(bearing, n, true))
    mark(cell.first, cell.second, 1);
  for (const auto& cell : trace_bearing(opposite, n, false))
    mark(cell.first, cell.second, 2);
  return bearing_template;
}

TNT::Array2D<double> reverse_array_rows(TNT::Array2D<double> data) { return rows_reversed(data); }
TNT::Array2D<float> reverse_array_rows(TNT::Array2D<float> data) { return rows_reversed(data); }
TNT::Array2D<int> reverse_array_rows(TNT::Array2D<int> data) { return rows_reversed(data); }
TNT::Array2D<double> revetrse_array_cols(TNT::Array2D<double> data) { return columns_reversed(data); }
TNT::Array2D<float> revetrse_array_cols(TNT::Array2D<float> data) { return columns_reversed(data); }
TNT::Array2D<int> revetrse_array_cols(TNT::Array2D<int> data) { return columns_reversed(data); }

// ---------------------------------------------------------------------------
// Kernel density estimation
// ---------------------------------------------------------------------------

std::vector<float> gaussian_KDE(std::vector<float> sample, float bandwidth)
{
  const std::size_t n = sample.size();
  // Without a positive bandwidth there is no density to estimate.
  if (!(bandwidth > 0.0f) || !std::isfinite(bandwidth))
    return std::vector<float>(n, kNoData);
  std::vector<float> densities;
  densities.reserve(n);
  // Each density is the sum of one bell curve per sample point divided by n times the bandwidth.
  // The point itself is included, so no density is 0. The cost grows with the square of the sample
  // size.
  const float scale = 1.0f / (static_cast<float>(n) * bandwidth);
  for (std::size_t i = 0; i < n; ++i)
  {
    float sum = 0.0f;
    for (std::size_t j = 0; j < n; ++j)
    {
      const float u = (sample[i] - sample[j]) / bandwidth;
      sum = static_cast<float>(sum + std::exp(-u * u / 2.0) * 0.3989424407482147);
    }
    densities.push_back(scale * sum);
  }
  return densities;
}

std::pair<float, std::vector<float>> auto_KDE(std::vector<float> sample)
{
  if (sample.empty())
    qel_fatal("\nFATAL ERROR QelStatstools::autoKDE empty vector");
  const float n = static_cast<float>(sample.size());
  const float mean = float_sum(sample) / n;
  const float sigma = std::sqrt(sum_of_squared_deviations(sample, mean) / n);
  // The bandwidth is proportional to the standard deviation and shrinks with the fifth root of the
  // sample size: 32 values give a factor of 0.5 and thus 0.572 sigma. If all values are equal the
  // bandwidth is 0, and the densities come back as -9999.
  const float bandwidth = static_cast<float>(sigma * 1.144 * std::pow(static_cast<double>(n), -0.2));
  return {bandwidth, gaussian_KDE(sample, bandwidth)};
}

UnivariateDensityDerivative::UnivariateDensityDerivative(int NSources, int MTargets, double* pSources,
                                                         double* pTargets, double Bandwidth, int Order,
                                                         double epsilon, double* pDensityDerivative)
    : N(NSources), M(MTargets), px(pSources), py(pTargets), h(Bandwidth), r(Order), eps(epsilon),
      pD(pDensityDerivative), h_square(Bandwidth * Bandwidth), two_h_square(2.0 * Bandwidth * Bandwidth)
{
  // The common factor of the estimate, which compute_B works into its sums so that Evaluate need
  // not multiply by it.
  q = std::pow(-1.0, r) / (std::pow(h, r + 1) * N * std::sqrt(2.0 * pi));
  // The order of these calls is fixed: the first sets the number and width of the intervals, the
  // reach and the number of series terms, the second assigns the sources to intervals, and
  // compute_B needs the results of both. The three pointers are kept, not copied, so the arrays
  // must stay alive until Evaluate has run.
  choose_parameters();
  space_sub_division();
  compute_a();
  compute_B();
}

double UnivariateDensityDerivative::factorial(int n) const
{
  double product = 1.0;
  for (int i = 2; i <= n; ++i)
    product *= i;
  return product;
}

void UnivariateDensityDerivative::choose_parameters()
{
  // Divides the range 0 to 1 into intervals of at most half a bandwidth: h = 0.25 gives 8
  // intervals of width 0.125. The sources and targets are expected to be scaled to that range.
  K = static_cast<int>(std::ceil(1.0 / (0.5 * h)));
  rx = 1.0 / K;
  const double r_term = std::sqrt(factorial(r));
  rr = 2.0 * h * std::sqrt(std::log(r_term / eps));
  if (rr > 1.0)
    rr = 1.0;
  // Centres farther from a target than this are left out by Evaluate, as their contribution falls
  // below the tolerated error.
  ry = rx + rr;

  const double target_error = eps / r_term;
  // The tolerance is so wide that one term is enough.
  if (target_error >= 1.0)
  {
    p = 1;
    return;
  }
  // Truncation bound of the Taylor series:
  // (1/p!) (rx b / h^2)^p exp(-(rx - b)^2 / (4 h^2)), with b the distance
  // that maximises it, capped at the reach.
  double product = 1.0;
  double error = 1.0;
  int terms = 0;
  do
  {
    ++terms;
    const double b = std::min((rx + std::sqrt(rx * rx + 8.0 * terms * h_square)) / 2.0, ry);
    const double c = rx - b;
    // The factor of the new term is multiplied in, so neither the power nor the factorial is
    // calculated afresh. The cap of 500 ends the loop when the bound does not fall below the
    // target.
    product *= (rx * b / h_square) / terms;
    error = product * std::exp(-0.5 * c * c / two_h_square);
  } while (error > target_error && terms <= 500);
  p = terms + 1;
}

int UnivariateDensityDerivative::interval_of(double position) const
{
  // Positions outside [0, 1] belong to the nearest end interval.
  const double interval = std::floor(position / rx);
  // The negated test also sends a NaN to the first interval, where a cast to int would be
  // undefined. For a width of 0.125 the position 0.3 belongs to interval 2, and 1.0, which would
  // give 8, to the last interval 7.
  if (!(interval >= 0.0))
    return 0;
  return interval >= K - 1 ? K - 1 : static_cast<int>(interval);
}

void UnivariateDensityDerivative::space_sub_division()
{
  pClusterCenter.resize(static_cast<std::size_t>(K));
  // The series are expanded about the middle of each interval, which keeps the distance of a
  // source to its centre at half a width or less.
  for (int k = 0; k < K; ++k)
    pClusterCenter[static_cast<std::size_t>(k)] = (k + 0.5) * rx;
  pClusterIndex.resize(static_cast<std::size_t>(std::max(N, 0)));
  for (int i = 0; i < N; ++i)
    pClusterIndex[static_cast<std::size_t>(i)] = interval_of(px[i]);
}

// Coefficients of the derivative's polynomial, split into powers of the source and target
// distances. For r = 2 they are 1, -2, 1 and -1, which is (t - s)^2 - 1 written out. Evaluate runs
// through l and m in the same order and relies on it.
void UnivariateDensityDerivative::compute_a()
{
  const double r_factorial = factorial(r);
  std::vector<double> l_constant(static_cast<std::size_t>(r / 2) + 1);
  l_constant[0] = 1.0;
  for (int l = 1; l <= r / 2; ++l)
    l_constant[static_cast<std::size_t>(l)] = l_constant[static_cast<std::size_t>(l - 1)] * (-1.0 / (2.0 * l));
  std::vector<double> m_constant(static_cast<std::size_t>(r) + 1);
  m_constant[0] = 1.0;
  for (int m = 1; m <= r; ++m)
    m_constant[static_cast<std::size_t>(m)] = m_constant[static_cast<std::size_t>(m - 1)] * (-1.0 / m);

  num_of_a_terms = 0;
  a_terms.clear();
  for (int l = 0; l <= r / 2; ++l)
    for (int m = 0; m <= r - 2 * l; ++m)
    {
      a_terms.push_back(r_factorial * l_constant[static_cast<std::size_t>(l)] *
                        m_constant[static_cast<std::size_t>(m)] / factorial(r - 2 * l - m));
      ++num_of_a_terms;
    }
}

void UnivariateDensityDerivative::compute_B()
{
  const std::size_t per_j = static_cast<std::size_t>(r) + 1;
  // The sums lie in one array: first by interval, then by series term, then by power m. Evaluate
  // uses the same layout.
  const std::size_t per_interval = static_cast<std::size_t>(p) * per_j;
  num_of_B_terms = K * p * (r + 1);
  B_terms.assign(static_cast<std::size_t>(K) * per_interval, 0.0);
  // The largest power needed is p - 1 + r, so p + r entries are enough. Entry 0 stays 1.
  std::vector<double> powers(static_cast<std::size_t>(p + r), 1.0);
  for (int i = 0; i < N; ++i)
  {
    const int k = pClusterIndex[static_cast<std::size_t>(i)];
    const double t = (px[i] - pClusterCenter[static_cast<std::size_t>(k)]) / h;
    // Each source is added to the sums of its interval once. Afterwards a target deals with
    // intervals and not with sources, which is where the time is saved.
    const double g = std::exp(-t * t / 2.0);
    for (std::size_t e = 1; e < powers.size(); ++e)
      powers[e] = powers[e - 1] * t;
    double* B = &B_terms[static_cast<std::size_t>(k) * per_interval];
    for (int j = 0; j < p; ++j)
      for (int m = 0; m <= r; ++m)
        B[static_cast<std::size_t>(j) * per_j + static_cast<std::size_t>(m)] += g * powers[static_cast<std::size_t>(j + m)];
  }
  // The inverse factorial of j depends on the term alone, so it is applied once at the end
  // together with q and not for each source.
  double inverse_factorial = 1.0;
  for (int j = 0; j < p; ++j)
  {
    if (j > 0)
      inverse_factorial /= j;
    for (int k = 0; k < K; ++k)
      for (int m = 0; m <= r; ++m)
        B_terms[static_cast<std::size_t>(k) * per_interval + static_cast<std::size_t>(j) * per_j +
                static_cast<std::size_t>(m)] *= q * inverse_factorial;
  }
}

void UnivariateDensityDerivative::Evaluate()
{
  const std::size_t per_j = static_cast<std::size_t>(r) + 1;
  const std::size_t per_interval = static_cast<std::size_t>(p) * per_j;
  std::vector<double> powers(static_cast<std::size_t>(p + r), 1.0);
  // The share of interval k in the estimate at y. The exponential of the target's distance, the
  // stored sums and the powers of that distance are multiplied, so the cost does not depend on the
  // number of sources in the interval.
  auto contribution = [&](double y, int k) {
    const double d = y - pClusterCenter[static_cast<std::size_t>(k)];
    const double t = d / h;
    const double g = std::exp(-d * d / two_h_square);
    for (std::size_t e = 1; e < powers.size(); ++e)
      powers[e] = powers[e - 1] * t;
    const double* B = &B_terms[static_cast<std::size_t>(k) * per_interval];
    double sum = 0.0;
    for (int j = 0; j < p; ++j)
    {
      std::size_t a_index = 0;
      for (int l = 0; l <= r / 2; ++l)
        for (int m = 0; m <= r - 2 * l; ++m, ++a_index)
          sum += a_terms[a_index] * B[static_cast<std::size_t>(j) * per_j + static_cast<std::size_t>(m)] * g *
                 powers[static_cast<std::size_t>(j + r - 2 * l - m)];
    }
    return sum;
  };

  for (int target = 0; target < M; ++target)
  {
    const double y = py[target];
    const int k0 = interval_of(y);
    double result = 0.0;
    // Goes outward from the target's own interval, first upward and then downward. The distance to
    // the centres grows in each direction, so the first one beyond the reach ends the walk.
    for (int k = k0; k < K && std::fabs(y - pClusterCenter[static_cast<std::size_t>(k)]) <= ry; ++k)
      result += contribution(y, k);
    for (int k = k0 - 1; k >= 0 && std::fabs(y - pClusterCenter[static_cast<std::size_t>(k)]) <= ry; --k)
      result += contribution(y, k);
    pD[target] = result;
  }
}

// ---------------------------------------------------------------------------
// Slope-stability index
// ---------------------------------------------------------------------------

float f2s(float x1, float x2, float y1, float y2, float z)
{
  // The probability that X + Y stays at or below z for X uniform on x1 to x2 and Y on y1 to y2.
  // Both on 0 to 1 and z = 0.5 give 0.25 / 2 = 0.125, and z = 1 gives 0.5. D is 0 when a range has
  // no width, but the parabolic pieces that divide by it are then empty.
  const float D = 2.0f * (x2 - x1) * (y2 - y1);
  const float lo = std::min(x2 + y1, x1 + y2);
  const float hi = std::max(x2 + y1, x1 + y2);
  if (z <= x1 + y1)
    return 0.0f;
  if (z < lo)
    return (z - x1 - y1) * (z - x1 - y1) / D;
  // Between the two inner corners the probability rises in a straight line, with the wider of the
  // two ranges as its length.
  if (z <= hi)
    return (z - x1 - y1 - 0.5f * std::min(x2 - x1, y2 - y1)) / std::max(x2 - x1, y2 - y1);
  if (z < x2 + y2)
  {
    const double beyond = z - x2 - y2;
    return static_cast<float>(1.0 - beyond * beyond / D);
  }
  return 1.0f;
}

namespace
{
// Corner products of Y on [y1, y2] and Z on [z1, z2], the roles swapped so
// that y1 z2 <= y2 z1.
struct ProductCorners
{
  float y1, y2, z1, z2, U, p1, p2, p3, p4;
};

ProductCorners product_corners(float y1, float y2, float z1, float z2)
{
  // The exchange does not change the product and puts the four corner products in ascending order,
  // so the functions below need to handle one arrangement. If one lower end is 0 it ends up in y1,
  // which makes p2 equal 0 too and keeps the piece that divides by p1 from being used.
  if (y1 * z2 > y2 * z1)
  {
    std::swap(y1, z1);
    std::swap(y2, z2);
  }
  return {y1, y2, z1, z2, (y2 - y1) * (z2 - z1), y1 * z1, y1 * z2, y2 * z1, y2 * z2};
}
}  // namespace

float fa(float y1, float y2, float z1, float z2, float v)
{
  // The probability that the product of Y and Z stays at or below v, with the area of the
  // rectangle as divisor. For both on 1 to 2 and v = 2 it is 2 ln 2 - 2 + 1, about 0.386.
  const ProductCorners c = product_corners(y1, y2, z1, z2);
  if (v <= c.p1)
    return 0.0f;
  if (v <= c.p2)
    return (v * std::log(v / c.p1) - v + c.p1) / c.U;
  if (v <= c.p3)
    return (v * std::log(c.z2 / c.z1) - c.y1 * (c.z2 - c.z1)) / c.U;
  if (v < c.p4)
    return (v * std::log(c.p4 / v) + v + c.p1 - c.p3 - c.p2) / c.U;
  return 1.0f;
}

// The antiderivatives vanish at v = 0, where v^2 ln v has its limit 0.
float fai2(float y1, float y2, float z1, float z2, float v)
{
  if (v == 0.0f)
    return 0.0f;
  // U and p1 are calculated from the arguments as they stand, without an exchange of roles, so the
  // caller must pass ranges that product_corners has already put in order. The same holds for fai3
  // and fai4.
  const float U = (y2 - y1) * (z2 - z1);
  const float p1 = y1 * z1;
  return (0.5f * v * v * std::log(v / p1) - 0.75f * v * v + v * p1) / U;
}

float fai3(float y1, float y2, float z1, float z2, float v)
{
  if (v == 0.0f)
    return 0.0f;
  const float U = (y2 - y1) * (z2 - z1);
  return (0.5f * v * v * std::log(z2 / z1) - (z2 - z1) * y1 * v) / U;
}

float fai4(float y1, float y2, float z1, float z2, float v)
{
  if (v == 0.0f)
    return 0.0f;
  const float U = (y2 - y1) * (z2 - z1);
  const float p1 = y1 * z1, p2 = y1 * z2, p3 = y2 * z1, p4 = y2 * z2;
  return (0.5f * v * v * std::log(p4 / v) + 0.75f * v * v + p1 * v - p3 * v - p2 * v) / U;
}

float fai5(float, float, float, float, float v)
{
  return v;
}

float fai(float y1, float y2, float z1, float z2, float v)
{
  // The integral of fa up to v, put together from the antiderivatives of its pieces. f3s needs it
  // to average over a third variable.
  const ProductCorners c = product_corners(y1, y2, z1, z2);
  // Offsets that keep the integral continuous across the pieces.
  const float h = (c.p2 == 0.0f) ? 0.0f
                                 : fai2(c.y1, c.y2, c.z1, c.z2, c.p2) - fai2(c.y1, c.y2, c.z1, c.z2, c.p1) -
                                       fai3(c.y1, c.y2, c.z1, c.z2, c.p2);
  // Uses h, so it has to come second. A corner product of 0 means that the pieces before it are
  // empty and need no offset.
  const float g = (c.p3 == 0.0f) ? 0.0f
                                 : fai3(c.y1, c.y2, c.z1, c.z2, c.p3) + h - fai4(c.y1, c.y2, c.z1, c.z2, c.p3);
  if (v <= c.p1)
    return 0.0f;
  if (v <= c.p2)
    return fai2(c.y1, c.y2, c.z1, c.z2, v) - fai2(c.y1, c.y2, c.z1, c.z2, c.p1);
  if (v <= c.p3)
    return fai3(c.y1, c.y2, c.z1, c.z2, v) + h;
  if (v < c.p4)
    return fai4(c.y1, c.y2, c.z1, c.z2, v) + g;
  // Beyond the largest product the probability is 1, so the integral grows by v - p4 from its
  // value at p4.
  return g + fai4(c.y1, c.y2, c.z1, c.z2, c.p4) - c.p4 + v;
}

// The probability that X + Y Z stays at or below w for three independent uniform variables. The
// result 1000 marks ranges that are reversed or negative and cannot be mistaken for a probability.
float f3s(float x1, float x2, float y1, float y2, float z1, float z2, float w)
{
  if (x1 > x2 || y1 > y2 || z1 > z2 || x1 < 0.0f || y1 < 0.0f || z1 < 0.0f)
    return 1000.0f;
  // If Y or Z has a fixed value the product is itself uniform, so the simpler sum of two uniform
  // variables applies; the general form would divide by an area of 0.
  if (y1 == y2 || z1 == z2)
    return f2s(x1, x2, y1 * z1, y2 * z2, w);
  if (x1 == x2)
    return fa(y1, y2, z1, z2, w - x1);
  // For a fixed x the probability is fa at w - x. Averaging it over the range of X is the
  // difference of the integral at both ends divided by the width, which is why a width of 0 is
  // treated before.
  return (fai(y1, y2, z1, z2, w - x1) - fai(y1, y2, z1, z2, w - x2)) / (x2 - x1);
}

float StabilityIndex(float s, float a, float c1, float c2, float phi1, float phi2, float x1, float x2, float r1,
                     float r2, float fs_min, float fs_max)
{
  // Flat ground has no slope to fail and would make the divisions by the sine below impossible, so
  // it gets the upper limit of the index.
  if (s == 0.0f)
    return 10.0f;
  const float theta = std::atan(s);
  const float sin_theta = std::sin(theta);
  // The two recharge values may come in either order.
  const float x_low = std::min(x1, x2);
  const float x_high = std::max(x1, x2);
  // Relative wetness at the two ends of the recharge range, unclamped.
  const float W_low = x_low * a / sin_theta;
  const float W_high = x_high * a / sin_theta;
  // Capped at 1, which stands for saturation. The uncapped values are kept because the mixed case
  // needs to know how far the range goes beyond it.
  const float w_low = std::min(1.0f, W_low);
  const float w_high = std::min(1.0f, W_high);
  // The two clear cases need no probability: if even the largest factor of safety is below 1 the
  // index is 0, and if the smallest is at least 1 the index is that factor, limited to 10. In
  // between the index is the probability of being stable.
  if (fs_max < 1.0f)
    return 0.0f;
  if (fs_min >= 1.0f)
    return fs_min > 10.0f ? 10.0f : fs_min;

  const float cohesion_low = c1 / sin_theta;
  const float cohesion_high = c2 / sin_theta;
  const float cotangent = std::cos(theta) / sin_theta;
  const float t1 = std::tan(phi1);
  const float t2 = std::tan(phi2);
  // With saturation the wetness is fixed at 1, so only two uncertain terms remain and the sum of
  // two uniform variables is enough.
  auto saturated_failure = [&]() {
    return f2s(cohesion_low, cohesion_high, (1.0f - r1) * cotangent * t1, (1.0f - r2) * cotangent * t2, 1.0f);
  };
  float failure;
  if (w_low == 1.0f)
  {
    failure = saturated_failure();
  }
  else if (w_high < 1.0f)
  {
    // The smallest friction term belongs to the highest wetness and the largest to the lowest,
    // hence W_high goes with the lower end and W_low with the upper.
    failure = f3s(cohesion_low, cohesion_high, (1.0f - r1 * W_high) * cotangent, (1.0f - r2 * W_low) * cotangent, t1,
                  t2, 1.0f);
  }
  else
  {
    const float unsaturated =
        f3s(cohesion_low, cohesion_high, (1.0f - r1) * cotangent, (1.0f - r2 * W_low) * cotangent, t1, t2, 1.0f);
    // The two results are weighted by the shares of the recharge range above and below saturation.
    // With a wetness from 0.5 to 1.5 each has the weight 0.5. W_low is below 1 and W_high at least
    // 1 in this branch, so the divisor is positive.
    failure = saturated_failure() * (W_high - 1.0f) / (W_high - W_low) + unsaturated * (1.0f - W_low) / (W_high - W_low);
  }
  const float index = 1.0f - failure;
  return index > 10.0f ? 10.0f : index;
}
