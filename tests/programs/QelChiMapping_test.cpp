// End-to-end runs of the qelmo-chi-mapping program on DEMs the tests write (a
// straight valley, a steady-state stream-power landscape) and on the example
// DEM with the example parameter file.
#include "geodesy/QelShapeTools.hpp"
#include "raster/QelIndexRaster.hpp"
#include "raster/QelRaster.hpp"
#include "toolbox/QelNumberText.hpp"
#include "toolbox/QelReport.hpp"
#include "TestRasters.hpp"
#include "SteadyStateLandscape.hpp"
#include "TestPrograms.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using qeltest::CsvTable;
using qeltest::ScratchDir;
using qeltest::has_tool;
using qeltest::read_csv;
using qeltest::bil_cells;
using qeltest::write_utm_bil;

namespace
{
const char* const kProgram = "qelmo-chi-mapping";

// The valley fixture: a V-shaped valley along the centre column draining
// south, 1 m per cell along the floor and 5 m per cell up the sides, so the
// valley cell of row r collects (r + 1) x 21 cells and its profile is a
// straight line. Junction 0 is the source, junction 1 the outlet on the
// southern edge.
using qeltest::kValleyRows;
using qeltest::kValleyCols;
using qeltest::kValleyCentre;
using qeltest::write_valley_dem;

// Channels from 100 cells on (valley row 4 down), every base-level junction a
// basin, as the valley's only basin drains to the edge.
const char* const kValleySwitches = "threshold_contributing_pixels: 100\nminimum_basin_size_pixels: 200\n";

std::string driver_text(const std::string& read_dir, const std::string& read_fname, const std::string& write_dir,
                        const std::string& switches)
{
  return "# test run\nread path: " + read_dir + "/\nread fname: " + read_fname + "\nwrite path: " + write_dir +
         "/\nwrite fname: run\n" + switches;
}

qeltest::CommandResult run_program(const std::string& working_dir, const std::string& arguments)
{
  return qeltest::run_program(kProgram, working_dir, arguments);
}

qeltest::CommandResult run_with_driver(const ScratchDir& dir, const std::string& switches,
                                       const std::string& read_fname = "dem")
{
  return qeltest::run_program_on_driver(kProgram, dir, driver_text(dir.path(), read_fname, dir.path(), switches));
}

// Python's csv reader in strict mode: every row as long as the header, every
// field a finite number. Empty output means the table passed.
std::string strict_csv_faults(const std::string& path)
{
  const std::string script =
      "import csv,math,sys\n"
      "rows=list(csv.reader(open(sys.argv[1],newline=''),strict=True))\n"
      "assert rows, 'empty'\n"
      "for i,r in enumerate(rows[1:],2):\n"
      "  assert len(r)==len(rows[0]), 'line %d has %d fields' % (i,len(r))\n"
      "  for f in r:\n"
      "    assert math.isfinite(float(f)), 'line %d: %s' % (i,f)\n";
  qeltest::write_file(path + ".check.py", script);
  const auto result = qeltest::run_command("python3 '" + path + ".check.py' '" + path + "' 2>&1");
  std::filesystem::remove(path + ".check.py");
  return result.exit_status == 0 ? "" : result.standard_output;
}

// The grid of the example DEM (60 m, UTM zone 16 N).
struct Grid
{
    int rows, cols;
    double xmin, ymin, cell;
    double centre_x(int col) const { return xmin + (col + 0.5) * cell; }
    double centre_y(int row) const { return ymin + (rows - row - 0.5) * cell; }
};
const Grid kExampleGrid{545, 517, 730920.0, 4069260.0 - 545 * 60.0, 60.0};

// Easting and northing (zone 16 N, WGS 84) of a latitude and longitude.
void utm_of(double latitude, double longitude, double& easting, double& northing)
{
  QelRecordedReport quiet;
  const QelCoordinateConverterLLandUTM converter;
  converter.LLtoUTM_ForceZone(22, latitude, longitude, northing, easting, 16);
}

// Distance (m) from the position of a latitude and longitude to the nearest
// cell centre of the grid.
double distance_to_cell_centre(const Grid& grid, double latitude, double longitude)
{
  double x = 0, y = 0;
  utm_of(latitude, longitude, x, y);
  const double col = std::floor((x - grid.xmin) / grid.cell);
  const double row = std::floor((grid.ymin + grid.rows * grid.cell - y) / grid.cell);
  return std::hypot(x - grid.centre_x(static_cast<int>(col)), y - grid.centre_y(static_cast<int>(row)));
}

std::string example_driver_in(const ScratchDir& dir, const std::string& extra = "")
{
  return qeltest::example_driver_text(qeltest::read_file(qeltest::examples_path("chi_mapping.driver")), dir) +
         extra;
}
}  // namespace

// ---------------------------------------------------------------------------
// Help, citation and version
// ---------------------------------------------------------------------------

TEST(QelChiMappingAnswers, CitationAndVersionAnswerWithoutAParameterFile)
{
  qeltest::expect_answer(kProgram, "-v", "qelmo-chi-mapping-version.txt", "0.9\n", 20);
  qeltest::expect_answer(kProgram, "-c", "qelmo-chi-mapping-citation.txt",
                         "https://qelmoterrain.example.org/releases/0.9\n", 20);
  ScratchDir dir;
  EXPECT_NE(run_program(dir.path(), "-v").standard_output.find(
                "|| Welcome to the chi mapping tool!                    ||\n"),
            std::string::npos);
}

TEST(QelChiMappingAnswers, HelpListsEveryKeyOfTheTableAfterTheFixUpHeader)
{
  ScratchDir dir;
  const auto result = run_program(dir.path(), "-h");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  const std::string& out = result.standard_output;
  const auto fix_up =
      out.find("I am going to check your parameters and fix ones likeley to lead to segmentation faults.");
  const auto help_lines = out.find("I am going to print the help and exit.\nYou can find the help in the file:\n"
                                   "./qelmo-chi-mapping-README.csv\n");
  ASSERT_NE(fix_up, std::string::npos);
  ASSERT_NE(help_lines, std::string::npos);
  EXPECT_LT(fix_up, help_lines);
  EXPECT_EQ(out.find("Got the dem"), std::string::npos);

  const qeltest::HelpTable help = qeltest::read_help_table(dir.file("qelmo-chi-mapping-README.csv"));
  EXPECT_EQ(help.ByKey.size(), 115u);
  EXPECT_EQ(help.PerType, (std::map<std::string, int>{{"bool", 60}, {"float", 23}, {"int", 23}, {"string", 9}}));
  qeltest::expect_help_entries(
      help, {{"maximum_elevation", "float", "30000"},
             {"upper_outlet_elevation_threshold", "float", "25"},
             {"min_slope_for_fill", "float", "0.0001"},
             {"m_over_n", "float", "0.5"},
             {"MCMC_chain_links", "float", "5000"},
             {"TVD_lambda", "float", "-1"},
             {"maximum_basin_size_pixels", "int", "500000"},
             {"target_nodes", "int", "80"},
             {"test_drainage_boundaries", "bool", "true"},
             {"extend_channel_to_node_before_receiver_junction", "bool", "true"},
             {"burn_data_csv_column_header", "string", "burned_data"},
             {"BaselevelJunctions_file", "string", "NULL"}});
  EXPECT_EQ(help.ByKey.at("remove_seas").at(3),
            "Slightly misleading name; it replaces both high and low DEM values with nodata.");
  // What 0 does where it is easily misread.
  EXPECT_EQ(help.ByKey.at("skip").at(4),
            "0 does not fit every node: after each node selected the next is skipped half of the time, and the "
            "channels are cut into pieces of at most target_nodes nodes ((skip + 1) x target_nodes above 0). The "
            "draws are seeded from the clock, so two runs differ at any skip. 2 is a good compromise. Allowed: at "
            "least 0 and at most the number of cells of the DEM.");
  EXPECT_EQ(help.ByKey.at("n_nodes_to_visit").at(4),
            "Lets a tributary's segments see its confluence: each channel runs down until it has visited this many "
            "nodes of the channels mapped before it, the junction counting as the first, or reaches its outlet. 0 "
            "does not stop a channel at its junction: every channel, the first of each basin too, keeps only its "
            "source and the node below it. Allowed: at least 0 and at most the number of cells of the DEM.");
  EXPECT_EQ(qeltest::directory_names(dir.path()),
            (std::set<std::string>{"cry_for_help.txt", "qelmo-chi-mapping-README.csv",
                                   "qelmo-chi-mapping-README.html"}));
}

// ---------------------------------------------------------------------------
// Inputs that stop the run
// ---------------------------------------------------------------------------

TEST(QelChiMappingFailures, BadInputsStopWithStatusOneAndWriteNothing)
{
  enum class Dem { Valid, Missing, Truncated };
  const struct
  {
      const char* label;
      Dem dem;
      std::string switches;
      std::string arguments;  // DIR stands for the scratch directory
      std::string message;
  } cases[] = {
      {"no arguments, no default file", Dem::Valid, "", "",
       "\nFATAL ERROR: The parameter file \"./QELMO_parameters.driver\" doesn't exist\n"},
      {"missing parameter file", Dem::Valid, "", "'DIR/' nothere.driver",
       "\nFATAL ERROR: The parameter file \"DIR/nothere.driver\" doesn't exist\n"},
      {"missing DEM", Dem::Missing, "", "'DIR/' run.driver",
       "FATAL ERROR: the header file \"DIR/dem.hdr\" doesn't exist"},
      {"truncated DEM", Dem::Truncated, "", "'DIR/' run.driver", "DIR/dem.bil"},
      {"int given a fraction", Dem::Valid, "n_iterations: 2.5\n", "'DIR/' run.driver",
       "the parameter \"n_iterations\" has the value \"2.5\""},
      {"float given a word", Dem::Valid, "m_over_n: half\n", "'DIR/' run.driver",
       "the parameter \"m_over_n\" has the value \"half\""},
      {"bool given a word", Dem::Valid, "print_fill_raster: yes\n", "'DIR/' run.driver",
       "the parameter \"print_fill_raster\" has the value \"yes\""},
      {"segment noise of zero", Dem::Valid, "sigma: 0\n", "'DIR/' run.driver",
       "the parameter \"sigma\" is 0; it must be greater than 0."},
      {"no iterations", Dem::Valid, "n_iterations: 0\n", "'DIR/' run.driver",
       "the parameter \"n_iterations\" is 0; it must be at least 1."},
      // Counts along channels beyond the 630 cells of the valley.
      // Each checked because the analysis that reads it is on.
      {"skip at the int range", Dem::Valid, "print_segmented_M_chi_map_to_csv: true\nskip: 2147483647\n",
       "'DIR/' run.driver",
       "the parameter \"skip\" is 2147483647; it must be at most 630 (the number of cells of the DEM)."},
      {"target at the int range", Dem::Valid, "print_segmented_M_chi_map_to_csv: true\ntarget_nodes: 2147483647\n",
       "'DIR/' run.driver",
       "the parameter \"target_nodes\" is 2147483647; it must be at most 630 (the number of cells of the DEM)."},
      {"knickpoint skip at the int range", Dem::Valid,
       "ksn_knickpoint_analysis: true\nforce_skip_knickpoint_analysis: 2147483647\n",
       "'DIR/' run.driver", "the parameter \"force_skip_knickpoint_analysis\" is 2147483647; it must be at most 630"},
      {"regression window longer than any channel", Dem::Valid,
       "print_basic_M_chi_map_to_csv: true\nbasic_Mchi_regression_nodes: 1000001\n",
       "'DIR/' run.driver", "the parameter \"basic_Mchi_regression_nodes\" is 1000001; it must be at most 630"},
      // The m/n keys. Areas of 100 m^2 to 63000 m^2 with A_0 = 1 keep chi a
      // normal float up to m/n = 87.34 / ln 63000 = 7.903.
      {"sweep step of zero", Dem::Valid, "delta_movern: 0\n", "'DIR/' run.driver",
       "the parameter \"delta_movern\" is 0; it must be greater than 0."},
      // The sweep is checked where an analysis reads it.
      {"sweep step too small to advance", Dem::Valid, "movern_disorder_test: true\ndelta_movern: 1e-9\n",
       "'DIR/' run.driver",
       "the parameter \"delta_movern\" is 1e-9; it must be large enough that every m/n of the sweep "
       "differs from the one before (m/n 1 repeats 0.100000001)."},
      {"negative sweep start", Dem::Valid, "start_movern: -0.5\n", "'DIR/' run.driver",
       "the parameter \"start_movern\" is -0.5; it must be at least 0."},
      {"sweep past the meaningful m/n", Dem::Valid, "calculate_MLE_collinearity: true\nn_movern: 1000000000\n",
       "'DIR/' run.driver",
       "the parameter \"n_movern\" is 1000000000; it must be at most 79 with start_movern 0.1 and "
       "delta_movern 0.1: the last m/n must be at most 7.903 (beyond it chi underflows to 0 or overflows "
       "on this DEM with A_0 1)."},
      {"m/n at which chi underflows", Dem::Valid, "m_over_n: 100\n", "'DIR/' run.driver",
       "the parameter \"m_over_n\" is 100; it must be at most 7.903 (beyond it chi underflows to 0 or overflows "
       "on this DEM with A_0 1)."},
      {"basins larger than the DEM", Dem::Valid, "threshold_contributing_pixels: 100\n", "'DIR/' run.driver",
       "I am stopping here since I don't have any basins to analyse."},
  };
  for (const auto& c : cases)
  {
    ScratchDir dir;
    if (c.dem != Dem::Missing)
      write_valley_dem(dir.file("dem"));
    if (c.dem == Dem::Truncated)
      std::filesystem::resize_file(dir.file("dem.bil"), kValleyRows * kValleyCols * 4 - 100);
    qeltest::write_file(dir.file("run.driver"),
                        qeltest::scratch_driver_text(dir, c.switches + "print_chi_data_maps: true\n"));
    auto fill_in = [&dir](const std::string& text) { return qeltest::with_scratch_path(text, dir); };
    const auto before = qeltest::directory_names(dir.path());
    const auto result = run_program(dir.path(), fill_in(c.arguments));
    EXPECT_EQ(result.exit_status, 1) << c.label;
    EXPECT_EQ(result.standard_error, "") << c.label;
    EXPECT_NE(result.standard_output.find(fill_in(c.message)), std::string::npos)
        << c.label << "\n" << result.standard_output;
    EXPECT_EQ(qeltest::directory_names(dir.path()), before) << c.label;
  }
}

TEST(QelChiMappingFailures, AreaBinWidthAndChainLengthAreBoundedWhereTheirAnalysisRuns)
{
  ScratchDir dir;
  write_valley_dem(dir.file("dem"));
  // Areas of one cell (100 m^2) to all 630 cells: 2.7993 in log10, at most
  // one bin per cell.
  const std::string switches = std::string(kValleySwitches) + "force_all_basins: true\nlog_A_bin_width: 1e-30\n";
  const auto refused = run_with_driver(dir, switches + "print_slope_area_data: true\n");
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_TRUE(qeltest::contains(refused.standard_output,
                                "the parameter \"log_A_bin_width\" is 1e-30; it must be at least 0.0044434 (a range "
                                "of 2.79934055 from 2 in steps that advance, at most one per cell of the DEM).\n"))
      << refused.standard_output;
  // The bound is the slope-area analysis's: a run without it takes any width.
  const auto unused = run_with_driver(dir, switches);
  EXPECT_EQ(unused.exit_status, 0) << unused.standard_output;

  // A chain length is a count of links that an int holds: a whole number
  // from 1 up to the largest float an int holds.
  for (const char* links : {"1e30", "-5", "0", "2.5", "2147483584"})
  {
    SCOPED_TRACE(links);
    const auto chain = run_with_driver(dir, std::string(kValleySwitches) +
                                                "force_all_basins: true\nMCMC_movern_analysis: true\n"
                                                "MCMC_chain_links: " + links + "\n");
    EXPECT_EQ(chain.exit_status, 1);
    EXPECT_TRUE(qeltest::contains(chain.standard_output, "the parameter \"MCMC_chain_links\" is " +
                                                             std::string(links) +
                                                             "; it must be a whole number at least 1 and at most "
                                                             "2147483520.\n"))
        << chain.standard_output;
    for (const std::string& name : qeltest::list_directory(dir.path()))
      EXPECT_FALSE(qeltest::contains(name, "_chain")) << name;
  }
}

TEST(QelChiMappingFailures, OnlyCheckingParametersStopsAfterTheDem)
{
  ScratchDir dir;
  write_valley_dem(dir.file("dem"));
  const auto before = qeltest::directory_names(dir.path());
  const auto result = run_with_driver(dir, std::string("only_check_parameters: true\nprint_fill_raster: true\n"));
  EXPECT_EQ(result.exit_status, 0) << result.standard_output;
  EXPECT_NE(result.standard_output.find("Got the dem: " + dir.path() + "/dem\n"
                                        "You set the only_check_parameters flag to true; I have only printed\n"
                                        "the parameters to file and am now exiting.\n"),
            std::string::npos)
      << result.standard_output;
  EXPECT_EQ(qeltest::names_added(before, qeltest::directory_names(dir.path())), (std::set<std::string>{"run.driver"}));
}

// ---------------------------------------------------------------------------
// Fix-ups and basin selection
// ---------------------------------------------------------------------------

TEST(QelChiMappingFixUps, ChannelThresholdCloseToTheSmallestBasinIsHalved)
{
  const struct
  {
      int threshold;
      const char* used;
  } cases[] = {{4000, "Getting sources from a threshold of 2500 pixels."},
               {3999, "Getting sources from a threshold of 3999 pixels."}};
  for (const auto& c : cases)
  {
    ScratchDir dir;
    write_valley_dem(dir.file("dem"));
    const auto result = run_with_driver(dir, "threshold_contributing_pixels: " + std::to_string(c.threshold) +
                                                 "\nthreshold_pixels_for_chi: 4000\n");
    // Both thresholds exceed the valley: no source, and the run stops.
    EXPECT_EQ(result.exit_status, 1) << c.threshold;
    EXPECT_EQ(result.standard_output.find("Resetting the threshold contributing pixels to half the minimum basin "
                                          "size.") != std::string::npos,
              c.threshold == 4000);
    EXPECT_NE(result.standard_output.find(c.used), std::string::npos) << result.standard_output;
    EXPECT_NE(result.standard_output.find("WARNING: you have chosen a threshold pixels for chi which is greater\n"),
              std::string::npos);
  }
}

TEST(QelChiMappingBasins, JunctionsFileIsReadWithItsNumbersCheckedAgainstTheNetwork)
{
  const struct
  {
      const char* contents;
      int status;
      const char* printed;
  } cases[] = {
      // Reading stops at the word; 7 and -1 are no junctions of the valley.
      {"1 7\n-1 1 abc 0\n", 0, "The baselevel junction numbers are: \n1, 1, \n"},
      {"7 -1\n", 1, "(BaselevelJunctions_file) holds no junction number of this network; list junction numbers"},
  };
  for (const auto& c : cases)
  {
    ScratchDir dir;
    write_valley_dem(dir.file("dem"));
    qeltest::write_file(dir.file("outlets.txt"), c.contents);
    const auto result = run_with_driver(dir, std::string(kValleySwitches) +
                                                 "BaselevelJunctions_file: outlets.txt\n"
                                                 "test_drainage_boundaries: false\nprint_basin_raster: true\n");
    EXPECT_EQ(result.exit_status, c.status) << result.standard_output;
    EXPECT_NE(result.standard_output.find(c.printed), std::string::npos) << result.standard_output;
    EXPECT_NE(result.standard_output.find("Warning: 7 in " + dir.path() +
                                          "/outlets.txt is not a junction of this network; it is skipped."),
              std::string::npos);
    EXPECT_EQ(qeltest::file_exists(dir.file("run_AllBasins.bil")), c.status == 0);
  }
}

TEST(QelChiMappingBasins, MissingJunctionsFileFallsBackToTheAlgorithm)
{
  ScratchDir dir;
  write_valley_dem(dir.file("dem"));
  const auto result = run_with_driver(dir, std::string(kValleySwitches) + "BaselevelJunctions_file: gone.txt\n");
  // The only basin of the valley drains to the edge, so the window finds none.
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_NE(result.standard_output.find("\nWHOOPS the baselevel file: \"" + dir.path() +
                                        "/gone.txt\" doesn't exist\nI am changing it to a NULL value!\n"),
            std::string::npos)
      << result.standard_output;
  EXPECT_NE(result.standard_output.find("I am going to look for basins in a pixel window"), std::string::npos);
}

TEST(QelChiMappingNetwork, SourcesOfOneRunReadBackWithOrWithoutTheCsvExtension)
{
  ScratchDir dir;
  write_valley_dem(dir.file("dem"));
  const std::string all_basins = std::string(kValleySwitches) + "force_all_basins: true\n";
  ASSERT_EQ(run_with_driver(dir, all_basins + "print_sources_to_csv: true\nprint_channels_to_csv: true\n")
                .exit_status,
            0);
  const CsvTable sources = read_csv(dir.file("run_ATsources.csv"));
  EXPECT_EQ(sources.int_column("id"), std::vector<int>{4 * kValleyCols + kValleyCentre});
  const std::string network = qeltest::read_file(dir.file("run_CN.csv"));
  std::filesystem::rename(dir.file("run_ATsources.csv"), dir.file("heads.csv"));
  for (const char* name : {"heads.csv", "heads"})
  {
    std::filesystem::remove(dir.file("run_CN.csv"));
    const auto result =
        run_with_driver(dir, all_basins + "CHeads_file: " + name + "\nprint_channels_to_csv: true\n");
    ASSERT_EQ(result.exit_status, 0) << name << "\n" << result.standard_output;
    EXPECT_NE(result.standard_output.find("Loading channel heads from the file: " + dir.path() + "/" + name),
              std::string::npos);
    EXPECT_EQ(qeltest::read_file(dir.file("run_CN.csv")), network) << name;
  }
}

// ---------------------------------------------------------------------------
// Chi tables of the valley
// ---------------------------------------------------------------------------

TEST(QelChiMappingValley, StraightProfileHasAConcavityIndexOfZero)
{
  ScratchDir dir;
  write_valley_dem(dir.file("dem"));
  const auto before = qeltest::directory_names(dir.path());
  const auto result =
      run_with_driver(dir, std::string(kValleySwitches) + "force_all_basins: true\ncalculate_NCI: true\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  EXPECT_EQ(result.standard_output.find("I am getting the source and outlet nodes"), std::string::npos)
      << "the concavity index opens no gate of its own";
  EXPECT_EQ(qeltest::names_added(before, qeltest::directory_names(dir.path())),
            (std::set<std::string>{"run.driver", "run_nci.csv", "run_ChiMap.csv", "run_SAvertical.csv",
                                   "run_SAbinned.csv"}));

  // One basin, the valley's longest channel from row 4 to the outlet: its
  // profile is a straight line, so every deviation from the chord is 0.
  const CsvTable nci = read_csv(dir.file("run_nci.csv"));
  EXPECT_EQ(nci.header, "latitude,longitude,basin_key,nci");
  ASSERT_EQ(nci.rows.size(), 1u);
  EXPECT_EQ(nci.int_column("basin_key")[0], 0);
  EXPECT_NEAR(nci.double_column("nci")[0], 0.0, 1e-6);
  EXPECT_EQ(strict_csv_faults(dir.file("run_nci.csv")), "");

  // The chi map of that channel: 26 nodes, chi rising upstream from 0.
  const CsvTable chi_map = read_csv(dir.file("run_ChiMap.csv"));
  ASSERT_EQ(chi_map.rows.size(), static_cast<std::size_t>(kValleyRows - 4));
  const std::vector<double> chi = chi_map.double_column("chi");
  EXPECT_DOUBLE_EQ(chi.back(), 0.0);
  for (std::size_t i = 0; i + 1 < chi.size(); ++i)
    EXPECT_GT(chi[i], chi[i + 1]) << i;
}

TEST(QelChiMappingValley, ConcaveProfileHasItsHandComputedConcavityIndex)
{
  // The valley with a concave floor: at x = 29 - row cells above the outlet
  // the floor lies at 1 + 0.03 x^2 + 0.2 x m (at most 1.91 m a row, so the
  // hillsides, 5 m a cell, still drain straight across). The longest
  // channel runs from row 4 (x = 25, 24.75 m) to the outlet (x = 0, 1 m):
  // its chord is 1 + 0.95 x, the deviations 0.03 x (x - 25) pair up about x = 12.5,
  // and the median of the 26 is the pair at x = 6 and 19, -3.42 m, over
  // the relief of 23.75 m.
  ScratchDir dir;
  std::vector<float> cells;
  for (int row = 0; row < kValleyRows; ++row)
    for (int col = 0; col < kValleyCols; ++col)
    {
      const float x = static_cast<float>(kValleyRows - 1 - row);
      cells.push_back(1.0f + 0.03f * x * x + 0.2f * x + 5.0f * static_cast<float>(std::abs(col - kValleyCentre)));
    }
  write_utm_bil(dir.file("dem"), kValleyRows, kValleyCols, cells);
  const auto result =
      run_with_driver(dir, std::string(kValleySwitches) + "force_all_basins: true\ncalculate_NCI: true\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  ASSERT_EQ(qeltest::line_count(dir.file("run_ChiMap.csv")), 1u + kValleyRows - 4);
  const CsvTable nci = read_csv(dir.file("run_nci.csv"));
  ASSERT_EQ(nci.rows.size(), 1u);
  EXPECT_NEAR(nci.double_column("nci")[0], -3.42 / 23.75, 1e-5);
}

TEST(QelChiMappingValley, ChannelsEndBelowOrAtTheSelectedJunction)
{
  // The valley's outlet junction is a base level, so both choices give its
  // one channel, from the source at row 4 to the outlet; only the note of the
  // channel extraction differs.
  const struct
  {
      const char* extend;
      const char* note;
  } cases[] = {
      {"true", "  These channels extend below the junction to the channel that stops\n"},
      {"false", "  These channels will start from the baselevel junctions selected. \n"},
  };
  for (const auto& c : cases)
  {
    ScratchDir dir;
    write_valley_dem(dir.file("dem"));
    const auto result = run_with_driver(dir, std::string(kValleySwitches) +
                                                 "force_all_basins: true\nprint_chi_data_maps: true\n"
                                                 "extend_channel_to_node_before_receiver_junction: " +
                                                 c.extend + "\n");
    ASSERT_EQ(result.exit_status, 0) << result.standard_output;
    EXPECT_NE(result.standard_output.find(c.note), std::string::npos) << c.extend;
    const CsvTable table = read_csv(dir.file("run_chi_data_map.csv"));
    EXPECT_EQ(table.rows.size(), static_cast<std::size_t>(kValleyRows - 4)) << c.extend;
    for (int key : table.int_column("basin_key"))
      EXPECT_EQ(key, 0);
  }
}

TEST(QelChiMappingValley, CheckMapsWithoutChannelsKeepTheirHeader)
{
  ScratchDir dir;
  write_valley_dem(dir.file("dem"));
  const auto result =
      run_with_driver(dir, std::string(kValleySwitches) + "force_all_basins: true\ncheck_chi_maps: true\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  EXPECT_NE(result.standard_output.find("Cannot print since you have not calculated channel properties yet."),
            std::string::npos);
  EXPECT_EQ(qeltest::file_lines(dir.file("run_checkchi.csv")),
            std::vector<std::string>{
                "latitude,longitude,chi,elevation,flow_distance,drainage_area,source_key,basin_key"});
}

// ---------------------------------------------------------------------------
// The example DEM with the example parameter file
// ---------------------------------------------------------------------------

TEST(QelChiMappingExample, ExampleRunWritesGeoreferencedTablesAndRasters)
{
  ScratchDir dir;
  qeltest::write_file(dir.file("example.driver"), example_driver_in(dir));
  const auto result = run_program(dir.path(), "'" + dir.path() + "/' example.driver");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  EXPECT_EQ(result.standard_error, "");

  const std::string prefix = dir.file("jacksboro_60m_chi");
  const std::vector<std::string> tables = {"_chi_data_map.csv", "_MChiSegmented.csv", "_AllBasinsInfo.csv",
                                           "_JN.csv", "_ATsources.csv", "_nci.csv", "_ChiMap.csv",
                                           "_SAvertical.csv", "_SAbinned.csv"};
  for (const std::string& suffix : tables)
  {
    EXPECT_GT(qeltest::line_count(prefix + suffix), 1u) << suffix;
    EXPECT_EQ(strict_csv_faults(prefix + suffix), "") << suffix;
  }

  // Every latitude and longitude lies within 1 m of a cell centre, and where
  // a table gives the cell (row and column, or x and y) of that very cell.
  for (const std::string suffix : {"_chi_data_map.csv", "_MChiSegmented.csv", "_JN.csv", "_ATsources.csv",
                                   "_AllBasinsInfo.csv", "_nci.csv"})
  {
    SCOPED_TRACE(suffix);
    const CsvTable table = read_csv(prefix + suffix);
    const std::vector<double> latitudes = table.double_column("latitude");
    const std::vector<double> longitudes = table.double_column("longitude");
    const bool has_cells = table.has_column("row");
    const bool has_xy = table.has_column("x");
    for (std::size_t i = 0; i < latitudes.size(); ++i)
    {
      ASSERT_LT(distance_to_cell_centre(kExampleGrid, latitudes[i], longitudes[i]), 1.0) << "row " << i;
      if (!has_cells && !has_xy)
        continue;
      double x = 0, y = 0;
      utm_of(latitudes[i], longitudes[i], x, y);
      const double expected_x =
          has_cells ? kExampleGrid.centre_x(table.int_column("col")[i]) : table.double_column("x")[i];
      const double expected_y =
          has_cells ? kExampleGrid.centre_y(table.int_column("row")[i]) : table.double_column("y")[i];
      ASSERT_LT(std::hypot(x - expected_x, y - expected_y), 1.0) << "row " << i;
    }
  }

  // The basin raster holds the junction numbers of the selected basins.
  const CsvTable info = read_csv(prefix + "_AllBasinsInfo.csv");
  std::set<int> junctions;
  for (int junction : info.int_column("outlet_junction"))
    junctions.insert(junction);
  std::set<int> painted;
  for (float value : bil_cells(prefix + "_AllBasins"))
    if (value != -9999.0f)
      painted.insert(static_cast<int>(value));
  EXPECT_FALSE(painted.empty());
  EXPECT_EQ(painted, junctions);

  // M_chi at m/n 0.45 is a gradient of elevation in chi: positive, finite.
  for (double m_chi : read_csv(prefix + "_MChiSegmented.csv").double_column("m_chi"))
    EXPECT_GE(m_chi, 0.0);

  if (!has_tool("gdalinfo"))
    GTEST_SKIP() << "gdalinfo not installed";
  for (const std::string suffix : {"_AllBasins", "_chi_coord", "_hs"})
  {
    const auto info_text = qeltest::run_command("gdalinfo '" + prefix + suffix + ".bil'");
    EXPECT_EQ(info_text.exit_status, 0) << suffix;
    EXPECT_NE(info_text.standard_output.find("Size is 517, 545"), std::string::npos) << suffix;
    EXPECT_NE(info_text.standard_output.find("Origin = (730920.000000000000000,4069260.000000000000000)"),
              std::string::npos)
        << suffix;
    EXPECT_NE(info_text.standard_output.find("UTM zone 16N"), std::string::npos) << suffix;
  }
}

TEST(QelChiMappingExample, WithoutConcavityChiIsTheFlowDistance)
{
  // With m/n 0 every step adds its own length: chi is the distance along the
  // receivers to the outlet, in every row.
  ScratchDir dir;
  qeltest::write_file(dir.file("example.driver"), example_driver_in(dir, "m_over_n: 0\n"));
  const auto result = run_program(dir.path(), "'" + dir.path() + "/' example.driver");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  const CsvTable table = read_csv(dir.file("jacksboro_60m_chi_chi_data_map.csv"));
  ASSERT_GT(table.rows.size(), 100u);
  const std::vector<double> chi = table.double_column("chi");
  const std::vector<double> distance = table.double_column("flow_distance");
  for (std::size_t i = 0; i < chi.size(); ++i)
    ASSERT_NEAR(chi[i], distance[i], 1e-4 * distance[i] + 0.01) << "row " << i;
}

TEST(QelChiMappingExample, AReferenceAreaWhoseQuotientUnderflowsIsRefused)
{
  // The example's drainage areas run from 3600 m^2 to 3600 x 281765 m^2:
  // A_0 / A stays a normal float for every one from A_0 = FLT_MIN x
  // 1.0144e9 = 1.19e-29 (rounded up, 1.2e-29). The 1e-45 of the file is
  // 1.4e-45 as a float, whose quotient by any area is 0: chi was 0 in every
  // row.
  ScratchDir dir;
  qeltest::write_file(dir.file("example.driver"), example_driver_in(dir, "A_0: 1e-45\n"));
  const auto before = qeltest::directory_names(dir.path());
  const auto refused = run_program(dir.path(), "'" + dir.path() + "/' example.driver");
  EXPECT_EQ(refused.exit_status, 1) << refused.standard_output;
  EXPECT_TRUE(qeltest::contains(refused.standard_output,
                                "the parameter \"A_0\" is 1e-45; it must be at least 1.2e-29 (so that its quotient "
                                "by every drainage area of the DEM, from one cell to all of its cells, stays a normal "
                                "float).\n"))
      << refused.standard_output;
  EXPECT_TRUE(qeltest::names_added(before, qeltest::directory_names(dir.path())).empty());

  // At the bound chi is A_0^(m/n) times the chi of A_0 = 1, on every cell.
  const auto chi_of = [](const char* A_0) {
    ScratchDir run_dir;
    qeltest::write_file(run_dir.file("example.driver"),
                        example_driver_in(run_dir, std::string("A_0: ") + A_0 + "\n"));
    const auto run = run_program(run_dir.path(), "'" + run_dir.path() + "/' example.driver");
    EXPECT_EQ(run.exit_status, 0) << run.standard_output;
    return bil_cells(run_dir.file("jacksboro_60m_chi_chi_coord"));
  };
  const std::vector<float> small = chi_of("1.2e-29"), unit = chi_of("1");
  ASSERT_EQ(small.size(), unit.size());
  const double scale = std::pow(static_cast<double>(1.2e-29f), static_cast<double>(0.45f));
  std::size_t channel_cells = 0;
  for (std::size_t i = 0; i < small.size(); ++i)
  {
    if (!(unit[i] > 0))
      continue;
    ++channel_cells;
    ASSERT_GT(small[i], 0.0f) << i;
    EXPECT_NEAR(small[i] / (unit[i] * scale), 1.0, 1e-4) << i;
  }
  EXPECT_GT(channel_cells, 1000u);
}

TEST(QelChiMappingExample, NodesWithoutAFittedSegmentHaveNoSegmentedElevation)
{
  // With target_nodes 1 no segment can be fitted on some channels: their
  // m_chi and b_chi are nodata, and so is the elevation derived from them.
  ScratchDir dir;
  qeltest::write_file(dir.file("example.driver"), example_driver_in(dir, "target_nodes: 1\n"));
  const auto result = run_program(dir.path(), "'" + dir.path() + "/' example.driver");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  const CsvTable table = read_csv(dir.file("jacksboro_60m_chi_MChiSegmented.csv"));
  const std::vector<double> m_chi = table.double_column("m_chi");
  const std::vector<double> b_chi = table.double_column("b_chi");
  const std::vector<double> chi = table.double_column("chi");
  const std::vector<double> segmented = table.double_column("segmented_elevation");
  std::size_t without_fit = 0;
  for (std::size_t i = 0; i < m_chi.size(); ++i)
  {
    if (m_chi[i] == -9999 || b_chi[i] == -9999)
    {
      ++without_fit;
      EXPECT_EQ(segmented[i], -9999) << "row " << i;
    }
    else
      EXPECT_NEAR(segmented[i], m_chi[i] * chi[i] + b_chi[i], 1e-3 * std::fabs(segmented[i]) + 0.01) << "row " << i;
  }
  ASSERT_GT(without_fit, 0u);
  EXPECT_TRUE(qeltest::contains(result.standard_output,
                                "Warning: " + std::to_string(without_fit) + " of " + std::to_string(m_chi.size()) +
                                    " channel nodes have no fitted segment (m_chi, b_chi or chi is nodata), so their "
                                    "segmented_elevation is nodata.\n"));
}

TEST(QelChiMappingValley, NumberedSegmentsHoldAtMostTheGivenNodes)
{
  ScratchDir dir;
  write_valley_dem(dir.file("dem"));
  const auto result = run_with_driver(dir, std::string(kValleySwitches) +
                                               "force_all_basins: true\nprint_segmented_M_chi_map_to_csv: true\n"
                                               "print_segments: true\nprint_segments_raster: true\n"
                                               "maximum_segment_length: 5\nminimum_segment_length: 3\n"
                                               "target_nodes: 20\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  const CsvTable table = read_csv(dir.file("run_MChiSegmented.csv"));
  ASSERT_EQ(table.names().back(), "segment_number");
  ASSERT_EQ(table.rows.size(), static_cast<std::size_t>(kValleyRows - 4));
  std::map<int, int> nodes_per_segment;
  for (int segment : table.int_column("segment_number"))
    ++nodes_per_segment[segment];
  EXPECT_GE(nodes_per_segment.size(), 6u);
  for (const auto& entry : nodes_per_segment)
    EXPECT_LE(entry.second, 5) << "segment " << entry.first;

  // The raster holds the same numbers on the channel's cells.
  const std::vector<float> cells = bil_cells(dir.file("run_Segments"));
  const std::vector<int> nodes = table.int_column("node");
  const std::vector<int> numbers = table.int_column("segment_number");
  std::size_t painted = 0;
  for (float cell : cells)
    painted += cell != -9999.0f ? 1 : 0;
  EXPECT_EQ(painted, nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i)
    EXPECT_EQ(cells[static_cast<std::size_t>(nodes[i])], static_cast<float>(numbers[i])) << nodes[i];
}

// ---------------------------------------------------------------------------
// Burned rasters, lithology, outlets and discharge on the example DEM
// ---------------------------------------------------------------------------

namespace
{
// The example DEM copied into `dir` as "dem", so that rasters written beside
// it share its read path.
void copy_example_dem(const ScratchDir& dir)
{
  for (const char* extension : {".bil", ".hdr"})
    std::filesystem::copy_file(qeltest::examples_path(std::string("jacksboro_60m") + extension),
                               dir.file(std::string("dem") + extension));
}

// "rain": 1 on every data cell of the DEM copied into `dir`; with a hole, the
// data cell at row 300, column 250 holds nodata.
void write_uniform_rain(const ScratchDir& dir, bool with_hole, float precipitation = 1.0f)
{
  QelRecordedReport quiet;
  QelRaster rain(dir.file("dem"), "bil", QelRasterReading());
  for (int row = 0; row < rain.get_NRows(); ++row)
    for (int col = 0; col < rain.get_NCols(); ++col)
      if (!rain.is_nodata(row, col))
        rain.set_data_element(row, col, precipitation);
  if (with_hole)
    rain.set_data_element(300, 250, -9999.0f);
  rain.write_raster(dir.file("rain"), "bil");
}

// Channels from 500 cells and basins of 1000 to 100000 cells, as the example.
const char* const kExampleBasins =
    "threshold_contributing_pixels: 500\nminimum_basin_size_pixels: 1000\nmaximum_basin_size_pixels: 100000\n";
}  // namespace

TEST(QelChiMappingBurning, BurnedColumnsHoldTheRastersValuesAtEveryRow)
{
  // Both burn rasters are the DEM itself: each burned column is the unfilled
  // elevation of the row's cell, never above the filled elevation.
  ScratchDir dir;
  copy_example_dem(dir);
  const auto result = run_with_driver(dir, std::string(kExampleBasins) +
                                               "print_segmented_M_chi_map_to_csv: true\nprint_chi_data_maps: true\n"
                                               "burn_raster_to_csv: true\nburn_raster_prefix: dem\n"
                                               "secondary_burn_raster_to_csv: true\nsecondary_burn_raster_prefix: dem\n"
                                               "secondary_burn_data_csv_column_header: again\n"
                                               "convert_csv_to_geojson: true\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  EXPECT_NE(result.standard_output.find("The burn raster exists. It has a prefix of: \n" + dir.path() + "/dem\n"),
            std::string::npos);
  const QelRaster dem(dir.file("dem"), "bil", QelRasterReading());
  for (const char* table_name : {"run_MChiSegmented_burned.csv", "run_chi_data_map_burned.csv"})
  {
    SCOPED_TRACE(table_name);
    const CsvTable table = read_csv(dir.file(table_name));
    // The point table writes latitude and longitude first, then its other
    // columns by name.
    EXPECT_EQ(table.header.rfind("latitude,longitude,", 0), 0u);
    const std::vector<double> latitudes = table.double_column("latitude");
    const std::vector<double> longitudes = table.double_column("longitude");
    const std::vector<double> elevation = table.double_column("elevation");
    const std::vector<double> burned = table.double_column("burned_data");
    ASSERT_GT(burned.size(), 100u);
    EXPECT_EQ(table.double_column("again"), burned);
    for (std::size_t i = 0; i < burned.size(); ++i)
    {
      double x = 0, y = 0;
      utm_of(latitudes[i], longitudes[i], x, y);
      const int col = static_cast<int>(std::floor((x - kExampleGrid.xmin) / kExampleGrid.cell));
      const int row = static_cast<int>(std::floor((kExampleGrid.ymin + kExampleGrid.rows * 60.0 - y) / 60.0));
      ASSERT_NEAR(burned[i], dem.get_data_element(row, col), 1e-3) << "row " << i;
      EXPECT_LE(burned[i], elevation[i] + 0.01) << "row " << i;
    }
  }
  EXPECT_TRUE(qeltest::is_valid_json(dir.file("run_chi_data_map_secondary_burned.geojson")));
  EXPECT_TRUE(qeltest::is_valid_json(dir.file("run_MChiSegmented.geojson")));
  EXPECT_FALSE(qeltest::file_exists(dir.file("run_MChiSegmented_burned.geojson")));
}

TEST(QelChiMappingBurning, LithologyIsClippedCountedPerBasinAndBurned)
{
  // Two rock types: code 1 west of column 258, code 2 east of it.
  ScratchDir dir;
  copy_example_dem(dir);
  {
    QelRecordedReport quiet;
    const QelRaster dem(dir.file("dem"), "bil", QelRasterReading());
    QelIndexRaster lithology(dem, 1);
    for (int row = 0; row < dem.get_NRows(); ++row)
      for (int col = 258; col < dem.get_NCols(); ++col)
        lithology.set_data_element(row, col, 2);
    lithology.write_raster(dir.file("rocks"), "bil");
  }
  const auto result = run_with_driver(dir, std::string(kExampleBasins) +
                                               "print_litho_info: true\nlitho_raster: rocks\n"
                                               "print_chi_data_maps: true\nburn_raster_to_csv: true\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  EXPECT_TRUE(qeltest::file_exists(dir.file("run_LITHRAST.bil")));
  EXPECT_TRUE(qeltest::file_exists(dir.file("run_AllBasins.bil")));

  // Per basin a count row and a percentage row; the percentages add to 100.
  const std::vector<std::string> lines = qeltest::file_lines(dir.file("run_SBASLITH.csv"));
  ASSERT_GT(lines.size(), 2u);
  int percentage_rows = 0;
  for (const std::string& line : lines)
  {
    const std::vector<std::string> fields = qeltest::fields_of(line);
    if (fields.empty() || fields[0] != "percentage")
      continue;
    ++percentage_rows;
    double sum = 0;
    for (std::size_t i = 2; i + 1 < fields.size(); ++i)
      sum += std::stod(fields[i]);
    EXPECT_NEAR(sum, 100.0, 0.1) << line;
  }
  EXPECT_GT(percentage_rows, 0);

  const CsvTable burned = read_csv(dir.file("run_chi_data_map_burned.csv"));
  std::set<int> codes;
  for (int code : burned.int_column("run_geol"))
    codes.insert(code);
  EXPECT_EQ(codes, (std::set<int>{1, 2}));
}

TEST(QelChiMappingBasins, OutletPointsSnapToTheirJunctions)
{
  // Outlets at two junctions of order 2 or more from a first run's junction
  // table, and a point far outside the DEM. The search radius is far from
  // the snapping's stream order (2): read as an order, no channel would
  // have it.
  ScratchDir dir;
  copy_example_dem(dir);
  ASSERT_EQ(run_with_driver(dir, std::string(kExampleBasins) + "print_junctions_to_csv: true\n").exit_status, 0);
  const CsvTable junctions = read_csv(dir.file("run_JN.csv"));
  const std::vector<int> orders = junctions.int_column(" stream_order");
  const std::vector<int> numbers = junctions.int_column("junction");
  const std::vector<double> latitudes = junctions.double_column("latitude");
  const std::vector<double> longitudes = junctions.double_column("longitude");
  std::vector<int> chosen;
  for (std::size_t i = 0; i < numbers.size() && chosen.size() < 2; ++i)
    if (orders[i] >= 2 && (chosen.empty() || numbers[i] > chosen.back() + 20))
      chosen.push_back(static_cast<int>(i));
  ASSERT_EQ(chosen.size(), 2u);
  std::string outlets = "latitude,longitude\n";
  for (int i : chosen)
    outlets += qel_format_general(latitudes[i], 12) + "," + qel_format_general(longitudes[i], 12) + "\n";
  outlets += "10.0,10.0\n";
  qeltest::write_file(dir.file("outlets.csv"), outlets);

  const auto result = run_with_driver(dir, std::string(kExampleBasins) +
                                               "get_basins_from_outlets: true\nbasin_outlet_csv: outlets.csv\n"
                                               "test_drainage_boundaries: false\nsearch_radius_nodes: 1000\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  EXPECT_NE(result.standard_output.find("The number of valid points is: 2\n"), std::string::npos)
      << result.standard_output;
  EXPECT_NE(result.standard_output.find("does not seem to be in the raster, or is in a NoData region."),
            std::string::npos);
  EXPECT_NE(result.standard_output.find(" I finished the basin selection from outlets.\n"), std::string::npos);
}

TEST(QelChiMappingChi, UniformPrecipitationGivesTheDrainageAreaChi)
{
  // Precipitation of 1 everywhere: the discharge is the drainage area and
  // chi from discharge is chi from area.
  ScratchDir dir;
  copy_example_dem(dir);
  write_uniform_rain(dir, false);
  const std::string switches = std::string(kExampleBasins) + "print_chi_coordinate_raster: true\n"
                                                             "print_d8_drainage_area_raster: true\n";
  ASSERT_EQ(run_with_driver(dir, switches).exit_status, 0);
  const std::vector<float> area = bil_cells(dir.file("run_d8_area"));
  const std::vector<float> chi = bil_cells(dir.file("run_chi_coord"));
  const auto result = run_with_driver(dir, switches + "use_precipitation_raster_for_chi: true\n"
                                                      "precipitation_fname: rain\nprint_discharge_raster: true\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  const std::vector<float> discharge = bil_cells(dir.file("run_Q"));
  const std::vector<float> chi_q = bil_cells(dir.file("run_chi_coordQ"));
  ASSERT_EQ(discharge.size(), area.size());
  for (std::size_t i = 0; i < area.size(); ++i)
  {
    ASSERT_NEAR(discharge[i], area[i], 1e-4f * std::fabs(area[i])) << i;
    ASSERT_NEAR(chi_q[i], chi[i], 1e-4f * std::fabs(chi[i]) + 1e-4f) << i;
  }
}

TEST(QelChiMappingChi, PrecipitationMustBeNamedAndCoverEveryNode)
{
  ScratchDir dir;
  copy_example_dem(dir);
  write_uniform_rain(dir, true);
  const struct
  {
      const char* switches;
      const char* message;
  } cases[] = {
      {"", "the parameter \"precipitation_fname\" names no raster (it is NULL), but qelmo-chi-mapping needs one "
           "for use_precipitation_raster_for_chi: true; set it to the name of a raster in the read path"},
      {"precipitation_fname: rain\n", "has nodata at 1 cells where the DEM has data; the discharge cannot be "
                                      "computed there.\n"},
  };
  qeltest::write_file(dir.file("run.driver"), "");
  for (const auto& c : cases)
  {
    const auto before = qeltest::directory_names(dir.path());
    const auto result = run_with_driver(dir, std::string(kExampleBasins) + "use_precipitation_raster_for_chi: true\n"
                                                                           "print_chi_coordinate_raster: true\n" +
                                                 c.switches);
    EXPECT_EQ(result.exit_status, 1) << c.switches;
    EXPECT_NE(result.standard_output.find(c.message), std::string::npos) << result.standard_output;
    EXPECT_EQ(qeltest::directory_names(dir.path()), before) << c.switches;
  }
}

TEST(QelChiMappingChi, PrecipitationThatGivesNoDischargeOrLiesOnAnotherGridStopsNamingTheCause)
{
  ScratchDir dir;
  copy_example_dem(dir);
  const struct
  {
      const char* label;
      float precipitation;
      const char* header_from;  // replaced in the raster's header by header_to
      const char* header_to;
      std::string message;
  } cases[] = {
      {"zero everywhere", 0.0f, "", "",
       " (precipitation_fname) is 0 at every cell where the DEM has data, so there is no discharge and no chi "
       "value; give precipitation above 0.\n"},
      // Every data cell of the example DEM.
      {"negative everywhere", -1.0f, "", "",
       " (precipitation_fname) is negative at 265768 cells where the DEM has data; precipitation must be 0 or "
       "more.\n"},
      {"same size, shifted a cell east", 1.0f, "730920, 4069260", "730980, 4069260",
       ".bil (precipitation_fname) is not on the grid of the flow routing: its x minimum is 730980 where the flow "
       "routing has 730920; give a raster of the DEM's grid.\n"},
      {"one row fewer", 1.0f, "lines = 545", "lines = 544",
       ".bil (precipitation_fname) is not on the grid of the flow routing: its number of rows is 544 where the flow "
       "routing has 545; its y minimum is 4036620 where the flow routing has 4036560; give a raster of the DEM's "
       "grid.\n"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.label);
    write_uniform_rain(dir, false, c.precipitation);
    if (*c.header_from)
    {
      std::string header = qeltest::read_file(dir.file("rain.hdr"));
      ASSERT_NE(header.find(c.header_from), std::string::npos) << header;
      header.replace(header.find(c.header_from), std::string(c.header_from).size(), c.header_to);
      qeltest::write_file(dir.file("rain.hdr"), header);
    }
    qeltest::write_file(dir.file("run.driver"), "");
    const auto before = qeltest::directory_names(dir.path());
    const auto result = run_with_driver(dir, std::string(kExampleBasins) + "use_precipitation_raster_for_chi: true\n"
                                                                           "precipitation_fname: rain\n"
                                                                           "print_chi_coordinate_raster: true\n");
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_TRUE(qeltest::contains(result.standard_output,
                                  "\nFATAL ERROR: the precipitation raster " + dir.file("rain") + c.message))
        << result.standard_output;
    EXPECT_EQ(qeltest::directory_names(dir.path()), before);
  }
}

TEST(QelChiMappingChi, DischargeBeyondTheRangeOfAFloatStops)
{
  // 1e32 per cell times 3600 m^2, summed down the flow paths, overflows; a
  // heavy but finite rain does not.
  ScratchDir dir;
  copy_example_dem(dir);
  const std::string switches = std::string(kExampleBasins) + "use_precipitation_raster_for_chi: true\n"
                                                             "precipitation_fname: rain\nprint_discharge_raster: true\n"
                                                             "print_chi_coordinate_raster: true\n";
  write_uniform_rain(dir, false, 1e32f);
  const auto before = qeltest::directory_names(dir.path());
  const auto result = run_with_driver(dir, switches);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_TRUE(qeltest::contains(result.standard_output,
                                "\nFATAL ERROR: the discharge accumulated from the precipitation raster " +
                                    dir.file("rain") + " (precipitation x cell area, summed down the flow paths) "
                                    "exceeds the range of a 32-bit float at "))
      << result.standard_output;
  EXPECT_TRUE(qeltest::contains(result.standard_output, " cells; check the units of the raster.\n"));
  EXPECT_EQ(qeltest::names_added(before, qeltest::directory_names(dir.path())), std::set<std::string>{"run.driver"});

  write_uniform_rain(dir, false, 1e20f);
  const auto heavy = run_with_driver(dir, switches);
  ASSERT_EQ(heavy.exit_status, 0) << heavy.standard_output;
  for (float discharge : bil_cells(dir.file("run_Q")))
    ASSERT_TRUE(std::isfinite(discharge));
}

TEST(QelChiMappingNetwork, NetworkOutputsAndTheirGeoJsonTwins)
{
  ScratchDir dir;
  copy_example_dem(dir);
  const auto before = qeltest::directory_names(dir.path());
  const auto result = run_with_driver(dir, std::string(kExampleBasins) +
                                               "print_channels_to_csv: true\nprint_junctions_to_csv: true\n"
                                               "print_sources_to_csv: true\nprint_sources_to_raster: true\n"
                                               "print_stream_order_raster: true\nprint_junction_index_raster: true\n"
                                               "create_network: true\nconvert_csv_to_geojson: true\n"
                                               "print_simple_chi_map_to_csv: true\n"
                                               "print_simple_chi_map_with_basins_to_csv: true\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  EXPECT_EQ(qeltest::names_added(before, qeltest::directory_names(dir.path())),
            (std::set<std::string>{"run.driver", "run_CN.csv", "run_CN.geojson", "run_JN.csv", "run_JN.geojson",
                                   "run_ATsources.csv", "run_ATsources.geojson",
                                   "run_ATsources_rowcol_nodeindices_for_Arc.csv", "run_AT_CH_old.bil",
                                   "run_AT_CH_old.hdr", "run_SO.bil", "run_SO.hdr", "run_JI.bil", "run_JI.hdr",
                                   "run_network_nodes.csv", "run_network_nodes.geojson", "run_chi_coord.csv",
                                   "run_chi_coord.geojson", "dem_chi_coord_basins.csv",
                                   "dem_chi_coord_basins.geojson"}));
  for (const char* geojson : {"run_CN.geojson", "run_JN.geojson", "run_ATsources.geojson", "run_chi_coord.geojson"})
    EXPECT_TRUE(qeltest::is_valid_json(dir.file(geojson))) << geojson;
  const CsvTable sources = read_csv(dir.file("run_ATsources.csv"));
  EXPECT_NE(result.standard_output.find("The number of sources is: " + std::to_string(sources.rows.size()) + "\n"),
            std::string::npos);
  EXPECT_EQ(read_csv(dir.file("dem_chi_coord_basins.csv")).header, "latitude,longitude,chi,basin_junction");
}

TEST(QelChiMappingConcavity, NoBootstrapConcavitySwitchWinsOverTheFullOne)
{
  // With both master switches only the analysis without the bootstrap runs:
  // basins, chi maps, profiles, disorder and slope-area, no collinearity.
  ScratchDir dir;
  copy_example_dem(dir);
  const auto before = qeltest::directory_names(dir.path());
  const auto result = run_with_driver(dir, std::string(kExampleBasins) +
                                               "estimate_best_fit_movern: true\n"
                                               "estimate_best_fit_movern_no_bootstrap: true\nn_movern: 3\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  EXPECT_NE(result.standard_output.find("You have set the concavity analysis in motion!\n"
                                        "You are not using the bootstrap method. \n"),
            std::string::npos);
  EXPECT_FALSE(
      qeltest::contains(result.standard_output, "This includes the disorder metric and the bootstrap metric."));
  EXPECT_EQ(qeltest::names_added(before, qeltest::directory_names(dir.path())),
            (std::set<std::string>{"run.driver", "run_hs.bil", "run_hs.hdr", "run_AllBasins.bil", "run_AllBasins.hdr",
                                   "run_AllBasinsInfo.csv", "run_chi_data_map.csv", "run_movern.csv",
                                   "run_disorder_basinstats.csv", "run_fullstats_disorder_uncert.csv",
                                   "run_SAvertical.csv", "run_SAbinned.csv", "run_SAsegmented.csv"}));
  // The profiles: elevation and one chi column per m/n of the sweep.
  EXPECT_EQ(read_csv(dir.file("run_movern.csv")).names().size(), 6u);
}

// ---------------------------------------------------------------------------
// Knickpoints
// ---------------------------------------------------------------------------

TEST(QelChiMappingKnickpoints, KnickpointRunWritesItsTablesTheHillshadeAndTheBasins)
{
  ScratchDir dir;
  copy_example_dem(dir);
  const auto before = qeltest::directory_names(dir.path());
  const auto result = run_with_driver(dir, std::string(kExampleBasins) + "ksn_knickpoint_analysis: true\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  EXPECT_NE(result.standard_output.find("You choose a negative lambda for the total variations denoising."),
            std::string::npos);
  EXPECT_EQ(qeltest::last_line(result.standard_output), "That is your file printed!");
  EXPECT_EQ(qeltest::names_added(before, qeltest::directory_names(dir.path())),
            (std::set<std::string>{"run.driver", "run_hs.bil", "run_hs.hdr", "run_AllBasins.bil", "run_AllBasins.hdr",
                                   "run_AllBasinsInfo.csv", "run_ksnkp_raw.csv", "run_ksnkp_SK.csv",
                                   "run_ksnkp_mchi.csv", "run_ksnkp.csv", "run_KP_MChiSegmented.csv"}));
  const CsvTable segmented = read_csv(dir.file("run_KP_MChiSegmented.csv"));
  EXPECT_EQ(segmented.names().back(), "segment_number");
  EXPECT_GT(segmented.rows.size(), 100u);
  for (const char* table : {"run_ksnkp_mchi.csv", "run_KP_MChiSegmented.csv"})
    EXPECT_EQ(strict_csv_faults(dir.file(table)), "") << table;
}

TEST(QelChiMappingKnickpoints, SteppedKnickpointsAreSearchedWithTheDetectionWindow)
{
  // A stepped knickpoint row of the knickpoint table has a delta_ksn of 0.
  // A detection window longer than every channel skips every channel, so
  // there are none; a window of 10 nodes finds them on the long channels of
  // the example. The combining window plays no part.
  const struct
  {
      const char* windows;
      bool stepped_rows;
  } cases[] = {{"stepped_combining_window: 10\nwindow_stepped_kp_detection: 100000\n", false},
               {"stepped_combining_window: 100000\nwindow_stepped_kp_detection: 10\n", true}};
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.windows);
    ScratchDir dir;
    copy_example_dem(dir);
    const auto result =
        run_with_driver(dir, std::string(kExampleBasins) + "ksn_knickpoint_analysis: true\n" + c.windows);
    ASSERT_EQ(result.exit_status, 0) << result.standard_output;
    const CsvTable knickpoints = read_csv(dir.file("run_ksnkp.csv"));
    std::size_t stepped = 0;
    for (const double delta_ksn : knickpoints.double_column("delta_ksn"))
      stepped += delta_ksn == 0;
    EXPECT_EQ(stepped > 0, c.stepped_rows) << stepped << " of " << knickpoints.rows.size();
  }
}

TEST(QelChiMappingKnickpoints, AfterTheConcavityIndexOnlyTheLongestChannelsAreSearched)
{
  // The concavity-index block leaves one channel per basin, which the
  // knickpoint block then segments.
  ScratchDir dir;
  copy_example_dem(dir);
  const auto result = run_with_driver(dir, std::string(kExampleBasins) +
                                               "ksn_knickpoint_analysis: true\ncalculate_NCI: true\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  const std::size_t basins = read_csv(dir.file("run_nci.csv")).rows.size();
  std::set<int> channels;
  for (int key : read_csv(dir.file("run_KP_MChiSegmented.csv")).int_column("source_key"))
    channels.insert(key);
  EXPECT_EQ(channels.size(), basins);
  EXPECT_EQ(read_csv(dir.file("run_KP_MChiSegmented.csv")).rows.size(),
            read_csv(dir.file("run_ChiMap.csv")).rows.size());
}

// ---------------------------------------------------------------------------
// A steady-state landscape of known concavity
// ---------------------------------------------------------------------------

namespace
{
// Steady state of the stream-power law with m/n = 0.45 and uniform uplift,
// from the implicit solver of the test support: on every D8 step elevation
// rises by (U / K) dx A^-0.45, so elevation above the southern base level is
// (U / K) chi at A_0 = 1. The surface is lifted 100 m clear of the sea mask.
const double kSteadyUplift = 0.001;
const double kSteadyErodibility = 2e-5;
const float kSteadyState = 50.0f;  // U / K

void write_steady_state_dem(const std::string& base)
{
  QelRecordedReport quiet;
  QelRaster dem = qeltest::steady_state_landscape(120, 90, kSteadyUplift, kSteadyErodibility, 0.45).dem;
  for (int row = 0; row < dem.get_NRows(); ++row)
    for (int col = 0; col < dem.get_NCols(); ++col)
      dem.set_data_element(row, col, dem.get_data_element(row, col) + 100.0f);
  dem.write_raster(base, "bil");
}

// Channels from 20 cells, every base-level junction a basin.
const char* const kSteadyBasins =
    "threshold_contributing_pixels: 20\nminimum_basin_size_pixels: 200\nforce_all_basins: true\n";
}  // namespace

TEST(QelChiMappingSteadyState, ChannelSteepnessAtTheLandscapesConcavityIsUniform)
{
  ScratchDir dir;
  write_steady_state_dem(dir.file("dem"));
  const auto result =
      run_with_driver(dir, std::string(kSteadyBasins) + "m_over_n: 0.45\nprint_segmented_M_chi_map_to_csv: true\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  const CsvTable segmented = read_csv(dir.file("run_MChiSegmented.csv"));
  ASSERT_GT(segmented.rows.size(), 500u);
  for (double m_chi : segmented.double_column("m_chi"))
    EXPECT_NEAR(m_chi, kSteadyState, 0.05 * kSteadyState);

  // At another m/n the tributaries and the trunks no longer share one
  // steepness.
  ASSERT_EQ(
      run_with_driver(dir, std::string(kSteadyBasins) + "m_over_n: 0.25\nprint_segmented_M_chi_map_to_csv: true\n")
          .exit_status,
      0);
  const std::vector<double> off = read_csv(dir.file("run_MChiSegmented.csv")).double_column("m_chi");
  EXPECT_GT(*std::max_element(off.begin(), off.end()), 1.2 * *std::min_element(off.begin(), off.end()));
}

namespace
{
// The m/n of each basin's best score in a basin-statistics table (a row per
// basin: basin_key, outlet_jn, then one score per m/n, headed
// "m_over_n = <m/n>"): the highest score, or the lowest with `lowest_best`.
std::map<int, double> best_movern_of_basins(const std::string& table_file, bool lowest_best)
{
  const CsvTable table = read_csv(table_file);
  const std::vector<std::string> names = table.names();
  std::map<int, double> best;
  for (const auto& row : table.rows)
  {
    std::size_t best_column = 2;
    for (std::size_t i = 3; i < row.size(); ++i)
    {
      const double value = std::stod(row[i]);
      const double best_value = std::stod(row[best_column]);
      if (lowest_best ? value < best_value : value > best_value)
        best_column = i;
    }
    const std::string& name = names.at(best_column);
    best[std::stoi(row.at(0))] = std::stod(name.substr(name.find('=') + 1));
  }
  return best;
}
}  // namespace

TEST(QelChiMappingSteadyState, ConcavityTestsFindTheLandscapesConcavity)
{
  // Collinearity and disorder over m/n 0.2 to 0.7 in steps of 0.05: every
  // basin of at least 3 channels scores best within 0.05 of 0.45.
  ScratchDir dir;
  write_steady_state_dem(dir.file("dem"));
  const auto result = run_with_driver(dir, std::string(kSteadyBasins) +
                                               "m_over_n: 0.45\nprint_chi_data_maps: true\n"
                                               "calculate_MLE_collinearity: true\nmovern_disorder_test: true\n"
                                               "start_movern: 0.2\ndelta_movern: 0.05\nn_movern: 11\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;

  const CsvTable data = read_csv(dir.file("run_chi_data_map.csv"));
  std::map<int, std::set<int>> channels_of_basin;
  const std::vector<int> basins = data.int_column("basin_key");
  const std::vector<int> sources = data.int_column("source_key");
  for (std::size_t i = 0; i < basins.size(); ++i)
    channels_of_basin[basins[i]].insert(sources[i]);

  const std::map<int, double> collinearity = best_movern_of_basins(dir.file("run_movernstats_basinstats.csv"), false);
  const std::map<int, double> disorder = best_movern_of_basins(dir.file("run_disorder_basinstats.csv"), true);
  int tested = 0;
  for (const auto& entry : channels_of_basin)
  {
    if (entry.second.size() < 3)
      continue;
    ++tested;
    ASSERT_EQ(collinearity.count(entry.first), 1u) << "basin " << entry.first;
    ASSERT_EQ(disorder.count(entry.first), 1u) << "basin " << entry.first;
    EXPECT_NEAR(collinearity.at(entry.first), 0.45, 0.05 + 1e-6) << "basin " << entry.first;
    EXPECT_NEAR(disorder.at(entry.first), 0.45, 0.05 + 1e-6) << "basin " << entry.first;
  }
  EXPECT_GE(tested, 5);
}

// ---------------------------------------------------------------------------
// Defaults
// ---------------------------------------------------------------------------

TEST(QelChiMappingDefaults, ChiOfTheExampleDemIsTheIntegralAtTheDefaultConcavity)
{
  // Only the chi table asked for: m/n, A_0, the channel threshold and the
  // basin window keep their defaults (0.5, 1 m^2, 1000 cells, 5000 to 500000
  // cells). Down each channel chi falls by the step length (60 m, or
  // 60 sqrt(2) m diagonally) times (A_0 / A)^0.5 of the upper node, so the
  // chi drop from a channel's head to its end is the sum of those terms.
  ScratchDir dir;
  const auto result =
      qeltest::run_program_on_driver(kProgram, dir, qeltest::example_dem_driver_text(dir, "print_chi_data_maps: true\n"));
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  const CsvTable table = read_csv(dir.file("defaults_chi_data_map.csv"));
  ASSERT_GT(table.rows.size(), 1000u);
  const std::vector<double> chi = table.double_column("chi");
  const std::vector<double> distance = table.double_column("flow_distance");
  const std::vector<double> area = table.double_column("drainage_area");
  const std::vector<int> source = table.int_column("source_key");
  const double diagonal = 60.0 * std::sqrt(2.0);
  int channels = 0;
  for (std::size_t head = 0; head < chi.size();)
  {
    std::size_t end = head;
    double integral = 0;
    for (; end + 1 < chi.size() && source[end + 1] == source[head]; ++end)
    {
      // Distances are written to 5 significant digits: 60 or 85 m a step.
      const double step = distance[end] - distance[end + 1];
      ASSERT_TRUE(std::fabs(step - 60.0) < 3 || std::fabs(step - diagonal) < 3) << "row " << end << ": " << step;
      integral += (std::fabs(step - 60.0) < 3 ? 60.0 : diagonal) / std::sqrt(area[end]);
    }
    if (end > head)
    {
      ++channels;
      EXPECT_NEAR(chi[head] - chi[end], integral, 2e-3 * integral) << "source key " << source[head];
    }
    head = end + 1;
  }
  EXPECT_GE(channels, 10);
}
