// QelRasterAggregator and QelSedimentRouting: the raster list file, the
// header check, type checks and loading, and the lithology parameters.
#include "raster/QelRasterAggregator.hpp"
#include "raster/QelSedimentRouting.hpp"

#include <gtest/gtest.h>

#include <functional>

#include <string>
#include <vector>

#include "TestRasters.hpp"
#include "TestSupport.hpp"
#include "toolbox/QelReport.hpp"

using qeltest::contains;

namespace
{
// What `body` said, as the console would have shown it.
std::string said(const std::function<void()>& body)
{
  QelRecordedReport report;
  body();
  return report.text();
}

// The body runs in a child because a fatal error ends the process with status 1. The message may
// be just a part of the output, which is shown in full when the part is not found.
void expect_fatal(const std::function<void()>& body, const std::string& message)
{
  const auto result = qeltest::run_in_child(body);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_TRUE(contains(result.standard_output, message)) << result.standard_output;
}

// A scratch folder with three rasters, one on another grid, and a list file.
struct RasterFolder
{
  qeltest::ScratchDir dir;
  // The trailing slash is needed because folder and file name are joined as they stand, as in the
  // path the messages print.
  std::string path() const { return dir.path() + "/"; }
  RasterFolder(const std::string& list)
  {
    qeltest::write_utm_bil(dir.file("mydem"), 2, 3, {1, 2, 3, 4, 5, 6});
    qeltest::write_utm_bil(dir.file("mysoil"), 2, 3, {0.5f, 0.5f, 0.5f, 1, 1, 1});
    // One row against the two of mydem: this is the raster the header comparison must report.
    qeltest::write_utm_bil(dir.file("coarse"), 1, 3, {1, 1, 1}, 20);
    qeltest::write_file(dir.file("run.rasters"), list);
  }
};
}  // namespace

TEST(QelRasterAggregator, ListFileFieldsAreCleanedAndHeadersCompared)
{
  // Blanks and the carriage return are dropped, even inside a name, so "my soil" becomes mysoil,
  // and a third field is ignored. The empty third line gives no warning but still counts, which
  // makes the broken line number 4.
  RasterFolder folder("DEM,mydem\nSoil ,my soil\r\n\nbroken line\nSlope,coarse,extra\n");
  QelRasterAggregator aggregator;
  QelRecordedReport report;
  aggregator = QelRasterAggregator(folder.path(), "run", QelRasterReading());
  const std::string out = report.text();
  EXPECT_EQ(report.count(QelReportChannel::Warning, "WARNING: line 4 of " + folder.path() + "run.rasters"), 1u);
  EXPECT_EQ(report.count(QelReportChannel::Warning, "A raster coarse is not same shape and size as the DEM!\n"
                                                    "THIS WILL NOT WORK!!!\n"),
            1u);
  EXPECT_EQ(report.warnings().size(), 2u) << out;
  EXPECT_EQ(aggregator.get_raster_names(),
            (std::map<std::string, std::string>{{"DEM", "mydem"}, {"Slope", "coarse"}, {"Soil", "mysoil"}}));
  EXPECT_EQ(out.rfind("Loading the names of the rasters.\n", 0), 0u) << out;
  EXPECT_TRUE(contains(out, "WARNING: line 4 of " + folder.path() + "run.rasters")) << out;
  EXPECT_TRUE(contains(out, "The first raster is: mydem\nAll other rasters need to match the size of this raster\n"));
  EXPECT_TRUE(contains(out, "A raster coarse is not same shape and size as the DEM!\nTHIS WILL NOT WORK!!!\n"));
  EXPECT_FALSE(contains(out, "A raster mysoil"));
  // A raster of the wrong shape is warned of but is not fatal, so the check still runs to its
  // closing message.
  EXPECT_TRUE(contains(out, "The rasters seem okay. Mmmm, rasters.\n\n"));

  const std::string printed = said([&] { aggregator.print_raster_names_and_types_to_screen(); });
  // The names are held in a map, so they print in the order of their types, Slope before Soil, not
  // in the order of the list.
  EXPECT_EQ(printed, "Raster type is: DEM and name is: mydem\nRaster type is: Slope and name is: coarse\n"
                     "Raster type is: Soil and name is: mysoil\n\n");
}

TEST(QelRasterAggregator, FewRastersAndMissingListsAreReported)
{
  RasterFolder one("DEM,mydem\n");
  QelRecordedReport report;
  QelRasterAggregator a(one.path(), "run", QelRasterReading());
  EXPECT_EQ(report.count(QelReportChannel::Warning,
                         "You've only got one raster. Are you sure your raster file is correct?\n"),
            1u)
      << report.text();
  // An empty list gives a warning and an aggregator all the same; a list file that is absent,
  // tried last, is fatal.
  RasterFolder none("");
  report.clear();
  QelRasterAggregator b(none.path(), "run", QelRasterReading());
  EXPECT_EQ(report.count(QelReportChannel::Warning, "Sorry, I didn't find any rasters.\n"), 1u) << report.text();
  expect_fatal([&] { QelRasterAggregator a(none.path(), "absent", QelRasterReading()); },
               "\nFATAL ERROR: Trying to load csv filenames file, but the file" + none.path() +
                   "absent.rastersdoesn't exist");
}

TEST(QelRasterAggregator, TypeChecksAndLoading)
{
  RasterFolder folder("DEM,mydem\nSoil,mysoil\n");
  QelRecordedReport report;
  QelRasterAggregator aggregator(folder.path(), "run", QelRasterReading());
  // The messages of loading are dropped here, so that the next comparison can cover the whole text
  // of the type check.
  report.clear();
  const bool found = aggregator.check_raster_types({"DEM", "slope"});
  EXPECT_FALSE(found);
  EXPECT_EQ(report.text(), "Let me check the raster types for you. \nI'm checking the type DEM; Good news, I found this "
                           "raster type!\nI'm checking the type slope; I am sad because I didn't find that type.\n");
  // Of all that the check prints, just the sentence on the type not found is a warning; one such
  // type is enough for the answer false.
  EXPECT_EQ(report.text(QelReportChannel::Warning), "I am sad because I didn't find that type.\n");
  // With no types asked for, none is missing, so the answer is true.
  EXPECT_TRUE(aggregator.check_raster_types({}));

  QelRaster flux;
  report.clear();
  // A missing type is not fatal: the call warns and returns a raster of no rows, which the caller
  // has to test for.
  flux = aggregator.create_flux_raster({"DEM", "slope"});
  EXPECT_EQ(report.count(QelReportChannel::Warning, "You can't perform this operation since I don't have the rasters.\n"),
            1u)
      << report.text();
  EXPECT_EQ(flux.get_NRows(), 0);

  const std::string loaded = said([&] { flux = aggregator.create_flux_raster({"Soil", "DEM"}); });
  EXPECT_TRUE(contains(loaded, "The rasters exist, I will continue.\n")) << loaded;
  int visits = 0;
  // Counts how often the message occurs. Each search starts one past the last find, or it would
  // find the same place again. The 6 expected is one message for each of the 2 x 3 cells.
  for (std::size_t at = loaded.find("WORKING HERE LINE 334\n"); at != std::string::npos;
       at = loaded.find("WORKING HERE LINE 334\n", at + 1))
    ++visits;
  EXPECT_EQ(visits, 6);
  EXPECT_EQ(flux.get_NRows(), 2);
  EXPECT_EQ(flux.get_NCols(), 3);
  // The flux raster has the shape of the loaded rasters, but no cell of it holds data.
  EXPECT_EQ(flux.get_RasterData_vector_No_NDVs().size(), 0u);
}

TEST(QelSedimentRouting, LithologyTablesFromTheParameters)
{
  RasterFolder folder("DEM,mydem\nSoil,mysoil\n");
  QelSedimentRouting routing;
  const std::string out = said([&] { routing = QelSedimentRouting(folder.path(), "run", QelRasterReading()); });
  EXPECT_EQ(out.rfind("Hello friends. I am creating a QelSedimentRouting object\nLoading the names", 0), 0u) << out;
  const std::string last_line = "The rasters seem okay. Mmmm, rasters.\n";
  // Guards the substr calls below: with output shorter than the last line, the unsigned
  // subtraction would wrap round to a huge position.
  ASSERT_GT(out.size(), last_line.size() + 1);
  EXPECT_EQ(out.substr(out.size() - last_line.size()), last_line) << out;
  EXPECT_NE(out.substr(out.size() - 2), "\n\n") << "an empty line after the last message";

  routing.set_parameter("n_lithologies", "3");
  routing.set_parameter("erodibility_coefficients", " 0.1 , 0.2 ,0.3");
  {
    QelRecordedReport report;
    // The erodibility list is given, so the three other lists are reported, each by a warning
    // whose Keys name the parameter; the check then goes on.
    routing.check_parameter_values();
    EXPECT_EQ(report.text(), "You are missing the lithology indices!!\nYou are missing the fertility_coefficients!!\n"
                             "You are missing the source_1mm!!\n");
    const std::vector<QelReportMessage> warnings = report.warnings();
    ASSERT_EQ(warnings.size(), 3u);
    EXPECT_EQ(warnings[0].Keys, std::vector<std::string>{"lithology_indices"});
    EXPECT_EQ(warnings[1].Keys, std::vector<std::string>{"fertility_coefficients"});
    EXPECT_EQ(warnings[2].Keys, std::vector<std::string>{"source_1mm"});
  }
  EXPECT_EQ(routing.get_n_lithologies(), 3);
  // Without lithology_indices the values are numbered from 0 in the order given, and the blanks
  // around the numbers do not matter.
  EXPECT_EQ(routing.get_erodibility(), (std::map<int, float>{{0, 0.1f}, {1, 0.2f}, {2, 0.3f}}));

  // Each bad case starts from a copy, so one wrong parameter is tested at a time against settings
  // that just passed.
  QelSedimentRouting short_list = routing;
  short_list.set_parameter("erodibility_coefficients", "0.1,0.2");
  expect_fatal([&] { short_list.check_parameter_values(); },
               "Fatal error, you do not have the same number of erodibility_coefficients\nas you have lithologies");
  QelSedimentRouting not_numbers = routing;
  // The empty field in the middle is kept as a field and refused as a number, rather than skipped,
  // which would have left two values for three lithologies.
  not_numbers.set_parameter("erodibility_coefficients", "0.1,,0.3");
  expect_fatal([&] { not_numbers.check_parameter_values(); },
               "FATAL ERROR: the parameter erodibility_coefficients holds \"\", which is not a number");
  // The number of lithologies is the one parameter whose absence is fatal here, while a missing
  // list is a warning.
  QelSedimentRouting fresh;
  expect_fatal([&] { fresh.check_parameter_values(); }, "You are missing the number of lithologies!!");
}

TEST(QelSedimentRouting, PrintingRunsThroughTheLargestIndex)
{
  QelSedimentRouting routing;
  routing.set_parameter("n_lithologies", "2");
  // An index is truncated, not rounded: 4.9 becomes 4, as the keys of the erodibility table show.
  routing.set_parameter("lithology_indices", "4.9, 7");
  routing.set_parameter("erodibility_coefficients", "1,2");
  routing.set_parameter("fertility_coefficients", "3,4");
  routing.set_parameter("source_1mm", "5,6");
  {
    QelRecordedReport quiet;
    routing.check_parameter_values();
  }
  EXPECT_EQ(routing.get_erodibility(), (std::map<int, float>{{4, 1}, {7, 2}}));
  const std::string out = said([&] { routing.print_parameter_values_to_screen(); });
  const std::string rule(51, '=');
  // Each table prints one number for every index from 0 through the largest, 7, so two lithologies
  // make eight numbers, with 0 at the indices that were not given.
  EXPECT_EQ(out, rule + "\nHere are your parameter values\n" + rule + "\nN_lithologies: 2\nerodibility_coefficients:\n"
                     " 0 0 0 0 1 0 0 2\nfertility_coefficients:\n 0 0 0 0 3 0 0 4\nsource_1mm:\n 0 0 0 0 5 0 0 6\n" +
                     rule + "\n");
  // After the printing these tables count 8 entries, where erodibility held just 4 and 7 before
  // it, so their size is not the number of lithologies.
  EXPECT_EQ(routing.get_fertility().size(), 8u);
  EXPECT_EQ(routing.get_source_1mm().size(), 8u);
}
