/*
 * Turns CSV text into fields, and values into CSV, JSON and GeoJSON text. On the way in, bytes
 * pass from the stream buffer through a block into records, and records into fields; the record
 * reader follows quotes by the splitter's rule, so the two must change together. On the way out,
 * pieces gather in one memory block that goes to the stream when it is full, at a feature's start
 * or on flush. A GeoJSON file needs its calls in order: construction writes the opening, then come
 * the features with their properties before their geometry, and commit closes the brackets.
 */
#include "toolbox/QelTableWriter.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>

// ---------------------------------------------------------------------------
// Reading CSV
// ---------------------------------------------------------------------------

namespace
{
// The parameter is unsigned and callers cast to it: as a signed char, a UTF-8 byte such as 0xC3
// would be negative, pass the test below 32 and be lost.
bool is_removed_when_cleaning(unsigned char c)
{
  // White space (blank, tab, line ends, vertical tab, form feed) and the other
  // control characters; bytes from 128 up belong to UTF-8 text and stay.
  return c < 32 || c == 127 || c == ' ';
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Bytes read from a stream at a time.
constexpr std::size_t kBlockSize = std::size_t(1) << 16;
}  // namespace

// `record` must not be an element of `fields`, since the strings there are cleared while the
// record is still being read. Example: the record a,"b ""c""", gives the three fields a, b "c" and
// an empty one.
void qel_split_csv_fields(const std::string& record, bool clean, std::vector<std::string>& fields)
{
  std::size_t count = 0;
  // The next field of `fields`, emptied, its storage kept.
  auto next_field = [&fields, &count]() -> std::string& {
    if (count == fields.size())
      fields.emplace_back();
    std::string& field = fields[count++];
    field.clear();
    return field;
  };
  std::size_t position = 0;
  const std::size_t length = record.size();
  while (true)
  {
    // `first` looks past blanks just to find an opening quote. An unquoted field is still taken
    // from `position`, so without `clean` it keeps its leading blanks.
    std::size_t first = position;
    while (first < length && is_blank(record[first]))
      ++first;
    std::string& field = next_field();
    std::size_t i = 0;
    if (first < length && record[first] == '"')
    {
      i = first + 1;
      while (i < length)
      {
        if (record[i] == '"')
        {
          // A doubled quote yields one quote and the field goes on; a single one closes it.
          // Without a closing quote the field runs to the end of the record.
          if (i + 1 < length && record[i + 1] == '"')
          {
            field.push_back('"');
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        field.push_back(record[i]);
        ++i;
      }
      // Text between the closing quote and the next comma is kept, less blanks,
      // rather than lost.
      for (; i < length && record[i] != ','; ++i)
        if (!is_blank(record[i]) && !(clean && is_removed_when_cleaning(static_cast<unsigned char>(record[i]))))
          field.push_back(record[i]);
    }
    else
    {
      const std::size_t comma = record.find(',', position);
      i = (comma == std::string::npos) ? length : comma;
      if (clean)
      {
        // Blanks inside the field go too, not just those at its ends: New York becomes NewYork.
        for (std::size_t k = position; k < i; ++k)
          if (!is_removed_when_cleaning(static_cast<unsigned char>(record[k])))
            field.push_back(record[k]);
      }
      else
        field.assign(record, position, i - position);
    }
    position = i;
    if (position >= length)
      break;
    ++position;  // past the comma
    // A comma as the last character still separates two fields, but the loop would have no text
    // left to read, so the empty last field is added here.
    if (position == length)
    {
      next_field();
      break;
    }
  }
  // Drops the strings left over from a longer earlier record: after five fields, a record of three
  // leaves three.
  fields.resize(count);
}

std::vector<std::string> qel_split_csv_fields(const std::string& record, bool clean)
{
  std::vector<std::string> fields;
  qel_split_csv_fields(record, clean, fields);
  return fields;
}

// Reads go straight to the stream buffer, so the state flags of `input` do not show how far this
// reader has come. The buffer must outlive the reader.
QelCsvRecordReader::QelCsvRecordReader(std::istream& input) : Input(input.rdbuf()), Block(kBlockSize) {}

// Called once the block is used up, so replacing its content loses nothing. At the end of the
// stream Position and End are both 0, and a further get() tries the stream again and returns -1.
bool QelCsvRecordReader::fill()
{
  if (Input == nullptr)
    return false;
  Position = 0;
  End = static_cast<std::size_t>(std::max<std::streamsize>(0, Input->sgetn(Block.data(), kBlockSize)));
  if (!Started)
  {
    Started = true;
    // Files saved by some editors begin with a UTF-8 byte-order mark; it is
    // no part of the first column's name.
    if (End >= 3 && Block[0] == '\xEF' && Block[1] == '\xBB' && Block[2] == '\xBF')
      Position = 3;
  }
  return Position < End;
}

bool QelCsvRecordReader::read_record(std::string& record)
{
  record.clear();
  int c = get();
  if (c < 0)
    return false;
  RecordLine = Line;
  // The quote state of the splitter, to tell a line end inside a quoted field
  // from the end of the record.
  bool in_quotes = false;
  bool at_field_start = true;
  for (; c >= 0; c = get())
  {
    if (c == '\n' || c == '\r')
    {
      // CR LF counts as one line end. peek() refills the block if needed, so the pair is
      // recognised even when the CR was the last byte of a block.
      if (c == '\r' && peek() == '\n')
        get();
      ++Line;
      if (!in_quotes)
        return true;
      record.push_back('\n');
      continue;
    }
    record.push_back(static_cast<char>(c));
    if (in_quotes)
    {
      if (c == '"')
      {
        // Both quotes of a doubled pair stay in the record, because the splitter must see them to
        // undo the doubling. Taking the second here keeps it from being read as a closing quote.
        if (peek() == '"')
          record.push_back(static_cast<char>(get()));
        else
          in_quotes = false;
      }
    }
    else if (c == ',')
      at_field_start = true;
    else if (at_field_start && c == '"')
    {
      in_quotes = true;
      at_field_start = false;
    }
    else if (!is_blank(static_cast<char>(c)))
      at_field_start = false;
  }
  // The stream ended without a line end; what was gathered still counts as a record, even inside
  // an open quote.
  return true;
}

bool QelCsvRecordReader::next(std::string& record)
{
  while (read_record(record))
  {
    // One character that cleaning would keep is enough. A record of commas alone is therefore not
    // blank and is returned.
    for (char c : record)
      if (!is_removed_when_cleaning(static_cast<unsigned char>(c)))
        return true;
  }
  record.clear();
  RecordLine = 0;
  return false;
}

bool QelCsvRecordReader::next_fields(std::vector<std::string>& fields)
{
  // At the end of the stream next() leaves Record empty, and the split then gives the single empty
  // field that callers receive with false.
  const bool found = next(Record);
  qel_split_csv_fields(Record, true, fields);
  return found;
}

std::string qel_csv_columns_text(const std::vector<std::string>& columns)
{
  if (columns.empty())
    return "no columns";
  if (columns.size() == 1)
    return "the one column \"" + columns[0] + "\"";
  std::string text = "the columns ";
  // With three columns the separators are nothing, a comma and " and "; with two, just " and ".
  for (std::size_t i = 0; i < columns.size(); ++i)
    text += (i == 0 ? "" : i + 1 == columns.size() ? " and " : ", ") + ("\"" + columns[i] + "\"");
  return text;
}

std::string qel_csv_header_text(const std::string& file_name, long line, const std::vector<std::string>& header)
{
  // line_number() gives 0 at the end of the stream, so a file without any record leads here.
  if (line <= 0)
    return "\"" + file_name + "\" has no header line";
  return "the header of \"" + file_name + "\" (line " + std::to_string(line) + ") holds " +
         qel_csv_columns_text(header);
}

// ---------------------------------------------------------------------------
// Numbers as text
// ---------------------------------------------------------------------------

std::string qel_format_fixed(double value, int decimals)
{
  // Fixed notation of a large double can run to hundreds of digits.
  char buffer[512];
  // to_chars ignores the locale and reports a buffer that is too small instead of overrunning it.
  // A value near 1e308 has 309 digits before the point, which leaves room for about 200 decimals;
  // beyond that, general notation is used.
  const std::to_chars_result result =
      std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, decimals);
  if (result.ec != std::errc())
    return qel_format_general(value, 17);
  return std::string(buffer, result.ptr);
}

// ---------------------------------------------------------------------------
// Writing CSV and JSON text
// ---------------------------------------------------------------------------

std::string qel_csv_field(const std::string& text)
{
  if (text.find_first_of(",\"\n\r") == std::string::npos)
    return text;
  // Example: say "hi" becomes "say ""hi""".
  std::string quoted = "\"";
  for (char c : text)
  {
    if (c == '"')
      quoted += "\"\"";
    else
      quoted.push_back(c);
  }
  quoted += "\"";
  return quoted;
}

std::string qel_csv_line(const std::vector<std::string>& fields)
{
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i)
  {
    if (i > 0)
      line += ",";
    line += qel_csv_field(fields[i]);
  }
  return line;
}

std::string qel_json_string(const std::string& text)
{
  static const char hex_digits[] = "0123456789abcdef";
  std::string literal = "\"";
  for (unsigned char c : text)
  {
    switch (c)
    {
      case '"': literal += "\\\""; break;
      case '\\': literal += "\\\\"; break;
      case '\n': literal += "\\n"; break;
      case '\r': literal += "\\r"; break;
      case '\t': literal += "\\t"; break;
      default:
        if (c < 32)
        {
          literal += "\\u00";
          literal.push_back(hex_digits[c >> 4]);
          literal.push_back(hex_digits[c & 15]);
        }
        else
          literal.push_back(static_cast<char>(c));
    }
  }
  literal += "\"";
  return literal;
}

std::string qel_json_number(double value, int digits)
{
  if (!std::isfinite(value))
    return "null";
  return qel_format_general(value, digits);
}

bool qel_is_json_number(const std::string& text)
{
  std::size_t i = 0;
  const std::size_t n = text.size();
  auto digit = [&](std::size_t k) { return k < n && text[k] >= '0' && text[k] <= '9'; };
  if (i < n && text[i] == '-')
    ++i;
  if (!digit(i))
    return false;
  // A leading zero must stand alone: for 007 the scan stops after the first 0, and the final
  // comparison of 1 with 3 rejects the text.
  if (text[i] == '0')
    ++i;
  else
    while (digit(i))
      ++i;
  if (i < n && text[i] == '.')
  {
    ++i;
    if (!digit(i))
      return false;
    while (digit(i))
      ++i;
  }
  if (i < n && (text[i] == 'e' || text[i] == 'E'))
  {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-'))
      ++i;
    if (!digit(i))
      return false;
    while (digit(i))
      ++i;
  }
  return i == n;
}

std::string qel_json_value_from_text(const std::string& text)
{
  if (text.empty())
    return "null";
  // The grammar is tested before any parsing, so an accepted number keeps its exact digits. A text
  // such as 007 fails it and ends up as a string, leading zeros intact.
  if (qel_is_json_number(text))
    return text;
  double value = 0.0;
  if (qel_parse_double(text, value) && !std::isfinite(value))
    return "null";
  return qel_json_string(text);
}

std::string qel_safe_file_name_component(std::string text)
{
  for (char& c : text)
    if (c == '/' || c == '\\')
      c = '_';
  std::string::size_type dots = 0;
  // Separators are already replaced at this point: a/../b is a_.._b here and becomes a___b. Single
  // dots stay, so an extension survives.
  while ((dots = text.find("..", dots)) != std::string::npos)
    text.replace(dots, 2, "_");
  return text;
}

// ---------------------------------------------------------------------------
// GeoJSON
// ---------------------------------------------------------------------------

// ---------------------------------------------------------------------------
// Buffered table text
// ---------------------------------------------------------------------------

QelBufferedText::QelBufferedText(std::ostream& out) : Out(out), Block(new char[Capacity]) {}

// The stream must still exist at this point, since the remaining text is written to it.
QelBufferedText::~QelBufferedText() { flush(); }

// Flushing first keeps the pieces in order. With 112 bytes free, a piece of 200 empties the block
// and then starts it anew; one larger than the whole block goes straight to the stream.
QelBufferedText& QelBufferedText::text_past_the_end(const char* piece, std::size_t length)
{
  flush();
  if (length > Capacity)
  {
    Out.write(piece, static_cast<std::streamsize>(length));
    return *this;
  }
  std::memcpy(Block.get(), piece, length);
  Used = length;
  return *this;
}


QelJsonNumberText::QelJsonNumberText(double value, int digits)
{
  if (!std::isfinite(value))
  {
    // No terminating zero is stored, so the text must be read together with its size.
    std::memcpy(Text, "null", 4);
    Size = 4;
    return;
  }
  Size = static_cast<std::size_t>(qel_write_general(Text, Text + sizeof(Text), value, digits) - Text);
}

void QelBufferedText::flush()
{
  if (Used == 0)
    return;
  Out.write(Block.get(), static_cast<std::streamsize>(Used));
  Used = 0;
}

// ---------------------------------------------------------------------------
// GeoJSON
// ---------------------------------------------------------------------------

QelGeoJSONWriter::QelGeoJSONWriter(const std::string& file_name, int significant_digits)
    : File(file_name), Text(File.stream()), Digits(significant_digits)
{
  // Text writes into the stream of File, so File must be declared first: it is then built before
  // Text and destroyed after Text's last flush.
  Text.text("{\n"
            "\"type\": \"FeatureCollection\",\n"
            "\"crs\": { \"type\": \"name\", \"properties\": { \"name\": \"urn:ogc:def:crs:OGC:1.3:CRS84\" } },\n"
            "\"features\": [");
}

void QelGeoJSONWriter::begin_feature()
{
  // The comma that separates features is written when the next one starts, so
  // the last feature needs no look-ahead.
  Text.end_row();
  if (HasFeatures)
    Text.text(",\n{ \"type\": \"Feature\", \"properties\": {");
  else
    Text.text("\n{ \"type\": \"Feature\", \"properties\": {");
  HasFeatures = true;
  // The count picks the separator and the cache slot of the next property, so it must restart with
  // each feature.
  NProperties = 0;
}

QelBufferedText& QelGeoJSONWriter::property(const char* name, std::size_t length)
{
  const std::size_t i = NProperties++;
  if (Names.size() <= i)
  {
    // May grow by more than one slot, because the overload for QelJsonPropertyName counts a
    // property without filling its slot.
    Names.resize(i + 1);
    Prefixes.resize(i + 1);
  }
  // An empty prefix marks a slot not yet filled; without this test an empty name would match a new
  // slot. A filled prefix holds at least the quotes and the colon.
  if (Prefixes[i].empty() || Names[i].size() != length || std::memcmp(Names[i].data(), name, length) != 0)
  {
    Names[i].assign(name, length);
    Prefixes[i] = (i == 0 ? " " : ", ") + qel_json_string(Names[i]) + ": ";
  }
  return Text.text(Prefixes[i]);
}

QelJsonPropertyName::QelJsonPropertyName(const std::string& name)
    : First(" " + qel_json_string(name) + ": "), Later(", " + qel_json_string(name) + ": ")
{
}

void QelGeoJSONWriter::begin_feature(const std::vector<QelJsonProperty>& properties)
{
  begin_feature();
  for (const QelJsonProperty& p : properties)
    property(p.first).text(p.second);
}

void QelGeoJSONWriter::coordinate_pair(double longitude, double latitude)
{
  Text.json_number(longitude, Digits).character(',').json_number(latitude, Digits);
}

// Closes the coordinates array, the geometry and the feature, which both the point and the line
// openings leave open.
void QelGeoJSONWriter::end_geometry() { Text.text(" ] } }"); }

void QelGeoJSONWriter::point_geometry(double longitude, double latitude)
{
  // The first brace closes the properties, so no property can follow a geometry.
  Text.text(" }, \"geometry\": { \"type\": \"Point\", \"coordinates\": [ ");
  coordinate_pair(longitude, latitude);
  end_geometry();
}

void QelGeoJSONWriter::begin_line() { Text.text(" }, \"geometry\": { \"type\": \"LineString\", \"coordinates\": [ "); }

void QelGeoJSONWriter::line_point(std::size_t i, double longitude, double latitude)
{
  Text.text(i == 0 ? "[" : ", [");
  coordinate_pair(longitude, latitude);
  Text.character(']');
}

void QelGeoJSONWriter::line_geometry(double longitude_1, double latitude_1, double longitude_2, double latitude_2)
{
  begin_line();
  line_point(0, longitude_1, latitude_1);
  line_point(1, longitude_2, latitude_2);
  end_geometry();
}

void QelGeoJSONWriter::line_geometry(const QelJsonNumberText& longitude_1, const QelJsonNumberText& latitude_1,
                                     const QelJsonNumberText& longitude_2, const QelJsonNumberText& latitude_2)
{
  begin_line();
  // Must give the same layout as two calls of line_point, that is [a,b], [c,d]; a change to one
  // needs the same change in the other.
  Text.character('[').text(longitude_1).character(',').text(latitude_1);
  Text.text("], [").text(longitude_2).character(',').text(latitude_2).character(']');
  end_geometry();
}

void QelGeoJSONWriter::add_point(const std::vector<QelJsonProperty>& properties, double longitude,
                                 double latitude)
{
  begin_feature(properties);
  point_geometry(longitude, latitude);
}

void QelGeoJSONWriter::add_linestring(const std::vector<QelJsonProperty>& properties,
                                      const std::vector<std::pair<double, double>>& longitude_latitude)
{
  begin_feature(properties);
  begin_line();
  for (std::size_t i = 0; i < longitude_latitude.size(); ++i)
    line_point(i, longitude_latitude[i].first, longitude_latitude[i].second);
  end_geometry();
}

const std::string& QelGeoJSONWriter::commit()
{
  // The brackets must be in the block before the flush, and the flush must come before
  // File.commit(), or the end of the text would miss the committed file. No feature may be added
  // afterwards.
  Text.text("\n]\n}\n");
  Text.flush();
  return File.commit();
}
