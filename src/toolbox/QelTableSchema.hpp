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
#ifndef QelTableSchema_HPP
#define QelTableSchema_HPP

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "toolbox/QelTableWriter.hpp"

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
}  // namespace qel_table_detail

template <class Row, class Sink = std::ostream>
class QelTableSchema
{
  public:
    typedef std::function<void(Sink&, const Row&)> Formatter;
    struct Column
    {
        std::string header;
        Formatter format;
    };

    QelTableSchema() = default;
    QelTableSchema(std::initializer_list<Column> columns) : Columns(columns) {}

    QelTableSchema& add(std::string header, Formatter format)
    {
      Columns.push_back(Column{std::move(header), std::move(format)});
      return *this;
    }
    // The column only when `wanted` (an optional column of the table).
    QelTableSchema& add_if(bool wanted, std::string header, Formatter format)
    {
      if (wanted)
        add(std::move(header), std::move(format));
      return *this;
    }

    std::size_t size() const { return Columns.size(); }
    const std::string& header(std::size_t i) const { return Columns[i].header; }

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

    void write_header(Sink& out) const
    {
      qel_table_detail::put_text(out, header_line());
      qel_table_detail::put_character(out, '\n');
    }

    void write_row(Sink& out, const Row& row) const
    {
      for (std::size_t i = 0; i < Columns.size(); ++i)
      {
        if (i > 0)
          qel_table_detail::put_character(out, ',');
        Columns[i].format(out, row);
      }
      qel_table_detail::put_character(out, '\n');
      qel_table_detail::end_row(out);
    }

  private:
    std::vector<Column> Columns;
};

#endif
