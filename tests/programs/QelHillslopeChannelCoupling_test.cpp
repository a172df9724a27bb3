// End-to-end runs of the qelmo-hillslope-channel-coupling program on DEMs
// written by the tests and on the example DEM.
#include "RidgeValley.hpp"
#include "SteadyStateLandscape.hpp"
#include "TributaryValley.hpp"
#include "geodesy/QelShapeTools.hpp"
#include "TestRasters.hpp"
#include "toolbox/QelNumberText.hpp"
#include "toolbox/QelReport.hpp"
#include "toolbox/QelTableWriter.hpp"
#include "TestPrograms.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using qeltest::CsvTable;
using qeltest::ScratchDir;
using qeltest::read_csv;
using qeltest::bil_cells;
using qeltest::write_utm_bil;

namespace
{
const char* const kProgram = "qelmo-hillslope-channel-coupling";
const float kNoData = -9999.0f;

// ---------------------------------------------------------------------------
// The valley fixture of TestPrograms.hpp; 30 x 21 = 630 cells, so no node
// reaches the default threshold.
// ---------------------------------------------------------------------------
using qeltest::kValleyRows;
using qeltest::kValleyCols;
using qeltest::write_valley_dem;

// The ridge-valley fixture of RidgeValley.hpp.
const int kSpacing = qeltest::kRidgeSpacing;
const int kFirstValleyCol = qeltest::kRidgeFirstValleyCol;
const int kRidgeRows = qeltest::kRidgeRows;
const int kRidgeCols = qeltest::kRidgeCols;
const int kNorthRows = qeltest::kRidgeNorthRows;
const float kCell = qeltest::kRidgeCell;
const double kCurvature = qeltest::kRidgeCurvature;
const double kValleyGradient = qeltest::kRidgeValleyGradient;
using qeltest::ridge_valley_elevation;
using qeltest::write_ridge_valley_dem;

// Python's csv reader in strict mode: every record has the header's number of
// fields, and every field of a numeric table is a finite number.
bool is_strict_numeric_csv(const std::string& path)
{
  const std::string script =
      "import csv,math,sys\n"
      "rows=list(csv.reader(open(sys.argv[1],newline=''),strict=True))\n"
      "assert len(rows)>1\n"
      "n=len(rows[0])\n"
      "for r in rows[1:]:\n"
      "  assert len(r)==n,r\n"
      "  assert all(math.isfinite(float(v)) for v in r),r\n";
  qeltest::write_file(path + ".check.py", script);
  const auto result = qeltest::run_command("python3 '" + path + ".check.py' '" + path + "'");
  std::filesystem::remove(path + ".check.py");
  return result.exit_status == 0;
}

double median(std::vector<double> values)
{
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

const char* const kRidgeHeader = "latitude,longitude,row,col,basin_id,stream_order,contributing_pixels,slope,curvature";
const char* const kHilltopHeader =
    "latitude,longitude,easting,northing,row,col,Cht,S,R,Lh,BasinID,channel_row,channel_col,StreamID,HilltopSlope,"
    "DivergentCount,PlanarCountFlag,E_Star,R_Star,EucDist";
const char* const kChannelColumns =
    ",chan_node,chi,chan_elev,flow_distance,drainage_area,m_chi,b_chi,basin_key,source_key";

// Every hilltop row's channel cell is a data cell of the stream-network mask.
void expect_channel_cells_are_channels(const CsvTable& table, const std::vector<float>& mask, int ncols)
{
  const std::vector<int> rows = table.int_column("channel_row");
  const std::vector<int> cols = table.int_column("channel_col");
  ASSERT_EQ(rows.size(), cols.size());
  for (std::size_t i = 0; i < rows.size(); ++i)
  {
    const std::size_t cell = static_cast<std::size_t>(rows[i]) * static_cast<std::size_t>(ncols) +
                             static_cast<std::size_t>(cols[i]);
    ASSERT_LT(cell, mask.size()) << "hilltop " << i;
    EXPECT_NE(mask[cell], kNoData) << "hilltop " << i << " at channel cell " << rows[i] << "," << cols[i];
  }
}
}  // namespace

// ---------------------------------------------------------------------------
// Help, citation and version
// ---------------------------------------------------------------------------

TEST(QelHillslopeChannelCouplingAnswers, CitationAndVersionAnswerWithoutAParameterFile)
{
  const struct
  {
      const char* word;
      const char* answer_file;
      const char* contents;
  } cases[] = {
      {"-v", "qelmo-hillslope-channel-coupling-version.txt", "0.9\n"},
      {"citation", "qelmo-hillslope-channel-coupling-citation.txt", "https://qelmoterrain.example.org/releases/0.9\n"},
  };
  for (const auto& c : cases)
  {
    const auto result = qeltest::expect_answer_file(kProgram, c.word, c.answer_file, c.contents);
    EXPECT_EQ(result.standard_output.find("Parsing the file"), std::string::npos) << c.word;
    // The program's own 21 framed lines and the parameter reader's.
    qeltest::expect_framed_banner(result.standard_output, 21, c.word);
    EXPECT_TRUE(qeltest::contains(result.standard_output,
                                  "|| Welcome to the coupled channel and hillslope tool!  ||\n"));
  }
}

TEST(QelHillslopeChannelCouplingAnswers, HelpListsEveryKeyOfTheTableWithItsShownDefault)
{
  ScratchDir dir;
  const auto result = qeltest::run_program(kProgram, dir.path(), "-h");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  EXPECT_TRUE(qeltest::contains(result.standard_output, "I am going to print the help and exit.\n"));
  EXPECT_FALSE(qeltest::contains(result.standard_output, "Got the dem"));
  // Nothing of the run is printed before the help answer.
  EXPECT_FALSE(qeltest::contains(result.standard_output, "Read filename is: "));

  // Help texts with commas are quoted: read the records as CSV.
  std::ifstream help(dir.file("qelmo-hillslope-channel-coupling-README.csv"));
  QelCsvRecordReader records(help);
  std::string record;
  ASSERT_TRUE(records.next(record));
  EXPECT_EQ(record, "name,type,default,description,guidance");
  ASSERT_TRUE(records.next(record));
  EXPECT_EQ(qel_split_csv_fields(record).at(0), "version");
  std::map<std::string, int> per_type;
  std::map<std::string, std::vector<std::string>> by_key;
  while (records.next(record))
  {
    const std::vector<std::string> fields = qel_split_csv_fields(record);
    ASSERT_EQ(fields.size(), 5u) << record;
    ++per_type[fields[1]];
    by_key[fields[0]] = fields;
  }
  EXPECT_EQ(by_key.size(), 87u);
  EXPECT_EQ(per_type["bool"], 47);
  EXPECT_EQ(per_type["float"], 10);
  EXPECT_EQ(per_type["int"], 20);
  EXPECT_EQ(per_type["string"], 10);

  // The eight keys whose help files showed another default than the stored
  // one now show the stored one, as do the others.
  const std::map<std::string, std::string> shown = {
      {"maximum_elevation", "30000.0"},      {"print_channels_to_line_vector", "false"},
      {"threshold_stream_order_for_snapping", "1"}, {"Threshold_Hilltop_Curvature", "0.0"},
      {"MaskHilltopstoBasins", "true"},      {"RemoveSteepHilltops", "true"},
      {"RemovePositiveHilltops", "true"},    {"complete_hilltop_masking", "true"},
      {"surface_fitting_radius", "12"},      {"threshold_contributing_pixels", "1000"},
      {"maximum_basin_size_pixels", "1000000000"}, {"burn_data_csv_column_header", "burned_data"},
      {"min_slope_for_fill", "0.0001"}};
  for (const auto& entry : shown)
  {
    ASSERT_EQ(by_key.count(entry.first), 1u) << entry.first;
    EXPECT_EQ(by_key[entry.first][2], entry.second) << entry.first;
  }
  EXPECT_EQ(by_key["remove_seas"][3],
            "Slightly misleading name; it replaces both high and low DEM values with nodata.");
  EXPECT_EQ(by_key["use_legacy_HFR"][4], "Legacy code only. Use run_HFR_analysis now with this set to false.");
  EXPECT_EQ(by_key["complete_hilltop_masking"][4], "Legacy code only. Use run_HFR_analysis now.");
  // A bounded key's guidance ends with the values it may take.
  EXPECT_EQ(by_key["surface_fitting_radius"][4],
            "If not bigger than the pixel_size*sqrt(2) then will increase to that number. Allowed: greater than 0.");
  EXPECT_EQ(by_key["extract_ridges"][4],
            "Output is a csv file. If you set run_HFR_analysis to true this will also be set to true by default");
  // skip 0 thins at random too, and n_nodes_to_visit 0 cuts every channel
  // short; the rows say so (the chi mapping tool's rows, after the
  // coupling's own first words).
  EXPECT_EQ(by_key["skip"][3],
            "A parameter used in segmentation. This is the mean number of pixels skipped for each pixel selected "
            "(one half at 0). The actual number skipped after each pixel selected is drawn between 0 and 2*skip (0 "
            "or 1 at 0), the two ends half as often as each number between. This approach is taken to constrain "
            "uncertainty in segments.");
  EXPECT_TRUE(qeltest::contains(by_key["skip"][4],
                                "The default is fine. 0 does not fit every node: after each node selected the next "
                                "is skipped half of the time"));
  EXPECT_EQ(by_key["n_nodes_to_visit"][3],
            "Nodes visited below a junction when segments are fitted across junctions (0 ends every channel at the "
            "node below its source).");
  EXPECT_TRUE(qeltest::contains(by_key["n_nodes_to_visit"][4],
                                "The default is fine. Lets a tributary's segments see its confluence"));
  EXPECT_EQ(by_key["target_nodes"][4],
            "See Kestrin et al 2014 JGR-ES for details. 80 is okay. 120 will take forever. 60 too short. Allowed: at "
            "least 1 and at most the number of cells of the DEM.");
  EXPECT_TRUE(qeltest::file_exists(dir.file("qelmo-hillslope-channel-coupling-README.html")));
}

// ---------------------------------------------------------------------------
// Inputs that stop the run
// ---------------------------------------------------------------------------

TEST(QelHillslopeChannelCouplingFailures, BadInputsStopWithStatusOneAndWriteNothing)
{
  enum class Dem { Valid, Missing, Truncated, Small, Shifted };
  const struct
  {
      const char* label;
      Dem dem;
      std::string switches;
      std::string driver;
      std::string message;
  } cases[] = {
      {"missing parameter file", Dem::Valid, "", "nothere.driver",
       "\nFATAL ERROR: The parameter file \"DIR/nothere.driver\" doesn't exist\n"},
      {"missing DEM", Dem::Missing, "", "run.driver", "FATAL ERROR: the header file \"DIR/dem.hdr\" doesn't exist"},
      {"truncated DEM", Dem::Truncated, "", "run.driver", "DIR/dem.bil"},
      {"int given a fraction", Dem::Valid, "threshold_contributing_pixels: 10.5\n", "run.driver",
       "the parameter \"threshold_contributing_pixels\" has the value \"10.5\""},
      {"threshold below one cell", Dem::Valid, "threshold_contributing_pixels: 0\n", "run.driver",
       "the parameter \"threshold_contributing_pixels\" is 0; it must be at least 1."},
      // Each checked because the analysis that reads it is on.
      {"skip at the int range", Dem::Valid, "print_segmented_M_chi_map_to_csv: true\nskip: 2147483647\n",
       "run.driver",
       "the parameter \"skip\" is 2147483647; it must be at most 630 (the number of cells of the DEM)."},
      {"target at the int range", Dem::Valid, "print_segmented_M_chi_map_to_csv: true\ntarget_nodes: 2147483647\n",
       "run.driver",
       "the parameter \"target_nodes\" is 2147483647; it must be at most 630"},
      {"network padding past the grid", Dem::Valid, "StreamNetworkPadding: 1000000\n", "run.driver",
       "the parameter \"StreamNetworkPadding\" is 1000000; it must be at most 30 (the longer side of the DEM in "
       "cells)."},
      {"m/n at which chi underflows", Dem::Valid, "m_over_n: 100\n", "run.driver",
       "the parameter \"m_over_n\" is 100; it must be at most 7.903"},
      // No node of the 630 cells reaches the default threshold of 1000.
      {"no source reaches the threshold", Dem::Valid, "", "run.driver", "FATAL ERROR: there are no sources. \n"},
      // A missing base-level junctions file is fatal in this program.
      {"missing base-level junctions file", Dem::Valid,
       "threshold_contributing_pixels: 50\nBaselevelJunctions_file: nothere.txt\n", "run.driver",
       "Fatal Error: Junctions File DIR/nothere.txt does not exist"},
      {"legacy routing joined to channels", Dem::Valid, "map_hilltops_to_channels: true\nuse_legacy_HFR: true\n",
       "run.driver", "which use_legacy_HFR does not write"},
      {"missing channel-heads file", Dem::Valid, "CHeads_file: heads\n", "run.driver", "DIR/heads.csv"},
      // A curvature raster of another grid than the flow routing's is refused.
      {"curvature raster of another size", Dem::Small,
       "threshold_contributing_pixels: 50\nread_curvature_raster: true\ncurvature_fname: small\n", "run.driver",
       "FATAL ERROR: the raster DIR/small.bil has 5 rows and 4 columns, but the flow routing has 30 rows and 21 "
       "columns"},
      // The DEM's size with its corner one cell further east and another cell size.
      {"curvature raster of the DEM's size elsewhere", Dem::Shifted,
       "threshold_contributing_pixels: 50\nread_curvature_raster: true\ncurvature_fname: shifted\n", "run.driver",
       "FATAL ERROR: the raster DIR/shifted.bil has the 30 rows and 21 columns of the flow routing but lies on "
       "another grid: its x minimum is 500010 where the flow routing has 500000; its cell size is 5 where the flow "
       "routing has 10; give a raster of the DEM's grid.\n"},
  };
  for (const auto& c : cases)
  {
    ScratchDir dir;
    if (c.dem != Dem::Missing)
      write_valley_dem(dir.file("dem"));
    if (c.dem == Dem::Truncated)
      std::filesystem::resize_file(dir.file("dem.bil"), kValleyRows * kValleyCols * 4 - 100);
    if (c.dem == Dem::Small)
      write_utm_bil(dir.file("small"), 5, 4, std::vector<float>(20, -0.01f));
    if (c.dem == Dem::Shifted)
    {
      write_utm_bil(dir.file("shifted"), kValleyRows, kValleyCols,
                    std::vector<float>(kValleyRows * kValleyCols, -0.01f), 5);
      std::string header = qeltest::read_file(dir.file("shifted.hdr"));
      header.replace(header.find("500000"), 6, "500010");
      qeltest::write_file(dir.file("shifted.hdr"), header);
    }
    qeltest::write_file(dir.file("run.driver"), qeltest::scratch_driver_text(dir, c.switches));

    const std::string message = qeltest::with_scratch_path(c.message, dir);
    const auto before = qeltest::directory_names(dir.path());
    const auto result = qeltest::run_program(kProgram, dir.path(), "'" + dir.path() + "/' " + c.driver);
    EXPECT_EQ(result.exit_status, 1) << c.label;
    EXPECT_EQ(result.standard_error, "") << c.label;
    EXPECT_TRUE(qeltest::contains(result.standard_output, message)) << c.label << "\n" << result.standard_output;
    EXPECT_EQ(qeltest::directory_names(dir.path()), before) << c.label;
  }
}

// ---------------------------------------------------------------------------
// Start-up: fix-ups, burn rasters, only_check_parameters
// ---------------------------------------------------------------------------

TEST(QelHillslopeChannelCouplingStartup, CheckOnlyRunPrintsTheFixUpsAndStopsAfterTheDem)
{
  ScratchDir dir;
  write_valley_dem(dir.file("dem"));
  qeltest::write_file(dir.file("run.driver"),
                      qeltest::scratch_driver_text(dir, "only_check_parameters: true\nmap_hilltops_to_channels: true\n"
                                       "threshold_pixels_for_chi: 2000\nsecondary_burn_raster_to_csv: true\n"));
  const auto before = qeltest::directory_names(dir.path());
  const auto result = qeltest::run_program(kProgram, dir.path(), "'" + dir.path() + "/' run.driver");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  const std::string& out = result.standard_output;
  const std::vector<std::string> in_order = {
      "Read filename is: " + dir.path() + "/dem\nWrite filename is: " + dir.path() + "/run\n",
      "WARNING: you have chosen a threshold pixels for chi which is greater\n"
      "   the threshold contributing pixels. Defaulting so these are equal.\n",
      "I will map hilltops to channels, so I am setting up the HFR and segmentation.\n",
      "I am running HFR analysis so I am setting this up with ridge extraction.\n",
      "The burn raster doesn't exist! I am turning off the  burn flag\n",
      "Cannot burn a secondary raster if there isn't already a raster being burned to csv.\n"
      "I am turning off secondary raster burning!\n",
      "Got the dem: " + dir.path() + "/dem\n",
      "You set the only_check_parameters flag to true; I have only printed\n"
      "the parameters to file and am now exiting.\n"};
  std::size_t at = 0;
  for (const std::string& piece : in_order)
  {
    const std::size_t found = out.find(piece, at);
    ASSERT_NE(found, std::string::npos) << piece << "\n" << out;
    at = found + piece.size();
  }
  EXPECT_EQ(at, out.size());
  // The secondary header is never opened without a primary burn raster.
  EXPECT_FALSE(qeltest::contains(out, "secondary burn raster doesn't exist"));
  EXPECT_EQ(qeltest::directory_names(dir.path()), before);
}

TEST(QelHillslopeChannelCouplingStartup, AnExistingBurnRasterIsReadEvenWithItsSwitchOff)
{
  ScratchDir dir;
  write_valley_dem(dir.file("dem"));
  write_valley_dem(dir.file("burn"));
  const auto result =
      qeltest::run_program_with_driver(kProgram, dir, "only_check_parameters: true\nburn_raster_prefix: burn\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  EXPECT_TRUE(qeltest::contains(result.standard_output,
                                "The burn raster exists. It has a prefix of: \n" + dir.path() + "/burn\n"));
  EXPECT_TRUE(qeltest::contains(result.standard_output,
                                "Cannot burn a secondary raster if there isn't already a raster being burned"));
  // Equal thresholds pass silently.
  EXPECT_FALSE(qeltest::contains(result.standard_output, "threshold pixels for chi"));
}

// ---------------------------------------------------------------------------
// Channels, basins and surface rasters on the valley
// ---------------------------------------------------------------------------

TEST(QelHillslopeChannelCouplingOutputs, SurfaceAndNetworkOutputsUnderTheirSwitches)
{
  ScratchDir dir;
  write_ridge_valley_dem(dir.file("dem"));
  qeltest::write_file(
      dir.file("run.driver"),
      qeltest::scratch_driver_text(dir,
                                   "threshold_contributing_pixels: 200\nminimum_basin_size_pixels: 100\n"
                                   "print_fill_raster: true\nwrite_hillshade: true\nprint_slope: true\n"
                                   "print_aspect: true\nprint_curvature: true\nprint_planform_curvature: true\n"
                                   "print_stream_order_raster: true\nprint_junction_index_raster: true\n"
                                   "print_channels_to_csv: true\nprint_junctions_to_csv: true\n"
                                   "print_sources_to_csv: true\nprint_channels_to_line_vector: true\n"
                                   "print_basin_raster: true\nprint_chi_data_maps: true\n"
                                   "convert_csv_to_geojson: true\n"));
  const auto before = qeltest::directory_names(dir.path());
  const auto result = qeltest::run_program(kProgram, dir.path(), "'" + dir.path() + "/' run.driver");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  std::set<std::string> expected;
  for (const char* raster : {"_Fill", "_HS", "_Slope", "_Aspect", "_Curvature", "_PlanCurv", "_SO", "_JI",
                             "_MaskedStreamNetwork", "_AllBasins"})
  {
    expected.insert(std::string("run") + raster + ".bil");
    expected.insert(std::string("run") + raster + ".hdr");
  }
  for (const char* table : {"run_CN.csv", "run_JN.csv", "run_sources.csv", "run_PM_CN_line.geojson",
                            "run_AllBasinsInfo.csv", "run_chi_data_map.csv", "run_CN.geojson", "run_JN.geojson",
                            "run_sources.geojson", "run_chi_data_map.geojson"})
    expected.insert(table);
  EXPECT_EQ(qeltest::names_added(before, qeltest::directory_names(dir.path())), expected);
  // No hillshade under the chi-mapping program's lower-case suffix.
  EXPECT_FALSE(qeltest::file_exists(dir.file("run_hs.bil")));

  // The fitted surface: on the hillslopes of the second valley (columns 61
  // + k), gradient C (S/2 - u) across and the floor's gradient along, and
  // curvature -C, wherever the fitting window misses the valley floors and
  // the northern divide.
  const std::vector<float> slope = bil_cells(dir.file("run_Slope"));
  const std::vector<float> curvature = bil_cells(dir.file("run_Curvature"));
  for (int row = kNorthRows + 2; row < kRidgeRows - 2; row += 7)
    for (const int k : {2, 10, 20, 30, 39})
    {
      const std::size_t cell = static_cast<std::size_t>(row * kRidgeCols + kFirstValleyCol + kSpacing + k);
      const double across = kCurvature * (0.5 * kSpacing * kCell - k * kCell);
      EXPECT_NEAR(slope[cell], std::hypot(across, kValleyGradient), 1e-4) << row << "," << k;
      EXPECT_NEAR(curvature[cell], -kCurvature, 1e-5) << row << "," << k;
    }
  // The stream-network mask is the stream-order raster; the sources table
  // lists one source per valley.
  EXPECT_EQ(bil_cells(dir.file("run_MaskedStreamNetwork")), bil_cells(dir.file("run_SO")));
  const CsvTable sources = read_csv(dir.file("run_sources.csv"));
  EXPECT_EQ(sources.rows.size(), 4u);
  EXPECT_TRUE(qeltest::contains(result.standard_output, "\t\tThe number of sources is: 4\n"));
  for (const char* geojson : {"run_PM_CN_line.geojson", "run_CN.geojson", "run_JN.geojson", "run_sources.geojson",
                              "run_chi_data_map.geojson"})
    EXPECT_TRUE(qeltest::is_valid_json(dir.file(geojson))) << geojson;
  // The chi data map holds the channels of the two inner valleys, the basins
  // whose divides stay off the grid's edge.
  EXPECT_EQ(read_csv(dir.file("run_chi_data_map.csv")).header,
            "latitude,longitude,chi,elevation,flow_distance,drainage_area,source_key,basin_key");
  std::set<int> basin_keys;
  for (int key : read_csv(dir.file("run_chi_data_map.csv")).int_column("basin_key"))
    basin_keys.insert(key);
  EXPECT_EQ(basin_keys, (std::set<int>{0, 1}));
}

TEST(QelHillslopeChannelCouplingOutputs, CurvatureFromFileIsTrimmedWithTheSurface)
{
  // The ridge-valley DEM with its northern row nodata: the spiral trimmer
  // cuts it off, so the flow routing has one row fewer than the DEM. The
  // curvature raster on the DEM's grid holds -0.001 x (row + 1); cut alike,
  // row r of the run's grid holds the file's row r + 1.
  ScratchDir dir;
  std::vector<float> dem;
  std::vector<float> curvature;
  for (int row = 0; row < kRidgeRows; ++row)
    for (int col = 0; col < kRidgeCols; ++col)
    {
      dem.push_back(row < 1 ? kNoData : static_cast<float>(ridge_valley_elevation(row, col)));
      curvature.push_back(-0.001f * static_cast<float>(row + 1));
    }
  write_utm_bil(dir.file("dem"), kRidgeRows, kRidgeCols, dem, kCell);
  write_utm_bil(dir.file("curv"), kRidgeRows, kRidgeCols, curvature, kCell);
  const auto result = qeltest::run_program_with_driver(kProgram, dir,
                                      "threshold_contributing_pixels: 200\nminimum_basin_size_pixels: 100\n"
                                      "use_spiral_trimmer_for_edge_influence: true\nread_curvature_raster: true\n"
                                      "curvature_fname: curv\nprint_curvature: true\nprint_fill_raster: true\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  const QelRaster written(dir.file("run_Curvature"), "bil", QelRasterReading());
  const QelRaster filled(dir.file("run_Fill"), "bil", QelRasterReading());
  ASSERT_EQ(written.get_NRows(), kRidgeRows - 1);
  ASSERT_EQ(written.get_NCols(), kRidgeCols);
  EXPECT_TRUE(written.does_raster_have_same_dimensions(filled));
  for (int row = 0; row < written.get_NRows(); ++row)
    for (const int col : {0, 1, 80, kRidgeCols - 1})
    {
      const bool edge = row == 0 || row == written.get_NRows() - 1 || col == 0 || col == kRidgeCols - 1;
      EXPECT_FLOAT_EQ(written.get_data_element(row, col), edge ? kNoData : -0.001f * static_cast<float>(row + 2))
          << row << "," << col;
    }
}

// The junction numbers of the run's closing junction report.
std::vector<int> reported_junctions(const std::string& output)
{
  const std::string start = "I have finished with the baselevel junctions. They are: \n";
  const std::size_t at = output.find(start);
  EXPECT_NE(at, std::string::npos);
  const std::size_t end = output.find("======", at);
  std::istringstream numbers(output.substr(at + start.size(), end - at - start.size()));
  std::vector<int> junctions;
  for (int junction = 0; numbers >> junction;)
    junctions.push_back(junction);
  return junctions;
}

std::set<float> data_values(const std::vector<float>& cells)
{
  std::set<float> values;
  for (float value : cells)
    if (value != kNoData)
      values.insert(value);
  return values;
}

TEST(QelHillslopeChannelCouplingBasins, BaselevelJunctionsFileSelectsTheBasinsAndSkipsWhatIsNoJunction)
{
  ScratchDir dir;
  write_ridge_valley_dem(dir.file("dem"));
  const std::string common = "threshold_contributing_pixels: 200\nminimum_basin_size_pixels: 100\n"
                             "print_basin_raster: true\n";
  // The algorithm selects the two inner valleys.
  const auto by_size = qeltest::run_program_with_driver(kProgram, dir, common);
  ASSERT_EQ(by_size.exit_status, 0) << by_size.standard_output;
  const std::vector<int> selected = reported_junctions(by_size.standard_output);
  ASSERT_EQ(selected.size(), 2u);

  // The file lists them in the other order, two numbers that are no junction
  // and, after a word, one more that is never read. Its name has no "/", so
  // it is looked for under the read path.
  qeltest::write_file(dir.file("junctions.txt"), std::to_string(selected[1]) + " " + std::to_string(selected[0]) +
                                                     "\n999999 -1\nabc " + std::to_string(selected[0]) + "\n");
  const auto from_file =
      qeltest::run_program_with_driver(kProgram, dir, common + "BaselevelJunctions_file: junctions.txt\n");
  ASSERT_EQ(from_file.exit_status, 0) << from_file.standard_output;
  const std::string& out = from_file.standard_output;
  EXPECT_TRUE(qeltest::contains(out, "I am loading a baselevel junctions file.\n"));
  EXPECT_TRUE(qeltest::contains(out, "Junctions File " + dir.path() + "/junctions.txt exists\n"));
  for (const char* number : {"999999", "-1"})
    EXPECT_TRUE(qeltest::contains(out, std::string("Warning: ") + number + " in " + dir.path() +
                                           "/junctions.txt is not a junction of this network; it is skipped.\n"))
        << number;
  EXPECT_EQ(reported_junctions(out), (std::vector<int>{selected[1], selected[0]}));
  EXPECT_TRUE(qeltest::contains(out, "I have finished with the baselevel junctions. They are: \n" +
                                         std::to_string(selected[1]) + "  \n" + std::to_string(selected[0]) + "  "));
  EXPECT_EQ(data_values(bil_cells(dir.file("run_AllBasins"))).size(), 2u);

  // A file that holds no junction of the network stops naming the file and
  // its key.
  const struct
  {
      const char* contents;
      std::string cause;
  } emptied[] = {
      {"999999 -1\n", "holds no junction number of this network; list junction numbers of the junction table "
                      "(_JN.csv) of a run with the same DEM and threshold_contributing_pixels.\n"},
  };
  for (const auto& c : emptied)
  {
    qeltest::write_file(dir.file("emptied.txt"), c.contents);
    const auto result =
        qeltest::run_program_with_driver(kProgram, dir, common + "BaselevelJunctions_file: emptied.txt\n");
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_TRUE(qeltest::contains(result.standard_output,
                                  "\nFATAL ERROR: no basin junctions were given, so there is no basin to analyse: "
                                  "the base-level junctions file " +
                                      dir.path() + "/emptied.txt (BaselevelJunctions_file) " + c.cause))
        << result.standard_output;
  }

  // "null" names no file: the junctions come from the algorithm again.
  const auto null_name = qeltest::run_program_with_driver(kProgram, dir, common + "BaselevelJunctions_file: null\n");
  ASSERT_EQ(null_name.exit_status, 0);
  EXPECT_TRUE(
      qeltest::contains(null_name.standard_output, "I am going to get baselevel junctions using an algorithm."));
  EXPECT_EQ(reported_junctions(null_name.standard_output), selected);
}

TEST(QelHillslopeChannelCouplingExample, AJunctionsFileWhoseJunctionsAreAllPrunedStopsNamingTheFile)
{
  // Junction 0 of the example's network drains to the edge of the DEM.
  ScratchDir dir;
  qeltest::write_file(dir.file("zero.txt"), "0\n");
  qeltest::write_file(dir.file("example.driver"),
                      qeltest::example_driver_text(
                          qeltest::read_file(qeltest::examples_path("hillslope_channel_coupling.driver")), dir) +
                          "BaselevelJunctions_file: " + dir.file("zero.txt") + "\n");
  const auto result = qeltest::run_program(kProgram, dir.path(), "'" + dir.path() + "/' example.driver");
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_TRUE(qeltest::contains(result.standard_output,
                                "\nFATAL ERROR: no basin junctions were given, so there is no basin to analyse: the "
                                "base-level junctions file " +
                                    dir.file("zero.txt") +
                                    " (BaselevelJunctions_file) lists 1 junction, and every one was pruned because "
                                    "its basin drains to the edge of the DEM or to nodata; list junctions whose "
                                    "basins lie inside the DEM.\n"))
      << result.standard_output;
}

TEST(QelHillslopeChannelCouplingBasins, OutletPointsSelectTheBasinsAboveThem)
{
  ScratchDir dir;
  write_ridge_valley_dem(dir.file("dem"));
  const std::string common = "threshold_contributing_pixels: 200\nminimum_basin_size_pixels: 100\n";
  // The positions of two channel cells, on the second and third valleys,
  // from the segmented table of a first run.
  ASSERT_EQ(qeltest::run_program_with_driver(kProgram, dir, common + "print_segmented_M_chi_map_to_csv: true\n")
                .exit_status,
            0);
  const CsvTable channels = read_csv(dir.file("run_MChiSegmented.csv"));
  const std::vector<int> rows = channels.int_column("row");
  const std::vector<int> cols = channels.int_column("col");
  std::string outlets = "latitude,longitude\n";
  for (const int col : {kFirstValleyCol + kSpacing, kFirstValleyCol + 2 * kSpacing})
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (rows[i] == 50 && cols[i] == col)
        outlets += channels.rows[i][channels.column("latitude")] + "," +
                   channels.rows[i][channels.column("longitude")] + "\n";
  qeltest::write_file(dir.file("outlets.csv"), outlets);
  ASSERT_EQ(qeltest::lines_of(outlets).size(), 3u);

  const auto result = qeltest::run_program_with_driver(
      kProgram, dir,
      common + "get_basins_from_outlets: true\nbasin_outlet_csv: outlets.csv\nprint_basin_raster: true\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  EXPECT_TRUE(qeltest::contains(result.standard_output, "The file is: " + dir.path() + "/outlets.csv\n"));
  const std::vector<int> junctions = reported_junctions(result.standard_output);
  ASSERT_EQ(junctions.size(), 2u);
  // Each basin holds the cells of its valley: the columns of the outlet's
  // valley, and none of the next one's.
  const std::vector<float> basins = bil_cells(dir.file("run_AllBasins"));
  for (int k = 0; k < 2; ++k)
  {
    const int valley = kFirstValleyCol + (k + 1) * kSpacing;
    EXPECT_NE(basins[static_cast<std::size_t>(50 * kRidgeCols + valley)], kNoData) << k;
    EXPECT_NE(basins[static_cast<std::size_t>(50 * kRidgeCols + valley - 10)], kNoData) << k;
    EXPECT_NE(basins[static_cast<std::size_t>(50 * kRidgeCols + valley)],
              basins[static_cast<std::size_t>(50 * kRidgeCols + valley + kSpacing)])
        << k;
  }
  EXPECT_EQ(data_values(basins).size(), 2u);
}

// The tributary fixture of TributaryValley.hpp.
using qeltest::kTributaryRows;
using qeltest::kTributaryCols;
using qeltest::kTrunkCol;
using qeltest::kTributaryRow;
using qeltest::write_tributary_valley_dem;

TEST(QelHillslopeChannelCouplingBasins, AnOutletOnAFirstOrderTributarySelectsTheTributarysOwnBasin)
{
  // With the default keys (a search radius of 8, stream order 1) an outlet on
  // the tributary snaps to the tributary itself: its basin is the tributary's
  // catchment, without the trunk above or below the confluence.
  ScratchDir dir;
  write_tributary_valley_dem(dir.file("dem"));
  qeltest::write_file(dir.file("outlets.csv"),
                      "latitude,longitude\n" + qeltest::lat_long_of_cell(kTributaryRow, 32, kTributaryRows, kCell) + "\n");
  const auto result = qeltest::run_program_with_driver(
      kProgram, dir,
      "threshold_contributing_pixels: 30\nget_basins_from_outlets: true\nbasin_outlet_csv: outlets.csv\n"
      "print_basin_raster: true\nprint_stream_order_raster: true\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  const std::vector<int> junctions = reported_junctions(result.standard_output);
  ASSERT_EQ(junctions.size(), 1u);
  const std::vector<float> order = bil_cells(dir.file("run_SO"));
  const std::vector<float> basins = bil_cells(dir.file("run_AllBasins"));
  auto at = [](const std::vector<float>& cells, int row, int col) {
    return cells[static_cast<std::size_t>(row * kTributaryCols + col)];
  };
  // The fixture has the shape it is meant to have: first-order tributary
  // and trunk, second order below the confluence.
  EXPECT_EQ(at(order, kTributaryRow, 32), 1.0f);
  EXPECT_EQ(at(order, kTributaryRow - 1, kTrunkCol), 1.0f);
  EXPECT_EQ(at(order, kTributaryRow + 1, kTrunkCol), 2.0f);
  for (int col = kTrunkCol + 1; col < kTributaryCols - 5; ++col)
    EXPECT_NE(at(basins, kTributaryRow, col), kNoData) << col;
  for (int row = 3; row < kTributaryRows; ++row)
    EXPECT_EQ(at(basins, row, kTrunkCol), kNoData) << row;
  EXPECT_EQ(data_values(basins), (std::set<float>{static_cast<float>(junctions[0])}));
}

TEST(QelHillslopeChannelCouplingBasins, ChannelHeadsFileIsReadWithOrWithoutItsExtension)
{
  ScratchDir dir;
  write_ridge_valley_dem(dir.file("dem"));
  const std::string common = "threshold_contributing_pixels: 200\nminimum_basin_size_pixels: 100\n"
                             "print_sources_to_csv: true\n";
  ASSERT_EQ(qeltest::run_program_with_driver(kProgram, dir, common).exit_status, 0);
  std::filesystem::copy_file(dir.file("run_sources.csv"), dir.file("heads.csv"));
  const std::vector<int> threshold_sources = read_csv(dir.file("heads.csv")).int_column("id");
  ASSERT_EQ(threshold_sources.size(), 4u);
  for (const char* name : {"heads", "heads.csv"})
  {
    const auto result = qeltest::run_program_with_driver(kProgram, dir, common + "CHeads_file: " + name + "\n");
    ASSERT_EQ(result.exit_status, 0) << name << "\n" << result.standard_output;
    EXPECT_TRUE(qeltest::contains(result.standard_output,
                                  "\t\tLoading channel heads from the file: " + dir.path() + "/heads.csv\n"))
        << name;
    EXPECT_FALSE(qeltest::contains(result.standard_output, "threshold area routine")) << name;
    EXPECT_EQ(read_csv(dir.file("run_sources.csv")).int_column("id"), threshold_sources) << name;
  }
}

TEST(QelHillslopeChannelCouplingBasins, TheChannelSegmentsKeyOfTheHelpNamesTheStreamNetworkRaster)
{
  ScratchDir dir;
  write_ridge_valley_dem(dir.file("dem"));
  std::vector<float> segments(static_cast<std::size_t>(kRidgeRows * kRidgeCols), kNoData);
  for (int row = 50; row <= 52; ++row)
    for (int col = 100; col <= 104; ++col)
      segments[static_cast<std::size_t>(row * kRidgeCols + col)] = 3.0f;
  write_utm_bil(dir.file("segments"), kRidgeRows, kRidgeCols, segments, kCell);
  const std::string common =
      "threshold_contributing_pixels: 200\nminimum_basin_size_pixels: 100\nprint_stream_order_raster: true\n";
  const struct
  {
      const char* label;
      const char* lines;
      bool warned;
  } cases[] = {
      {"the key alone", "ChannelSegments_file: segments\n", false},
      {"the file key alone", "channel segments fname: segments\n", false},
      {"both, the key wins", "ChannelSegments_file: segments\nchannel segments fname: other\n", true},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.label);
    const auto result = qeltest::run_program_with_driver(kProgram, dir, common + c.lines);
    ASSERT_EQ(result.exit_status, 0) << result.standard_output;
    EXPECT_TRUE(qeltest::contains(result.standard_output,
                                  "\tGetting stream network from Channel segments file... " + dir.file("segments")));
    EXPECT_EQ(bil_cells(dir.file("run_MaskedStreamNetwork")), segments);
    EXPECT_EQ(qeltest::contains(result.standard_output,
                                "Warning: the channel segments raster is named twice, \"segments\" by "
                                "ChannelSegments_file and \"other\" by channel segments fname; I am using the one "
                                "of ChannelSegments_file.\n"),
              c.warned);
  }
}

TEST(QelHillslopeChannelCouplingBasins, PaddingAndFloodplainWidenTheStreamNetworkMask)
{
  ScratchDir dir;
  write_ridge_valley_dem(dir.file("dem"));
  // A floodplain block of rows 50 to 52 across columns 100 to 104.
  std::vector<float> floodplain(static_cast<std::size_t>(kRidgeRows * kRidgeCols), kNoData);
  for (int row = 50; row <= 52; ++row)
    for (int col = 100; col <= 104; ++col)
      floodplain[static_cast<std::size_t>(row * kRidgeCols + col)] = 1.0f;
  write_utm_bil(dir.file("floodplain"), kRidgeRows, kRidgeCols, floodplain, kCell);
  const auto result =
      qeltest::run_program_with_driver(kProgram, dir,
                                       "threshold_contributing_pixels: 200\nminimum_basin_size_pixels: 100\n"
                                       "print_stream_order_raster: true\nStreamNetworkPadding: 1\n"
                                       "Floodplain_file: " +
                                           dir.file("floodplain") + "\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  EXPECT_TRUE(qeltest::contains(result.standard_output, "\tPadding the stream network by 1 pixels...\n"));
  const std::vector<float> orders = bil_cells(dir.file("run_SO"));
  const std::vector<float> mask = bil_cells(dir.file("run_MaskedStreamNetwork"));
  for (int row = 1; row < kRidgeRows - 1; ++row)
    for (int col = 1; col < kRidgeCols - 1; ++col)
    {
      bool near_channel = false;
      for (int dr = -1; dr <= 1; ++dr)
        for (int dc = -1; dc <= 1; ++dc)
          near_channel =
              near_channel || orders[static_cast<std::size_t>((row + dr) * kRidgeCols + col + dc)] != kNoData;
      const std::size_t cell = static_cast<std::size_t>(row * kRidgeCols + col);
      const bool in_floodplain = floodplain[cell] != kNoData;
      EXPECT_EQ(mask[cell] != kNoData, near_channel || in_floodplain) << row << "," << col;
    }
}

// ---------------------------------------------------------------------------
// Segments and burned columns
// ---------------------------------------------------------------------------

TEST(QelHillslopeChannelCouplingChi, NumberedSegmentsAndBurnedColumns)
{
  ScratchDir dir;
  write_ridge_valley_dem(dir.file("dem"));
  write_utm_bil(dir.file("seven"), kRidgeRows, kRidgeCols,
                std::vector<float>(static_cast<std::size_t>(kRidgeRows * kRidgeCols), 7.0f), kCell);
  const auto result = qeltest::run_program_with_driver(kProgram, dir,
                                      "threshold_contributing_pixels: 200\nminimum_basin_size_pixels: 100\n"
                                      "print_segmented_M_chi_map_to_csv: true\nprint_segments: true\n"
                                      "print_segments_raster: true\nburn_raster_to_csv: true\n"
                                      "burn_raster_prefix: dem\nsecondary_burn_raster_to_csv: true\n"
                                      "secondary_burn_raster_prefix: seven\n"
                                      "secondary_burn_data_csv_column_header: constant\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  const CsvTable segments = read_csv(dir.file("run_MChiSegmented.csv"));
  EXPECT_EQ(segments.header,
            "node,row,col,latitude,longitude,chi,elevation,flow_distance,drainage_area,m_chi,b_chi,source_key,"
            "basin_key,segmented_elevation,segment_number");
  ASSERT_GT(segments.rows.size(), 100u);

  // The segment raster holds each channel node's segment number.
  const std::vector<float> numbers = bil_cells(dir.file("run_Segments"));
  const std::vector<int> rows = segments.int_column("row");
  const std::vector<int> cols = segments.int_column("col");
  const std::vector<int> segment_numbers = segments.int_column("segment_number");
  for (std::size_t i = 0; i < rows.size(); ++i)
    EXPECT_EQ(numbers[static_cast<std::size_t>(rows[i] * kRidgeCols + cols[i])],
              static_cast<float>(segment_numbers[i]))
        << i;

  // The burned table: the DEM under "burned_data" (the valleys need no
  // filling, so it equals the elevation column), the constant raster under
  // its own header.
  const CsvTable burned = read_csv(dir.file("run_MChiSegmented_burned.csv"));
  ASSERT_EQ(burned.rows.size(), segments.rows.size());
  const std::vector<double> elevation = burned.double_column("elevation");
  const std::vector<double> burned_elevation = burned.double_column("burned_data");
  for (std::size_t i = 0; i < elevation.size(); ++i)
    EXPECT_NEAR(burned_elevation[i], elevation[i], 0.01) << i;
  for (double value : burned.double_column("constant"))
    EXPECT_EQ(value, 7.0);
  EXPECT_TRUE(qeltest::contains(result.standard_output, "The burn raster exists. It has a prefix of: \n"));
  EXPECT_TRUE(qeltest::contains(result.standard_output, "The secondary burn raster exists. It has a prefix of: \n"));
}

// A steady-state stream-power landscape (U / K = 50, m/n 0.45, 10 m cells):
// elevation is 50 chi, so every channel node's m_chi is 50. Channels start at
// 20 cells, and many heads drain exactly 20 cells.
TEST(QelHillslopeChannelCouplingChi, HeadsAtTheChannelThresholdKeepTheirChiAndTheLandscapesSteepness)
{
  const int threshold = 20;
  const double steady_m_chi = 50.0;
  const int rows = 120, cols = 90;
  ScratchDir dir;
  {
    QelRecordedReport quiet;
    qeltest::steady_state_landscape(rows, cols, 0.001, 2e-5, 0.45).dem.write_raster(dir.file("dem"), "bil");
  }
  const std::vector<float> cells = qeltest::bil_cells(dir.file("dem"));
  const std::string common = "threshold_contributing_pixels: " + std::to_string(threshold) +
                             "\nminimum_basin_size_pixels: 200\nm_over_n: 0.45\n"
                             "print_segmented_M_chi_map_to_csv: true\n";
  struct Case
  {
      float cell_size;
      const char* switches;
      bool heads_kept;
  };
  // By default every channel node has chi; a chi threshold equal to the
  // channel threshold leaves the heads at it without chi, and out, at any
  // cell size (at 2.3 m the threshold's area and a head's area part in their
  // last bit unless both are rounded alike). The landscape's steepness is
  // that of its 10 m cells.
  const Case cases[] = {{10.0f, "", true},
                        {10.0f, "threshold_pixels_for_chi: 20\n", false},
                        {2.3f, "", true},
                        {2.3f, "threshold_pixels_for_chi: 20\n", false}};
  for (const Case& c : cases)
  {
    SCOPED_TRACE(std::string(c.switches) + "cells of " + std::to_string(c.cell_size) + " m");
    qeltest::write_utm_bil(dir.file("dem"), rows, cols, cells, c.cell_size);
    const double cell_area = static_cast<double>(c.cell_size) * c.cell_size;
    const auto result = qeltest::run_program_with_driver(kProgram, dir, common + c.switches);
    ASSERT_EQ(result.exit_status, 0) << result.standard_output;
    const CsvTable segments = read_csv(dir.file("run_MChiSegmented.csv"));
    ASSERT_GT(segments.rows.size(), 100u);
    const std::vector<double> chi = segments.double_column("chi");
    const std::vector<double> area = segments.double_column("drainage_area");
    const std::vector<double> m_chi = segments.double_column("m_chi");
    std::size_t at_threshold = 0;
    for (std::size_t i = 0; i < chi.size(); ++i)
    {
      EXPECT_NE(chi[i], kNoData) << "row " << i;
      if (c.cell_size == 10.0f)
      {
        EXPECT_NEAR(m_chi[i], steady_m_chi, 0.05 * steady_m_chi) << "row " << i;
      }
      at_threshold += std::abs(area[i] - threshold * cell_area) < 1e-4 * threshold * cell_area;
    }
    // Chi is 0 at the base level, not at a basin's outlet: every outlet lies
    // above the base level, so no channel node has chi 0.
    EXPECT_GT(*std::min_element(chi.begin(), chi.end()), 0.05);
    EXPECT_EQ(at_threshold > 0, c.heads_kept);
    EXPECT_EQ(qeltest::contains(result.standard_output, " channel nodes have no chi value"), !c.heads_kept);
  }
}

// ---------------------------------------------------------------------------
// Hilltops on a ridge-valley DEM of known spacing and curvature
// ---------------------------------------------------------------------------

TEST(QelHillslopeChannelCouplingHilltops, RidgeValleyHillslopeLengthAndCurvatureMatchTheSurface)
{
  ScratchDir dir;
  write_ridge_valley_dem(dir.file("dem"));
  const auto result = qeltest::run_program_with_driver(kProgram, dir,
                                      "threshold_contributing_pixels: 200\nminimum_basin_size_pixels: 100\n"
                                      "map_hilltops_to_channels: true\nprint_stream_order_raster: true\n"
                                      "print_hillslope_traces: true\nconvert_csv_to_geojson: true\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output.substr(result.standard_output.size() - 3000);

  // Hilltop table: every row a crest cell (its column half a cell from a
  // crest line) inside a selected basin, with the surface's curvature.
  const CsvTable ridges = read_csv(dir.file("run_RidgeData.csv"));
  EXPECT_EQ(ridges.header, kRidgeHeader);
  ASSERT_GT(ridges.rows.size(), 100u);
  EXPECT_TRUE(is_strict_numeric_csv(dir.file("run_RidgeData.csv")));
  for (int pixels : ridges.int_column("contributing_pixels"))
    EXPECT_EQ(pixels, 1);
  for (int basin : ridges.int_column("basin_id"))
    EXPECT_GE(basin, 0);

  const CsvTable hilltops = read_csv(dir.file("run_HilltopData_TN.csv"));
  EXPECT_EQ(hilltops.header, kHilltopHeader);
  ASSERT_GT(hilltops.rows.size(), 100u);
  const double half_spacing = 0.5 * kSpacing * kCell;
  const double lh = median(hilltops.double_column("Lh"));
  EXPECT_GE(lh, half_spacing - 2 * kCell);
  EXPECT_LE(lh, half_spacing);
  const double cht = median(hilltops.double_column("Cht"));
  EXPECT_NEAR(cht, -kCurvature, 0.05 * kCurvature);

  const std::vector<float> mask = bil_cells(dir.file("run_MaskedStreamNetwork"));
  expect_channel_cells_are_channels(hilltops, mask, kRidgeCols);

  // The join: the hilltop columns followed by the channel columns, one row per
  // hilltop whose channel node is in the segmented table, with that node's
  // values.
  const CsvTable joined = read_csv(dir.file("run_combined_HT_chan.csv"));
  EXPECT_EQ(joined.header, std::string(kHilltopHeader) + kChannelColumns);
  EXPECT_TRUE(is_strict_numeric_csv(dir.file("run_combined_HT_chan.csv")));
  expect_channel_cells_are_channels(joined, mask, kRidgeCols);
  const CsvTable segments = read_csv(dir.file("run_MChiSegmented.csv"));
  std::map<int, std::size_t> segment_row;
  const std::vector<int> segment_nodes = segments.int_column("node");
  for (std::size_t i = 0; i < segment_nodes.size(); ++i)
    segment_row[segment_nodes[i]] = i;
  const std::vector<int> channel_rows = joined.int_column("channel_row");
  const std::vector<int> channel_cols = joined.int_column("channel_col");
  const std::vector<int> nodes = joined.int_column("chan_node");
  const std::vector<double> elevations = joined.double_column("chan_elev");
  const std::vector<double> segment_elevations = segments.double_column("elevation");
  ASSERT_GT(joined.rows.size(), 100u);
  for (std::size_t i = 0; i < joined.rows.size(); ++i)
  {
    ASSERT_EQ(segment_row.count(nodes[i]), 1u) << nodes[i];
    const CsvTable* table = &segments;
    EXPECT_EQ(std::stoi(table->rows[segment_row[nodes[i]]][table->column("row")]), channel_rows[i]);
    EXPECT_EQ(std::stoi(table->rows[segment_row[nodes[i]]][table->column("col")]), channel_cols[i]);
    EXPECT_NEAR(elevations[i], segment_elevations[segment_row[nodes[i]]], 0.01);
  }
  const std::string linked = "I was able to link " + std::to_string(joined.rows.size()) +
                             " hilltops to channels, and failed to link " +
                             std::to_string(hilltops.rows.size() - joined.rows.size()) + " hilltops.\n";
  EXPECT_TRUE(qeltest::contains(result.standard_output, linked));

  // Coordinates keep nine significant digits: a northing of seven digits is
  // never written in exponent form.
  for (double northing : joined.double_column("northing"))
    EXPECT_GT(northing, 4000000.0);
  for (const auto& row : joined.rows)
    EXPECT_EQ(row.at(joined.column("northing")).find('e'), std::string::npos) << row.at(3);

  for (const char* geojson : {"run_RidgeData.geojson", "run_HilltopData_TN.geojson", "run_combined_HT_chan.geojson",
                              "run_MChiSegmented.geojson"})
    EXPECT_TRUE(qeltest::is_valid_json(dir.file(geojson))) << geojson;
  // The current routing writes no legacy rasters although its switches are on.
  for (const char* raster : {"run_Hilltops.bil", "run_HFR_CHT.bil", "run_HFR_LH.bil"})
    EXPECT_FALSE(qeltest::file_exists(dir.file(raster))) << raster;

  // A second run starts the traces afresh: the same number of lines.
  const std::size_t trace_lines = qeltest::line_count(dir.file("run_hillslope_traces.csv"));
  ASSERT_GT(trace_lines, 1u);
  const auto again = qeltest::run_program(kProgram, dir.path(), "'" + dir.path() + "/' run.driver");
  ASSERT_EQ(again.exit_status, 0);
  EXPECT_EQ(qeltest::line_count(dir.file("run_hillslope_traces.csv")), trace_lines);
}

// The join of the two tables as they were written: every hilltop row, read
// as a table reader reads it (latitude as a double, longitude through a float,
// the measures as floats), followed by the last segmented row of its channel
// cell; formatted again with 9 and 6 significant digits.
std::string join_of_the_written_tables(const CsvTable& hilltops, const CsvTable& segments)
{
  std::map<std::pair<int, int>, std::size_t> segment_of_cell;
  const std::vector<int> segment_rows = segments.int_column("row");
  const std::vector<int> segment_cols = segments.int_column("col");
  for (std::size_t i = 0; i < segment_rows.size(); ++i)
    segment_of_cell[{segment_rows[i], segment_cols[i]}] = i;
  auto as_double = [](const std::string& text, int digits) { return qel_format_general(std::stod(text), digits); };
  auto as_float = [](const std::string& text) {
    return qel_format_general(static_cast<double>(static_cast<float>(std::stod(text))), 6);
  };
  std::string joined = std::string(kHilltopHeader) + kChannelColumns + "\n";
  for (const auto& h : hilltops.rows)
  {
    const auto found = segment_of_cell.find({std::stoi(h[hilltops.column("channel_row")]),
                                             std::stoi(h[hilltops.column("channel_col")])});
    if (found == segment_of_cell.end())
      continue;
    const std::vector<std::string>& c = segments.rows[found->second];
    joined += as_double(h[0], 9) + "," + as_double(h[1], 9) + "," + as_double(h[2], 9) + "," + as_double(h[3], 9);
    const struct
    {
        const char* name;
        bool measure;
    } columns[] = {{"row", false},          {"col", false},           {"Cht", true},
                   {"S", true},             {"R", true},              {"Lh", true},
                   {"BasinID", false},      {"channel_row", false},   {"channel_col", false},
                   {"StreamID", false},     {"HilltopSlope", true},   {"DivergentCount", false},
                   {"PlanarCountFlag", false}, {"E_Star", true},      {"R_Star", true},
                   {"EucDist", true}};
    for (const auto& column : columns)
    {
      const std::string& text = h[hilltops.column(column.name)];
      joined += "," + (column.measure ? as_float(text) : std::to_string(std::stoi(text)));
    }
    joined += "," + c[segments.column("node")];
    for (const char* column : {"chi", "elevation", "flow_distance", "drainage_area", "m_chi", "b_chi"})
      joined += "," + as_float(c[segments.column(column)]);
    joined += "," + c[segments.column("basin_key")] + "," + c[segments.column("source_key")] + "\n";
  }
  return joined;
}

TEST(QelHillslopeChannelCouplingHilltops, JoinFromMemoryEqualsTheJoinOfTheWrittenTables)
{
  ScratchDir dir;
  write_ridge_valley_dem(dir.file("dem"));
  const auto result = qeltest::run_program_with_driver(kProgram, dir,
                                      "threshold_contributing_pixels: 200\nminimum_basin_size_pixels: 100\n"
                                      "map_hilltops_to_channels: true\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output.substr(result.standard_output.size() - 3000);
  const CsvTable hilltops = read_csv(dir.file("run_HilltopData_TN.csv"));
  const CsvTable segments = read_csv(dir.file("run_MChiSegmented.csv"));
  ASSERT_GT(hilltops.rows.size(), 100u);
  const std::string expected = join_of_the_written_tables(hilltops, segments);
  EXPECT_GT(std::count(expected.begin(), expected.end(), '\n'), 100);
  EXPECT_EQ(qeltest::read_file(dir.file("run_combined_HT_chan.csv")), expected);
}

TEST(QelHillslopeChannelCouplingHilltops, DimensionlessErosionRateAndReliefMatchTheSurfaceInBothTables)
{
  // With the critical slope 0.8, E* = 2 |Cht| Lh / 0.8 and R* = R / (0.8 Lh).
  // On the ridge-valley surface Cht is -kCurvature and a crest cell 20 cells
  // east of its valley sits 0.5 kCurvature u (S - u) = 42 m above it, with
  // u = 200 m and S = 410 m; its path runs about 195 m: E* near
  // 2 x 0.002 x 195 / 0.8 = 0.975, R* near 42 / (0.8 x 195) = 0.27. Row by
  // row the two follow from the written Cht, R and Lh.
  ScratchDir dir;
  write_ridge_valley_dem(dir.file("dem"));
  const auto result = qeltest::run_program_with_driver(kProgram, dir,
                                      "threshold_contributing_pixels: 200\nminimum_basin_size_pixels: 100\n"
                                      "map_hilltops_to_channels: true\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output.substr(result.standard_output.size() - 3000);
  for (const char* table_name : {"run_HilltopData_TN.csv", "run_combined_HT_chan.csv"})
  {
    const CsvTable table = read_csv(dir.file(table_name));
    ASSERT_GT(table.rows.size(), 100u) << table_name;
    const std::vector<double> cht = table.double_column("Cht"), relief = table.double_column("R"),
                              length = table.double_column("Lh"), e_star = table.double_column("E_Star"),
                              r_star = table.double_column("R_Star");
    std::size_t unlike = 0, first_unlike = 0;
    for (std::size_t i = 0; i < table.rows.size(); ++i)
    {
      const bool e_ok = std::fabs(e_star[i] - 2 * std::fabs(cht[i]) * length[i] / 0.8) <= 2e-5 * e_star[i];
      const bool r_ok = std::fabs(r_star[i] - relief[i] / (0.8 * length[i])) <= 2e-5 * r_star[i];
      if (!(e_ok && r_ok) && unlike++ == 0)
        first_unlike = i + 1;
    }
    EXPECT_EQ(unlike, 0u) << table_name << ": rows whose E* or R* do not follow from their Cht, R and Lh, the first "
                          << first_unlike;
    EXPECT_NEAR(median(e_star), 2 * kCurvature * 195 / 0.8, 0.03) << table_name;
    EXPECT_NEAR(median(r_star), 42 / (0.8 * 195), 0.01) << table_name;
  }
}

TEST(QelHillslopeChannelCouplingHilltops, StricterThresholdsKeepFewerHilltops)
{
  // A curvature threshold below the surface's (-0.002) keeps no crest cell;
  // a distance filter of more than the whole valley spacing keeps none.
  const struct
  {
      const char* label;
      const char* switches;
      bool expect_rows;
  } cases[] = {{"defaults", "", true},
               {"curvature threshold below the surface's", "Threshold_Hilltop_Curvature: -0.0021\n", false},
               {"gradient threshold below the crest slope", "Threshold_Hilltop_Gradient: 0.005\n", false},
               {"far from every channel", "Threshold_Distance_From_Channel: 1000\n", false}};
  for (const auto& c : cases)
  {
    ScratchDir dir;
    write_ridge_valley_dem(dir.file("dem"));
    const auto result =
        qeltest::run_program_with_driver(kProgram, dir,
                                         std::string("threshold_contributing_pixels: 200\n"
                                                     "minimum_basin_size_pixels: 100\nextract_ridges: true\n") +
                                             c.switches);
    ASSERT_EQ(result.exit_status, 0) << c.label;
    const CsvTable ridges = read_csv(dir.file("run_RidgeData.csv"));
    EXPECT_EQ(ridges.header, kRidgeHeader) << c.label;
    EXPECT_EQ(!ridges.rows.empty(), c.expect_rows) << c.label << ": " << ridges.rows.size();
    // extract_ridges alone runs no routing.
    EXPECT_FALSE(qeltest::file_exists(dir.file("run_HilltopData_TN.csv"))) << c.label;
  }
}

TEST(QelHillslopeChannelCouplingHilltops, CellsWithoutCurvatureAreNoHilltops)
{
  // The surface's curvature read from file, with no value on the column of
  // the second valley's western crest cells (41); its eastern crest cells
  // (column 81) stay hilltops.
  ScratchDir dir;
  write_ridge_valley_dem(dir.file("dem"));
  std::vector<float> curvature;
  for (int row = 0; row < kRidgeRows; ++row)
    for (int col = 0; col < kRidgeCols; ++col)
      curvature.push_back(col == 41 ? kNoData : static_cast<float>(-kCurvature));
  write_utm_bil(dir.file("curv"), kRidgeRows, kRidgeCols, curvature, kCell);
  const auto result = qeltest::run_program_with_driver(
      kProgram, dir,
      "threshold_contributing_pixels: 200\nminimum_basin_size_pixels: 100\nextract_ridges: true\n"
      "read_curvature_raster: true\ncurvature_fname: curv\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  const std::vector<int> cols = read_csv(dir.file("run_RidgeData.csv")).int_column("col");
  EXPECT_EQ(std::count(cols.begin(), cols.end(), 41), 0);
  EXPECT_GT(std::count(cols.begin(), cols.end(), 81), 50);
  for (double value : read_csv(dir.file("run_RidgeData.csv")).double_column("curvature"))
    EXPECT_FLOAT_EQ(static_cast<float>(value), static_cast<float>(-kCurvature));
}

TEST(QelHillslopeChannelCouplingHilltops, LegacyRoutingWritesItsRastersAndItsTableUnderTheReadPrefix)
{
  // The legacy routing writes its table under the read path and prefix, so
  // the example DEM is copied into the scratch directory first.
  ScratchDir dir;
  for (const char* extension : {".bil", ".hdr"})
    std::filesystem::copy_file(qeltest::examples_path(std::string("jacksboro_60m") + extension),
                               dir.file(std::string("dem") + extension));
  const auto result = qeltest::run_program_with_driver(kProgram, dir,
                                      "threshold_contributing_pixels: 100\nminimum_basin_size_pixels: 1000\n"
                                      "maximum_basin_size_pixels: 50000\nsurface_fitting_radius: 90\n"
                                      "run_HFR_analysis: true\nuse_legacy_HFR: true\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output.substr(result.standard_output.size() - 3000);
  for (const char* raster : {"run_Hilltops", "run_HFR_CHT", "run_HFR_LH", "run_HFR_SLP", "run_HFR_Relief"})
    EXPECT_TRUE(qeltest::file_exists(dir.file(std::string(raster) + ".bil"))) << raster;
  EXPECT_FALSE(qeltest::file_exists(dir.file("run_HilltopData_TN.csv")));
  const CsvTable table = read_csv(dir.file("dem_HilltopData.csv"));
  EXPECT_EQ(table.header,
            "easting,northing,i,j,hilltop_id,Cht,S,R,Lh,BasinID,a,b,StreamID,HilltopSlope,DivergentCount,"
            "PlanarCountFlag,E_Star,R_Star,EucDist");

  // Every routed hilltop is a cell of the masked hilltop raster, with a
  // positive length, negative curvature and a slope below the threshold;
  // the table has one row per routed hilltop.
  const std::vector<float> hilltops = bil_cells(dir.file("run_Hilltops"));
  const std::vector<float> curvature = bil_cells(dir.file("run_HFR_CHT"));
  const std::vector<float> lengths = bil_cells(dir.file("run_HFR_LH"));
  std::size_t routed = 0;
  for (std::size_t cell = 0; cell < lengths.size(); ++cell)
  {
    if (lengths[cell] == kNoData)
      continue;
    ++routed;
    EXPECT_NE(hilltops[cell], kNoData) << cell;
    EXPECT_GT(lengths[cell], 0.0f) << cell;
    EXPECT_LT(curvature[cell], 0.0f) << cell;
  }
  EXPECT_GT(routed, 1000u);
  // Hilltops lower than their channel cell are routed but not tabled.
  const std::string uphill_line = "Uphill count: ";
  const std::size_t at = result.standard_output.find(uphill_line);
  ASSERT_NE(at, std::string::npos);
  const std::size_t uphill = std::stoul(result.standard_output.substr(at + uphill_line.size()));
  EXPECT_EQ(table.rows.size(), routed - uphill);
}

// ---------------------------------------------------------------------------
// Surface metrics fitted for their readers
// ---------------------------------------------------------------------------

namespace
{
// The text of the file at `path` with every mention of the directory `dir`
// taken out, so that the files of two scratch directories compare.
std::string text_without_directory(const std::string& path, const std::string& dir)
{
  std::string text = qeltest::read_file(path);
  for (std::size_t at = text.find(dir); at != std::string::npos; at = text.find(dir, at))
    text.erase(at, dir.size());
  return text;
}

// The segments of the chi profiles are fitted from a clock-seeded random
// sequence, so two runs give the same m_chi, b_chi and segmented elevations
// only within one second: a table's text without those columns.
std::string text_without_segment_fit(const std::string& path, const std::string& dir)
{
  const std::string text = text_without_directory(path, dir);
  if (path.size() < 4 || path.compare(path.size() - 4, 4, ".csv") != 0)
    return text;
  const std::set<std::string> fitted = {"m_chi", "b_chi", "segmented_elevation"};
  std::istringstream lines(text);
  std::string line, kept_text;
  std::vector<bool> keep;
  while (std::getline(lines, line))
  {
    std::vector<std::string> fields;
    std::istringstream cells(line);
    for (std::string field; std::getline(cells, field, ',');)
      fields.push_back(field);
    if (keep.empty())
      for (const std::string& name : fields)
        keep.push_back(fitted.count(name) == 0);
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (i >= keep.size() || keep[i])
        kept_text += fields[i] + ",";
    kept_text += "\n";
  }
  return kept_text;
}

std::size_t occurrences(const std::string& text, const std::string& fragment)
{
  std::size_t count = 0;
  for (std::size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1))
    ++count;
  return count;
}
}  // namespace

TEST(QelHillslopeChannelCouplingMetrics, EveryRunWritesWhatTheMetricsFittedAllAtOnceGive)
{
  // A run fits the metrics when their readers first read them, some at a
  // time. The default radius of 12 m is below the diagonal of a 10 m cell, so
  // each fit raises it to the diagonal: the note saying so comes once for the
  // printed metrics and once, in the hilltop step, for those the hilltops
  // read. A second run, given the curvature of the library's fit of every
  // metric at once as its curvature raster, holds every metric from its
  // start: both runs write the same files, and the ridge table holds the
  // library's slope and curvature at its cells.
  const struct
  {
      const char* label;
      const char* switches;
      std::size_t notes;
      bool hilltops;
  } cases[] = {{"ridges only", "extract_ridges: true\n", 1, true},
               {"current routing", "run_HFR_analysis: true\nprint_hillslope_traces: true\n", 1, true},
               {"routing and join, every metric printed",
                "map_hilltops_to_channels: true\nprint_slope: true\nprint_aspect: true\nprint_curvature: true\n"
                "print_planform_curvature: true\n",
                2, true},
               {"legacy routing", "run_HFR_analysis: true\nuse_legacy_HFR: true\n", 1, true},
               {"metrics printed, no hilltops", "print_aspect: true\nprint_planform_curvature: true\n", 1, false}};
  const std::string common =
      "threshold_contributing_pixels: 200\nminimum_basin_size_pixels: 100\nprint_fill_raster: true\n";
  const std::string note = "Supplied window radius: 12 is less than the data resolution * sqrt(2)";
  for (const auto& c : cases)
  {
    ScratchDir on_request;
    write_ridge_valley_dem(on_request.file("dem"));
    const auto before = qeltest::directory_names(on_request.path());
    const auto result = qeltest::run_program_with_driver(kProgram, on_request, common + c.switches);
    ASSERT_EQ(result.exit_status, 0) << c.label << "\n" << result.standard_output;
    std::set<std::string> written = qeltest::names_added(before, qeltest::directory_names(on_request.path()));
    written.erase("run.driver");

    const QelRaster filled(on_request.file("run_Fill"), "bil", QelRasterReading());
    std::vector<QelRaster> metrics;
    {
      QelRecordedReport quiet;
      metrics = filled.calculate_polyfit_surface_metrics(12, {0, 1, 1, 1, 1, 0, 0, 0});
    }
    ScratchDir up_front;
    write_ridge_valley_dem(up_front.file("dem"));
    {
      QelRecordedReport quiet;
      metrics[3].write_raster(up_front.file("fitted_curvature"), "bil");
    }
    const auto up_front_before = qeltest::directory_names(up_front.path());
    const auto reference = qeltest::run_program_with_driver(
        kProgram, up_front,
        common + c.switches + "read_curvature_raster: true\ncurvature_fname: fitted_curvature\n");
    ASSERT_EQ(reference.exit_status, 0) << c.label << "\n" << reference.standard_output;
    std::set<std::string> reference_written =
        qeltest::names_added(up_front_before, qeltest::directory_names(up_front.path()));
    reference_written.erase("run.driver");
    EXPECT_EQ(written, reference_written) << c.label;
    for (const std::string& name : written)
      EXPECT_EQ(text_without_segment_fit(on_request.file(name), on_request.path()),
                text_without_segment_fit(up_front.file(name), up_front.path()))
          << c.label << ": " << name;

    EXPECT_EQ(occurrences(result.standard_output, note), c.notes) << c.label << "\n" << result.standard_output;
    const std::size_t hilltop_step = result.standard_output.find("\tExtracting hilltop network the new way\n");
    ASSERT_EQ(hilltop_step != std::string::npos, c.hilltops) << c.label;
    if (!c.hilltops)
      continue;
    EXPECT_EQ(occurrences(result.standard_output.substr(hilltop_step), note), 1u) << c.label;
    const CsvTable ridges = read_csv(on_request.file("run_RidgeData.csv"));
    ASSERT_GT(ridges.rows.size(), 100u) << c.label;
    const std::vector<int> rows = ridges.int_column("row"), cols = ridges.int_column("col");
    const std::vector<double> slopes = ridges.double_column("slope"), curvatures = ridges.double_column("curvature");
    for (std::size_t i = 0; i < rows.size(); ++i)
    {
      EXPECT_EQ(static_cast<float>(slopes[i]), metrics[1].get_data_element(rows[i], cols[i])) << c.label << " " << i;
      EXPECT_EQ(static_cast<float>(curvatures[i]), metrics[3].get_data_element(rows[i], cols[i]))
          << c.label << " " << i;
    }
  }
}

// ---------------------------------------------------------------------------
// Channel heads from the filter methods
// ---------------------------------------------------------------------------

TEST(QelHillslopeChannelCouplingFilters, PeronaMalikSourcesReplaceTheWienerOnes)
{
  // The filter methods read the DEM's form at lidar resolution; on the 60 m
  // example they need small connected components to find channels at all.
  const std::string common = "read path: " + qeltest::examples_path("") +
                             "\nread fname: jacksboro_60m\nwrite fname: run\nminimum_basin_size_pixels: 1000\n"
                             "surface_fitting_radius: 90\nconnected_components_threshold: 10\n"
                             "print_sources_to_csv: true\n";
  const struct
  {
      const char* label;
      const char* switches;
  } cases[] = {{"wiener", "print_wiener_channels: true\n"},
               {"perona-malik", "print_perona_malik_channels: true\n"},
               {"both", "print_wiener_channels: true\nprint_perona_malik_channels: true\n"}};
  std::map<std::string, std::vector<int>> sources;
  for (const auto& c : cases)
  {
    ScratchDir dir;
    qeltest::write_file(dir.file("run.driver"), common + "write path: " + dir.path() + "/\n" + c.switches);
    const auto result = qeltest::run_program(kProgram, dir.path(), "'" + dir.path() + "/' run.driver");
    ASSERT_EQ(result.exit_status, 0) << c.label << "\n" << result.standard_output;
    EXPECT_TRUE(qeltest::contains(result.standard_output,
                                  "I am am getting the connected components using a weiner QQ filter.\n"))
        << c.label;
    EXPECT_FALSE(qeltest::contains(result.standard_output, "threshold area routine")) << c.label;
    EXPECT_TRUE(qeltest::file_exists(dir.file("run__qq.txt"))) << c.label;
    sources[c.label] = read_csv(dir.file("run_sources.csv")).int_column("id");
    EXPECT_FALSE(sources[c.label].empty()) << c.label;
    EXPECT_TRUE(qeltest::contains(result.standard_output, "\t\tThe number of sources is: " +
                                                              std::to_string(sources[c.label].size()) + "\n"))
        << c.label;
  }
  EXPECT_EQ(sources["both"], sources["perona-malik"]);
}

// ---------------------------------------------------------------------------
// The example DEM and its parameter file
// ---------------------------------------------------------------------------

TEST(QelHillslopeChannelCouplingExample, ExampleRunWritesTheHilltopTablesAndTheJoin)
{
  ScratchDir dir;
  qeltest::write_file(dir.file("example.driver"),
                      qeltest::example_driver_text(
                          qeltest::read_file(qeltest::examples_path("hillslope_channel_coupling.driver")), dir));
  const auto result = qeltest::run_program(kProgram, dir.path(), "'" + dir.path() + "/' example.driver");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output.substr(result.standard_output.size() - 3000);

  const std::string prefix = dir.file("jacksboro_60m_coupling");
  for (const char* table : {"_RidgeData.csv", "_HilltopData_TN.csv", "_combined_HT_chan.csv", "_MChiSegmented.csv"})
    EXPECT_TRUE(is_strict_numeric_csv(prefix + table)) << table;
  EXPECT_EQ(read_csv(prefix + "_RidgeData.csv").header, kRidgeHeader);
  const CsvTable hilltops = read_csv(prefix + "_HilltopData_TN.csv");
  const CsvTable joined = read_csv(prefix + "_combined_HT_chan.csv");
  EXPECT_EQ(joined.header, std::string(kHilltopHeader) + kChannelColumns);
  ASSERT_GT(joined.rows.size(), 1000u);
  EXPECT_LE(joined.rows.size(), hilltops.rows.size());
  EXPECT_EQ(qeltest::read_file(prefix + "_combined_HT_chan.csv"),
            join_of_the_written_tables(hilltops, read_csv(prefix + "_MChiSegmented.csv")));

  const std::vector<float> mask = bil_cells(prefix + "_MaskedStreamNetwork");
  const int example_cols = 517;
  expect_channel_cells_are_channels(hilltops, mask, example_cols);
  expect_channel_cells_are_channels(joined, mask, example_cols);

  // The traces: one header line, then points of the thinned hilltops.
  const std::vector<std::string> traces = qeltest::file_lines(prefix + "_hillslope_traces.csv");
  ASSERT_GT(traces.size(), 1u);
  EXPECT_EQ(traces[0], "HilltopID,Easting,Northing,Latitude,Longitude,Distance,Elevation");
  EXPECT_TRUE(is_strict_numeric_csv(prefix + "_hillslope_traces.csv"));
  EXPECT_TRUE(qeltest::file_exists(prefix + "_HS.bil"));
}

// ---------------------------------------------------------------------------
// Defaults
// ---------------------------------------------------------------------------

TEST(QelHillslopeChannelCouplingDefaults, SlopeAtTheDefaultFittingRadiusIsTheFitOfEachCellsThreeByThreeWindow)
{
  // surface_fitting_radius keeps its default of 12 m, less than the diagonal
  // of a 60 m cell, so every fit of the filled DEM takes the 3 x 3 window.
  ScratchDir dir;
  const auto result = qeltest::run_program_on_driver(
      kProgram, dir, qeltest::example_dem_driver_text(dir, "print_slope: true\nprint_fill_raster: true\n"));
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  qeltest::expect_slopes_of_3x3_fits(dir.file("defaults_Fill"), dir.file("defaults_Slope"));
}
