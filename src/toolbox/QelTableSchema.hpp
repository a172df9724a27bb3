// The columns of a CSV table in one list: each column is its header text and
// the function that writes its value for a row, so that the header line and
// the rows are written from the same list and a column is added, removed or
// moved in one line.
//
// The rows go to the checked writer's stream (QelOutputFile::stream()) or to a
// QelBufferedText on it. A column writes its value itself, with the stream
// formatting it needs (std::setprecision and the like, set by the column, not
// left over from another); the schema writes the commas and the line ends.
//
//   QelTableSchema<Node> schema{
//       {"node", [](std::ostream& out, const Node& n) { out << n.index; }},
//       {"elevation", [](std::ostream& out, const Node& n) { out << std::setprecision(6) << n.z; }}};
//   schema.write_header(file.stream());           // "node,elevation\n"
//   for (const Node& n : nodes)
//     schema.write_row(file.stream(), n);        // "12,305.25\n"
//
// A column may instead give its value as a QelTableCell (an integer, or a
// number with its significant digits): such a column is written alike to
// either sink, and read_back gives what a reader of the text gets, so that a
// table kept in memory as its file would give it comes from the same list.
// A number that is not finite is written as the schema's nodata value, held
// once for the whole table.
#ifndef QelTableSchema_HPP
#define QelTableSchema_HPP

#include <cmath>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "toolbox/QelNumberText.hpp"
#include "toolbox/QelTableWriter.hpp"

struct QelTableCell
{
    bool is_integer = true;
    long long integer = 0;
    double number = 0;
    int digits = 0;

    static QelTableCell whole(long long value)
    {
      QelTableCell cell;
      cell.integer = value;
      return cell;
    }
    // `value` with `digits` significant digits (the shorter of fixed and
    // exponent notation).
    static QelTableCell real(double value, int digits)
    {
      QelTableCell cell;
      cell.is_integer = false;
      cell.number = value;
      cell.digits = digits;
      return cell;
    }
};

namespace qel_table_detail
{
inline void put_text(std::ostream& out, const std::string& text)
{
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}
inline void put_character(std::ostream& out, char c) { out.put(c); }
inline void end_row(std::ostream&) {}

inline void put_text(QelBufferedText& out, const std::string& text) { out.text(text); }
inline void put_character(QelBufferedText& out, char c) { out.character(c); }
inline void end_row(QelBufferedText& out) { out.end_row(); }

inline void put_cell(std::ostream& out, const QelTableCell& cell, int nodata)
{
  if (cell.is_integer)
    out << cell.integer;
  else if (!std::isfinite(cell.number))
    out << nodata;
  else
    put_text(out, qel_format_general(cell.number, cell.digits));
}
inline void put_cell(QelBufferedText& out, const QelTableCell& cell, int nodata)
{
  if (cell.is_integer)
    out.integer(cell.integer);
  else if (!std::isfinite(cell.number))
    out.integer(nodata);
  else
    out.general(cell.number, cell.digits);
}
}  // namespace qel_table_detail

template <class Row, class Sink = std::ostream>
class QelTableSchema
{
  public:
    typedef std::function<void(Sink&, const Row&)> Formatter;
    typedef std::function<QelTableCell(const Row&)> Value;
    struct Column
    {
        Column(std::string header_text, Formatter formatter)
            : header(std::move(header_text)), format(std::move(formatter))
        {
        }
        Column(std::string header_text, Value value_of_row) : header(std::move(header_text)), value(std::move(value_of_row))
        {
        }
        std::string header;
        Formatter format;
        Value value;
    };

    QelTableSchema() = default;
    QelTableSchema(std::initializer_list<Column> columns) : Columns(columns) {}

    QelTableSchema& add(std::string header, Formatter format)
    {
      Columns.push_back(Column(std::move(header), std::move(format)));
      return *this;
    }
    // The column only when `wanted` (an optional column of the table).
    QelTableSchema& add_if(bool wanted, std::string header, Formatter format)
    {
      if (wanted)
        add(std::move(header), std::move(format));
      return *this;
    }
    QelTableSchema& add_value(std::string header, Value value)
    {
      Columns.push_back(Column(std::move(header), std::move(value)));
      return *this;
    }
    QelTableSchema& add_value_if(bool wanted, std::string header, Value value)
    {
      if (wanted)
        add_value(std::move(header), std::move(value));
      return *this;
    }

    // What a number that is not finite is written as.
    void set_nodata(int nodata) { NoData = nodata; }
    int nodata() const { return NoData; }

    std::size_t size() const { return Columns.size(); }
    const std::string& header(std::size_t i) const { return Columns[i].header; }
    // The position of the column with this header; size() when there is none.
    std::size_t find(const std::string& header) const
    {
      std::size_t i = 0;
      while (i < Columns.size() && Columns[i].header != header)
        ++i;
      return i;
    }

    // The number a reader of the table gets from column i of the row: an
    // integer as it is, a number rounded to its digits, nodata when it is
    // not finite. Column i must give its value as a cell.
    double read_back(std::size_t i, const Row& row) const
    {
      const QelTableCell cell = Columns[i].value(row);
      if (cell.is_integer)
        return static_cast<double>(cell.integer);
      if (!std::isfinite(cell.number))
        return NoData;
      double parsed = 0;
      qel_parse_double(qel_format_general(cell.number, cell.digits), parsed);
      return parsed;
    }

    // The headers joined by commas, without a line end.
    std::string header_line() const
    {
      std::string line;
      for (std::size_t i = 0; i < Columns.size(); ++i)
      {
        if (i > 0)
          line += ',';
        line += Columns[i].header;
      }
      return line;
    }

    // To the schema's own sink, or, when every column gives its value as a
    // cell, to a stream or a QelBufferedText alike.
    template <class Out>
    void write_header(Out& out) const
    {
      qel_table_detail::put_text(out, header_line());
      qel_table_detail::put_character(out, '\n');
    }

    template <class Out>
    void write_row(Out& out, const Row& row) const
    {
      for (std::size_t i = 0; i < Columns.size(); ++i)
      {
        if (i > 0)
          qel_table_detail::put_character(out, ',');
        if (Columns[i].value)
          qel_table_detail::put_cell(out, Columns[i].value(row), NoData);
        else
          format_column(out, i, row);
      }
      qel_table_detail::put_character(out, '\n');
      qel_table_detail::end_row(out);
    }

    // The row as the properties of a GeoJSON feature, in column order, each
    // named by its header; a number that is not finite is null. Every
    // column must give its value as a cell.
    void write_properties(QelGeoJSONWriter& writer, const Row& row) const
    {
      for (const Column& column : Columns)
      {
        if (!column.value)
          throw std::logic_error("QelTableSchema: column \"" + column.header + "\" has no value for a GeoJSON property");
        const QelTableCell cell = column.value(row);
        QelBufferedText& out = writer.property(column.header);
        if (cell.is_integer)
          out.integer(cell.integer);
        else
          out.json_number(cell.number, cell.digits);
      }
    }

  private:
    template <class Out>
    typename std::enable_if<std::is_convertible<Out&, Sink&>::value>::type format_column(Out& out, std::size_t i,
                                                                                          const Row& row) const
    {
      Columns[i].format(out, row);
    }
    // A formatter writes only to the sink it was written for.
    template <class Out>
    typename std::enable_if<!std::is_convertible<Out&, Sink&>::value>::type format_column(Out&, std::size_t i,
                                                                                           const Row&) const
    {
      throw std::logic_error("QelTableSchema: column \"" + Columns[i].header + "\" writes only to its own sink");
    }

    std::vector<Column> Columns;
    // The library's usual nodata until a table sets its own.
    int NoData = -9999;
};

#endif
