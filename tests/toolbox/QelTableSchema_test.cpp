/*
 * Shows that a QelTableSchema keeps headers and values in step because each column carries its
 * name together with the function that writes it. The tests build schemas for a small Node struct,
 * write a header and rows, and compare the text with literals. Two kinds of column appear:
 * formatters tied to one sink type, and value columns that return a QelTableCell. The latter can
 * go to a stream, to a QelBufferedText or into GeoJSON properties, while using a formatter with
 * the wrong sink must throw.
 */
#include "toolbox/QelTableSchema.hpp"
#include "toolbox/QelTableWriter.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>
#include <string>
#include <vector>
#include <cmath>
#include <stdexcept>

namespace
{
struct Node
{
    int index;
    double elevation;
    double area;
};

typedef QelTableSchema<Node> NodeSchema;

NodeSchema::Column index_column()
{
  return {"node", [](std::ostream& out, const Node& n) { out << n.index; }};
}
NodeSchema::Column elevation_column()
{
  // setprecision stays on the stream after this column, so later columns that set none inherit it.
  return {"elevation", [](std::ostream& out, const Node& n) { out << std::setprecision(4) << n.elevation; }};
}
NodeSchema::Column area_column()
{
  // The number is turned into text before it reaches the stream, so this column neither depends on
  // the stream's precision nor changes it.
  return {"drainage area (m^2)", [](std::ostream& out, const Node& n) { out << qel_format_fixed(n.area, 1); }};
}

// Writes the header once and then a row per node, in the order a real caller would use.
std::string table_text(const NodeSchema& schema, const std::vector<Node>& nodes)
{
  std::ostringstream out;
  schema.write_header(out);
  for (const Node& n : nodes)
    schema.write_row(out, n);
  return out.str();
}

const std::vector<Node> kNodes = {{3, 305.256, 1800.04}, {17, 12.0, 0.25}};
}  // namespace

TEST(QelTableSchema, HeaderAndRowsComeFromTheSameColumns)
{
  const NodeSchema schema{index_column(), elevation_column(), area_column()};
  EXPECT_EQ(schema.size(), 3u);
  EXPECT_EQ(schema.header(2), "drainage area (m^2)");
  EXPECT_EQ(schema.header_line(), "node,elevation,drainage area (m^2)");
  // 305.256 at four significant digits is 305.3. 0.25 is an exact tie at one decimal and comes out
  // as 0.2, not 0.3.
  EXPECT_EQ(table_text(schema, kNodes),
            "node,elevation,drainage area (m^2)\n"
            "3,305.3,1800.0\n"
            "17,12,0.2\n");
}

TEST(QelTableSchema, ReorderingColumnsMovesHeaderAndValuesTogether)
{
  const NodeSchema schema{area_column(), index_column(), elevation_column()};
  EXPECT_EQ(table_text(schema, kNodes),
            "drainage area (m^2),node,elevation\n"
            "1800.0,3,305.3\n"
            "0.2,17,12\n");
  // Every row has as many fields as the header, whichever the order.
  std::istringstream lines(table_text(schema, kNodes));
  std::string line;
  // The loop covers the header line too, so all three lines must split into three fields.
  while (std::getline(lines, line))
    EXPECT_EQ(qel_split_csv_fields(line).size(), schema.size()) << line;
}

TEST(QelTableSchema, OptionalColumnsAndColumnsAddedLater)
{
  for (const bool with_area : {false, true})
  {
    SCOPED_TRACE(with_area);
    NodeSchema schema{index_column()};
    // When the condition is false, neither the header nor the field is added, so no empty column
    // is left behind.
    schema.add_if(with_area, area_column().header, area_column().format);
    schema.add("elevation", elevation_column().format);
    EXPECT_EQ(table_text(schema, {kNodes[0]}), with_area ? "node,drainage area (m^2),elevation\n3,1800.0,305.3\n"
                                                         : "node,elevation\n3,305.3\n");
  }
}

TEST(QelTableSchema, ColumnsSetTheirOwnStreamPrecision)
{
  // A column that sets no precision takes what the stream holds; one that
  // sets it keeps it for the columns after it, as a hand-written row does.
  const NodeSchema schema{
      {"a", [](std::ostream& out, const Node& n) { out << n.elevation; }},
      {"b", [](std::ostream& out, const Node& n) { out << std::setprecision(9) << n.area; }},
      {"c", [](std::ostream& out, const Node& n) { out << n.elevation; }}};
  std::ostringstream out;
  schema.write_row(out, {0, 1.23456789, 1800.0412345});
  // The first column gets the default six digits. The second sets nine, and the third prints the
  // same elevation as the first but with those nine.
  EXPECT_EQ(out.str(), "1.23457,1800.04123,1.23456789\n");
}

TEST(QelTableSchema, WritesThroughBufferedTextAsThroughAStream)
{
  // The second template argument names the sink that the formatters receive in place of
  // std::ostream.
  typedef QelTableSchema<Node, QelBufferedText> BufferedSchema;
  const BufferedSchema buffered{
      {"node", [](QelBufferedText& out, const Node& n) { out.integer(n.index); }},
      {"elevation", [](QelBufferedText& out, const Node& n) { out.general(n.elevation, 4); }}};
  std::ostringstream out;
  {
    // The buffer's scope closes before `out` is read, because text may still be waiting in the
    // buffer until then.
    QelBufferedText text(out);
    buffered.write_header(text);
    for (const Node& n : kNodes)
      buffered.write_row(text, n);
  }
  const NodeSchema streamed{index_column(), elevation_column()};
  EXPECT_EQ(out.str(), table_text(streamed, kNodes));
  EXPECT_EQ(out.str(), "node,elevation\n3,305.3\n17,12\n");
}

TEST(QelTableSchema, EmptySchemaWritesEmptyLines)
{
  const NodeSchema schema;
  EXPECT_EQ(schema.header_line(), "");
  // One newline for the header and one for each of the two nodes.
  EXPECT_EQ(table_text(schema, kNodes), "\n\n\n");
}

TEST(QelTableSchema, ValueColumnsWriteAlikeToEverySinkAndReadBackAsTheText)
{
  typedef QelTableCell Cell;
  NodeSchema schema;
  // A NaN cell is written as this value, as the second node's elevation shows.
  schema.set_nodata(-32768);
  // A value column returns a cell and does no writing, which lets the same schema serve both sinks
  // below without a second set of functions.
  schema.add_value("node", [](const Node& n) { return Cell::whole(n.index); });
  schema.add_value("elevation", [](const Node& n) { return Cell::real(n.elevation, 4); });
  schema.add_value("area", [](const Node& n) { return Cell::real(n.area, 3); });
  const std::vector<Node> nodes = {{3, 305.256, 1800.04}, {17, std::nan(""), 0.25}};
  const std::string expected = "node,elevation,area\n3,305.3,1.8e+03\n17,-32768,0.25\n";
  EXPECT_EQ(table_text(schema, nodes), expected);
  std::ostringstream buffered_out;
  {
    QelBufferedText text(buffered_out);
    schema.write_header(text);
    for (const Node& n : nodes)
      schema.write_row(text, n);
  }
  EXPECT_EQ(buffered_out.str(), expected);

  const std::size_t elevation = schema.find("elevation"), area = schema.find("area");
  // A failed search returns size(), one past the last valid column, so check the result before
  // using it as an index.
  EXPECT_EQ(schema.find("no such column"), schema.size());
  EXPECT_EQ(schema.read_back(schema.find("node"), nodes[1]), 17.0);
  // The number read back is the one printed: 305.3 instead of 305.256, and below it 1800 instead
  // of 1800.04. Code that works from read_back thus agrees with code that reads the written table.
  EXPECT_EQ(schema.read_back(elevation, nodes[0]), 305.3);
  EXPECT_EQ(schema.read_back(area, nodes[0]), 1800.0);
  EXPECT_EQ(schema.read_back(elevation, nodes[1]), -32768.0);

  // A formatter column written for a stream cannot go to another sink.
  NodeSchema mixed{index_column()};
  std::ostringstream sink;
  QelBufferedText text(sink);
  EXPECT_THROW(mixed.write_row(text, nodes[0]), std::logic_error);
}

TEST(QelTableSchema, ValueColumnsAreTheFeaturePropertiesOfAGeoJSON)
{
  typedef QelTableCell Cell;
  QelTableSchema<Node> schema{{"Junction_Index", [](const Node& n) { return Cell::whole(n.index); }},
                              {"elevation", [](const Node& n) { return Cell::real(n.elevation, 8); }}};
  qeltest::ScratchDir dir;
  const std::string by_schema = dir.file("schema.geojson"), by_hand = dir.file("hand.geojson");
  {
    QelGeoJSONWriter writer(by_schema, 8);
    for (const Node& n : {Node{3, 305.256789123, 0}, Node{17, std::nan(""), 0}})
    {
      // Properties go between begin_feature and the geometry, once for each node, and commit comes
      // after the last feature.
      writer.begin_feature();
      schema.write_properties(writer, n);
      writer.point_geometry(-98.5, 33.25);
    }
    writer.commit();
  }
  {
    QelGeoJSONWriter writer(by_hand, 8);
    // 305.256789123 at eight significant digits is 305.25679. The NaN of the second node must
    // appear as null, since JSON has no NaN.
    writer.add_point({{"Junction_Index", "3"}, {"elevation", "305.25679"}}, -98.5, 33.25);
    writer.add_point({{"Junction_Index", "17"}, {"elevation", "null"}}, -98.5, 33.25);
    writer.commit();
  }
  EXPECT_EQ(qeltest::read_file(by_schema), qeltest::read_file(by_hand));

  // A column that only formats for a stream has no property value.
  const NodeSchema streamed{index_column()};
  QelGeoJSONWriter writer(dir.file("refused.geojson"), 8);
  writer.begin_feature();
  // The refusal is an exception, so a property cannot silently go missing from the feature.
  EXPECT_THROW(streamed.write_properties(writer, kNodes[0]), std::logic_error);
}
