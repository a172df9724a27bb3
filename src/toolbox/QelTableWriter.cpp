#include "toolbox/QelTableWriter.hpp"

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
bool is_removed_when_cleaning(unsigned char c)
{
  // White space (blank, tab, line ends, vertical tab, form feed) and the other
  // control characters; bytes from 128 up belong to UTF-8 text and stay.
  return c < 32 || c == 127 || c == ' ';
}

std::string cleaned(const std::string& text)
{
  std::string result;
  result.reserve(text.size());
  for (unsigned char c : text)
    if (!is_removed_when_cleaning(c))
      result.push_back(static_cast<char>(c));
  return result;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Counts the quotes that decide whether a record is still inside a quoted field
// at its end, by the same rule as the splitter.
bool ends_inside_quotes(const std::string& record)
{
  bool in_quotes = false;
  bool at_field_start = true;
  for (std::size_t i = 0; i < record.size(); ++i)
  {
    const char c = record[i];
    if (in_quotes)
    {
      if (c == '"')
      {
        if (i + 1 < record.size() && record[i + 1] == '"')
          ++i;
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
    else if (!is_blank(c))
      at_field_start = false;
  }
  return in_quotes;
}
}  // namespace

std::vector<std::string> qel_split_csv_fields(const std::string& record, bool clean)
{
  std::vector<std::string> fields;
  std::size_t position = 0;
  const std::size_t length = record.size();
  while (true)
  {
    std::size_t first = position;
    while (first < length && is_blank(record[first]))
      ++first;
    std::string field;
    if (first < length && record[first] == '"')
    {
      std::size_t i = first + 1;
      while (i < length)
      {
        if (record[i] == '"')
        {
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
      while (i < length && record[i] != ',')
      {
        if (!is_blank(record[i]) && !(clean && is_removed_when_cleaning(static_cast<unsigned char>(record[i]))))
          field.push_back(record[i]);
        ++i;
      }
      fields.push_back(field);
      position = i;
    }
    else
    {
      const std::size_t comma = record.find(',', position);
      const std::size_t end = (comma == std::string::npos) ? length : comma;
      field = record.substr(position, end - position);
      fields.push_back(clean ? cleaned(field) : field);
      position = end;
    }
    if (position >= length)
      break;
    ++position;  // past the comma
    if (position == length)
    {
      fields.push_back(std::string());
      break;
    }
  }
  return fields;
}

bool QelCsvRecordReader::next(std::string& record)
{
  std::string line;
  if (!std::getline(Input, line))
    return false;
  ++LinesRead;
  RecordLine = LinesRead;
  if (!line.empty() && line.back() == '\r')
    line.pop_back();
  record = line;
  while (ends_inside_quotes(record) && std::getline(Input, line))
  {
    ++LinesRead;
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    record += "\n";
    record += line;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Numbers as text
// ---------------------------------------------------------------------------

std::string qel_format_fixed(double value, int decimals)
{
  // Fixed notation of a large double can run to hundreds of digits.
  char buffer[512];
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

QelBufferedText::~QelBufferedText() { flush(); }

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
  NProperties = 0;
}

QelBufferedText& QelGeoJSONWriter::property(const char* name, std::size_t length)
{
  const std::size_t i = NProperties++;
  if (Names.size() <= i)
  {
    Names.resize(i + 1);
    Prefixes.resize(i + 1);
  }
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

void QelGeoJSONWriter::end_geometry() { Text.text(" ] } }"); }

void QelGeoJSONWriter::point_geometry(double longitude, double latitude)
{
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
  Text.text("\n]\n}\n");
  Text.flush();
  return File.commit();
}
