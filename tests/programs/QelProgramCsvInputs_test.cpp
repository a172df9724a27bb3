// The CSV tables the programs read, written as other tools write them (a
// byte-order mark, CR LF or CR line ends, blank lines, quoted fields): each
// run writes what the run on the plain file writes.
#include "AtmosphereFixture.hpp"
#include "CsvQuirks.hpp"
#include "TestPrograms.hpp"
#include "TestRasters.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <string>

using qeltest::ScratchDir;

namespace
{
const int kRows = qeltest::kValleyRows;
const int kCentre = qeltest::kValleyCentre;

// One row of the test table. The parts must agree with each other by hand: `switches` has to name
// `table`, and `result` has to be a file those switches make the program write.
struct TableInput
{
    const char* label;
    const char* program;
    // The DEM and what else the run reads, but the table.
    void (*prepare)(const ScratchDir& dir);
    const char* table;
    // Kept with plain \n line ends and no quoting, since each quirk is applied to this text.
    std::string plain;
    const char* switches;
    // The file of the run that shows what was read.
    const char* result;
};

void valley(const ScratchDir& dir) { qeltest::write_valley_dem(dir.file("dem")); }

// The erosion history runs start from here in both the quirk test and the non-finite value test.
void valley_and_atmosphere(const ScratchDir& dir)
{
  qeltest::write_valley_dem(dir.file("dem"));
  // The slash is needed because dir.path() ends without one.
  qeltest::write_standard_atmosphere(dir.path() + "/");
}

void branching_tree(const ScratchDir& dir) { qeltest::write_branching_tree_with_outlet(dir); }

std::vector<TableInput> table_inputs()
{
  // Points are given by cell and turned into latitude and longitude with the row count of the grid
  // they lie on: kTreeRows for the branching tree, kRows for the valley. Some keys take a name
  // without its extension: `CHeads_file: heads` goes with heads.csv, and
  // `transient_particle_data_file: column` gives column.csv.
  return {
      {"outlet points", "qelmo-chi-mapping", branching_tree, "outlets.csv",
       "latitude,longitude\n" + qeltest::lat_long_of_cell(10, qeltest::kTreeWestTributary.col, qeltest::kTreeRows) +
           "\n",
       "threshold_contributing_pixels: 50\nminimum_basin_size_pixels: 100\nget_basins_from_outlets: true\n"
       "basin_outlet_csv: outlets.csv\ntest_drainage_boundaries: false\nprint_chi_data_maps: true\n",
       "run_chi_data_map.csv"},
      {"points to burn", "qelmo-basic-metrics", valley, "points.csv",
       "id,latitude,longitude\n1," + qeltest::lat_long_of_cell(3, 4, kRows) + "\n2," +
           qeltest::lat_long_of_cell(12, kCentre, kRows) + "\n",
       "burn_raster_to_csv: true\nburn_raster_prefix: dem\ncsv_to_burn_name: points.csv\n", "run_burned.csv"},
      {"pixels to replace", "qelmo-basic-metrics", valley, "fixes.csv", "x,y,value\n500035,4000005,7\n",
       "replace_pixels: true\npixels_to_replace_file: fixes.csv\n", "run_pixels_replaced.bil"},
      {"channel heads", "qelmo-hillslope-channel-coupling", valley, "heads.csv",
       "latitude,longitude\n" + qeltest::lat_long_of_cell(5, kCentre, kRows) + "\n",
       "threshold_contributing_pixels: 50\nCHeads_file: heads\nprint_sources_to_csv: true\n", "run_sources.csv"},
      {"erosion history", "qelmo-cosmo-tool", valley_and_atmosphere, "history.csv",
       "time,rate,removal\n1000,0.0001,0\n5000,0.00002,0\n-9999,0.0001,0\n",
       "transient_column_calculator: true\ncolumn_mode: full_transient\ntransient_history_file: history.csv\n"
       "transient_particle_data_file: column\ntransient_column_n_samples: 3\n",
       "column.csv"},
  };
}
}  // namespace

// The program's own output on the plain table serves as the reference, so no expected values are
// stored here and a change in the results themselves goes unnoticed.
TEST(QelProgramCsvInputs, EveryTextQuirkOfATableGivesTheRunOfThePlainTable)
{
  for (const TableInput& input : table_inputs())
  {
    ScratchDir dir;
    input.prepare(dir);
    qeltest::write_file(dir.file(input.table), input.plain);
    const qeltest::CommandResult plain = qeltest::run_program_with_driver(input.program, dir, input.switches);
    // A failed ASSERT leaves the whole test, so the remaining inputs are not run either.
    ASSERT_EQ(plain.exit_status, 0) << input.label << "\n" << plain.standard_output;
    const std::string written = qeltest::read_file(dir.file(input.result));
    // An empty reference would match an empty result of every quirk run and prove nothing.
    ASSERT_FALSE(written.empty()) << input.label;
    for (const qeltest::CsvQuirk& quirk : qeltest::csv_quirks())
    {
      SCOPED_TRACE(std::string(input.label) + ", " + quirk.name);
      // The quirk runs share the directory of the plain run. Without this removal, a run that
      // wrote nothing would be compared with the file left by the run before it.
      std::remove(dir.file(input.result).c_str());
      // The quirk is applied to the plain text each time, not to the previous variant, so quirks
      // do not pile up.
      qeltest::write_file(dir.file(input.table), quirk.apply(input.plain));
      const qeltest::CommandResult run = qeltest::run_program_with_driver(input.program, dir, input.switches);
      ASSERT_EQ(run.exit_status, 0) << run.standard_output;
      // Compares the whole file as text, so a difference in formatting or row order fails as well
      // as one in the values.
      EXPECT_EQ(qeltest::read_file(dir.file(input.result)), written);
      // A line reported as skipped fails the test even when the result file comes out the same.
      EXPECT_FALSE(qeltest::contains(run.standard_output, "is skipped")) << run.standard_output;
    }
  }
}

// A table that lacks a column the run needs stops naming the file and the
// columns its header holds.
TEST(QelProgramCsvInputs, AMissingColumnNamesTheHeaderThatWasRead)
{
  ScratchDir dir;
  qeltest::write_valley_dem(dir.file("dem"));
  // Combines a byte-order mark with bare CR line ends. The message expected below shows both were
  // handled: the first column is "id" without the mark, and the header stops at "lon_deg" instead
  // of running into the data. The \xBF escape ends only because `i` is no hex digit; a first
  // column starting with a to f would be swallowed by it.
  qeltest::write_file(dir.file("points.csv"), "\xEF\xBB\xBFid,lat_deg,lon_deg\r1,33.1,-98.1\r");
  const qeltest::CommandResult run = qeltest::run_program_with_driver(
      "qelmo-basic-metrics", dir, "burn_raster_to_csv: true\nburn_raster_prefix: dem\ncsv_to_burn_name: points.csv\n");
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_TRUE(qeltest::contains(run.standard_output,
                                "FATAL ERROR: the points (csv_to_burn_name) file \"" + dir.file("points.csv") +
                                    "\" has no latitude column (one named latitude, Latitude, lat or Lat); the "
                                    "header of \"" + dir.file("points.csv") +
                                    "\" (line 1) holds the columns \"id\", \"lat_deg\" and \"lon_deg\"\n"))
      << run.standard_output;
}

// A history whose rate is not a number would make every row of the column
// table not-a-number: the line is refused, naming the file and the line, and
// no table is written.
TEST(QelProgramCsvInputs, AnErosionHistoryValueThatIsNoFiniteNumberStopsNamingItsLine)
{
  ScratchDir dir;
  valley_and_atmosphere(dir);
  // C's number parsing accepts all three spellings, so a check that the text converts to a number
  // would let them through.
  for (const char* value : {"nan", "inf", "-inf"})
  {
    SCOPED_TRACE(value);
    qeltest::write_file(dir.file("history.csv"),
                        std::string("time,rate,removal\n1000,0.0001,0\n5000,") + value + ",0\n-9999,0.0001,0\n");
    const qeltest::CommandResult run = qeltest::run_program_with_driver(
        "qelmo-cosmo-tool", dir,
        "transient_column_calculator: true\ncolumn_mode: full_transient\ntransient_history_file: history.csv\n"
        "transient_particle_data_file: column\n");
    EXPECT_EQ(run.exit_status, 1);
    // The leading \n requires the message to start a line of its own.
    EXPECT_TRUE(qeltest::contains(run.standard_output, "\nFATAL ERROR: the erosion history " +
                                                           dir.file("history.csv") + " has \"" + value +
                                                           "\" as the rate on line 3, which is not a finite number\n"))
        << run.standard_output;
    // As the directory is shared, a table written for one value would also fail this check for the
    // values after it.
    EXPECT_FALSE(qeltest::file_exists(dir.file("column.csv")));
  }
}
