// The counts of a raster's values at the nodes of a flow routing.
#include "flow/QelNodeValueCounts.hpp"

#include <gtest/gtest.h>

#include "QelFlowInfoFixtures.hpp"
#include "TestRasters.hpp"

using qeltest::raster_from_rows;

namespace
{
const float NDV = flowfix::NDV;
}  // namespace

TEST(QelNodeValueCounts, CountsNodataNegativeAndPositiveValuesAtTheNodesOnly)
{
  // The top middle cell is no node of the routing: its nodata is not counted.
  QelRaster topography = raster_from_rows({{3, NDV, 3}, {2, 2, 2}, {1, 1, 1}});
  const QelFlowInfo flow(topography);
  ASSERT_EQ(flow.get_NDataNodes(), 8);
  const QelRaster values = raster_from_rows({{NDV, NDV, 0}, {-1, 2, 0}, {5, 0, -0.5f}});

  const QelNodeValueCounts counts = qel_count_node_values(flow, values);
  EXPECT_EQ(counts.Nodata, 1);
  EXPECT_EQ(counts.Negative, 2);
  EXPECT_EQ(counts.Positive, 2);
}

TEST(QelNodeValueCounts, AZeroRasterHasNoCountAtAll)
{
  QelRaster topography = flowfix::falling_south();
  const QelFlowInfo flow(topography);
  const QelNodeValueCounts counts = qel_count_node_values(flow, flowfix::constant_like(flow, 0));
  EXPECT_EQ(counts.Nodata, 0);
  EXPECT_EQ(counts.Negative, 0);
  EXPECT_EQ(counts.Positive, 0);
}
