// Node tables read back and channel heads from tables, rasters and point lists.
#include "flow/QelFlowInfo.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "QelFlowInfoFixtures.hpp"
#include "TestRasters.hpp"
#include "TestReports.hpp"
#include "TestSupport.hpp"
#include "toolbox/QelReport.hpp"

using qeltest::warned;
using qeltest::raster_from_rows;

namespace
{
// Five rows falling south, four columns, cell size 10, the north-east corner
// nodata. Every column drains straight south to a base level in row 4:
//   row 0:  0  1  2  -
//   row 1:  3  4  5  6
//   row 2:  7  8  9 10
//   row 3: 11 12 13 14
//   row 4: 15 16 17 18
// A cell's centre is x = 10 col + 5, y = 45 - 10 row.
QelFlowInfo columns_falling_south()
{
  // The values are equal along a row and fall by 1 per row, so the southward slope is 1 / 10 = 0.1
  // against 1 / 14.14, about 0.07, on a diagonal. That keeps the columns apart: changing one value
  // can join two columns and alter which heads count as upslope of others. The nodata corner gets
  // no node number, so row 1 starts at 3 and the last node is 18.
  QelRaster raster = raster_from_rows({{5, 5, 5, flowfix::NDV},
                                       {4, 4, 4, 4},
                                       {3, 3, 3, 3},
                                       {2, 2, 2, 2},
                                       {1, 1, 1, 1}});
  return QelFlowInfo(raster);
}

// Heads in four different columns, none upslope of another, not in node order.
const std::vector<int> Heads = {6, 0, 9, 1};

// Compared as the whole console text, so one copy stands for exactly one ignored line.
const char* const ShortLine =
    "Hey there, I am trying to load your csv data but you seem not to have\n"
    "enough columns in your file. I am ignoring a line\n";

// Builds the text for one failed column lookup. A lookup through data_column_to_int adds the
// second line, while get_data_column and data_column_to_float stop after the first, hence the
// flag.
std::string absent(const std::string& column, bool integer_column)
{
  return "I'm afraid the column " + column + " is not in this dataset\n" +
         (integer_column ? "Couldn't read in the data column. Check the column name!\n" : "");
}

// The file name without ".csv", as the channel-head readers take it.
std::string stem(const std::string& csv_name) { return csv_name.substr(0, csv_name.size() - 4); }
}  // namespace

// ===========================================================================
// The table loader and its typed columns
// ===========================================================================

TEST(QelFlowInfoHeadsTable, LoadsColumnsByHeaderNameAndSkipsShortLines)
{
  qeltest::ScratchDir dir;
  const std::string name = dir.file("t.csv");
  // One text covers several rules: blanks around fields and the carriage return are dropped, the
  // fourth field of "4,5,6,extra" is ignored because the header has three, and the last line
  // counts although no newline ends it.
  qeltest::write_file(name, "node, x ,y\r\n 3 , 5.5,7\r\n1,2\n\n4,5,6,extra\n8,9,10");
  QelFlowInfo::CsvColumns table;
  // The blank line is skipped without a word; the short one with one.
  EXPECT_EQ(warned([&] { table = QelFlowInfo::load_csv_data(name); }), std::string(ShortLine));
  const QelFlowInfo::CsvColumns expected = {
      {"node", {"3", "4", "8"}}, {"x", {"5.5", "5", "9"}}, {"y", {"7", "6", "10"}}};
  EXPECT_EQ(table, expected);

  // Two header fields of one name feed one column, two texts per line.
  qeltest::write_file(name, "a,a,b\n1,2,3\n4,5,6\n");
  table = QelFlowInfo::load_csv_data(name);
  EXPECT_EQ(table.at("a"), (std::vector<std::string>{"1", "2", "4", "5"}));
  EXPECT_EQ(table.at("b"), (std::vector<std::string>{"3", "6"}));

  // A blank line under a one-column header holds no value.
  qeltest::write_file(name, "node\n4\n\n7\n");
  // With one header field, a blank line could pass for a line holding one empty text. Such a text
  // must not enter the column, because the integer conversion ends the run on it.
  EXPECT_EQ(QelFlowInfo::load_csv_data(name).at("node"), (std::vector<std::string>{"4", "7"}));
}

TEST(QelFlowInfoHeadsTable, TypedColumnsAndTheirMessages)
{
  // The integer column takes decimals and cuts them toward zero, so 12.7 gives 12 and -3.9 gives
  // -3, where rounding down would give -4. Blanks around a number do no harm.
  const QelFlowInfo::CsvColumns table = {{"i", {"3", "12.7", "-3.9", " 4 "}}, {"f", {"5.5", "-1e3"}}};
  std::vector<int> ints;
  std::vector<float> floats;
  EXPECT_EQ(warned([&] { ints = QelFlowInfo::data_column_to_int("i", table); }), "");
  EXPECT_EQ(ints, (std::vector<int>{3, 12, -3, 4}));
  EXPECT_EQ(warned([&] { floats = QelFlowInfo::data_column_to_float("f", table); }), "");
  EXPECT_EQ(floats, (std::vector<float>{5.5f, -1000.0f}));

  std::vector<std::string> texts;
  EXPECT_EQ(warned([&] { texts = QelFlowInfo::get_data_column("z", table); }), absent("z", false));
  EXPECT_TRUE(texts.empty());
  // ints still holds the four values read above, so finding it empty afterwards shows that a
  // missing column yields an empty result and does not end the run.
  EXPECT_EQ(warned([&] { ints = QelFlowInfo::data_column_to_int("z", table); }), absent("z", true));
  EXPECT_TRUE(ints.empty());
  EXPECT_EQ(warned([&] { floats = QelFlowInfo::data_column_to_float("z", table); }), absent("z", false));
  EXPECT_TRUE(floats.empty());

  // A text that is no number is never read as 0.
  for (const std::string& text : {std::string("abc"), std::string(""), std::string("3e99")})
  {
    const QelFlowInfo::CsvColumns bad = {{"v", {"1", text}}};
    const qeltest::CommandResult result = qeltest::run_in_child([&] {
      // 3e99 is a well-formed number but far above the largest float, about 3.4e38, so it tests
      // the range check of the float reader. The other two texts go through the integer reader.
      if (text == "3e99")
        QelFlowInfo::data_column_to_float("v", bad);
      else
        QelFlowInfo::data_column_to_int("v", bad);
    });
    EXPECT_EQ(result.exit_status, 1) << text;
    EXPECT_NE(result.standard_output.find("\"" + text + "\" in the column \"v\" on data line 2"), std::string::npos)
        << result.standard_output;
  }
}

TEST(QelFlowInfoHeadsTable, MissingFileIsFatal)
{
  const qeltest::CommandResult result =
      qeltest::run_in_child([] { QelFlowInfo::load_csv_data("/nonexistent/heads.csv"); });
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.standard_output,
            "\nFATAL ERROR: Trying to load csv file, but the file/nonexistent/heads.csv"
            "doesn't exist; check your filename\n");

  const QelFlowInfo flow = columns_falling_south();
  // The reader gets the name without its extension and appends ".csv" itself. Its output can
  // therefore be compared with that of the direct load above, which also shows that it prints
  // nothing of its own before the failure.
  const qeltest::CommandResult heads =
      qeltest::run_in_child([&] { flow.Ingest_Channel_Heads("/nonexistent/heads", "csv", 2, QelRasterReading()); });
  EXPECT_EQ(heads.exit_status, 1);
  EXPECT_EQ(heads.standard_output, result.standard_output);
}

// ===========================================================================
// Channel-head tables
// ===========================================================================

TEST(QelFlowInfoChannelHeads, NodeTablesReadBackInEveryLayout)
{
  qeltest::ScratchDir dir;
  const QelFlowInfo flow = columns_falling_south();
  const std::string path = dir.path() + "/";
  QelRaster elevation = flowfix::constant_like(flow, 3);
  QelRaster distance = flow.distance_from_outlet();
  QelRaster area = flow.write_DrainageArea_to_QelRaster();
  // The writers get this copy, while the results are compared with the constant Heads, so the
  // expectation cannot shift with anything done to the list on the way.
  std::vector<int> heads = Heads;
  std::vector<int> rows, cols;
  flow.retrieve_rows_and_cols_from_node_list(heads, rows, cols);

  // One way of writing the heads: write runs the writer, file is the name it is expected to
  // produce, and switches lists the input switches its columns can serve. The writers capture the
  // local variables by reference, so they must run inside this test.
  struct Layout
  {
    std::string name;
    std::function<void()> write;
    std::string file;  // as written, with ".csv"
    std::vector<int> switches;
  };
  // The names follow three patterns: A and B turn "a.csv" into "a_nodeindices_for_Arc.csv", C and
  // D keep the name given, and E to G add "_nodes.csv" to a separate path and stem. Only A and B
  // are read by node and by row and column as well; the others are read by coordinates alone.
  const std::vector<Layout> layouts = {
      {"A", [&] { flow.print_vector_of_nodeindices_to_csv_file(heads, path + "a.csv"); },
       path + "a_nodeindices_for_Arc.csv", {0, 1, 2}},
      {"B", [&] { flow.print_vector_of_nodeindices_to_csv_file_Unique(heads, path + "b.csv"); },
       path + "b_nodeindices_for_Arc.csv", {0, 1, 2}},
      {"C", [&] { flow.print_vector_of_nodeindices_to_csv_file_with_latlong(heads, path + "c.csv"); },
       path + "c.csv", {2}},
      {"D", [&] { flow.print_vector_of_nodeindices_to_csv_file_with_latlong(heads, path + "d.csv", elevation, "z"); },
       path + "d.csv", {2}},
      {"E", [&] { flow.print_vector_of_nodeindices_to_csv_file_with_latlong(rows, cols, path, "e"); },
       path + "e_nodes.csv", {2}},
      {"F", [&] { flow.print_vector_of_nodeindices_to_csv_file_with_latlong(heads, path, "f"); },
       path + "f_nodes.csv", {2}},
      {"G",
       [&] {
         flow.print_vector_of_nodeindices_to_csv_file_with_latlong(heads, path, "g", elevation, distance, area);
       },
       path + "g_nodes.csv", {2}},
  };
  for (const Layout& layout : layouts)
  {
    {
      const QelRecordedReport quiet;
      layout.write();
    }
    // This must stop the test and not merely record a failure: reading a missing file ends the
    // process with status 1, which would take the remaining tests down with it.
    ASSERT_TRUE(qeltest::file_exists(layout.file)) << layout.name;
    for (int input_switch : layout.switches)
    {
      std::vector<int> three_argument, two_argument;
      {
        const QelRecordedReport quiet;
        three_argument = flow.Ingest_Channel_Heads(stem(layout.file), "csv", input_switch, QelRasterReading());
        two_argument = flow.Ingest_Channel_Heads(stem(layout.file), input_switch);
      }
      // Equality covers the order too. Heads is unsorted and has one node per column, so neither a
      // sort nor the removal of downstream heads could go unnoticed or be wanted here.
      EXPECT_EQ(three_argument, Heads) << "layout " << layout.name << ", switch " << input_switch;
      EXPECT_EQ(two_argument, Heads) << "layout " << layout.name << ", switch " << input_switch;
    }
  }
}

TEST(QelFlowInfoChannelHeads, SourcesTableNamesTheColumnsItLacks)
{
  qeltest::ScratchDir dir;
  const QelFlowInfo flow = columns_falling_south();
  std::vector<int> heads = Heads;
  {
    const QelRecordedReport quiet;
    flow.print_vector_of_nodeindices_to_csv_file_with_latlong(heads, dir.file("s.csv"));
  }
  std::vector<int> read;
  const std::string console =
      warned([&] { read = flow.Ingest_Channel_Heads(dir.file("s"), "csv", 2, QelRasterReading()); });
  EXPECT_EQ(read, Heads);
  // The three integer columns are looked up even though switch 2 needs only x and y, and each miss
  // adds its two lines in the order node, row, col. The columns x and y are present and add
  // nothing.
  EXPECT_EQ(console, absent("node", true) + absent("row", true) + absent("col", true));
  // Asked for its node column, the sources table has none to give.
  warned([&] { read = flow.Ingest_Channel_Heads(dir.file("s"), "csv", 0, QelRasterReading()); });
  EXPECT_TRUE(read.empty());
}

TEST(QelFlowInfoChannelHeads, PointsKeepOneHeadPerCellAndOnlyTheUppermostOnAPath)
{
  qeltest::ScratchDir dir;
  const QelFlowInfo flow = columns_falling_south();
  // Node 14 lies below node 6 in the last column; node 6 is given twice.
  qeltest::write_file(dir.file("p.csv"), "x,y\n35,15\n35,35\n38,32\n5,45\n");
  std::vector<int> read;
  // The points fall on nodes 14, 6, 6 and 0; (38, 32) is off centre but still inside the cell of
  // node 6, which spans 30 to 40 both ways. Dropping the duplicate leaves 14, 6, 0, and 14 then
  // goes because 6 is upstream. This form reports the absent columns but not the removals.
  EXPECT_EQ(warned([&] { read = flow.Ingest_Channel_Heads(dir.file("p"), "csv", 2, QelRasterReading()); }),
            absent("node", true) + absent("row", true) + absent("col", true));
  EXPECT_EQ(read, (std::vector<int>{6, 0}));

  // The two-argument form says what it removed.
  {
    QelRecordedReport report;
    read = flow.Ingest_Channel_Heads(dir.file("p"), 2);
    const std::string removals = "\t\t ! removed node from sources list - coincident with another source node\n"
                                 "\t\t ! removed node from sources list - other sources upstream\n";
    EXPECT_EQ(report.text(), removals);
    // Matching both the whole text and the Notice text shows that nothing went to another channel.
    // The order of the two lines also fixes that duplicates are removed before downstream heads.
    EXPECT_EQ(report.text(QelReportChannel::Notice), removals);
  }
  EXPECT_EQ(read, (std::vector<int>{6, 0}));
}

TEST(QelFlowInfoChannelHeads, RowsOutsideTheGridOrOnNodataAreSkippedWithAWarning)
{
  qeltest::ScratchDir dir;
  const QelFlowInfo flow = columns_falling_south();
  qeltest::write_file(dir.file("h.csv"),
                      "node,row,col,x,y\n"
                      "6,1,3,35,35\n"     // a head
                      "-1,-1,0,-5,45\n"   // outside: west of the grid, above row 0
                      "19,5,0,5,-5\n"     // outside: no node 19, below the last row
                      "2,0,3,35,45\n"     // the nodata corner (node 2 is a head by its node)
                      "9,2,2,25,25\n");   // a head
  struct Case
  {
    int input_switch;
    std::vector<int> heads;
    std::vector<int> skipped_lines;
  };
  // Node 9 lies two cells below node 2 in the same column, yet switch 0 expects both: the removal
  // of downstream heads seen with coordinates does not apply to node indices. Under switches 1 and
  // 2 the fourth line points at the nodata corner, so it is skipped and 9 stands without a head
  // above it.
  const std::vector<Case> cases = {{0, {6, 2, 9}, {2, 3}}, {1, {6, 9}, {2, 3, 4}}, {2, {6, 9}, {2, 3, 4}}};
  for (const Case& c : cases)
  {
    for (bool three_argument : {true, false})
    {
      std::vector<int> read;
      // A new report for each reading keeps the warning count from adding up over the switches and
      // forms.
      QelRecordedReport report;
      read = three_argument ? flow.Ingest_Channel_Heads(dir.file("h"), "csv", c.input_switch, QelRasterReading())
                            : flow.Ingest_Channel_Heads(dir.file("h"), c.input_switch);
      EXPECT_EQ(read, c.heads) << "switch " << c.input_switch;
      // The count rules out surplus warnings, and the loop below then ties each one to its data
      // line and file. Neither check is enough alone.
      EXPECT_EQ(report.count(QelReportChannel::Warning, "Warning: the channel head on data line"),
                c.skipped_lines.size())
          << report.text();
      for (int line : c.skipped_lines)
        EXPECT_TRUE(
            report.has(QelReportChannel::Warning, "data line " + std::to_string(line) + " of " + dir.file("h.csv")))
            << report.text();
    }
  }
}

TEST(QelFlowInfoChannelHeads, TableWithoutHeadColumnsIsFatal)
{
  qeltest::ScratchDir dir;
  const QelFlowInfo flow = columns_falling_south();
  // "row" without "col" is no column set either.
  qeltest::write_file(dir.file("n.csv"), "id,latitude,longitude,row\n1,2,3,4\n");
  // Only the end of the output is compared, since messages about absent columns may come before
  // the fatal one.
  const std::string expected_end =
      "\nFATAL ERROR: the channel-head file " + dir.file("n.csv") +
      " has none of the columns that locate channel heads: a \"node\" column, \"row\" and \"col\" columns, or "
      "\"x\" and \"y\" columns. Its header holds the columns \"id\", \"latitude\", \"longitude\" and \"row\".\n";
  for (int form = 0; form < 2; ++form)
  {
    const qeltest::CommandResult result = qeltest::run_in_child([&] {
      if (form == 0)
        flow.Ingest_Channel_Heads(dir.file("n"), "csv", 1, QelRasterReading());
      else
        flow.Ingest_Channel_Heads(dir.file("n"), 2);
    });
    EXPECT_EQ(result.exit_status, 1);
    // Without this guard a shorter output would make the unsigned subtraction below wrap around,
    // and substr would throw instead of giving a readable failure.
    ASSERT_GE(result.standard_output.size(), expected_end.size());
    EXPECT_EQ(result.standard_output.substr(result.standard_output.size() - expected_end.size()), expected_end);
  }
}

TEST(QelFlowInfoChannelHeads, SwitchesOutsideTheThreeChoices)
{
  qeltest::ScratchDir dir;
  const QelFlowInfo flow = columns_falling_south();
  // Both lines carry the point (5, 45), which is the centre of node 0, while their node column
  // says 9 and 4. A result of {9, 4} can therefore come only from the node column.
  qeltest::write_file(dir.file("h.csv"), "node,x,y\n9,5,45\n4,5,45\n");
  std::vector<int> read;
  EXPECT_EQ(warned([&] { read = flow.Ingest_Channel_Heads(dir.file("h"), "csv", 5, QelRasterReading()); }),
            "\t Note, you have specified an unsupported value for the input switch.  Note: \n"
            "\t\t 0=take node index\n\t\t 1=take row and column indices\n\t\t 2=take x and y coordinates\n"
            "\t ...taking node index by default\n" +
                absent("row", true) + absent("col", true));
  EXPECT_EQ(read, (std::vector<int>{9, 4}));

  // The two forms differ on a bad switch: the one above falls back to node indices, this one gives
  // a message and an empty list. read still holds {9, 4} here, so the emptiness comes from this
  // call.
  EXPECT_EQ(warned([&] { read = flow.Ingest_Channel_Heads(dir.file("h"), 5); }),
            "You have not supplied a valid input switch! Please supply either 0, 1, or 2.\n");
  EXPECT_TRUE(read.empty());
}

TEST(QelFlowInfoChannelHeads, RasterOfHeads)
{
  qeltest::ScratchDir dir;
  const QelFlowInfo flow = columns_falling_south();
  // Marks at three nodes and at the nodata corner, in a raster whose own
  // nodata value differs from the network's.
  QelIndexRaster marks(flow.get_NRows(), flow.get_NCols(), 0, 0, 10, 0, {}, 0);
  // The marks are set out of row order, so {0, 6, 9} reflects the scan of the raster and not the
  // order of writing. The mark at (0, 3) has no node in the network and must vanish.
  for (const auto& cell : std::vector<std::pair<int, int>>{{1, 3}, {0, 0}, {2, 2}, {0, 3}})
    marks.set_data_element(cell.first, cell.second, 7);
  std::vector<int> read;
  {
    const QelRecordedReport quiet;
    marks.write_raster(dir.file("marks"), "bil");
    read = flow.Ingest_Channel_Heads(dir.file("marks"), "bil", 2, QelRasterReading());
  }
  EXPECT_EQ(read, (std::vector<int>{0, 6, 9})) << "row-major order, data cells of the network only";

  // Three rows against the five of the network: a raster of heads whose size differs cannot be
  // matched cell by cell and ends the run.
  QelIndexRaster wrong_size(3, 4, 0, 0, 10, 0, {}, 1);
  {
    const QelRecordedReport quiet;
    wrong_size.write_raster(dir.file("small"), "bil");
  }
  const qeltest::CommandResult result =
      qeltest::run_in_child([&] { flow.Ingest_Channel_Heads(dir.file("small"), "bil", 0, QelRasterReading()); });
  EXPECT_EQ(result.exit_status, 1);
}

TEST(QelFlowInfoChannelHeads, PointListsAndHeaderlessTables)
{
  qeltest::ScratchDir dir;
  const QelFlowInfo flow = columns_falling_south();

  // Points: below-and-above on one path, a duplicate, one outside the grid.
  std::vector<float> x = {35, 35, 36, 5, 500};
  // The pairs give nodes 14, 6, 6 and 0, and x = 500 lies far beyond the eastern edge at 40.
  std::vector<float> y = {15, 35, 36, 45, 5};
  std::vector<int> read;
  {
    QelRecordedReport report;
    read = flow.Ingest_Channel_Heads(x, y);
    EXPECT_EQ(read, (std::vector<int>{6, 0}));
    EXPECT_EQ(report.count(QelReportChannel::Warning, "lies outside the grid"), 1u) << report.text();
  }

  // Mapped heads are every node found, in input order.
  {
    QelRecordedReport report;
    read = flow.get_sources_from_mapped_channel_heads(x, y);
    EXPECT_EQ(read, (std::vector<int>{14, 6, 6, 0}));
    ASSERT_FALSE(report.messages().empty());
    EXPECT_EQ(report.messages()[0].Channel, QelReportChannel::Notice);
    // The number announced is that of the points passed in, 5, and not of the 4 nodes found.
    EXPECT_EQ(report.messages()[0].Text, "N of channel heads: 5\n");
  }

  std::vector<float> too_few = {1};
  EXPECT_EQ(qeltest::run_in_child([&] { flow.Ingest_Channel_Heads(x, too_few); }).exit_status, 1);

  // A table with the easting and northing in its second and third fields.
  qeltest::write_file(dir.file("xy.csv"), "id,easting,northing\na, 35 ,15\nb,999,5\nc,5,45\n");
  // The stale 99 shows that the call replaces what the vector held and does not append to it.
  std::vector<int> nodes = {99};
  std::vector<float> eastings, northings;
  {
    QelRecordedReport report;
    flow.get_nodeindices_from_csv(dir.file("xy.csv"), nodes, eastings, northings);
    EXPECT_EQ(report.count(QelReportChannel::Warning, "lies outside the grid"), 1u) << report.text();
  }
  EXPECT_EQ(nodes, (std::vector<int>{14, 0}));
  // The row that falls outside the grid is left out of all three vectors, so index i still means
  // the same point in each: node 14 goes with (35, 15) and node 0 with (5, 45).
  EXPECT_EQ(eastings, (std::vector<float>{35, 5}));
  EXPECT_EQ(northings, (std::vector<float>{15, 45}));

  // No header; eastings and northings in fields 5 and 6.
  qeltest::write_file(dir.file("os.csv"), "a,b,c,d,35,15\na,b,c,d,35,35\na,b,c,d,35,35\na,b,c,d,5,45\nshort,line\n");
  {
    QelRecordedReport report;
    read = flow.Ingest_Channel_Heads_OS(dir.file("os"));
    // The first line counts as data: nodes 14, 6, 6, 0 lose one duplicate and leave the 3 sources
    // of the progress text, where a skipped first line would leave 2. Node 14 is then dropped as
    // lying below 6 without a message, and the short last line is passed over silently too.
    EXPECT_EQ(report.text(), "The CSV filename is: " + dir.file("os.csv") +
                                 "\n\t\t ! removed node from sources list - coincident with another source node\n"
                                 "\t Source: 0 of 3\r\t Source: 1 of 3\r\t Source: 2 of 3\rReturning sources...\n");
    EXPECT_EQ(report.text(QelReportChannel::Progress), "\t Source: 0 of 3\r\t Source: 1 of 3\r\t Source: 2 of 3\r");
  }
  EXPECT_EQ(read, (std::vector<int>{6, 0}));

  for (int reader = 0; reader < 2; ++reader)
  {
    const qeltest::CommandResult missing = qeltest::run_in_child([&] {
      if (reader == 0)
        flow.Ingest_Channel_Heads_OS(dir.file("none"));
      else
        flow.get_nodeindices_from_csv(dir.file("none.csv"), nodes, eastings, northings);
    });
    EXPECT_EQ(missing.exit_status, 1) << "reader " << reader;
  }
}

TEST(QelFlowInfoChannelHeads, ThresholdSourcesOfTheExampleDEMReadBack)
{
  qeltest::ScratchDir dir;
  QelRaster filled = flowfix::filled_example_dem();
  const QelFlowInfo flow(filled);
  QelIndexRaster contributing = flow.write_NContributingNodes_to_QelIndexRaster();
  std::vector<int> sources = flow.get_sources_index_threshold(contributing, 50);
  // Guards the comparisons below, which a pair of empty lists would satisfy without testing
  // anything.
  ASSERT_GT(sources.size(), 100u);

  std::vector<int> by_point, by_node, by_cell, by_nudged_point;
  {
    const QelRecordedReport quiet;
    flow.print_vector_of_nodeindices_to_csv_file_with_latlong(sources, dir.file("ex_ATsources.csv"));
    flow.print_vector_of_nodeindices_to_csv_file(sources, dir.file("ex.csv"));
    by_point = flow.Ingest_Channel_Heads(dir.file("ex_ATsources"), "csv", 2, QelRasterReading());
    // This and the next two calls read one table through its three sets of columns, so equal
    // results show that node, cell and coordinates in a line all name the same place.
    by_node = flow.Ingest_Channel_Heads(dir.file("ex_nodeindices_for_Arc"), "csv", 0, QelRasterReading());
    by_cell = flow.Ingest_Channel_Heads(dir.file("ex_nodeindices_for_Arc"), "csv", 1, QelRasterReading());
    by_nudged_point = flow.Ingest_Channel_Heads(dir.file("ex_nodeindices_for_Arc"), "csv", 2, QelRasterReading());
  }
  // Threshold sources never lie upslope of one another, so none is dropped.
  EXPECT_EQ(by_point, sources);
  EXPECT_EQ(by_node, sources);
  EXPECT_EQ(by_cell, sources);
  EXPECT_EQ(by_nudged_point, sources);
}
