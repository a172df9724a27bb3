// The readers in a program run: with a program's reading, every raster read
// has the nodata value -9999 whatever the label its header gives, and each
// header whose label was another is named once by the reading and its copies.
// With the library's reading the readers keep a label that fits an int,
// whatever another reading did before in the process. Every reader of a
// raster file, whatever class it fills, reads as the reading its caller gives.
#include "cosmo/QelCosmoRaster.hpp"
#include "flow/QelFlowInfo.hpp"
#include "landforms/QelRasterMaker.hpp"
#include "raster/QelIndexRaster.hpp"
#include "raster/QelRaster.hpp"
#include "raster/QelRasterFormat.hpp"
#include "raster/QelRasterAggregator.hpp"
#include "raster/QelRasterInfo.hpp"
#include "raster/QelSedimentRouting.hpp"
#include "spectral/QelRasterSpectral.hpp"
#include "TestRasters.hpp"
#include "TestReports.hpp"
#include "TestSupport.hpp"
#include "toolbox/QelReport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <set>
#include <string>
#include <vector>

using qeltest::raw_bytes;
using qeltest::ScratchDir;

namespace
{
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// A 2 x 3 ENVI header of `data_type` labelled `label` (no label line when empty).
std::string envi_header(const std::string& label, int data_type = 4)
{
  return "ENVI\nsamples = 3\nlines = 2\ndata type = " + std::to_string(data_type) +
         "\nmap info = {UTM, 1, 1, 100, 260, 30, 30, 13, North, WGS-84}\n" +
         (label.empty() ? std::string() : "data ignore value = " + label + "\n");
}

// `base`.bil and `base`.hdr: six 32-bit float cells under `label`.
void write_float_bil(const std::string& base, const std::string& label, const std::vector<float>& cells)
{
  qeltest::write_file(base + ".hdr", envi_header(label));
  qeltest::write_file(base + ".bil", raw_bytes(cells));
}

// What `body` said, every message of it a notice.
std::string noticed(const std::function<void()>& body)
{
  QelRecordedReport report;
  body();
  EXPECT_EQ(report.text(), report.text(QelReportChannel::Notice));
  return report.text();
}

// The six cells as read, in this process, and what the reading said.
struct Read
{
  std::vector<float> cells;
  int nodata = 0;
  std::string console;
};

Read read_float(const std::string& base, const QelRasterReading& reading)
{
  Read read;
  read.console = noticed([&] {
    const QelRaster raster(base, "bil", reading);
    read.cells = qeltest::cells(raster);
    read.nodata = raster.get_NoDataValue();
  });
  return read;
}
}  // namespace

TEST(QelRasterFormatRunNoData, EveryLabelReadsAsMinus9999AndOnlyTheLabelsCellsChange)
{
  // Each label beside cells of a real elevation of 0 m, of -9999, of the
  // label itself and of ordinary elevations: the label's cells and the
  // -9999 cells are nodata, every other cell keeps its value.
  const struct
  {
      const char* label;
      std::vector<float> cells;
      std::vector<float> expected;
  } cases[] = {
      // Under the label 0, a cell of 0 m cannot be told from nodata.
      {"0", {0, 12.5f, -9999, 0, 300, -0.0f}, {-9999, 12.5f, -9999, -9999, 300, -9999}},
      {"32767", {32767, 0, -9999, 1, 32766, 32767}, {-9999, 0, -9999, 1, 32766, -9999}},
      {"-32768", {-32768, 0, -9999, -32767, 5, 7}, {-9999, 0, -9999, -32767, 5, 7}},
      {"3.4e38", {3.4e38f, 0, -9999, 1e29f, 5, 3.4e38f}, {-9999, 0, -9999, 1e29f, 5, -9999}},
      {"-3.4028235e+38", {-3.4028235e+38f, 0, 2e30f, 1e29f, 5, 6}, {-9999, 0, -9999, 1e29f, 5, 6}},
      {"nan", {kNaN, 0, -9999, 1, 2, kNaN}, {-9999, 0, -9999, 1, 2, -9999}},
      {"NaN", {kNaN, 0, -9999, 1, 2, 3}, {-9999, 0, -9999, 1, 2, 3}},
      {"-99.5", {-99.5f, -99, -9999, 1, 2, 3}, {-9999, -99, -9999, 1, 2, 3}},
      {"32767.0", {32767, 0, -9999, 1, 2, 3}, {-9999, 0, -9999, 1, 2, 3}},
  };
  for (const auto& c : cases)
  {
    ScratchDir dir;
    write_float_bil(dir.file("dem"), c.label, c.cells);
    write_float_bil(dir.file("burn"), c.label, c.cells);
    const QelRasterReading run = QelRasterReading::labels_as_run_value(dir.file("dem"), "bil");
    const Read dem = read_float(dir.file("dem"), run);
    EXPECT_EQ(dem.nodata, -9999) << c.label;
    EXPECT_EQ(dem.cells, c.expected) << c.label;
    EXPECT_EQ(dem.console, std::string("the DEM's nodata value ") + c.label + " is read as -9999\n") << c.label;
    // Another input raster beside the DEM, named by its header.
    const Read burn = read_float(dir.file("burn"), run);
    EXPECT_EQ(burn.cells, c.expected) << c.label;
    EXPECT_EQ(burn.console, "the nodata value " + std::string(c.label) + " of " + dir.file("burn.hdr") +
                                " is read as -9999\n")
        << c.label;
  }
}

TEST(QelRasterFormatRunNoData, WithTheLibrarysReadingAnIntegerLabelStaysTheGridsNodata)
{
  // The class library's own reading: a grid labelled 0 keeps 0 as its nodata
  // value and its -9999 cells as values, and nothing is printed; a program's
  // reading of the same grid in the same process changes nothing of it, and
  // a second program's reading names the label again.
  ScratchDir dir;
  write_float_bil(dir.file("grid"), "0", {0, 12.5f, -9999, 0, 300, 1});
  const QelRasterReading first_run = QelRasterReading::labels_as_run_value(dir.file("dem"), "bil");
  EXPECT_EQ(read_float(dir.file("grid"), first_run).nodata, -9999);
  for (int reading = 0; reading < 2; ++reading)
  {
    const Read grid = read_float(dir.file("grid"), QelRasterReading());
    EXPECT_EQ(grid.nodata, 0);
    EXPECT_EQ(grid.cells, (std::vector<float>{0, 12.5f, -9999, 0, 300, 1}));
    EXPECT_EQ(grid.console, "");
  }
  const QelRasterReading second_run = QelRasterReading::labels_as_run_value(dir.file("dem"), "bil");
  EXPECT_EQ(read_float(dir.file("grid"), second_run).console,
            "the nodata value 0 of " + dir.file("grid.hdr") + " is read as -9999\n");
  EXPECT_EQ(read_float(dir.file("grid"), first_run).console, "");
}

TEST(QelRasterFormatRunNoData, ALabelOfMinus9999OrNoLabelPrintsNothing)
{
  for (const char* label : {"-9999", "-9999.0", "-9.999e3", ""})
  {
    ScratchDir dir;
    write_float_bil(dir.file("dem"), label, {-9999, 0, 1, 2, 3, 4});
    write_float_bil(dir.file("other"), label, {-9999, 0, 1, 2, 3, 4});
    const QelRasterReading run = QelRasterReading::labels_as_run_value(dir.file("dem"), "bil");
    for (const char* name : {"dem", "other"})
    {
      const Read read = read_float(dir.file(name), run);
      EXPECT_EQ(read.nodata, -9999) << label;
      EXPECT_EQ(read.cells, (std::vector<float>{-9999, 0, 1, 2, 3, 4})) << label;
      EXPECT_EQ(read.console, "") << label << " " << name;
    }
  }
}

TEST(QelRasterFormatRunNoData, EachHeaderIsNamedOnceHoweverOftenItIsRead)
{
  ScratchDir dir;
  write_float_bil(dir.file("dem"), "0", {0, 1, 2, 3, 4, 5});
  write_float_bil(dir.file("other"), "0", {0, 1, 2, 3, 4, 5});
  const QelRasterReading run = QelRasterReading::labels_as_run_value(dir.file("dem"), "bil");
  // The header is named as it is parsed, before the header reader's own line.
  const std::string console = noticed([&] {
    // The start-up reads the DEM's header first and the DEM after it; a
    // program may name the DEM again by another spelling of its path, and
    // hands its steps copies of its reading.
    const QelRasterInfo header(dir.file("dem"), "bil", run);
    EXPECT_EQ(header.get_NoDataValue(), -9999);
    const QelRaster dem(dir.file("dem"), "bil", run);
    const QelRasterReading copy = run;
    const QelRaster again(dir.path() + "/./dem", "bil", copy);
    EXPECT_EQ(again.get_data_element(0, 0), -9999.0f);
    const QelIndexRaster other(dir.file("other"), "bil", copy);
    const QelRaster other_again(dir.file("other"), "bil", run);
  });
  EXPECT_EQ(qeltest::lines_of(console),
            (std::vector<std::string>{"the DEM's nodata value 0 is read as -9999", "Data Type = 4",
                                      "the nodata value 0 of " + dir.file("other.hdr") + " is read as -9999"}));
}

TEST(QelRasterFormatRunNoData, IntegerRastersReadTheirLabelAsMinus9999)
{
  // A basin or lithology raster of 16-bit integers labelled -32768 or 0, and
  // one of 32-bit floats labelled 255, read by the integer reader.
  const struct
  {
      const char* label;
      int data_type;
      std::string bytes;
      std::vector<int> expected;
  } cases[] = {
      {"-32768", 2, raw_bytes<std::int16_t>({-32768, 0, 7, -9999, 32767, -32768}), {-9999, 0, 7, -9999, 32767, -9999}},
      {"0", 2, raw_bytes<std::int16_t>({0, 1, 2, 3, 0, 5}), {-9999, 1, 2, 3, -9999, 5}},
      {"255", 4, raw_bytes<float>({255, 254, 0, 3, 255, 5}), {-9999, 254, 0, 3, -9999, 5}},
  };
  for (const auto& c : cases)
  {
    ScratchDir dir;
    qeltest::write_file(dir.file("dem.hdr"), envi_header("-9999"));
    qeltest::write_file(dir.file("dem.bil"), raw_bytes<float>({1, 2, 3, 4, 5, 6}));
    qeltest::write_file(dir.file("basins.hdr"), envi_header(c.label, c.data_type));
    qeltest::write_file(dir.file("basins.bil"), c.bytes);
    const QelRasterReading run = QelRasterReading::labels_as_run_value(dir.file("dem"), "bil");
    QelIndexRaster basins;
    const std::string console = noticed([&] { basins = QelIndexRaster(dir.file("basins"), "bil", run); });
    EXPECT_EQ(basins.get_NoDataValue(), -9999) << c.label;
    EXPECT_EQ(qeltest::cells(basins), c.expected) << c.label;
    EXPECT_EQ(console, "the nodata value " + std::string(c.label) + " of " + dir.file("basins.hdr") +
                           " is read as -9999\n")
        << c.label;
  }
}

TEST(QelRasterFormatRunNoData, EsriGridsReadTheirLabelAsMinus9999)
{
  ScratchDir dir;
  qeltest::write_file(dir.file("dem.asc"),
                      "ncols 3\nnrows 2\nxllcorner 100\nyllcorner 200\ncellsize 30\nNODATA_value 0\n"
                      "0 5 -9999\n7 0 9\n");
  qeltest::write_file(dir.file("other.hdr"),
                      "ncols 3\nnrows 2\nxllcorner 100\nyllcorner 200\ncellsize 30\nNODATA_value 32767\n");
  qeltest::write_file(dir.file("other.flt"), raw_bytes<float>({32767, 0, 1, 2, 32767, -9999}));
  const QelRasterReading run = QelRasterReading::labels_as_run_value(dir.file("dem"), "asc");
  QelRaster dem, other;
  const std::string console = noticed([&] {
    dem = QelRaster(dir.file("dem"), "asc", run);
    other = QelRaster(dir.file("other"), "flt", run);
  });
  EXPECT_EQ(dem.get_NoDataValue(), -9999);
  EXPECT_EQ(qeltest::cells(dem), (std::vector<float>{-9999, 5, -9999, 7, -9999, 9}));
  EXPECT_EQ(other.get_NoDataValue(), -9999);
  EXPECT_EQ(qeltest::cells(other), (std::vector<float>{-9999, 0, 1, 2, -9999, -9999}));
  EXPECT_EQ(console, "the DEM's nodata value 0 is read as -9999\nthe nodata value 32767 of " +
                         dir.file("other.hdr") + " is read as -9999\n");
}

TEST(QelRasterFormatRunNoData, RastersWrittenAfterwardsCarryMinus9999)
{
  ScratchDir dir;
  write_float_bil(dir.file("dem"), "32767", {32767, 1, 2, 3, 4, 32767});
  const QelRasterReading run = QelRasterReading::labels_as_run_value(dir.file("dem"), "bil");
  QelRecordedReport quiet;
  const QelRaster dem(dir.file("dem"), "bil", run);
  dem.write_raster(dir.file("copy"), "bil");
  EXPECT_TRUE(qeltest::contains(qeltest::read_file(dir.file("copy.hdr")), "\ndata ignore value = -9999\n"));
  EXPECT_EQ(qeltest::bil_cells(dir.file("copy")), (std::vector<float>{-9999, 1, 2, 3, 4, -9999}));
}

TEST(QelRasterFormatRunNoData, TheLabelIsComparedWithTheCellsInTheirOwnType)
{
  // Beside each label, a cell that a float would not tell from it: in the
  // cells' own type only the label's cells are nodata.
  const struct
  {
      const char* what;
      int data_type;
      std::string label;
      std::string bytes;
      std::vector<float> floats;  // as the float reader gives them
      std::vector<int> integers;  // as the integer reader gives them (none for float64)
  } cases[] = {
      {"float64", 5, "350.0000001", raw_bytes<double>({350.0, 350.0000001, 1, 2, 350.0000001, 3}),
       {350, -9999, 1, 2, -9999, 3}, {}},
      // Type 13 in 8-byte cells, the integer in the first four bytes.
      {"unsigned 32-bit", 13, "16777217", raw_bytes<std::int64_t>({16777216, 16777217, 1, 2, 16777217, 3}),
       {16777216, -9999, 1, 2, -9999, 3}, {16777216, -9999, 1, 2, -9999, 3}},
      // The largest unsigned 32-bit integer, read as the signed -1 of its bits.
      {"unsigned 32-bit, all bits set", 13, "4294967295",
       raw_bytes<std::int64_t>({4294967295LL, 0, 1, 2, 4294967295LL, 3}),
       {-9999, 0, 1, 2, -9999, 3}, {-9999, 0, 1, 2, -9999, 3}},
      {"16-bit", 2, "32767", raw_bytes<std::int16_t>({32767, 32766, 1, 2, 32767, 3}), {-9999, 32766, 1, 2, -9999, 3},
       {-9999, 32766, 1, 2, -9999, 3}},
      // A float file holds its label as a float: 350.0000001 is written as 350.
      {"float32", 4, "350.0000001", raw_bytes<float>({350.0f, 350.00003f, 1, 2, 350.0f, 3}),
       {-9999, 350.00003f, 1, 2, -9999, 3}, {-9999, 350, 1, 2, -9999, 3}},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    qeltest::write_file(dir.file("grid.hdr"), envi_header(c.label, c.data_type));
    qeltest::write_file(dir.file("grid.bil"), c.bytes);
    const QelRasterReading run = QelRasterReading::labels_as_run_value(dir.file("grid"), "bil");
    QelRecordedReport quiet;
    EXPECT_EQ(qeltest::cells(QelRaster(dir.file("grid"), "bil", run)), c.floats);
    if (!c.integers.empty())
    {
      EXPECT_EQ(qeltest::cells(QelIndexRaster(dir.file("grid"), "bil", run)), c.integers);
    }
  }
  // The numbers of an ASCII grid are compared as they are written.
  ScratchDir dir;
  qeltest::write_file(dir.file("grid.asc"), "ncols 3\nnrows 2\nxllcorner 100\nyllcorner 200\ncellsize 30\n"
                                            "NODATA_value 350.0000001\n350 350.0000001 1\n2 3.5e2 4\n");
  QelRecordedReport quiet;
  const QelRasterReading run = QelRasterReading::labels_as_run_value(dir.file("grid"), "asc");
  EXPECT_EQ(qeltest::cells(QelRaster(dir.file("grid"), "asc", run)), (std::vector<float>{350, -9999, 1, 2, 350, 4}));
}

namespace
{
// What a reader of `base` (a grid of 2 x 3 cells) took from it: the nodata
// value and the cells of its grid, or the nodes a channel-head raster gives.
struct Taken
{
    int nodata = 0;
    std::vector<float> cells;
};

template <typename Raster>
Taken taken_from(const Raster& raster)
{
  return {raster.get_NoDataValue(), qeltest::cells(raster)};
}

template <typename Value>
Taken taken_from_grid(int nodata, const TNT::Array2D<Value>& grid)
{
  Taken taken{nodata, {}};
  for (int row = 0; row < grid.dim1(); ++row)
    for (int col = 0; col < grid.dim2(); ++col)
      taken.cells.push_back(static_cast<float>(grid[row][col]));
  return taken;
}
}  // namespace

TEST(QelRasterFormatRunNoData, EveryReaderTakesTheReadingOfItsCaller)
{
  // The grid labelled 0, as bil and as an ESRI ASCII grid; a DEM of data
  // cells beside it for the flow routing of the channel heads.
  ScratchDir dir;
  const std::vector<float> cells = {0, 12, -9999, 0, 300, 7};
  write_float_bil(dir.file("grid"), "0", cells);
  write_float_bil(dir.file("dem"), "-9999", {6, 5, 4, 3, 2, 1});
  qeltest::write_file(dir.file("grid.asc"), "ncols 3\nnrows 2\nxllcorner 100\nyllcorner 200\ncellsize 30\n"
                                            "NODATA_value 0\n0 12 -9999\n0 300 7\n");
  // Two types of one raster, as a list names the rasters of a model.
  qeltest::write_file(dir.file("run.rasters"), "DEM,grid\nelevation,grid\n");
  const std::string base = dir.file("grid");
  const std::vector<float> as_run = {-9999, 12, -9999, -9999, 300, 7};
  const struct
  {
      const char* reader;
      std::function<Taken(const QelRasterReading&)> read;
      // The cells under a program's reading and under the library's.
      std::vector<float> run_cells, library_cells;
      // The file the program's reading names.
      std::string named;
  } cases[] = {
      {"QelRaster", [&](const QelRasterReading& r) { return taken_from(QelRaster(base, "bil", r)); }, as_run, cells,
       base + ".hdr"},
      {"QelCosmoRaster", [&](const QelRasterReading& r) { return taken_from(QelCosmoRaster(base, "bil", r)); },
       as_run, cells, base + ".hdr"},
      {"QelRasterMaker", [&](const QelRasterReading& r) { return taken_from(QelRasterMaker(base, "bil", r)); },
       as_run, cells, base + ".hdr"},
      {"QelRasterSpectral", [&](const QelRasterReading& r) { return taken_from(QelRasterSpectral(base, "bil", r)); },
       as_run, cells, base + ".hdr"},
      {"QelRasterSpectral::create",
       [&](const QelRasterReading& r) {
         QelRasterSpectral spectral;
         spectral.create(base, "bil", r);
         return taken_from(spectral);
       },
       as_run, cells, base + ".hdr"},
      // The flux raster is the first raster's grid, every cell its nodata.
      {"QelRasterAggregator",
       [&](const QelRasterReading& r) {
         QelRasterAggregator aggregator(dir.path() + "/", "run", r);
         return taken_from(aggregator.create_flux_raster({"DEM", "elevation"}));
       },
       std::vector<float>(6, -9999), std::vector<float>(6, 0), base + ".hdr"},
      {"QelSedimentRouting",
       [&](const QelRasterReading& r) {
         QelSedimentRouting routing(dir.path() + "/", "run", r);
         return taken_from(routing.create_flux_raster({"elevation"}));
       },
       std::vector<float>(6, -9999), std::vector<float>(6, 0), base + ".hdr"},
      {"QelRaster::read_ascii_raster",
       [&](const QelRasterReading& r) {
         QelRaster ascii;
         ascii.read_ascii_raster(dir.file("grid.asc"), r);
         return taken_from_grid(ascii.get_NoDataValue(), ascii.get_RasterData_dbl());
       },
       as_run, cells, dir.file("grid.asc")},
      {"QelRaster::read_ascii_raster_integers",
       [&](const QelRasterReading& r) {
         QelRaster ascii;
         ascii.read_ascii_raster_integers(dir.file("grid.asc"), r);
         return taken_from_grid(ascii.get_NoDataValue(), ascii.get_RasterData_int());
       },
       as_run, cells, dir.file("grid.asc")},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.reader);
    const QelRasterReading run = QelRasterReading::labels_as_run_value(dir.file("dem"), "bil");
    Taken taken;
    const std::string console = qeltest::reported([&] { taken = c.read(run); });
    EXPECT_EQ(taken.nodata, -9999);
    EXPECT_EQ(taken.cells, c.run_cells);
    // Named once, however often the reader reads the header.
    const std::vector<std::string> lines = qeltest::lines_of(console);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "the nodata value 0 of " + c.named + " is read as -9999"), 1)
        << console;
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.find("is read as") != std::string::npos; }),
              1)
        << console;
    // The library's own reading keeps the label, says nothing of it, and
    // reads -9999 as a value.
    const std::string quiet = qeltest::reported([&] { taken = c.read(QelRasterReading()); });
    EXPECT_EQ(taken.nodata, 0);
    EXPECT_EQ(taken.cells, c.library_cells);
    EXPECT_FALSE(qeltest::contains(quiet, "is read as")) << quiet;
  }

  // The heads of a channel-head raster are its data cells.
  QelRecordedReport quiet;
  QelRaster dem(dir.file("dem"), "bil", QelRasterReading());
  std::vector<std::string> boundaries(4, "n");
  const QelFlowInfo flow(boundaries, dem);
  const QelRasterReading run = QelRasterReading::labels_as_run_value(dir.file("dem"), "bil");
  const std::vector<int> heads = flow.Ingest_Channel_Heads(base, "bil", 0, run);
  EXPECT_TRUE(qeltest::contains(quiet.text(), "the nodata value 0 of " + base + ".hdr is read as -9999\n"));
  const auto node = [&flow](int row, int col) { return flow.retrieve_node_from_row_and_column(row, col); };
  EXPECT_EQ(std::set<int>(heads.begin(), heads.end()), (std::set<int>{node(0, 1), node(1, 1), node(1, 2)}));
  // With the library's reading the -9999 cell is a head too.
  const std::vector<int> library_heads = flow.Ingest_Channel_Heads(base, "bil", 0, QelRasterReading());
  EXPECT_EQ(std::set<int>(library_heads.begin(), library_heads.end()),
            (std::set<int>{node(0, 1), node(0, 2), node(1, 1), node(1, 2)}));
}
