// The concavity (m/n) estimators of the chi store on a steady-state
// stream-power landscape made with m/n 0.45 (ChiTestLandscape.hpp), where
// every basin's chi-elevation profiles fall on one line at 0.45 only: the
// collinearity sweeps, the profiles by m/n, the disorder sweep and the
// Markov chain, with their tables.
#include "ChiTestLandscape.hpp"
#include "TestRasters.hpp"
#include "TestSupport.hpp"
#include "chi/QelChiTools.hpp"
#include "network/QelJunctionNetwork.hpp"
#include "toolbox/QelStatsTools.hpp"
#include "toolbox/QelReport.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <numeric>

using chitest::RoutedLandscape;

namespace
{
// Built on the first call and then shared by the whole test program, so the routing is computed
// once. Tests get a reference to this one object, so a test that changed it would change the input
// of the tests that run after it.
RoutedLandscape& landscape()
{
  static RoutedLandscape routed(80, 64);
  return routed;
}

// The initialiser calls landscape(), so the landscape exists before the network that is built from
// its sources and flow, whichever test runs first. Static objects are destroyed in reverse order
// of construction, so the network also goes first.
QelJunctionNetwork& network()
{
  static QelJunctionNetwork junctions(landscape().sources, landscape().flow);
  return junctions;
}

// A store of its own for each test. The sweeps and the chain overwrite the chi held in the store,
// so sharing one store as the landscape is shared would make results depend on the order of the
// tests.
struct SteadyStore
{
    QelChiTools store;
    std::vector<int> n_channels, first_key;
    SteadyStore() : store(landscape().flow)
    {
      // The report object lives to the end of the constructor, so it covers both the filling and
      // the splitting.
      QelRecordedReport quiet;
      landscape().fill_chi_only(store, 0.45f);
      // Must follow the filling, since it works on the nodes the store then holds. It sets one
      // entry per basin in both vectors, so a basin's key is also its index in n_channels.
      store.baselevel_and_source_splitter(n_channels, first_key);
    }
    int basins() const { return static_cast<int>(n_channels.size()); }
    // The basin with the most channels.
    int largest_basin() const
    {
      // max_element returns the first of equal counts, so channel counts 3, 7, 7 give basin 1.
      return static_cast<int>(std::max_element(n_channels.begin(), n_channels.end()) - n_channels.begin());
    }
};

// The comma-separated numbers of a line (strtod: likelihoods far below the
// normal range of doubles read as they are).
std::vector<double> csv_numbers(const std::string& line)
{
  // A field that holds no number reads as 0 without an error, so tests compare header texts and
  // field counts separately instead of relying on a failed conversion.
  std::vector<double> numbers;
  for (const std::string& field : qeltest::fields_of(line))
    numbers.push_back(std::strtod(field.c_str(), nullptr));
  return numbers;
}

// A table as its header's fields and its rows of numbers.
struct Table
{
    std::vector<std::string> header;
    std::vector<std::vector<double>> rows;
};

Table read_table(const std::string& path)
{
  Table table;
  const std::vector<std::string> lines = qeltest::file_lines(path);
  // A file without lines gives an empty header and no rows, which keeps lines[0] below from being
  // read out of range.
  if (lines.empty())
    return table;
  table.header = qeltest::fields_of(lines[0]);
  // The header is left out of the rows, so rows[b] is file line b + 1. In the tables with one row
  // per basin this makes the basin key the row index.
  for (std::size_t i = 1; i < lines.size(); ++i)
    table.rows.push_back(csv_numbers(lines[i]));
  return table;
}

// The header label of the largest value among a row's columns from `first`
// on (the first of equal values).
std::string label_of_largest(const Table& table, std::size_t row, std::size_t first, std::size_t count)
{
  // The strict comparison below keeps the earliest column on a tie: values 0.2, 0.9, 0.9 from
  // column 2 on give column 3. A row of equal values therefore yields the first label, here that
  // of m/n 0.2, and says nothing about a best fit.
  std::size_t best = first;
  for (std::size_t c = first; c < first + count; ++c)
    if (table.rows[row][c] > table.rows[row][best])
      best = c;
  return table.header[best];
}

// The m/n series 0.2, 0.25, ... 0.8.
const float SweepStart = 0.2f, SweepStep = 0.05f;
// The last value is 0.2 + 12 x 0.05 = 0.8. The landscape's 0.45 is 0.2 + 5 x 0.05, entry 5 of the
// series, which is column 7 in tables with two leading columns; tests below use that 7 directly.
const int SweepCount = 13;
}  // namespace

// ===========================================================================
// Collinearity sweeps
// ===========================================================================

TEST(QelChiToolsConcavity, CollinearitySweepsFindTheLandscapesConcavityInEveryMultiChannelBasin)
{
  SteadyStore s;
  // Guards against an empty test: with one-channel basins alone, the search for the best m/n below
  // would not be exercised.
  ASSERT_GE(s.n_channels[static_cast<std::size_t>(s.largest_basin())], 10);
  qeltest::ScratchDir dir;
  const std::vector<float> fractions{0.25f, 0.2f, 0.15f, 0.1f, 0.05f};
  {
    QelRecordedReport quiet;
    // The four sweeps run one after another on the same store. Each sets the chi anew for its own
    // m/n values, and the different file prefixes keep their tables apart.
    s.store.calculate_goodness_of_fit_collinearity_fxn_movern(landscape().flow, network(), SweepStart, SweepStep,
                                                              SweepCount, true, dir.file("trunk"), 1.0f);
    s.store.calculate_goodness_of_fit_collinearity_fxn_movern(landscape().flow, network(), SweepStart, SweepStep,
                                                              SweepCount, false, dir.file("all"), 1.0f);
    s.store.calculate_goodness_of_fit_collinearity_fxn_movern_using_points(
        landscape().flow, network(), SweepStart, SweepStep, SweepCount, true, dir.file("points"), 1.0f, fractions);
    // A negative seed restarts the ran3 sequence, whose state outlives the call, so the random
    // draws made through it in the next sweep repeat from run to run.
    long seed = -5;
    ran3(&seed);
    s.store.calculate_goodness_of_fit_collinearity_fxn_movern_using_points_MC(
        landscape().flow, network(), SweepStart, SweepStep, SweepCount, true, dir.file("MC"), 1.0f, 10, 20, 0.5f);
  }
  for (const char* run : {"trunk", "all", "points"})
  {
    const Table table = read_table(dir.file(std::string(run) + "_basinstats.csv"));
    ASSERT_EQ(table.rows.size(), static_cast<std::size_t>(s.basins())) << run;
    // Two leading columns, basin key and outlet junction, then one column per m/n: 2 + 13 = 15.
    ASSERT_EQ(table.header.size(), 2u + SweepCount);
    for (int b = 0; b < s.basins(); ++b)
    {
      const std::vector<double>& row = table.rows[static_cast<std::size_t>(b)];
      // Ties the row order to the store: row b must belong to the outlet at position b of the
      // ordered baselevel nodes, otherwise n_channels[b] below would describe another basin.
      EXPECT_EQ(row[1], network().get_Junction_of_Node(s.store.get_OrderedBaselevelNodes()[b], landscape().flow));
      if (s.n_channels[static_cast<std::size_t>(b)] > 1)
      {
        EXPECT_EQ(label_of_largest(table, static_cast<std::size_t>(b), 2, SweepCount), "m_over_n = 0.45")
            << run << ", basin " << b;
      }
      else
      {
        // With one channel there is no pair to compare, so the likelihood stays at 1 for every
        // m/n. These rows cannot name a best m/n and are checked by value instead.
        for (int i = 0; i < SweepCount; ++i)
          EXPECT_EQ(row[2 + static_cast<std::size_t>(i)], 1.0) << run << ", one-channel basin " << b;
      }
    }
  }
  const Table MC = read_table(dir.file("MC_points_MC_basinstats.csv"));
  // Three blocks of 13 columns follow the two leading ones, 41 in all: medians in columns 2 to 14,
  // first quartiles in 15 to 27 and third quartiles in 28 to 40.
  ASSERT_EQ(MC.header.size(), 2u + 3 * SweepCount);
  EXPECT_EQ(MC.header[2], "median_MLE_m_over_n=0.2");
  EXPECT_EQ(MC.header[2 + SweepCount], "FQ_MLE_m_over_n=0.2");
  EXPECT_EQ(MC.header[2 + 2 * SweepCount], "TQ_MLE_m_over_n=0.2");
  for (int b = 0; b < s.basins(); ++b)
  {
    if (s.n_channels[static_cast<std::size_t>(b)] > 1)
    {
      // The search stays inside the median block. Running on into the quartile blocks could pick a
      // third quartile, which is never below its median.
      EXPECT_EQ(label_of_largest(MC, static_cast<std::size_t>(b), 2, SweepCount), "median_MLE_m_over_n=0.45")
          << "basin " << b;
    }
  }
  // Besides the summary there is a table for each m/n, with the value in its name and one row per
  // basin under the header.
  const std::vector<std::string> per_movern = qeltest::file_lines(dir.file("MC_0.45_pointsMC.csv"));
  ASSERT_EQ(per_movern.size(), 1u + s.basins());
  EXPECT_EQ(per_movern[0], "basin_number,minimum_MLE,first_quartile_MLE,median_MLE,third_quartile_MLE,maximum_MLE");
}

TEST(QelChiToolsConcavity, SweepTablesAreNamedByTheirMOverNAndAgreeWithTheBasinTest)
{
  SteadyStore s;
  qeltest::ScratchDir dir;
  {
    QelRecordedReport quiet;
    s.store.calculate_goodness_of_fit_collinearity_fxn_movern(landscape().flow, network(), 0.1f, 0.05f, 3, false,
                                                              dir.file("run"), 10.0f);
  }
  // The three values are 0.1, 0.15 and 0.2. They are floats, yet must print in this short form in
  // both the header and the file names, because readers find the tables by these texts.
  const std::vector<std::string> run_lines = qeltest::file_lines(dir.file("run_basinstats.csv"));
  ASSERT_FALSE(run_lines.empty());
  EXPECT_EQ(run_lines[0], "basin_key,outlet_jn,m_over_n = 0.1,m_over_n = 0.15,m_over_n = 0.2");
  for (const char* name : {"run_0.1_fullstats.csv", "run_0.15_fullstats.csv", "run_0.2_fullstats.csv"})
    EXPECT_TRUE(qeltest::file_exists(dir.file(name))) << name;

  // The store keeps the chi of the last m/n, as the whole grid's integration gives it.
  const float last = 2.0f * 0.05f + 0.1f;
  // The last of the three m/n values is 2 x 0.05 + 0.1 = 0.2. The comparison below is exact, so
  // this value has to match the sweep's to the last bit, and the two chi integrations have to
  // agree bit for bit as well.
  const QelRaster chi = landscape().flow.get_upslope_chi_from_all_baselevel_nodes(last, 1.0f, 0.0f);
  for (int node : s.store.get_NodeSequence())
    ASSERT_EQ(s.store.get_ChiMap().get(node),
              chi.get_data_element(landscape().flow.get_NodeRow()[node], landscape().flow.get_NodeCol()[node]))
        << "node " << node;

  // Every row of the last full table is the basin test of that basin
  // (which walks each channel down the receivers) on the chi left behind.
  const std::vector<std::string> full = qeltest::file_lines(dir.file("run_0.2_fullstats.csv"));
  ASSERT_FALSE(full.empty());
  EXPECT_EQ(full[0], "basin_key,reference_source_key,test_source_key,MLE,RMSE");
  // Starts after the header and is not reset between basins, so the test also fixes the order of
  // the table: basin by basin, and within a basin in the order in which the basin test returns its
  // pairs.
  std::size_t row = 1;
  for (int b = 0; b < s.basins(); ++b)
  {
    std::vector<int> references, tests;
    std::vector<float> MLEs, RMSEs;
    {
      QelRecordedReport quiet;
      s.store.test_all_segment_collinearity_by_basin(landscape().flow, false, b, references, tests, MLEs, RMSEs,
                                                     10.0f);
    }
    const std::size_t n = static_cast<std::size_t>(s.n_channels[static_cast<std::size_t>(b)]);
    // Without the trunk-only flag each channel is paired once with each other one: 4 channels give
    // 4 x 3 / 2 = 6 pairs, and a single channel gives none and so no row.
    ASSERT_EQ(references.size(), n * (n - 1) / 2);
    for (std::size_t p = 0; p < references.size(); ++p, ++row)
    {
      // Stops the test before a table that is too short is read past its end.
      ASSERT_LT(row, full.size());
      const std::vector<double> values = csv_numbers(full[row]);
      ASSERT_EQ(values.size(), 5u) << full[row];
      EXPECT_EQ(values[0], b);
      EXPECT_EQ(values[1], references[p]);
      EXPECT_EQ(values[2], tests[p]);
      // The table holds rounded decimals, hence the relative tolerance. The small absolute part
      // lets a likelihood that is 0 or nearly so pass, where the relative part vanishes. The RMSE
      // below has no such floor, so an RMSE of 0 must read as exactly 0.
      EXPECT_NEAR(values[3], MLEs[p], 1e-5 * std::fabs(MLEs[p]) + 1e-30) << full[row];
      EXPECT_NEAR(values[4], RMSEs[p], 1e-5 * std::fabs(RMSEs[p])) << full[row];
    }
  }
  // All lines must have been used up; an extra row at the end would otherwise go unnoticed.
  EXPECT_EQ(row, full.size());
}

TEST(QelChiToolsConcavity, SweepsOfOneAndOfNoMOverNGiveDefinedTables)
{
  SteadyStore s;
  qeltest::ScratchDir dir;
  {
    QelRecordedReport quiet;
    s.store.calculate_goodness_of_fit_collinearity_fxn_movern(landscape().flow, network(), 0.45f, 0.05f, 1, true,
                                                              dir.file("one"), 1.0f);
    // A count of zero still has to write the basin table, with its rows but without m/n columns.
    s.store.calculate_goodness_of_fit_collinearity_fxn_movern(landscape().flow, network(), 0.45f, 0.05f, 0, true,
                                                              dir.file("none"), 1.0f);
    s.store.calculate_goodness_of_fit_collinearity_fxn_movern_using_disorder(landscape().flow, network(), 0.45f,
                                                                             0.05f, 1, dir.file("one"), true);
  }
  const Table one = read_table(dir.file("one_basinstats.csv"));
  ASSERT_EQ(one.header, (std::vector<std::string>{"basin_key", "outlet_jn", "m_over_n = 0.45"}));
  ASSERT_EQ(one.rows.size(), static_cast<std::size_t>(s.basins()));
  // At the landscape's own m/n the profiles nearly coincide, so likelihoods sit close to 1; basins
  // with one channel have exactly 1 and pass too.
  for (const std::vector<double>& row : one.rows)
    EXPECT_GT(row[2], 0.99);
  EXPECT_TRUE(qeltest::file_exists(dir.file("one_0.45_fullstats.csv")));

  const std::vector<std::string> none = qeltest::file_lines(dir.file("none_basinstats.csv"));
  ASSERT_EQ(none.size(), 1u + s.basins());
  EXPECT_EQ(none[0], "basin_key,outlet_jn");
  EXPECT_EQ(qeltest::fields_of(none[1]).size(), 2u);
  // The exact count also shows that the sweep over no m/n leaves no full table behind, which the
  // checks by name above would miss.
  EXPECT_EQ(qeltest::list_directory(dir.path()).size(), 5u);  // one: 2 + 2 disorder tables; none: 1

  const Table uncert = read_table(dir.file("one_fullstats_disorder_uncert.csv"));
  ASSERT_EQ(uncert.rows.size(), static_cast<std::size_t>(s.basins()));
  // The last column is the best fit over all channels, which needs at least three of them. With a
  // single m/n in the sweep the best one can only be 0.45.
  for (int b = 0; b < s.basins(); ++b)
    if (s.n_channels[static_cast<std::size_t>(b)] >= 3)
    {
      EXPECT_NEAR(uncert.rows[static_cast<std::size_t>(b)].back(), 0.45, 1e-6);
    }
}

TEST(QelChiToolsConcavity, DischargeMembersGivenTheDrainageAreaWriteTheDrainageAreaTables)
{
  SteadyStore s;
  qeltest::ScratchDir dir;
  // With the drainage area itself as the discharge, both families of members integrate the same
  // quantity, so their tables can be compared as text, character by character.
  QelRaster discharge = landscape().drainage_area;
  const std::vector<float> fractions{0.25f, 0.1f};
  {
    QelRecordedReport quiet;
    s.store.calculate_goodness_of_fit_collinearity_fxn_movern(landscape().flow, network(), 0.3f, 0.1f, 4, true,
                                                              dir.file("area"), 2.0f);
    s.store.calculate_goodness_of_fit_collinearity_fxn_movern_with_discharge(
        landscape().flow, network(), 0.3f, 0.1f, 4, true, dir.file("discharge"), discharge, 2.0f);
    s.store.calculate_goodness_of_fit_collinearity_fxn_movern_using_points(
        landscape().flow, network(), 0.3f, 0.1f, 4, true, dir.file("area_points"), 2.0f, fractions);
    s.store.calculate_goodness_of_fit_collinearity_fxn_movern_with_discharge_using_points(
        landscape().flow, network(), 0.3f, 0.1f, 4, true, dir.file("discharge_points"), discharge, 2.0f, fractions);
    s.store.print_profiles_as_fxn_movern(landscape().flow, dir.file("area_profiles.csv"), 0.3f, 0.1f, 4);
    s.store.print_profiles_as_fxn_movern_with_discharge(landscape().flow, dir.file("discharge_profiles.csv"), 0.3f,
                                                        0.1f, 4, discharge);
    s.store.calculate_goodness_of_fit_collinearity_fxn_movern_using_disorder(landscape().flow, network(), 0.3f,
                                                                             0.1f, 4, dir.file("area"), true);
    s.store.calculate_goodness_of_fit_collinearity_fxn_movern_with_discharge_using_disorder(
        landscape().flow, network(), 0.3f, 0.1f, 4, dir.file("discharge"), true, discharge);
  }
  // The third suffix joins on to the file prefixes "area_points" and "discharge_points". The 0.5
  // in the second is the third value of the sweep, 0.3 + 2 x 0.1.
  for (const char* suffix : {"_basinstats.csv", "_0.5_fullstats.csv", "_points_basinstats.csv", "_profiles.csv",
                             "_disorder_basinstats.csv", "_fullstats_disorder_uncert.csv"})
    EXPECT_EQ(qeltest::read_file(dir.file(std::string("area") + suffix)),
              qeltest::read_file(dir.file(std::string("discharge") + suffix)))
        << suffix;
  // The discharge form at points leaves out the basin column.
  const std::vector<std::string> area_full = qeltest::file_lines(dir.file("area_points_0.5_fullstats.csv"));
  const std::vector<std::string> discharge_full = qeltest::file_lines(dir.file("discharge_points_0.5_fullstats.csv"));
  ASSERT_EQ(area_full.size(), discharge_full.size());
  EXPECT_EQ(discharge_full[0], "reference_source_key,test_source_key,MLE,RMSE");
  // Cuts the area row after its first comma, so "3,12,15,0.9,0.1" becomes "12,15,0.9,0.1"; what is
  // left must equal the discharge row exactly. The loop relies on the equal line counts asserted
  // above.
  for (std::size_t i = 1; i < area_full.size(); ++i)
    EXPECT_EQ(area_full[i].substr(area_full[i].find(',') + 1), discharge_full[i]);
}

TEST(QelChiToolsConcavity, ResidualQuartilesCentreOnZeroAtTheConcavity)
{
  SteadyStore s;
  qeltest::ScratchDir dir;
  {
    QelRecordedReport quiet;
    s.store.calculate_goodness_of_fit_collinearity_fxn_movern_using_median_residuals(
        landscape().flow, network(), SweepStart, SweepStep, SweepCount, true, dir.file("residuals"));
  }
  const Table median = read_table(dir.file("residuals_movern_residuals_median.csv"));
  const Table first = read_table(dir.file("residuals_movern_residuals_Q1.csv"));
  const Table third = read_table(dir.file("residuals_movern_residuals_Q3.csv"));
  // Pins column 7 to m/n 0.45 before the checks below use that index.
  ASSERT_EQ(median.header[7], "m_over_n=0.45");
  ASSERT_EQ(median.rows.size(), static_cast<std::size_t>(s.basins()));
  for (int b = 0; b < s.basins(); ++b)
  {
    const std::size_t r = static_cast<std::size_t>(b);
    // Skips the basin key and the outlet junction, which are not quartiles.
    for (std::size_t c = 2; c < median.header.size(); ++c)
      EXPECT_LE(first.rows[r][c], median.rows[r][c]) << "basin " << b;
    if (s.n_channels[r] == 1)
    {
      // A one-channel basin has the residual list {0}.
      EXPECT_EQ(median.rows[r][7], 0.0);
      continue;
    }
    EXPECT_NEAR(median.rows[r][7], 0.0, 0.01) << "basin " << b;
    EXPECT_NEAR(third.rows[r][7], 0.0, 0.02) << "basin " << b;
    // Column 2 is m/n 0.2, far from the landscape's value. The median must leave zero there,
    // otherwise residuals that are small at each m/n would also pass the checks above.
    EXPECT_GT(std::fabs(median.rows[r][2]), 0.1) << "basin " << b;
  }
}

// ===========================================================================
// Profiles as a function of m/n
// ===========================================================================

TEST(QelChiToolsConcavity, ProfileTableHoldsEveryNodesChiAtEveryMOverN)
{
  SteadyStore s;
  qeltest::ScratchDir dir;
  // Two rasters with known values at each cell stand in for the extra columns, so these can be
  // checked against the grid node by node.
  QelRaster burned = landscape().flow_distance, secondary = landscape().drainage_area;
  {
    QelRecordedReport quiet;
    s.store.print_profiles_as_fxn_movern_with_secondary_raster(landscape().flow, dir.file("profiles.csv"), 0.3f,
                                                                0.15f, 3, burned, secondary, "distance", "area");
    s.store.print_profiles_as_fxn_movern_with_burned_raster(landscape().flow, dir.file("none.csv"), 0.3f, 0.15f, 0,
                                                            burned, "distance");
  }
  const std::vector<std::string> lines = qeltest::file_lines(dir.file("profiles.csv"));
  const std::vector<int>& nodes = s.store.get_NodeSequence();
  // One row per node in the order of the node sequence, which is what lets lines[i + 1] be
  // compared with nodes[i] below.
  ASSERT_EQ(lines.size(), nodes.size() + 1);
  EXPECT_EQ(lines[0], "source_key,basin_key,elevation,m_over_n = 0.3,m_over_n = 0.45,m_over_n = 0.6,distance,area");
  const QelFlowInfo& flow = landscape().flow;
  std::vector<QelRaster> chi;
  // The expected chi is integrated over the whole grid once per m/n: 0.3, 0.3 + 0.15 and 0.3 + 2 x
  // 0.15. The store's own chi map is no use here, since it holds one m/n at a time.
  for (float m_over_n : {0.3f, 0.45f, 0.6f})
    chi.push_back(flow.get_upslope_chi_from_all_baselevel_nodes(m_over_n, 1.0f, 0.0f));
  for (std::size_t i = 0; i < nodes.size(); ++i)
  {
    const int node = nodes[i], row = flow.get_NodeRow()[node], col = flow.get_NodeCol()[node];
    const std::vector<double> values = csv_numbers(lines[i + 1]);
    // Three fixed columns, three m/n columns and the two rasters: 8 fields, so the indices up to 7
    // below are valid.
    ASSERT_EQ(values.size(), 8u) << lines[i + 1];
    EXPECT_EQ(values[0], s.store.get_SourceKeysMap().get(node));
    EXPECT_EQ(values[1], s.store.get_BaselevelKeysMap().get(node));
    EXPECT_NEAR(values[2], landscape().landscape.dem.get_data_element(row, col), 5e-5 * std::fabs(values[2]) + 1e-4);
    for (std::size_t m = 0; m < 3; ++m)
    {
      const float expected = chi[m].get_data_element(row, col);
      // The relative part allows for the rounding in the file. Chi is 0 at a baselevel node, where
      // that part vanishes, so a small absolute part is added.
      EXPECT_NEAR(values[3 + m], expected, 5e-5 * std::fabs(expected) + 1e-6) << "node " << node;
    }
    EXPECT_NEAR(values[6], burned.get_data_element(row, col), 5e-5 * burned.get_data_element(row, col) + 1e-6);
    EXPECT_NEAR(values[7], secondary.get_data_element(row, col), 5e-5 * secondary.get_data_element(row, col));
  }
  const std::vector<std::string> none = qeltest::file_lines(dir.file("none.csv"));
  ASSERT_EQ(none.size(), nodes.size() + 1);
  EXPECT_EQ(none[0], "source_key,basin_key,elevation,distance");
  EXPECT_EQ(qeltest::fields_of(none[1]).size(), 4u);

  // A 2 x 2 raster does not fit the grid of the flow object. The refusal ends the process, so it
  // runs in a child, and the test program survives to look at the exit status and the message.
  QelRaster small = qeltest::raster_from_rows({{1, 2}, {3, 4}}, 10, -9999, 0, 0, {});
  const qeltest::CommandResult refused = qeltest::run_in_child([&] {
    s.store.print_profiles_as_fxn_movern_with_burned_raster(landscape().flow, dir.file("bad.csv"), 0.3f, 0.1f, 2,
                                                            small, "small");
  });
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_TRUE(qeltest::contains(refused.standard_output, "FATAL ERROR: QelFlowInfo: a raster of 2 x 2 cells"));
  // The size has to be checked before the output is opened, so that a refused call leaves no
  // partial table.
  EXPECT_FALSE(qeltest::file_exists(dir.file("bad.csv")));
}

// ===========================================================================
// Disorder
// ===========================================================================

TEST(QelChiToolsConcavity, DisorderIsLowestAtTheLandscapesConcavity)
{
  SteadyStore s;
  qeltest::ScratchDir dir;
  {
    QelRecordedReport quiet;
    s.store.calculate_goodness_of_fit_collinearity_fxn_movern_using_disorder(
        landscape().flow, network(), SweepStart, SweepStep, SweepCount, dir.file("disorder"), true);
  }
  // The first "disorder" in the name is the prefix passed above; the second belongs to the table's
  // own suffix.
  const Table table = read_table(dir.file("disorder_disorder_basinstats.csv"));
  ASSERT_EQ(table.rows.size(), static_cast<std::size_t>(s.basins()));
  EXPECT_EQ(table.header[7], "m_over_n = 0.45");
  const Table uncert = read_table(dir.file("disorder_fullstats_disorder_uncert.csv"));
  // The text is compared exactly, including the space before the last name. It also gives the
  // indices used below: 1 is the number of combinations, 4 the median, 10 the MAD and 11 the best
  // fit of all channels.
  EXPECT_EQ(qeltest::file_lines(dir.file("disorder_fullstats_disorder_uncert.csv"))[0],
            "basin_key,N_combinations,minimum,first_quartile,median,third_quartile,maximum,mean,standard_deviation,"
            "standard_error,MAD, best_fit_for_all_tribs");
  ASSERT_EQ(uncert.rows.size(), static_cast<std::size_t>(s.basins()));
  // Counts the basins that reach the subset checks. Without the final check on it, a landscape of
  // small basins would pass while testing none of them.
  int subset_basins = 0;
  for (int b = 0; b < s.basins(); ++b)
  {
    const std::size_t r = static_cast<std::size_t>(b);
    const int n = s.n_channels[r];
    const std::vector<double>& row = table.rows[r];
    if (n == 1)
    {
      // One channel is always in order.
      for (std::size_t c = 2; c < row.size(); ++c)
        EXPECT_EQ(row[c], 0.0);
    }
    else
    {
      // Both sides are read from the same row, so exact equality is right. The strict comparisons
      // with m/n 0.2 and 0.8 below rule out a flat row, which would pass this check alone.
      EXPECT_EQ(row[7], *std::min_element(row.begin() + 2, row.end())) << "basin " << b;
      EXPECT_GT(row[2], row[7]) << "basin " << b;
      EXPECT_GT(row.back(), row[7]) << "basin " << b;
    }
    const std::vector<double>& stats = uncert.rows[r];
    if (n >= 3)
    {
      EXPECT_NEAR(stats.back(), 0.45, 1e-6) << "basin " << b;
    }
    else
    {
      EXPECT_EQ(stats.back(), -9999) << "basin " << b;
    }
    if (n >= 4)
    {
      ++subset_basins;
      // Each subset is the trunk plus three of the other n - 1 channels, so the count is n - 1
      // choose 3: 1 for four channels, and 4 x 3 x 2 / 6 = 4 for five.
      EXPECT_EQ(stats[1], (n - 1) * (n - 2) * (n - 3) / 6) << "basin " << b;
      EXPECT_NEAR(stats[4], 0.45, 1e-6) << "median best fit of the subsets, basin " << b;
    }
    else
    {
      EXPECT_EQ(stats[1], 0);
      // Columns 2 to 10 are the subset statistics. Column 11 is left out because a basin of three
      // channels has no subset but does have a best fit, as checked above.
      for (std::size_t c = 2; c < 11; ++c)
        EXPECT_EQ(stats[c], -9999) << "basin " << b;
    }
  }
  EXPECT_GE(subset_basins, 2);
}

TEST(QelChiToolsConcavity, SubsetDisordersAreThoseOfTheTrunkAndThreeChannelsSortedByElevation)
{
  SteadyStore s;
  const int basin = s.largest_basin();
  {
    QelRecordedReport quiet;
    // The chi is set at 0.3, away from the landscape's 0.45. At 0.45 the profiles collapse on one
    // line and the disorders would be too close to zero to tell the subsets apart.
    s.store.update_chi_data_map(landscape().flow, 1.0f, 0.3f);
  }
  // The basin's nodes, channels numbered by their first node.
  const std::vector<int>& sequence = s.store.get_NodeSequence();
  std::vector<int> nodes;
  std::map<int, int> channel_of_key;
  std::vector<int> key_of_channel;
  for (int node : sequence)
    if (s.store.get_BaselevelKeysMap().get(node) == basin)
    {
      nodes.push_back(node);
      const int key = s.store.get_SourceKeysMap().get(node);
      // emplace succeeds only for a key not seen before, and the size is read before push_back, so
      // it is the next free number: source keys 7, 7, 9 give 7 channel 0 and 9 channel 1. Channel
      // 0, the first met in the sequence, is taken as the trunk below.
      if (channel_of_key.emplace(key, static_cast<int>(key_of_channel.size())).second)
        key_of_channel.push_back(key);
    }
  const int n = static_cast<int>(key_of_channel.size());
  ASSERT_GE(n, 10);

  // The disorder of the listed channels' nodes, computed plainly: sort by
  // elevation (ties by sequence order), sum the chi steps, divide the excess
  // over the range by the range.
  auto disorder_of_channels = [&](const std::vector<int>& channels) {
    std::vector<std::pair<float, int>> by_elevation;
    for (std::size_t i = 0; i < nodes.size(); ++i)
    {
      const int channel = channel_of_key[s.store.get_SourceKeysMap().get(nodes[i])];
      if (std::find(channels.begin(), channels.end(), channel) != channels.end())
        by_elevation.emplace_back(s.store.get_ElevationMap().get(nodes[i]), static_cast<int>(i));
    }
    // The sort compares elevations alone and must be stable. The sum of chi steps depends on the
    // order of the nodes, so another order among equal elevations would give another disorder.
    std::stable_sort(by_elevation.begin(), by_elevation.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // Chi values 0, 2, 1, 3 in order of elevation have steps 2 + 1 + 2 = 5 and a range of 3, so
    // the disorder is (5 - 3) / 3 = 0.67. Chi that rises steadily has steps equal to its range and
    // a disorder of 0.
    double steps = 0, lowest = 1e30, highest = -1e30, previous = 0;
    for (std::size_t k = 0; k < by_elevation.size(); ++k)
    {
      const double chi = s.store.get_ChiMap().get(nodes[static_cast<std::size_t>(by_elevation[k].second)]);
      if (k > 0)
        steps += std::fabs(chi - previous);
      previous = chi;
      lowest = std::min(lowest, chi);
      highest = std::max(highest, chi);
    }
    // Needs at least two different chi values among the chosen nodes; with a range of 0 the
    // division has no meaning.
    return (steps - (highest - lowest)) / (highest - lowest);
  };

  std::vector<float> disorders;
  std::map<std::vector<int>, std::vector<float>> keyed;
  float whole = 0;
  {
    QelRecordedReport quiet;
    // The three calls and the plain computation must see the same chi, the one set at m/n 0.3
    // above, so no update of the chi may come between them.
    disorders = s.store.test_collinearity_by_basin_disorder_with_uncert(landscape().flow, basin);
    keyed = s.store.test_collinearity_by_basin_disorder_with_uncert_retain_key(landscape().flow, basin);
    whole = s.store.test_collinearity_by_basin_disorder(landscape().flow, basin);
  }
  std::vector<int> all_channels(static_cast<std::size_t>(n));
  std::iota(all_channels.begin(), all_channels.end(), 0);
  EXPECT_NEAR(whole, disorder_of_channels(all_channels), 1e-4 * disorder_of_channels(all_channels));

  ASSERT_EQ(disorders.size(), static_cast<std::size_t>((n - 1) * (n - 2) * (n - 3) / 6));
  ASSERT_EQ(keyed.size(), disorders.size());
  // Counts the subsets in the order of the nested loops: (1,2,3), (1,2,4) and so on, with the last
  // index running fastest. The list of disorders must come in the same order, and its size was
  // asserted above, so j stays in range.
  std::size_t j = 0;
  for (int a = 1; a < n; ++a)
    for (int b = a + 1; b < n; ++b)
      for (int c = b + 1; c < n; ++c, ++j)
      {
        const double expected = disorder_of_channels({0, a, b, c});
        EXPECT_NEAR(disorders[j], expected, 1e-4 * std::fabs(expected) + 1e-6) << a << " " << b << " " << c;
        // The map is keyed by source keys, not channel numbers, with the trunk first and the rest
        // in channel order. The same four keys in another order would not be found.
        const std::vector<int> keys{key_of_channel[0], key_of_channel[static_cast<std::size_t>(a)],
                                    key_of_channel[static_cast<std::size_t>(b)],
                                    key_of_channel[static_cast<std::size_t>(c)]};
        ASSERT_TRUE(keyed.count(keys)) << a << " " << b << " " << c;
        // The keyed form holds a list with one value per subset here, and that value must be the
        // very float of the unkeyed form.
        EXPECT_EQ(keyed[keys], std::vector<float>{disorders[j]});
      }
}

TEST(QelChiToolsConcavity, OnlyTheDrainageAreaDisorderSweepHonoursTheNoOutputPrefix)
{
  SteadyStore s;
  qeltest::ScratchDir dir;
  QelRaster discharge = landscape().drainage_area;
  // The prefix is a bare name, so any output lands in the working directory. The child changes
  // into the scratch directory, which leaves the parent's working directory alone, and exit codes
  // 3 and 4 tell a failed chdir from an unwanted file.
  const qeltest::CommandResult result = qeltest::run_in_child([&] {
    if (chdir(dir.path().c_str()) != 0)
      std::exit(3);
    s.store.calculate_goodness_of_fit_collinearity_fxn_movern_using_disorder(
        landscape().flow, network(), 0.4f, 0.05f, 2, "EXPLICITELY_DO_NOT_SAVE_THE_OUTPUT", true);
    // Has to be looked at before the second sweep, which does write a file into the same
    // directory.
    if (!qeltest::list_directory(".").empty())
      std::exit(4);
    s.store.calculate_goodness_of_fit_collinearity_fxn_movern_with_discharge_using_disorder(
        landscape().flow, network(), 0.4f, 0.05f, 2, "EXPLICITELY_DO_NOT_SAVE_THE_OUTPUT", false, discharge);
  });
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_TRUE(qeltest::contains(result.standard_output, "I am now entering the disorder loop.\n"));
  // The whole listing is compared: the discharge form treats the text as an ordinary prefix, and
  // with its flag off it writes the basin table without the table of uncertainties.
  EXPECT_EQ(qeltest::list_directory(dir.path()),
            std::vector<std::string>{"EXPLICITELY_DO_NOT_SAVE_THE_OUTPUT_disorder_basinstats.csv"});
}

// ===========================================================================
// Markov chain
// ===========================================================================

namespace
{
// The lines of a chain file as numbers, one per link, together with the acceptance rate the call
// returned.
struct Chain
{
    std::vector<std::vector<double>> rows;
    float rate = 0;
};

// Runs a chain, then reads its file back. The random generator is not seeded here, so a test that
// needs repeatable draws has to seed it first.
Chain run_chain(SteadyStore& s, qeltest::ScratchDir& dir, int links, float sigma, float step, float minimum,
                float maximum, int basin, bool use_points)
{
  Chain chain;
  {
    QelRecordedReport quiet;
    chain.rate = s.store.MCMC_for_movern(dir.file("chain.csv"), true, landscape().flow, chitest::ChannelThreshold - 1,
                                         links, sigma, step, minimum, maximum, basin, use_points);
  }
  const std::vector<std::string> lines = qeltest::file_lines(dir.file("chain.csv"));
  // The helper returns a value, so the ASSERT macros cannot be used in it. at(0) throws on an
  // empty file, which fails the test rather than reading past the end.
  EXPECT_EQ(lines.at(0), "i,movern_New,movern_Old,NewLikelihood,LastLikelihood,NAccepted,NRejected");
  for (std::size_t i = 1; i < lines.size(); ++i)
    chain.rows.push_back(csv_numbers(lines[i]));
  return chain;
}
}  // namespace

TEST(QelChiToolsConcavity, MarkovChainSettlesOnTheLandscapesConcavity)
{
  for (bool use_points : {false, true})
  {
    SteadyStore s;
    qeltest::ScratchDir dir;
    long seed = -3;
    ran3(&seed);
    const int links = 2000;
    const Chain chain = run_chain(s, dir, links, 1.0f, 0.1f, 0.05f, 1.5f, s.largest_basin(), use_points);
    ASSERT_EQ(chain.rows.size(), static_cast<std::size_t>(links));
    double sum = 0;
    for (std::size_t i = 0; i < chain.rows.size(); ++i)
    {
      const std::vector<double>& row = chain.rows[i];
      EXPECT_EQ(row[0], static_cast<double>(i));
      // The counters already include the decision of their own row, so row 0 sums to 1.
      EXPECT_EQ(row[5] + row[6], static_cast<double>(i + 1));
      // Each row shows the state before its decision.
      if (i > 0)
      {
        const std::vector<double>& previous = chain.rows[i - 1];
        // The file has no column for the decision, so it is read from a rise in the accepted
        // count, which starts at 0 before row 0. With counts 1, 1, 2 row 0 was accepted, so row 1
        // starts from row 0's proposal; row 1 was rejected, so row 2 keeps row 1's old value.
        const bool previous_accepted = previous[5] > (i > 1 ? chain.rows[i - 2][5] : 0.0);
        EXPECT_EQ(row[2], previous_accepted ? previous[1] : previous[2]) << "row " << i;
      }
      // The first half is dropped so that the way from the starting value does not weigh on the
      // mean. The divisor links / 2 = 1000 matches the rows summed because links is even.
      if (i >= chain.rows.size() / 2)
        sum += row[2];
    }
    // The chain starts at m/n 0.5, not at the landscape's value, so a chain that never moved would
    // miss the mean by the full 0.05 allowed.
    EXPECT_EQ(chain.rows[0][2], 0.5);
    EXPECT_NEAR(sum / (links / 2), 0.45, 0.05) << (use_points ? "at chi fractions" : "at every node");
    EXPECT_NEAR(chain.rate, chain.rows.back()[5] / links, 1e-6);
  }
}

TEST(QelChiToolsConcavity, ChainLikelihoodsAreTheTrunkCollinearityAtEachProposal)
{
  SteadyStore s;
  qeltest::ScratchDir dir;
  const int basin = s.largest_basin();
  // No seed is set: the proposals are read from the table and scored again, so the check holds for
  // whichever values were drawn.
  const Chain chain = run_chain(s, dir, 12, 1000.0f, 0.1f, 0.05f, 1.5f, basin, false);
  const std::map<int, int> outlets = s.store.get_outlet_node_from_basin_key_map();
  for (const std::vector<double>& row : chain.rows)
  {
    // The store as the chain leaves it before it scores this proposal: every
    // basin's chi at m/n 0.5, then this basin's at the proposed m/n.
    float likelihood = 0;
    {
      QelRecordedReport quiet;
      // The order matters. The first call resets the chi of all basins to m/n 0.5 and would undo
      // the second, which then sets this one basin to the proposal.
      s.store.update_chi_data_map(landscape().flow, 1.0f, 0.5f);
      s.store.update_chi_data_map_for_single_basin(landscape().flow, 1.0f, static_cast<float>(row[1]),
                                                   chitest::ChannelThreshold - 1, basin, outlets);
      std::vector<int> references, tests;
      std::vector<float> MLEs, RMSEs;
      // With true only the pairs with the trunk are scored, as in the chain; false would bring in
      // the pairs among the tributaries and give another likelihood. The last argument must equal
      // the sigma given to the chain, 1000.
      likelihood = s.store.test_all_segment_collinearity_by_basin(landscape().flow, true, basin, references, tests,
                                                                  MLEs, RMSEs, 1000.0f);
    }
    // The proposal is read back from rounded text, so the chi is rebuilt at a slightly different
    // m/n and the likelihood can agree only to a relative tolerance.
    EXPECT_NEAR(row[3], likelihood, 2e-5 * likelihood) << "proposal " << row[1];
  }
}

TEST(QelChiToolsConcavity, ChainProposalsReflectAtTheBoundsUntilInside)
{
  SteadyStore s;
  qeltest::ScratchDir dir;
  long seed = -8;
  ran3(&seed);
  // Steps of standard deviation 0.5 in a range of width 0.1: a single
  // reflection would leave most proposals outside.
  const Chain chain = run_chain(s, dir, 300, 1.0f, 0.5f, 0.4f, 0.5f, s.largest_basin(), true);
  // A proposal of 0.75 shows the need to repeat: reflected at 0.5 it becomes 0.25, at 0.4 then
  // 0.55, and at 0.5 again 0.45, which is inside. The margin of 1e-6 covers the float bounds and
  // the rounding in the file.
  for (const std::vector<double>& row : chain.rows)
  {
    EXPECT_GE(row[1], 0.4 - 1e-6);
    EXPECT_LE(row[1], 0.5 + 1e-6);
  }
}

TEST(QelChiToolsConcavity, ShortChainsAndOneChannelBasinsGiveDefinedResults)
{
  SteadyStore s;
  qeltest::ScratchDir dir;
  long seed = -4;
  ran3(&seed);
  const Chain single = run_chain(s, dir, 1, 1.0f, 0.1f, 0.05f, 1.5f, s.largest_basin(), false);
  ASSERT_EQ(single.rows.size(), 1u);
  // One link means one decision, so the two counters sum to 1 and the rate below is exactly 0 or
  // 1.
  EXPECT_EQ(single.rows[0][5] + single.rows[0][6], 1);
  EXPECT_EQ(single.rate, static_cast<float>(single.rows[0][5]));

  const int one_channel = static_cast<int>(std::find(s.n_channels.begin(), s.n_channels.end(), 1) -
                                           s.n_channels.begin());
  // If there is no one-channel basin, find returns the end and the index equals basins(); the test
  // stops here instead of running a chain on a basin that does not exist.
  ASSERT_LT(one_channel, s.basins());
  const Chain flat = run_chain(s, dir, 50, 1.0f, 0.1f, 0.05f, 1.5f, one_channel, true);
  ASSERT_EQ(flat.rows.size(), 50u);
  for (const std::vector<double>& row : flat.rows)
  {
    // One channel leaves nothing to compare, so the old and the new likelihood are both 1 at any
    // m/n. Their ratio of 1 favours acceptance, which is why the rate below has to be high.
    EXPECT_EQ(row[3], 1.0);
    EXPECT_EQ(row[4], 1.0);
  }
  EXPECT_GT(flat.rate, 0.9f);

  float none = 0;
  {
    QelRecordedReport quiet;
    none = s.store.MCMC_for_movern(dir.file("none.csv"), false, landscape().flow, 39, 0, 1.0f, 0.1f, 0.05f, 1.5f, 0,
                                   false);
  }
  // With no links the rate would be 0 / 0, and the call must report that as NaN rather than as a
  // rate of 0, which would read as a chain that rejected each proposal.
  EXPECT_TRUE(std::isnan(none));
  EXPECT_FALSE(qeltest::file_exists(dir.file("none.csv")));

  // The minimum of 1.5 lies above the maximum of 0.05. The call ends the process, hence the child;
  // comparing the whole output shows that the range is refused before anything else is printed.
  const qeltest::CommandResult reversed = qeltest::run_in_child([&] {
    s.store.MCMC_for_movern(dir.file("reversed.csv"), true, landscape().flow, 39, 10, 1.0f, 0.1f, 1.5f, 0.05f, 0,
                            false);
  });
  EXPECT_EQ(reversed.exit_status, 1);
  EXPECT_EQ(reversed.standard_output,
            "\nFATAL ERROR: the m/n range of the Markov chain is reversed: minimum 1.5, maximum 0.05\n");
}

TEST(QelChiToolsConcavity, TuningLeavesNoFileAndTheDriverWritesAChainPerBasin)
{
  SteadyStore s;
  qeltest::ScratchDir dir;
  const qeltest::CommandResult tuning = qeltest::run_in_child([&] {
    if (chdir(dir.path().c_str()) != 0)
      std::exit(3);
    // Seeded inside the child, where the draws are made; the parent seeds again for the driver
    // below.
    long seed = -6;
    ran3(&seed);
    const float sigma = s.store.MCMC_for_movern_tune_sigma(landscape().flow, 39, 0.1f, 0.05f, 1.5f, 0, true);
    // The second tuning uses the sigma found by the first, so the two cannot be swapped.
    const float step = s.store.MCMC_for_movern_tune_dmovern(landscape().flow, 39, sigma, 0.05f, 0.5f, 0, true);
    std::cout << "tuned " << sigma << " " << step << std::endl;
  });
  EXPECT_EQ(tuning.exit_status, 0);
  EXPECT_TRUE(qeltest::contains(tuning.standard_output, "Looking at the acceptance rate. I've changed sigma to: 100\n"));
  EXPECT_TRUE(qeltest::contains(tuning.standard_output,
                                "Looking at the acceptance rate. The current dmovern_stddev is: 0.2\n"));
  // The child worked in this directory, so a chain file left behind by the tuning under a relative
  // name would show up here.
  EXPECT_TRUE(qeltest::list_directory(dir.path()).empty());

  {
    QelRecordedReport quiet;
    long seed = -7;
    ran3(&seed);
    // The slash is added because the directory and the name prefix are joined as plain text.
    s.store.MCMC_driver(landscape().flow, 39, 1.0f, 0.05f, 1.5f, 30, dir.path() + "/", "run", true);
  }
  std::vector<std::string> expected;
  for (int b = 0; b < s.basins(); ++b)
    expected.push_back("run_Basin" + std::to_string(b) + "_chain.csv");
  // As text "run_Basin10_chain.csv" comes before "run_Basin2_chain.csv", so the names made in
  // order of basin need sorting. Both lists are sorted the same way, which makes the comparison
  // independent of the order of the directory listing.
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> written = qeltest::list_directory(dir.path());
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, expected);
  // The header and one line for each of the 30 links.
  for (const std::string& name : expected)
    EXPECT_EQ(qeltest::line_count(dir.file(name)), 31u) << name;
}
