// Building basins: the data model on the hand-drawn square catchment, and the
// basins of the example DEM's fourth-order junctions checked against the flow
// routing, painted in both orders, and their statistics against an
// independent computation on the cells read back from written rasters.
#include "basins/QelBasin.hpp"
#include "toolbox/QelReport.hpp"
#include "BasinFixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <set>

namespace
{
using basinfix::SquareCatchment;

// Junction 0 sits at (1, 3) and its receiver junction at (6, 3), but the basin grows from the last
// node before the receiver, (5, 3). The receiver's own cell therefore stays outside, leaving the 5
// x 5 block of rows and columns 1 to 5.
TEST(QelBasinCreate, SquareCatchmentBasinStartsAboveTheReceiverJunction)
{
  const SquareCatchment s;
  const QelBasin basin(0, s.flow, s.network);
  EXPECT_EQ(basin.get_Junction(), 0);
  EXPECT_EQ(basin.get_NumberOfCells(), 25);
  ASSERT_EQ(basin.get_BasinNodes().size(), 25u);
  EXPECT_EQ(basin.get_BasinNodes().front(), s.node(5, 3));
  EXPECT_FLOAT_EQ(basin.get_Area(), 25 * 100.0f);
  // The outlet row and column stay those of the junction's own node (H).
  EXPECT_EQ(basin.get_Outlet_i(), 1);
  EXPECT_EQ(basin.get_Outlet_j(), 3);
  // The mean of rows 1 to 5 is 3, and likewise for the columns.
  EXPECT_EQ(basin.get_Centroid_i(), 3);
  EXPECT_EQ(basin.get_Centroid_j(), 3);
  EXPECT_EQ(basin.get_BasinOrder(), 1);
  EXPECT_FALSE(basin.get_Beheaded());
  // A set drops repeats, so 25 unique nodes together with the 25 membership checks below show that
  // the basin is exactly the block, with no cell listed twice.
  const std::set<int> unique(basin.get_BasinNodes().begin(), basin.get_BasinNodes().end());
  EXPECT_EQ(unique.size(), 25u);
  for (int row = 1; row <= 5; ++row)
    for (int col = 1; col <= 5; ++col)
      EXPECT_EQ(basin.is_node_in_basin(s.node(row, col)), 1) << row << "," << col;
  EXPECT_EQ(basin.is_node_in_basin(s.node(6, 3)), 0);
  // The nodata value may be passed as a node index and must simply count as outside.
  EXPECT_EQ(basin.is_node_in_basin(-9999), 0);
}

// With no receiver further down to stop short of, the basin includes the outlet cell (6, 3)
// itself: the 25 cells of the block plus one. It also counts as beheaded, unlike the basin of
// junction 0.
TEST(QelBasinCreate, BaseLevelJunctionGrowsFromItsOwnNodeAfterTheChannelMessages)
{
  const SquareCatchment s;
  const int outlet_junction = s.network.get_Receivers()[0];
  // If junction 0 were its own receiver, the test would only repeat the ordinary case.
  ASSERT_NE(outlet_junction, 0);
  QelBasin basin;
  // The recorder must exist before create runs, since the messages looked up below are issued
  // during that call.
  QelRecordedReport report;
  basin.create(outlet_junction, s.flow, s.network);
  EXPECT_TRUE(report.has(QelReportChannel::Warning, "This appears to be a channel made up of a single pixel!"));
  EXPECT_TRUE(report.has(QelReportChannel::Warning, "LINE 330 QelIndexChannel Not in channel!"));
  EXPECT_TRUE(report.has(QelReportChannel::Warning, "Using the 0 node"));
  EXPECT_EQ(basin.get_BasinNodes().front(), s.node(6, 3));
  EXPECT_EQ(basin.get_NumberOfCells(), 26);
  EXPECT_TRUE(basin.get_Beheaded());
}

// The fourth argument replaces the start node that would be derived from the junction, and the
// outlet cell then follows the given node instead of the junction's node.
TEST(QelBasinCreate, GivenOutletNodeSetsTheOutletCell)
{
  const SquareCatchment s;
  QelBasin basin;
  {
    QelRecordedReport report;
    basin.create(0, s.flow, s.network, s.node(2, 4));
  }
  EXPECT_EQ(basin.get_BasinNodes().front(), s.node(2, 4));
  // The expected size comes from the flow routing's contributing count, which includes the node
  // itself, so it need not be counted by hand.
  EXPECT_EQ(basin.get_NumberOfCells(), s.flow.get_NContributingNodes()[s.node(2, 4)]);
  EXPECT_EQ(basin.get_Outlet_i(), 2);
  EXPECT_EQ(basin.get_Outlet_j(), 4);
}

TEST(QelBasinCreate, FreshBasinHoldsNodataMetricsAndPlaceholders)
{
  const SquareCatchment s;
  const QelBasin basin(0, s.flow, s.network);
  for (const float metric :
       {basin.get_SlopeMean(), basin.get_ElevationMean(), basin.get_AspectMean(), basin.get_ReliefMean(),
        basin.get_PlanCurvMean(), basin.get_ProfileCurvMean(), basin.get_TotalCurvMean(), basin.get_PlanCurvMax(),
        basin.get_ProfileCurvMax(), basin.get_TotalCurvMax(), basin.get_HillslopeLength_HFR(),
        basin.get_HillslopeLength_Binned(), basin.get_HillslopeLength_Spline(),
        basin.get_HillslopeLength_Density(), basin.get_FlowLength(), basin.get_DrainageDensity(),
        basin.get_SuppliedValueA(), basin.get_SuppliedValueB(), basin.get_CHTMean(), basin.get_EStar(),
        basin.get_RStar(), basin.get_HilltopPx()})
    EXPECT_EQ(metric, -9999.0f);
  EXPECT_EQ(basin.get_AlternativeIndex(), -9999);
  // An uncomputed perimeter is one -9999 entry, not an empty vector, so testing for emptiness does
  // not tell whether the perimeter has been found.
  EXPECT_EQ(basin.get_Perimeter_i(), std::vector<int>{-9999});
  EXPECT_EQ(basin.get_Perimeter_j(), std::vector<int>{-9999});
  EXPECT_EQ(basin.get_Perimeter_nodes(), std::vector<int>{-9999});
  EXPECT_FALSE(basin.get_DD_preprocessed());
}

TEST(QelBasinCreate, CopiesAreIndependentAndMovesEmptyTheSource)
{
  const SquareCatchment s;
  QelBasin basin(0, s.flow, s.network);
  QelBasin copy(basin);
  {
    QelRecordedReport report;
    // Finding the perimeter fills both the perimeter lists and the node map of the copy. The
    // checks that follow would fail if the two basins shared either of them.
    copy.clean_perimeter(s.flow);
  }
  // The 5 x 5 block has 25 cells and a 3 x 3 interior, which leaves 16 on the edge.
  EXPECT_EQ(copy.get_Perimeter_nodes().size(), 16u);
  EXPECT_EQ(basin.get_Perimeter_nodes(), std::vector<int>{-9999});
  EXPECT_TRUE(basin.get_BasinNodesMap().empty());

  QelBasin moved(std::move(copy));
  EXPECT_EQ(moved.get_NumberOfCells(), 25);
  EXPECT_EQ(moved.get_BasinNodesMap().size(), 25u);
  // The moved-from basin is read on purpose: its containers are required to be empty, not merely
  // valid.
  EXPECT_TRUE(copy.get_BasinNodes().empty());
  EXPECT_TRUE(copy.get_BasinNodesMap().empty());
}

TEST(QelBasinCreate, UnknownJunctionIsFatal)
{
  const SquareCatchment s;
  // The constructor ends the process on this error, so it runs in a child whose exit status and
  // output the parent can inspect.
  const auto result = qeltest::run_in_child([&] { QelBasin basin(7, s.flow, s.network); });
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_TRUE(qeltest::contains(result.standard_output,
                                "FATAL ERROR: QelBasin: junction 7 is not a junction of the channel network."));
}

// ---------------------------------------------------------------------------
// The example DEM
// ---------------------------------------------------------------------------

std::vector<QelBasin> basins_of(const std::vector<int>& junctions)
{
  const basinfix::Example& e = basinfix::example();
  // The result keeps the order of the argument, one basin per junction.
  std::vector<QelBasin> basins;
  for (const int junction : junctions)
    basins.emplace_back(junction, e.flow, e.network);
  return basins;
}

TEST(QelBasinExample, FourthOrderBasinsAreTheUpslopeAreasOfTheirOutlets)
{
  const basinfix::Example& e = basinfix::example();
  const std::vector<int> junctions = e.junctions_of_order(4);
  // Without this check an empty list would skip the loop and the test would pass having compared
  // nothing.
  ASSERT_FALSE(junctions.empty());
  for (const int junction : junctions)
  {
    const QelBasin basin(junction, e.flow, e.network);
    const int outlet = basin.get_BasinNodes().front();
    EXPECT_EQ(outlet, e.network.get_penultimate_node_from_stream_link(junction, e.flow));
    EXPECT_EQ(basin.get_NumberOfCells(), e.flow.get_NContributingNodes()[outlet]) << "junction " << junction;
    EXPECT_EQ(basin.get_BasinOrder(), 4);
    std::vector<int> nodes = basin.get_BasinNodes();
    std::sort(nodes.begin(), nodes.end());
    // Sorting puts equal nodes side by side, so finding no adjacent pair means no duplicates. With
    // the matching count and the upstream check below, the node list must be the whole upslope
    // area of the outlet.
    EXPECT_EQ(std::adjacent_find(nodes.begin(), nodes.end()), nodes.end());
    for (const int node : basin.get_BasinNodes())
      ASSERT_EQ(e.flow.is_node_upstream(outlet, node), 1);
  }
}

QelIndexRaster painted(const std::vector<QelBasin>& basins, const std::vector<std::size_t>& order)
{
  const basinfix::Example& e = basinfix::example();
  QelIndexRaster raster(e.flow.get_NRows(), e.flow.get_NCols(), e.flow.get_XMinimum(), e.flow.get_YMinimum(),
                        e.flow.get_DataResolution(), -9999, {}, -9999);
  // One map is handed from call to call within a painting, and each painting starts with an empty
  // one, so the two orders compared below share no state.
  std::map<int, int> sizes;
  for (const std::size_t i : order)
    basins[i].add_basin_to_QelIndexRaster(raster, e.flow, sizes, basins[i].get_Junction());
  return raster;
}

// Orders 2 to 4 are mixed so that small basins lie inside larger ones, where the painting order
// could matter.
TEST(QelBasinExample, NestedBasinsPaintTheSameRasterInEitherOrder)
{
  const basinfix::Example& e = basinfix::example();
  std::vector<int> junctions;
  for (int order = 2; order <= 4; ++order)
    for (const int j : e.junctions_of_order(order))
      junctions.push_back(j);
  const std::vector<QelBasin> basins = basins_of(junctions);
  std::vector<std::size_t> forward(basins.size());
  for (std::size_t i = 0; i < forward.size(); ++i)
    forward[i] = i;
  const std::vector<std::size_t> backward(forward.rbegin(), forward.rend());
  const QelIndexRaster a = painted(basins, forward), b = painted(basins, backward);
  EXPECT_EQ(qeltest::cells(a), qeltest::cells(b));

  // Each cell holds the smallest listed basin that contains it.
  std::map<int, int> size_of;
  for (const QelBasin& basin : basins)
    size_of[basin.get_Junction()] = basin.get_NumberOfCells();
  // The expected raster is found by brute force, without the painting code. A node in basins of
  // 500 and 120 cells ends with the junction of the 120-cell one, whichever is visited first.
  std::vector<int> smallest(e.flow.get_NDataNodes(), -9999);
  for (const QelBasin& basin : basins)
    for (const int node : basin.get_BasinNodes())
      if (smallest[node] == -9999 || basin.get_NumberOfCells() < size_of[smallest[node]])
        smallest[node] = basin.get_Junction();
  // Checking only the forward raster is enough, as the backward one was compared with it cell by
  // cell above.
  for (int node = 0; node < e.flow.get_NDataNodes(); ++node)
    ASSERT_EQ(a.get_data_element(e.flow.get_NodeRow()[node], e.flow.get_NodeCol()[node]), smallest[node]);
}

// The cells of a 32-bit float bil file, read directly from its bytes.
std::vector<float> read_float_bil(const std::string& base, std::size_t n_cells)
{
  std::ifstream in(base + ".bil", std::ios::binary);
  std::vector<float> cells(n_cells);
  in.read(reinterpret_cast<char*>(cells.data()), static_cast<std::streamsize>(n_cells * sizeof(float)));
  // A file that is too short sets the stream's fail state and is caught here; extra bytes at the
  // end would go unnoticed. A fatal ASSERT cannot be used in a function that returns a value.
  EXPECT_TRUE(in.good());
  return cells;
}

// The rule the basin statistics document, in double precision on sorted values.
double percentile_by_rank(const std::vector<double>& sorted, int p)
{
  const double n = static_cast<double>(sorted.size());
  // For the ten values 0 to 9, p 84 gives position 8.4, hence k 8, f 0.4 and the result 8.4; p 16
  // gives 1.6, hence k 2, f -0.4 and 1.6. At p 100 the position 10 is clamped to 9. The input must
  // not be empty, or the position would become -1.
  double position = std::min(std::max(n * p / 100.0, 0.0), n - 1);
  const double k = std::round(position);
  const double f = position - k;
  const std::size_t i = static_cast<std::size_t>(k);
  // The clamp keeps both neighbours in range: a positive f means k lies below a position of at
  // most n - 1, and a negative f means k is at least 1.
  if (f > 0)
    return sorted[i] + f * (sorted[i + 1] - sorted[i]);
  if (f < 0)
    return sorted[i] + f * (sorted[i] - sorted[i - 1]);
  return sorted[i];
}

TEST(QelBasinExample, StatisticsEqualAnIndependentComputationOnWrittenRasters)
{
  const basinfix::Example& e = basinfix::example();
  const qeltest::ScratchDir dir;
  const std::size_t n_cells = static_cast<std::size_t>(e.flow.get_NRows()) * e.flow.get_NCols();
  QelRecordedReport report;
  e.filled.write_raster(dir.file("elevation"), "bil");
  const std::vector<float> elevation = read_float_bil(dir.file("elevation"), n_cells);

  for (const QelBasin& basin : basins_of(e.junctions_of_order(4)))
  {
    const std::string mask_name = dir.file("basin_" + std::to_string(basin.get_Junction()));
    // The basin's cells are written as 1, so that its extent, like the elevations, is taken from
    // the file and not from the node list.
    basin.write_integer_data_to_QelIndexRaster(1, e.flow).write_raster(mask_name, "bil");
    const std::vector<float> mask = read_float_bil(mask_name, n_cells);
    std::vector<double> values;
    for (std::size_t i = 0; i < n_cells; ++i)
      if (mask[i] == 1.0f && elevation[i] != -9999.0f)
        values.push_back(elevation[i]);
    // This has to be fatal, because the steps below divide by n and read the first and last
    // values. It also shows that no basin cell has nodata elevation.
    ASSERT_EQ(static_cast<int>(values.size()), basin.get_NumberOfCells());
    std::sort(values.begin(), values.end());
    double sum = 0;
    for (const double v : values)
      sum += v;
    const std::size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
    // The tolerance is relative to the mean, so it needs a positive mean elevation.
    EXPECT_NEAR(basin.CalculateBasinMean(e.flow, e.filled), sum / n, 1e-6 * sum / n);
    EXPECT_NEAR(basin.CalculateBasinMedian(e.flow, e.filled), median, 1e-4);
    EXPECT_NEAR(basin.CalculateBasinMin(e.flow, e.filled), values.front(), 1e-4);
    EXPECT_NEAR(basin.CalculateBasinMax(e.flow, e.filled), values.back(), 1e-4);
    EXPECT_NEAR(basin.CalculateBasinRange(e.flow, e.filled), values.back() - values.front(), 1e-3);
    EXPECT_EQ(basin.CalculateNumDataPoints(e.flow, e.filled), static_cast<int>(n));
    // 100 exercises the clamp to the last value, since its unclamped position is n.
    for (const int p : {16, 50, 84, 100})
      EXPECT_NEAR(basin.CalculateBasinPercentile(e.flow, e.filled, p), percentile_by_rank(values, p), 1e-3)
          << "percentile " << p;
    double squares = 0;
    for (const double v : values)
      squares += (v - sum / n) * (v - sum / n);
    // The squares are divided by n, not n - 1, which is the population form of the standard
    // deviation.
    EXPECT_NEAR(basin.CalculateBasinStdDev(e.flow, e.filled), std::sqrt(squares / n), 1e-2);
  }
}
}  // namespace
