// Upslope accumulators, upslope averages, the per-basin stack vectors and the
// D8 slope.
#include "flow/QelFlowInfo.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "QelFlowInfoFixtures.hpp"
#include "TestRasters.hpp"
#include "TestSupport.hpp"
#include "toolbox/QelReport.hpp"

using qeltest::cells;
using qeltest::raster_from_rows;

namespace
{
// The text is compared character for character, line breaks and the space before the first one
// included. The first form prints it before it looks at its input, so it also leads the output of
// the run that ends in a mismatch.
const char* const OldAccumulatorNotice =
    "You are using the old and slow upslope accumulator. \n"
    "You should probably use upslope_variable_accumulator_v2\n"
    "This version does not accumulate at the base level nodes\n";

std::vector<float> contributing_counts(const QelFlowInfo& flow)
{
  // The counts become floats so that they compare with ==, element by element, with the node
  // values of a raster. Whole numbers convert exactly up to 2^24.
  return std::vector<float>(flow.get_NContributingNodes().begin(), flow.get_NContributingNodes().end());
}

// The raster value of every node summed by a walk from each node down its
// flow path, in double precision: an independent check of the stack pass.
std::vector<double> sums_by_walks(const QelFlowInfo& flow, const QelRaster& raster)
{
  const std::vector<int>& receivers = flow.get_Receivers();
  std::vector<double> sums(flow.get_NDataNodes(), 0);
  for (int node = 0; node < flow.get_NDataNodes(); ++node)
  {
    const double value = raster.get_data_element(flow.get_NodeRow()[node], flow.get_NodeCol()[node]);
    int current = node;
    // The value is added before the test for the end, so the base level, which is its own
    // receiver, gets it too. In a column 1, 4, 7 falling south, the top node adds 1 to all three
    // sums, the middle one 4 to two and the last 7 to itself: 1, 5, 12. The walk ends only because
    // every path reaches a node that is its own receiver.
    while (true)
    {
      sums[current] += value;
      if (receivers[current] == current)
        break;
      current = receivers[current];
    }
  }
  return sums;
}
}  // namespace

TEST(QelFlowInfoAccumulators, SumsOverTheUpslopeAreaOfASmallGrid)
{
  QelRaster topography = flowfix::falling_south();
  const QelFlowInfo flow(topography);
  const QelRaster values = raster_from_rows({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
  // Row by row, each column summed downwards: the first gives 1, 1 + 4 = 5 and 5 + 7 = 12, the
  // last 3, 9 and 18.
  const std::vector<float> expected = {1, 2, 3, 5, 7, 9, 12, 15, 18};

  // Declared outside the blocks so that the rasters outlive the recorders. Each form runs under a
  // recorder of its own, so its text holds nothing from the form before.
  QelRaster first, second, third;
  {
    QelRecordedReport report;
    first = flow.upslope_variable_accumulator(values);
    EXPECT_EQ(report.text(QelReportChannel::Notice), OldAccumulatorNotice);
    // Equal to the notice alone, so no other channel received anything.
    EXPECT_EQ(report.text(), OldAccumulatorNotice);
  }
  {
    QelRecordedReport report;
    second = flow.upslope_variable_accumulator_v2(values, true);
    EXPECT_EQ(report.text(QelReportChannel::Notice), "Initiated the raster\n");
    EXPECT_EQ(report.text(), "Initiated the raster\n");
  }
  {
    QelRecordedReport report;
    third = flow.upslope_variable_accumulator_v3(values);
    EXPECT_EQ(report.text(), "") << "the third form says nothing";
  }
  EXPECT_EQ(cells(first), expected);
  EXPECT_EQ(cells(second), expected);
  EXPECT_EQ(cells(third), expected);

  // Without the own values nothing is ever added.
  QelRaster without_own;
  {
    const QelRecordedReport quiet;
    without_own = flow.upslope_variable_accumulator_v2(values, false);
  }
  EXPECT_EQ(cells(without_own), std::vector<float>(9, 0));

  const QelRaster average = flow.upslope_average(values);
  // The accumulated sum over the number of contributing nodes, the node itself included: the first
  // column gives 1/1, 5/2 = 2.5 and 12/3 = 4.
  EXPECT_EQ(cells(average), (std::vector<float>{1, 2, 3, 2.5f, 3.5f, 4.5f, 4, 5, 6}));
  // The result is placed on the grid of the flow network, which the input has to match.
  EXPECT_EQ(third.get_XMinimum(), flow.get_XMinimum());
  EXPECT_EQ(third.get_DataResolution(), flow.get_DataResolution());
}

TEST(QelFlowInfoAccumulators, CellsWithoutANodeHoldNodata)
{
  // Five of the six cells become nodes. The cell at (0,0) has none, though the raster accumulated
  // below holds a 1 there.
  QelRaster topography = raster_from_rows({{flowfix::NDV, 3}, {2, 2}, {1, 1}});
  const QelFlowInfo flow(topography);
  // The input has its own nodata value, -1.
  TNT::Array2D<float> grid(3, 2, 1.0f);
  // Shape, corner and cell size repeat those of the topography, since a raster on another grid
  // ends the run. Only the nodata value differs, which shows whose value fills the empty cell.
  const QelRaster ones(3, 2, 0, 0, 10, -1, grid, {});

  QelRaster first, second;
  {
    const QelRecordedReport quiet;
    first = flow.upslope_variable_accumulator(ones);
    second = flow.upslope_variable_accumulator_v2(ones, true);
  }
  const QelRaster third = flow.upslope_variable_accumulator_v3(ones);
  EXPECT_EQ(first.get_data_element(0, 0), flowfix::NDV) << "the first form fills with the network's nodata";
  EXPECT_EQ(third.get_data_element(0, 0), -1) << "the third form fills with the input's nodata";
  EXPECT_EQ(third.get_NoDataValue(), -1);
  // Summing ones counts the nodes upslope, each node included: 1 in the top row, 1 and 2 in the
  // middle, 2 and 3 at the bottom.
  EXPECT_EQ(flowfix::node_values(flow, third), contributing_counts(flow));
  EXPECT_EQ(flowfix::node_values(flow, second), contributing_counts(flow));
}

TEST(QelFlowInfoAccumulators, OnesGiveTheContributingCountsOfTheExampleDEM)
{
  QelRaster filled = flowfix::filled_example_dem();
  const QelFlowInfo flow(filled);
  const QelRaster ones = flowfix::constant_like(flow, 1);
  QelRaster first, second;
  {
    const QelRecordedReport quiet;
    first = flow.upslope_variable_accumulator(ones);
    second = flow.upslope_variable_accumulator_v2(ones, true);
  }
  const std::vector<float> counts = contributing_counts(flow);
  // Exact equality holds in single precision too, because every partial sum is a small whole
  // number.
  EXPECT_EQ(flowfix::node_values(flow, first), counts);
  EXPECT_EQ(flowfix::node_values(flow, second), counts) << "single-node basins keep their own value";
  EXPECT_EQ(flowfix::node_values(flow, flow.upslope_variable_accumulator_v3(ones)), counts);

  // The average of a constant is that constant at every node.
  const QelRaster average = flow.upslope_average(flowfix::constant_like(flow, 7.5f));
  for (float value : flowfix::node_values(flow, average))
    ASSERT_FLOAT_EQ(value, 7.5f);
}

TEST(QelFlowInfoAccumulators, FormsAgreeWithWalksOnTheExampleElevations)
{
  QelRaster filled = flowfix::filled_example_dem();
  const QelFlowInfo flow(filled);
  const std::vector<double> walked = sums_by_walks(flow, filled);
  QelRaster first, second;
  {
    const QelRecordedReport quiet;
    first = flow.upslope_variable_accumulator(filled);
    second = flow.upslope_variable_accumulator_v2(filled, true);
  }
  const QelRaster third = flow.upslope_variable_accumulator_v3(filled);
  const std::vector<float> first_values = flowfix::node_values(flow, first);
  const std::vector<float> second_values = flowfix::node_values(flow, second);
  const std::vector<float> third_values = flowfix::node_values(flow, third);
  for (int node = 0; node < flow.get_NDataNodes(); ++node)
  {
    // Sums of these floats in double precision are exact in any order, so
    // the first form matches the walks exactly; single-precision sums match
    // within float rounding.
    ASSERT_EQ(first_values[node], static_cast<float>(walked[node])) << node;
    // The tolerance is relative: a sum of 200000 may be off by 2. It needs sums above zero, as a
    // negative one would make the tolerance negative and fail the check.
    ASSERT_NEAR(third_values[node], walked[node], 1e-5 * walked[node]) << node;
    ASSERT_NEAR(second_values[node], walked[node], 1e-5 * walked[node]) << node;
  }
}

TEST(QelFlowInfoAccumulators, RastersOfAnotherGridEndTheRun)
{
  QelRaster topography = flowfix::falling_south();
  const QelFlowInfo flow(topography);
  // The same three by three shape and cell size, with only the western edge moved by 5, so the
  // check must compare position as well as rows and columns.
  const QelRaster shifted = raster_from_rows({{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, 10, flowfix::NDV, 5, 0);
  const std::string mismatch =
      "Warning!!, QelFlowInfo::upslope_area_accumulator\n"
      "Accumulation raster does not match dimensions of original raster\n";
  // Kept apart from the mismatch text because the first form stops without printing it, while the
  // other calls print both.
  const std::string resampling =
      "The resampling need to be done before that step! I will now crash... \n"
      "I have heard that qelmokit does that for you automatically now!\n";

  // The call ends its process, so it runs in a child whose exit status and output can be read
  // afterwards.
  const qeltest::CommandResult first = qeltest::run_in_child([&] { flow.upslope_variable_accumulator(shifted); });
  EXPECT_EQ(first.exit_status, 1);
  EXPECT_EQ(first.standard_output, OldAccumulatorNotice + mismatch);
  // Forms 2 and 3 are the accumulators of that number; 4 stands for the average, which refuses the
  // raster with the same words.
  for (int form = 2; form <= 4; ++form)
  {
    const qeltest::CommandResult result = qeltest::run_in_child([&] {
      if (form == 2)
        flow.upslope_variable_accumulator_v2(shifted, true);
      else if (form == 3)
        flow.upslope_variable_accumulator_v3(shifted);
      else
        flow.upslope_average(shifted);
    });
    EXPECT_EQ(result.exit_status, 1) << form;
    EXPECT_EQ(result.standard_output, mismatch + resampling) << form;
  }
}

TEST(QelFlowInfoStackVectors, BasinsLargestFirstWithRunningNumbers)
{
  QelRaster filled = flowfix::filled_example_dem();
  const QelFlowInfo flow(filled);
  const std::map<std::string, std::vector<std::vector<int>>> vectors = flow.get_map_of_vectors();
  ASSERT_EQ(vectors.size(), 7u);
  const std::vector<std::vector<int>>& stack_order = vectors.at("stack_order");

  const std::vector<int> donor_counts = flow.get_DonorCounts();
  std::size_t expected_basins = 0;
  // The comparison adds 0 or 1. A base level is its own receiver and so counts as one of its own
  // donors; a count of 1 therefore means that nothing else drains into it, and it gets no entry.
  for (int base_level : flow.get_BaseLevelNodes())
    expected_basins += donor_counts[base_level] > 1;
  ASSERT_EQ(stack_order.size(), expected_basins);
  for (const char* key : {"inverted_stack_order", "rows", "cols", "inverted_rows", "inverted_cols", "tracer"})
    ASSERT_EQ(vectors.at(key).size(), expected_basins) << key;

  int running_number = 0;
  // One more than any donor count can be, so the first basin passes the order check.
  int previous_count = flow.get_NDataNodes() + 1;
  for (std::size_t b = 0; b < stack_order.size(); ++b)
  {
    const std::vector<int>& nodes = stack_order[b];
    const int base_level = nodes.front();
    const int donor_count = donor_counts[base_level];
    // The order is by direct donors of the base level, not by basin size, and equal counts may
    // follow each other.
    EXPECT_LE(donor_count, previous_count) << "largest donor counts first";
    previous_count = donor_count;
    EXPECT_EQ(nodes, flow.get_upslope_nodes(base_level));
    EXPECT_EQ(vectors.at("inverted_stack_order")[b], std::vector<int>(nodes.rbegin(), nodes.rend()));
    for (std::size_t i = 0; i < nodes.size(); ++i)
    {
      // The mirrored position: in a basin of 5 nodes, i = 0 pairs with j = 4, so the inverted
      // lists end at the base level.
      const std::size_t j = nodes.size() - 1 - i;
      ASSERT_EQ(vectors.at("rows")[b][i], flow.get_NodeRow()[nodes[i]]);
      ASSERT_EQ(vectors.at("cols")[b][i], flow.get_NodeCol()[nodes[i]]);
      ASSERT_EQ(vectors.at("inverted_rows")[b][j], flow.get_NodeRow()[nodes[i]]);
      ASSERT_EQ(vectors.at("inverted_cols")[b][j], flow.get_NodeCol()[nodes[i]]);
      // The number is not reset between basins: a basin of 5 nodes holds 0 to 4 and the next
      // starts at 5.
      ASSERT_EQ(vectors.at("tracer")[b][i], running_number++);
    }
  }

  // A flat grid: every node a base level draining only itself.
  QelRaster flat = raster_from_rows({{2, 2}, {2, 2}});
  const QelFlowInfo flat_flow(flat);
  const std::map<std::string, std::vector<std::vector<int>>> none = flat_flow.get_map_of_vectors();
  // The keys are there even without a basin to list, so a caller can look up each of them.
  ASSERT_EQ(none.size(), 7u);
  for (const auto& entry : none)
    EXPECT_TRUE(entry.second.empty()) << entry.first;
}

TEST(QelFlowInfoStackVectors, D8SlopeToTheReceiver)
{
  // (0,0) drains south-east, (0,1) south and (1,0) east into the base level (1,1).
  QelRaster topography = raster_from_rows({{4, 9, flowfix::NDV}, {9, 1, flowfix::NDV}});
  const QelFlowInfo flow(topography);
  const QelRaster slope = flow.calculate_d8_slope(topography);
  // A drop of 4 - 1 = 3 over a diagonal step of 14.142 gives about 0.212; the straight steps below
  // drop 9 - 1 = 8 over 10.
  EXPECT_FLOAT_EQ(slope.get_data_element(0, 0), 3.0f * (1.0f / (10.0f * 1.4142135f)));
  EXPECT_FLOAT_EQ(slope.get_data_element(0, 1), 0.8f);
  EXPECT_FLOAT_EQ(slope.get_data_element(1, 0), 0.8f);
  // The base level has no lower receiver, so its slope is 0 and not nodata, which is kept for
  // cells without a node.
  EXPECT_EQ(slope.get_data_element(1, 1), 0);
  EXPECT_EQ(slope.get_data_element(0, 2), flowfix::NDV);
  EXPECT_EQ(slope.get_data_element(1, 2), flowfix::NDV);
}
