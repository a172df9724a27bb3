// The text of tables, shared by every module that reads or writes CSV and
// GeoJSON: one CSV field splitter (RFC 4180 quoting), CSV field quoting, number
// formatting in the classic "C" locale whatever the process locale,
// JSON values (null for non-finite numbers), file-name components built from
// data, and a checked GeoJSON FeatureCollection writer.
#ifndef QelTableWriter_HPP
#define QelTableWriter_HPP

#include "toolbox/QelOutputFile.hpp"
#include "toolbox/QelNumberText.hpp"

#include <cmath>
#include <cstring>
#include <istream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// ---------------------------------------------------------------------------
// Reading CSV
// ---------------------------------------------------------------------------

// Splits one CSV record at its commas. A field whose first character other than
// blanks and tabs is a double quote is quoted: it runs to the closing quote, a
// doubled quote inside it stands for one quote, and commas and line ends inside
// it belong to the field. Elsewhere a quote is an ordinary character. A record
// with k separating commas gives k + 1 fields (an empty record one empty field).
// With `clean` set, every white-space and control character is removed from the
// unquoted fields; quoted fields keep their text as written.
std::vector<std::string> qel_split_csv_fields(const std::string& record, bool clean = false);
// The same into `fields`, whose strings are reused: a reader of a large table
// splits every record into one vector without allocating per field.
void qel_split_csv_fields(const std::string& record, bool clean, std::vector<std::string>& fields);

// Reads the records of a CSV file by the one rule that every table the
// library reads follows:
//  - a UTF-8 byte-order mark at the start of the file is skipped;
//  - a line ends at LF, at CR LF or at a CR alone;
//  - a record is one line, or several when a quoted field holds line ends
//    (each kept in the field as one LF);
//  - a blank record (nothing but blanks and control characters) is skipped;
//  - next_fields splits a record as qel_split_csv_fields does with `clean`
//    set: quoted fields may hold commas and doubled quotes, and unquoted
//    fields lose every blank and control character.
// The stream is read in blocks: nothing else may read from it meanwhile.
class QelCsvRecordReader
{
  public:
    explicit QelCsvRecordReader(std::istream& input);
    // The next record that is not blank; false at the end of the stream
    // (with `record` empty).
    bool next(std::string& record);
    // The next record that is not blank, split and cleaned into `fields`;
    // false at the end of the stream (with `fields` holding one empty field,
    // as an empty record splits).
    bool next_fields(std::vector<std::string>& fields);
    // The line number (from 1) at which the last record began; 0 once the
    // end of the stream is reached.
    long line_number() const { return RecordLine; }

  private:
    // The next byte, or -1 at the end of the stream.
    int get()
    {
      if (Position == End && !fill())
        return -1;
      return static_cast<unsigned char>(Block[Position++]);
    }
    // The next byte without taking it, or -1.
    int peek()
    {
      if (Position == End && !fill())
        return -1;
      return static_cast<unsigned char>(Block[Position]);
    }
    bool fill();
    // One record, blank or not; false when no byte is left.
    bool read_record(std::string& record);

    std::streambuf* Input;
    std::vector<char> Block;
    std::size_t Position = 0;
    std::size_t End = 0;
    bool Started = false;
    // The line the next byte belongs to.
    long Line = 1;
    long RecordLine = 0;
    std::string Record;
};

// How a message names the header of a table that lacks a column it needs:
// the header of "f.csv" (line 1) holds the columns "a", "b" and "c"; or, for
// a file without one (line 0 or less), "f.csv" has no header line.
std::string qel_csv_header_text(const std::string& file_name, long line, const std::vector<std::string>& header);
// The columns as such messages list them: the columns "a", "b" and "c"; the
// one column "a"; no columns.
std::string qel_csv_columns_text(const std::vector<std::string>& columns);

// ---------------------------------------------------------------------------
// Numbers as text
// ---------------------------------------------------------------------------

// Parsing numbers (qel_parse_double, qel_parse_int) and general notation with
// a given number of significant digits (qel_format_general) are the ones of
// QelNumberText.hpp, shared by every reader and writer of the library.

// Fixed notation with the given number of decimals, as printf "%.<decimals>f".
std::string qel_format_fixed(double value, int decimals = 6);

// ---------------------------------------------------------------------------
// Writing CSV and JSON text
// ---------------------------------------------------------------------------

// The field as written in a CSV file: quoted (with inner quotes doubled) when it
// holds a comma, a double quote or a line end, otherwise unchanged.
std::string qel_csv_field(const std::string& text);
// The fields quoted as needed and joined by commas.
std::string qel_csv_line(const std::vector<std::string>& fields);

// A JSON string literal of the text (quotes, backslashes and control
// characters escaped).
std::string qel_json_string(const std::string& text);
// A JSON number with the given significant digits, or null when the value is
// not finite.
std::string qel_json_number(double value, int digits);
// True when the text is a number by the JSON grammar.
bool qel_is_json_number(const std::string& text);
// A stored table text as a JSON value: a JSON number as it stands; null for an
// empty text or a word for infinity or not-a-number; any other text as a string.
std::string qel_json_value_from_text(const std::string& text);

// A piece of a file name that comes from data (a sample name, a column value):
// every "/", "\" and ".." becomes "_", so the file stays in the directory that
// the caller put in front of it.
std::string qel_safe_file_name_component(std::string text);

// ---------------------------------------------------------------------------
// Buffered table text
// ---------------------------------------------------------------------------

// The text of a large table built piece by piece in memory and handed to the
// file's stream in blocks of about a megabyte: the stream sees a few large
// writes instead of several small ones per row, and numbers are formatted
// straight into the block. Numbers come out exactly as qel_format_general and
// qel_json_number write them. What is left is handed over by flush() or on
// destruction.
class QelJsonNumberText;
class QelBufferedText
{
  public:
    explicit QelBufferedText(std::ostream& out);
    ~QelBufferedText();
    QelBufferedText(const QelBufferedText&) = delete;
    QelBufferedText& operator=(const QelBufferedText&) = delete;

    QelBufferedText& text(const char* piece, std::size_t length)
    {
      if (length > Capacity - Used)
        return text_past_the_end(piece, length);
      std::memcpy(Block.get() + Used, piece, length);
      Used += length;
      return *this;
    }
    QelBufferedText& text(const std::string& piece) { return text(piece.data(), piece.size()); }
    QelBufferedText& text(const char* piece) { return text(piece, std::char_traits<char>::length(piece)); }
    QelBufferedText& text(const QelJsonNumberText& number);
    QelBufferedText& character(char c)
    {
      if (Used == Capacity)
        flush();
      Block[Used++] = c;
      return *this;
    }
    QelBufferedText& integer(long long value)
    {
      char* const start = number_room();
      Used += static_cast<std::size_t>(qel_write_integer(start, value) - start);
      return *this;
    }
    // General notation with the given significant digits.
    QelBufferedText& general(double value, int digits)
    {
      char* const start = number_room();
      Used += static_cast<std::size_t>(qel_write_general(start, start + NumberRoom, value, digits) - start);
      return *this;
    }
    // As general, or null when the value is not finite.
    QelBufferedText& json_number(double value, int digits)
    {
      if (!std::isfinite(value))
        return text("null", 4);
      return general(value, digits);
    }
    // Hands the block to the stream when it has grown past its size.
    void end_row()
    {
      if (Used >= BlockSize)
        flush();
    }
    void flush();

  private:
    // Room for any one number.
    static constexpr std::size_t NumberRoom = 64;
    static constexpr std::size_t BlockSize = std::size_t(1) << 20;
    // A row may run past the block size before end_row hands the block over.
    static constexpr std::size_t Capacity = BlockSize + (std::size_t(64) << 10);
    QelBufferedText& text_past_the_end(const char* piece, std::size_t length);
    char* number_room()
    {
      if (Capacity - Used < NumberRoom)
        flush();
      return Block.get() + Used;
    }
    std::ostream& Out;
    std::unique_ptr<char[]> Block;
    std::size_t Used = 0;
};

// A number as qel_json_number writes it, formatted once for a value that a
// file writes in several places.
class QelJsonNumberText
{
  public:
    QelJsonNumberText() = default;
    QelJsonNumberText(double value, int digits);
    const char* data() const { return Text; }
    std::size_t size() const { return Size; }

  private:
    // The room qel_write_general needs for its fast path.
    char Text[48];
    std::size_t Size = 0;
};

inline QelBufferedText& QelBufferedText::text(const QelJsonNumberText& number)
{
  return text(number.data(), number.size());
}

// ---------------------------------------------------------------------------
// GeoJSON
// ---------------------------------------------------------------------------

// One property of a GeoJSON feature: its name and its value, already JSON text
// (from qel_json_number, qel_json_string or qel_json_value_from_text).
typedef std::pair<std::string, std::string> QelJsonProperty;

// A property name made once into the text before its value, for the
// features of a large collection that all carry it.
class QelJsonPropertyName
{
  public:
    explicit QelJsonPropertyName(const std::string& name);

  private:
    friend class QelGeoJSONWriter;
    // The text as the feature's first property and as a later one.
    std::string First;
    std::string Later;
};

// Writes a GeoJSON FeatureCollection on the CRS84 datum, one feature per line,
// with coordinates [longitude, latitude] in the given significant digits:
//   {
//   "type": "FeatureCollection",
//   "crs": { "type": "name", "properties": { "name": "urn:ogc:def:crs:OGC:1.3:CRS84" } },
//   "features": [
//   { "type": "Feature", "properties": { ... }, "geometry": { ... } },
//   ...
//   { "type": "Feature", "properties": { ... }, "geometry": { ... } }
//   ]
//   }
// The file appears only on commit (temporary file and rename); a file that
// cannot be written is fatal.
class QelGeoJSONWriter
{
  public:
    QelGeoJSONWriter(const std::string& file_name, int significant_digits);

    void add_point(const std::vector<QelJsonProperty>& properties, double longitude, double latitude);
    // A line through the (longitude, latitude) pairs, in order.
    void add_linestring(const std::vector<QelJsonProperty>& properties,
                        const std::vector<std::pair<double, double>>& longitude_latitude);

    // The same features written field by field, for large collections whose
    // values need not become strings first: begin_feature(), then for each
    // property property(name) followed by its JSON value written into the
    // text it returns, then one geometry, which ends the feature.
    void begin_feature();
    QelBufferedText& property(const char* name) { return property(name, std::char_traits<char>::length(name)); }
    QelBufferedText& property(const std::string& name) { return property(name.data(), name.size()); }
    QelBufferedText& property(const QelJsonPropertyName& name)
    {
      return Text.text(NProperties++ == 0 ? name.First : name.Later);
    }
    void point_geometry(double longitude, double latitude);
    // A line of two points.
    void line_geometry(double longitude_1, double latitude_1, double longitude_2, double latitude_2);
    // The same with the coordinates already as text, in the writer's digits.
    void line_geometry(const QelJsonNumberText& longitude_1, const QelJsonNumberText& latitude_1,
                       const QelJsonNumberText& longitude_2, const QelJsonNumberText& latitude_2);

    // Returns the name of the file written.
    const std::string& commit();

  private:
    void begin_feature(const std::vector<QelJsonProperty>& properties);
    QelBufferedText& property(const char* name, std::size_t length);
    void begin_line();
    void line_point(std::size_t i, double longitude, double latitude);
    void end_geometry();
    void coordinate_pair(double longitude, double latitude);

    QelOutputFile File;
    QelBufferedText Text;
    int Digits;
    bool HasFeatures = false;
    // The property names and the text before each value (the separator and
    // the name as a JSON string), kept from feature to feature: the features
    // of one collection mostly carry the same names.
    std::vector<std::string> Names;
    std::vector<std::string> Prefixes;
    // The properties written so far in the current feature.
    std::size_t NProperties = 0;
};

#endif
