// Typed parameters: the values of the declared keys read as their types or
// left at their defaults, the keys the file gives that no program declares,
// and the lists of numbers and words.
#include "app/QelParameterParser.hpp"
#include "app/QelParameterParserInternal.hpp"

#include "toolbox/QelFatal.hpp"
#include "toolbox/QelReport.hpp"
#include "toolbox/QelStatsTools.hpp"
#include "toolbox/QelTableWriter.hpp"

#include <cctype>
#include <cfloat>
#include <cmath>
#include <set>

using qel_parameter_parser::is_one_of;
using qel_parameter_parser::printable_key;

// ===========================================================================
// Typed parameters
// ===========================================================================

namespace
{
// The keys that the parser itself takes from the file.
const std::set<std::string>& parser_file_keys()
{
  // Built once, on the first call, and used in two ways by report_undeclared_keys: these keys are
  // exempt from its warning, and they are offered as suggestions for misspelt ones. "NULL" serves
  // only the first use.
  static const std::set<std::string> keys = {
      "read path",         "read fname",          "write path",
      "write fname",       "dem read extension",  "dem write extension",
      "channel heads fname", "CHeads_file",       "baselevel junctions fname",
      "channel segments fname", "floodplain fname", "NULL"};
  return keys;
}

// Callers carry on as if the text had converted, so this must not return: parse_typed_parameters
// stores the value right after the check.
[[noreturn]] void wrong_type(const std::string& parameter_file, const std::string& key, const std::string& text,
                             const std::string& expected)
{
  // `expected` completes the sentence "which is not ...", so it has to be a phrase such as "a
  // number", with no full stop of its own.
  qel_fatal("\nFATAL ERROR: in the parameter file \"" + parameter_file + "\" the parameter \"" + qel_excerpt(key) +
            "\" has the value \"" + qel_excerpt(text) + "\", which is not " + expected + ".");
}

// The two widths a number key is held in: the 32-bit float of float keys
// and the 64-bit float of lists read as doubles.
QelNumberReading read_number_text(const std::string& text, float& value) { return qel_read_float(text, value); }
QelNumberReading read_number_text(const std::string& text, double& value) { return qel_read_double(text, value); }
// The argument only selects the overload by its type and its value is not read; text_to_number
// passes Number() for this.
const char* width_name(float) { return "32-bit float"; }
const char* width_name(double) { return "64-bit float"; }
std::string largest_text(float) { return qel_format_shortest(FLT_MAX); }
// 17 significant digits are enough to identify any 64-bit float exactly, so the printed limit
// reads back as DBL_MAX.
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
  // Read into a local, so that `value` keeps what it held when the text is refused.
  Number read = 0;
  const QelNumberReading reading = read_number_text(text, read);
  // The reader's verdict is not enough by itself: a NaN can come back as a Number, and would then
  // fail every later comparison with a bound.
  if (reading == QelNumberReading::NotANumber || (reading == QelNumberReading::Number && std::isnan(read)))
    return false;
  // Two cases end here: a finite text too large for the width, such as 1e39 for a float, and a
  // text read as an infinity. Returning false instead would make the caller say that the text is
  // not a number.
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

// Matches whole words exactly as listed, so "tRUE", "yes" and "1" are refused. `value` is set only
// when the result is true.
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

// These phrases end the message of wrong_type. The scalar parsers and the list readers share the
// number phrases, so a bad list item is reported in the same words as a bad single value.
const char* const kExpectedFloat = "a number";
const char* const kExpectedInt = "a whole number within the range of a 32-bit integer";
const char* const kExpectedBool = "true or false (true, True, TRUE, T, t, false, False, FALSE, F or f)";
}  // namespace

// A QelTypedParameters brings no table of doubles to this call; its four maps are all that is
// declared.
void QelParameterParser::parse_all_parameters(const QelTypedParameters& defaults)
{
  parse_all_parameters(defaults.Floats, defaults.Ints, defaults.Bools, defaults.Strings);
}

// Each typed pass looks up only its own declared keys and does not notice the others. The check
// for undeclared keys therefore needs the keys of all five maps together and runs once, after the
// passes.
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

  // A map left out of this union would have its keys reported as ignored although they had just
  // been read.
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
  // std::tolower is undefined for negative values other than EOF, and a plain char above 127 may
  // be negative, hence the cast to unsigned char first.
  const auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  // Two rows of the distance table are enough, since a row depends only on the one before it.
  // While row i is filled, previous[j] is the distance from the first i-1 characters of `a` to the
  // first j characters of `b`.
  std::vector<std::size_t> previous(b.size() + 1), current(b.size() + 1);
  // Row 0: an empty text becomes the first j characters of `b` by j insertions.
  for (std::size_t j = 0; j <= b.size(); ++j)
    previous[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i)
  {
    // Column 0: the first i characters of `a` become an empty text by i deletions.
    current[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j)
    {
      const std::size_t substitution = previous[j - 1] + (lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1);
      // The cheapest of deleting a[i - 1], inserting b[j - 1], and replacing one by the other,
      // which costs nothing when they match. For "slpe" and "slope" a single insertion gives 1.
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
    }
    // After the swap the finished row is in `previous`, which is why the result is read from
    // there. With an empty `a` the loop never runs and row 0 gives b.size().
    std::swap(previous, current);
  }
  return previous[b.size()];
}
}  // namespace

// Returns an empty string when no candidate is near enough. Case does not count in the distance,
// so a key that is wrong only in its capitals has distance 0 and finds its candidate.
std::string qel_closest_key(const std::string& key, const std::vector<std::string>& candidates)
{
  // Keys of a thousand characters are no typos of a declared key.
  if (key.size() > 200)
    return "";
  // Longer keys may hold more typos: up to 7 characters allow 1 edit, 8 to 15 allow 2, and 16 or
  // more allow 3. A looser limit on short keys would match unrelated ones.
  const std::size_t allowed = key.size() < 8 ? 1 : key.size() < 16 ? 2 : 3;
  std::string closest;
  // One above the allowed distance, so that the strict comparison below accepts exactly the
  // allowed ones. For a key of 10 characters it starts at 3: a candidate at distance 2 is taken,
  // and a later one also at 2 does not replace it.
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

// Warns once for each key of the file that neither the program nor the parser takes, and keeps the
// same findings in IgnoredKeys. Nothing here is fatal.
void QelParameterParser::report_undeclared_keys(const std::vector<std::string>& declared_keys)
{
  // The set drops keys declared under more than one type and makes the lookups below quick.
  const std::set<std::string> declared(declared_keys.begin(), declared_keys.end());
  // Declared keys come before the parser's own, so at equal distance qel_closest_key suggests a
  // key of the program.
  std::vector<std::string> candidates(declared.begin(), declared.end());
  for (const std::string& file_key : parser_file_keys())
    if (file_key != "NULL")
      candidates.push_back(file_key);
  // Emptied first, so that parsing again does not list the earlier findings a second time.
  IgnoredKeys.clear();
  for (const auto& entry : RawParameters)
  {
    if (declared.count(entry.first) != 0 || parser_file_keys().count(entry.first) != 0)
      continue;
    const QelIgnoredKey ignored{entry.first, qel_closest_key(entry.first, candidates)};
    // A new stream for each key, so that each ignored key is a message of its own.
    QelReportStream warning(QelReportChannel::Warning);
    // The order of naming matters: qel_ignored_keys_summary takes the first key of a warning as
    // the ignored one and the second as its suggestion. The raw key is named here, while the text
    // shows its printable form.
    warning.about(QelIgnoredKeyTopic).naming(ignored.Key);
    if (!ignored.Suggestion.empty())
      warning.naming(ignored.Suggestion);
    warning << "Warning: this program does not use the parameter \"" << printable_key(entry.first)
            << "\" of the parameter file; it is ignored"
            << (ignored.Suggestion.empty() ? "" : " (did you mean " + ignored.Suggestion + "?)") << "." << std::endl;
    IgnoredKeys.push_back(ignored);
  }
}

// Ties the warnings of report_undeclared_keys to qel_ignored_keys_summary, which picks its
// messages by this topic.
const char* const QelIgnoredKeyTopic = "ignored key";

// Joins the single warnings of a run into one message. Messages on other topics are passed over,
// and when none is left the summary comes back with Count 0 and no text set here, so callers can
// test Count.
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
    // The list is gathered apart from the sentence because the count stands before it. An empty
    // summary.Keys marks the first entry, so the key may be added to it only after this line; two
    // keys a and b give ` "a", "b"`.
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

// Walks the declared keys, not the file, so that each of them ends up in `typed`. Its text is
// recorded in DefaultsUsed or in ParametersRead, depending on where the value came from. `convert`
// gets the key as well, for converters that write their own messages.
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
      // Only an absent key takes its default. A key that is present with an unreadable value stops
      // the program below instead of quietly falling back.
      typed[entry.first] = entry.second;
      DefaultsUsed[entry.first] = default_text(entry.second);
      continue;
    }
    T value{};
    if (!convert(entry.first, raw->second, value))
      wrong_type(full_parameter_file_name(), entry.first, raw->second, expected);
    typed[entry.first] = value;
    // Records the text as the file gave it, not the converted number, so no digits are lost or
    // changed.
    ParametersRead[entry.first] = raw->second;
  }
}

void QelParameterParser::parse_float_parameters(const std::map<std::string, float>& default_map)
{
  const std::string parameter_file = full_parameter_file_name();
  // text_to_number reports values out of range by itself and needs the file name for that; false
  // comes back only for text that is no number.
  const auto convert = [&parameter_file](const std::string& key, const std::string& text, float& value) {
    return text_to_number(parameter_file, key, text, value);
  };
  parse_typed_parameters(default_map, Typed.Floats, kExpectedFloat, convert, [](float value) { return dtoa(value); });
}

void QelParameterParser::parse_int_parameters(const std::map<std::string, int>& default_map)
{
  // A false result covers both text that is no whole number and one outside the range, which is
  // why kExpectedInt names both conditions.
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
  // The empty `expected` is never printed, since `copy` accepts every text.
  parse_typed_parameters(default_map, Typed.Strings, "", copy, [](const std::string& value) { return value; });
}

// Values go to DoubleParameters, apart from the maps in Typed, and keep their full width there.
// Only the text recorded for a default is narrowed.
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

// Copies raw texts into ParametersRead without looking at types or declarations, so undeclared
// keys get in too. A declared key that was already read is overwritten with the same text.
void QelParameterParser::force_parse()
{
  // These spellings are not the file keys ("CHeads_file", "dem read extension",
  // "dem write extension"), so those three are copied like any other key.
  static const std::set<std::string> skipped = {"CHeads file", "read fname",     "write fname",     "read path",
                                                "write path",  "read extension", "write extension", "NULL"};
  qel_notice_stream() << "Forcing parsing of the parameter file" << std::endl;
  for (const auto& entry : RawParameters)
  {
    // Announced before the test, so the skipped keys appear in the notices as well.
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
  // find rather than operator[], because the table is const and a lookup must not add the key.
  const auto found = table.find(key);
  return found == table.end() ? Value() : found->second;
}

// The items of a list through `convert`; an empty item reads as 0, an item
// that does not convert is fatal.
template <typename T, typename Convert>
std::vector<T> typed_list_items(const std::vector<std::string>& items, const std::string& key,
                                const std::string& parameter_file, const char* expected, Convert convert)
{
  // Keeps one value per item, in order: the items "1", "" and "3" give 1, 0 and 3, so positions
  // still match those in the file.
  std::vector<T> values;
  for (const std::string& item : items)
  {
    T value{};
    // The empty test has to come first: `convert` is not asked about an empty item, and `value`
    // stays at the zero it was initialised with.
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

// The getters read an absent key as 0, false or empty text and do not call stop_on_undeclared_key
// themselves.
float QelTypedParameters::get_float(const std::string& key) const { return lookup_or_zero(Floats, key); }
int QelTypedParameters::get_int(const std::string& key) const { return lookup_or_zero(Ints, key); }
bool QelTypedParameters::get_bool(const std::string& key) const { return lookup_or_zero(Bools, key); }
std::string QelTypedParameters::get_string(const std::string& key) const { return lookup_or_zero(Strings, key); }

std::vector<std::string> QelTypedParameters::string_list(const std::string& key)
{
  // operator[] adds an empty entry for a key not yet in Strings, which is why the list readers are
  // not const. Lists are held as strings, so a list key belongs in the string table.
  return qel_split_csv_fields(Strings[key], true);
}

std::vector<int> QelTypedParameters::int_list(const std::string& key, const std::string& parameter_file)
{
  // typed_list_items passes the file and the key to every converter because text_to_number needs
  // them for its range message; whole numbers ignore them.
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
  // Items are converted from the text straight to 64 bits. Going through float_list would first
  // round 0.1 to the nearest 32-bit float.
  return typed_list_items<double>(string_list(key), key, parameter_file, kExpectedFloat, text_to_number<double>);
}
