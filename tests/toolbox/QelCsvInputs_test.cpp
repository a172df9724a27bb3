// Every CSV table the programs read goes through the one record reader: a
// file with a byte-order mark, other line ends, blank lines or quoted fields
// gives each reader the values of the plain file.
#include "cosmo/QelCosmoData.hpp"
#include "cosmo/QelParticleColumn.hpp"
#include "flow/QelFlowInfo.hpp"
#include "points/QelSpatialCSVReader.hpp"
#include "raster/QelRaster.hpp"
#include "raster/QelRasterAggregator.hpp"
#include "toolbox/QelReport.hpp"
#include "toolbox/QelStatsTools.hpp"
#include "toolbox/QelTableWriter.hpp"
#include "CsvQuirks.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using qeltest::ScratchDir;

namespace
{
// ---- What a reader read, as one text to compare ----

template <typename T>
std::string joined(const std::vector<T>& values)
{
  // Each value is followed by a bar, the last one too, so no values give an empty text while one
  // empty value gives "|". Numbers print at the stream's default six significant digits: 0.00002
  // becomes "2e-05", and two readings that differ only beyond the sixth digit compare equal.
  std::ostringstream text;
  for (const T& value : values)
    text << value << '|';
  return text.str();
}

// The map hands out its columns sorted by name, so the text does not depend on their order in the
// file: "elevation(m)" comes before "id", and "id" before "name".
std::string joined(const std::map<std::string, std::vector<std::string>>& columns)
{
  std::string text;
  for (const auto& column : columns)
    text += column.first + ":" + joined(column.second) + ";";
  return text;
}

// ---- The readers, each with a plain file ----

struct InputKind
{
    // Labels the failures and is also the key looked up in the second test's table of expected
    // texts, so a rename has to be made in both places.
    const char* name;
    // A plain file: LF line ends, no blank line, no mark.
    std::string plain;
    // What the reader reads from the file, as one text.
    std::function<std::string(const std::string& file)> read;
};

// Latitude and longitude have getters of their own and are not repeated in the data map, so all
// three are joined, with slashes to keep them apart.
std::string point_table(const std::string& file)
{
  const QelSpatialCSVReader table(file);
  return joined(table.get_latitude()) + "/" + joined(table.get_longitude()) + "/" + joined(table.get_data_map());
}

std::string flow_table(const std::string& file) { return joined(QelFlowInfo::load_csv_data(file)); }

std::string replaced_pixels(const std::string& file)
{
  // Nine cells of 1, each 10 wide, with the lower left corner at 0, 0. Row 0 is the northern one,
  // so the point 5, 25 falls in row 0, column 0, and the point 25, 5 in row 2, column 2; the other
  // seven cells must stay 1.
  QelRaster raster(3, 3, 0.0f, 0.0f, 10.0f, -9999.0f, TNT::Array2D<float>(3, 3, 1.0f), {});
  raster.replace_pixels(file);
  std::vector<float> cells;
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col)
      cells.push_back(raster.get_data_element(row, col));
  return joined(cells);
}

std::string cosmo_samples(const std::string& file)
{
  QelCosmoData data;
  data.load_cosmogenic_data(file, "csv");
  return joined(data.get_SampleNames()) + joined(data.get_Latitude()) + joined(data.get_Longitude()) +
         joined(data.get_Nuclide()) + joined(data.get_Concentration()) + joined(data.get_ConcUncert()) +
         joined(data.get_Standardisation());
}

// A field after the first may be a raster name or a number. Names and numbers come back in
// separate lists, with "NULL" or 0 holding the place of the other: "dem_b,snow_b,12.5,topo_b"
// gives the names dem_b, snow_b, NULL, topo_b and the constants 0 and 12.5.
std::string cosmo_raster_list(const std::string& file)
{
  QelCosmoData data;
  data.load_DEM_and_shielding_filenames_csv(file);
  std::string text;
  for (const std::vector<std::string>& row : data.get_RasterFilenames())
    text += joined(row) + ";";
  for (const std::vector<double>& row : data.get_ShieldingDepthConstants())
    text += joined(row) + ";";
  return text;
}

// Shared by three places: the samples kind, the soil reader, whose row names JB-2, and the
// short-line test, which relies on the seven columns and on exactly two data rows.
const char* const kSamples = "sample_name,latitude,longitude,nuclide,concentration,uncertainty,standardisation\n"
                             "JB-1,36.31,-84.21,Be10,120000,3000,07KNSTD\n"
                             "JB-2,36.29,-84.19,Al26,650000,20000,KNSTD\n";

std::string cosmo_soil(const std::string& file)
{
  // The soil row refers to a sample by name, so the samples are loaded first. They are written
  // plain into a directory of their own, which leaves the soil table as the only file that carries
  // a quirk.
  ScratchDir dir;
  qeltest::write_file(dir.file("samples.csv"), kSamples);
  QelCosmoData data;
  data.load_cosmogenic_data(dir.file("samples.csv"), "csv");
  data.load_soil_info(file);
  return joined(data.get_SoilSamples()) + joined(data.get_SoilEffectiveDepth()) +
         joined(data.get_SoilEffectiveThickness());
}

std::string erosion_history(const std::string& file)
{
  QelParticleColumn column;
  column.read_erosion_time_series(file);
  return joined(column.ErosionTimes) + joined(column.ErosionRates) + joined(column.ErosionRemovals);
}

std::string raster_names(const std::string& file)
{
  QelRasterAggregator rasters;
  rasters.load_raster_filenames(file);
  std::string text;
  for (const auto& entry : rasters.get_raster_names())
    text += entry.first + "=" + entry.second + ";";
  return text;
}

std::string table_header(const std::string& file)
{
  // The header reader takes directory and file name separately, and the directory keeps its
  // closing slash. Without a slash, npos + 1 wraps to 0, giving an empty directory and the whole
  // text as the name.
  const std::size_t slash = file.rfind('/');
  return joined(ReadCSVHeader(file.substr(0, slash + 1), file.substr(slash + 1)));
}

const std::vector<InputKind>& input_kinds()
{
  // Built once, at the first call, and shared by both tests.
  static const std::vector<InputKind> kinds = {
      // Outlets, channel heads, samples, swath, burn and valley points.
      {"point table",
       "id,latitude,longitude,name,elevation(m)\n"
       "1,36.31,-84.21,\"Lost, \"\"Creek\"\"\",310.5\n"
       "2,36.29,-84.19,ClearFork,402\n",
       point_table},
      // Channel heads by node, cell or x and y.
      {"node table", "node,x,y\n12,730045,4050005\n14,730055,4049995\n", flow_table},
      {"pixels to replace", "x,y,value\n5,25,7\n25,5,-2.5\n", replaced_pixels},
      {"cosmogenic samples", kSamples, cosmo_samples},
      {"cosmogenic raster list", "dem_a,0,0\ndem_b,snow_b,12.5,topo_b\n", cosmo_raster_list},
      {"cosmogenic soil", "sample,top,thickness,density\nJB-2,10,20,1500\n", cosmo_soil},
      {"erosion history", "time,rate,removal\n1000,0.0001,0\n5000,0.00002,0\n-9999,0.0001,0\n", erosion_history},
      {"raster list", "DEM,dem\nslope,dem_slope\n", raster_names},
      {"table header", "id,x,y\n1,2,3\n", table_header},
  };
  return kinds;
}
}  // namespace

TEST(QelCsvInputs, EveryReaderReadsEveryTextQuirkAsThePlainFile)
{
  ScratchDir dir;
  const std::string file = dir.file("table.csv");
  for (const InputKind& kind : input_kinds())
  {
    qeltest::write_file(file, kind.plain);
    std::string plain;
    {
      // The recorder lives only in this block, so messages from the plain reading cannot count
      // against a quirk below.
      QelRecordedReport quiet;
      plain = kind.read(file);
    }
    // An empty text would equal an equally empty quirk reading, and the comparison would prove
    // nothing.
    ASSERT_FALSE(plain.empty()) << kind.name;
    for (const qeltest::CsvQuirk& quirk : qeltest::csv_quirks())
    {
      SCOPED_TRACE(std::string(kind.name) + ", " + quirk.name);
      qeltest::write_file(file, quirk.apply(kind.plain));
      QelRecordedReport report;
      EXPECT_EQ(kind.read(file), plain);
      // Nothing is skipped or refused: no line of the file is reported.
      EXPECT_FALSE(report.has(QelReportChannel::Warning, "line")) << report.text(QelReportChannel::Warning);
    }
  }
}

TEST(QelCsvInputs, ThePlainFilesReadTheValuesTheyHold)
{
  // The comparison above is only as good as the plain reading: a few values
  // of each, as written in the files.
  ScratchDir dir;
  const std::string file = dir.file("table.csv");
  const std::map<std::string, std::string> expected = {
      {"point table",
       "36.31|36.29|/-84.21|-84.19|/elevation(m):310.5|402|;id:1|2|;name:Lost, \"Creek\"|ClearFork|;"},
      {"node table", "node:12|14|;x:730045|730055|;y:4050005|4049995|;"},
      {"pixels to replace", "7|1|1|1|1|1|1|1|-2.5|"},
      {"erosion history", "1000|5000|-9999|0.0001|2e-05|0.0001|0|0|0|"},
      {"raster list", "DEM=dem;slope=dem_slope;"},
      {"cosmogenic raster list", "dem_a|NULL|NULL|NULL|;dem_b|snow_b|NULL|topo_b|;0|0|;0|12.5|;"},
      {"table header", "id|x|y|"},
  };
  for (const InputKind& kind : input_kinds())
  {
    const auto value = expected.find(kind.name);
    // The cosmogenic samples and soil kinds have no entry here; only the comparison test covers
    // them.
    if (value == expected.end())
      continue;
    qeltest::write_file(file, kind.plain);
    QelRecordedReport quiet;
    EXPECT_EQ(kind.read(file), value->second) << kind.name;
  }
}

TEST(QelCsvInputs, AShortLineOfACosmogenicTableIsSkippedNamingItsLineAndTheHeader)
{
  ScratchDir dir;
  const std::string samples = dir.file("samples.csv");
  // The short line is line 5 of the file: the blank line 2 counts.
  qeltest::write_file(samples, std::string(kSamples).insert(std::string(kSamples).find('\n') + 1, "\n") +
                                   "JB-3,36.3,-84.2,Be10\n");
  QelCosmoData data;
  QelRecordedReport report;
  data.load_cosmogenic_data(samples, "csv");
  // The short line is dropped whole, while the complete rows before it are kept.
  EXPECT_EQ(data.get_SampleNames(), (std::vector<std::string>{"JB-1", "JB-2"}));
  EXPECT_TRUE(report.has(QelReportChannel::Warning,
                         "Line 5 of " + samples + " has 4 fields where 7 are needed; the header of \"" + samples +
                             "\" (line 1) holds the columns \"sample_name\", \"latitude\", \"longitude\", "
                             "\"nuclide\", \"concentration\", \"uncertainty\" and \"standardisation\".\n"))
      << report.text();

  // JB-2 is among the samples loaded above, so the missing fields are what keeps this row out. The
  // CR LF ends must not show in the message: the last column is reported as "top", with no
  // carriage return.
  const std::string soil = dir.file("soil.csv");
  qeltest::write_file(soil, "sample,top\r\nJB-2,10\r\n");
  QelRecordedReport soil_report;
  data.load_soil_info(soil);
  EXPECT_TRUE(data.get_SoilSamples().empty());
  EXPECT_TRUE(soil_report.has(QelReportChannel::Warning,
                              "Line 2 of " + soil + " has 2 fields where 4 are needed; the header of \"" + soil +
                                  "\" (line 1) holds the columns \"sample\" and \"top\".\n"))
      << soil_report.text();
}
