// QelIndexRaster operations: connected components and patches, the binary
// gap fill, skeletons and end points, distinct values, quality measures,
// random walkers and combinations of integer rasters.
#include "raster/QelIndexRaster.hpp"
#include "raster/QelRaster.hpp"
#include "toolbox/QelStatsTools.hpp"
#include "TestRasters.hpp"
#include "TestSupport.hpp"
#include "toolbox/QelReport.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

using qeltest::cells;
using qeltest::contains;
using qeltest::GeoMap;
using qeltest::index_of;

namespace
{
// What `body` said, as the console would have shown it.
std::string said(const std::function<void()>& body)
{
  QelRecordedReport report;
  body();
  return report.text();
}

const int N = -9999;  // a nodata cell in a fixture

// A raster of `fill` with the listed cells set to `value`.
QelIndexRaster with_cells(int rows, int cols, int fill, const std::vector<std::pair<int, int>>& cells, int value)
{
  std::vector<int> values(static_cast<std::size_t>(rows) * cols, fill);
  for (const auto& cell : cells)
    values[static_cast<std::size_t>(cell.first) * cols + cell.second] = value;
  return index_of(rows, cols, values);
}

QelIndexRaster quietly(const std::function<QelIndexRaster()>& body)
{
  QelIndexRaster result;
  said([&] { result = body(); });
  return result;
}
}  // namespace

// ===========================================================================
// Connected components and patches
// ===========================================================================

TEST(QelIndexRasterComponents, LabelsFollowTheUnionRule)
{
  const QelIndexRaster r = index_of(4, 3, {1, 0, 1, 1, 0, 0, 1, 0, 1, 0, 1, 1});
  QelIndexRaster labels;
  const std::string out = said([&] { labels = r.ConnectedComponents(); });
  EXPECT_EQ(out, "\t\t Connected Components; first pass\nSecond pass\n");
  EXPECT_EQ(cells(labels), (std::vector<int>{1, N, 0, 1, N, N, 1, N, 1, N, 1, 1}));

  // Corner contact joins, a background cell between separates; 2 and nodata are no foreground.
  const QelIndexRaster corners = index_of(3, 4, {1, 0, 0, 1, 0, 1, 0, 2, 0, 0, N, 1});
  EXPECT_EQ(cells(quietly([&] { return corners.ConnectedComponents(); })),
            (std::vector<int>{0, N, N, 1, N, 0, N, N, N, N, N, 2}));

  // A single column: each run of 1 is a component of its own.
  const QelIndexRaster column = index_of(6, 1, {1, 1, 0, 1, 0, 1});
  EXPECT_EQ(cells(quietly([&] { return column.ConnectedComponents(); })), (std::vector<int>{0, 0, N, 1, N, 2}));
}

TEST(QelIndexRasterComponents, LabelsAgreeWithAFloodFillOnRandomMasks)
{
  std::mt19937 random(5);
  for (int trial = 0; trial < 20; ++trial)
  {
    const int rows = 1 + static_cast<int>(random() % 30), cols = 1 + static_cast<int>(random() % 30);
    std::vector<int> values(static_cast<std::size_t>(rows) * cols);
    for (int& v : values)
      v = random() % 2;
    const QelIndexRaster r = index_of(rows, cols, values);
    const std::vector<int> labels = cells(quietly([&] { return r.ConnectedComponents(); }));
    // Two foreground cells share a label exactly when an 8-connected path joins them.
    std::vector<int> flood(values.size(), -1);
    int n_components = 0;
    for (std::size_t start = 0; start < values.size(); ++start)
    {
      if (values[start] != 1 || flood[start] >= 0)
        continue;
      std::vector<std::size_t> stack = {start};
      flood[start] = n_components;
      while (!stack.empty())
      {
        const std::size_t cell = stack.back();
        stack.pop_back();
        const int row = static_cast<int>(cell) / cols, col = static_cast<int>(cell) % cols;
        for (int r2 = row - 1; r2 <= row + 1; ++r2)
          for (int c2 = col - 1; c2 <= col + 1; ++c2)
          {
            if (r2 < 0 || r2 >= rows || c2 < 0 || c2 >= cols)
              continue;
            const std::size_t next = static_cast<std::size_t>(r2) * cols + c2;
            if (values[next] == 1 && flood[next] < 0)
            {
              flood[next] = n_components;
              stack.push_back(next);
            }
          }
      }
      ++n_components;
    }
    std::map<int, int> label_of_flood;
    std::set<int> used;
    for (std::size_t i = 0; i < values.size(); ++i)
    {
      if (values[i] != 1)
      {
        ASSERT_EQ(labels[i], N);
        continue;
      }
      ASSERT_GE(labels[i], 0);
      ASSERT_LT(labels[i], n_components);
      const auto inserted = label_of_flood.emplace(flood[i], labels[i]);
      ASSERT_EQ(inserted.first->second, labels[i]) << "trial " << trial;
      used.insert(labels[i]);
    }
    EXPECT_EQ(static_cast<int>(used.size()), n_components);
  }
}

TEST(QelIndexRasterComponents, FilterBySize)
{
  // Components of 3 cells (left) and 1 cell (right); 0, 2 and nodata are kept as they are.
  const QelIndexRaster r = index_of(3, 4, {1, 0, 0, 1, 1, 2, 0, 0, 1, N, 0, 0});
  EXPECT_EQ(cells(quietly([&] { return r.filter_by_connected_components(1); })), cells(r));
  EXPECT_EQ(cells(quietly([&] { return r.filter_by_connected_components(2); })),
            (std::vector<int>{1, 0, 0, 0, 1, 2, 0, 0, 1, N, 0, 0}));
  EXPECT_EQ(cells(quietly([&] { return r.filter_by_connected_components(4); })),
            (std::vector<int>{0, 0, 0, 0, 0, 2, 0, 0, 0, N, 0, 0}));
  const QelIndexRaster empty = index_of(2, 2, {0, 0, N, 0});
  EXPECT_EQ(cells(quietly([&] { return empty.filter_by_connected_components(3); })), cells(empty));
  // The largest component is counted whatever the minimum keeps: 3 cells,
  // and 0 without any.
  std::int64_t largest = -1;
  quietly([&] { return r.filter_by_connected_components(4, &largest); });
  EXPECT_EQ(largest, 3);
  quietly([&] { return empty.filter_by_connected_components(1, &largest); });
  EXPECT_EQ(largest, 0);
}

TEST(QelIndexRasterComponents, RemoveSmallPatchesChangesTheRasterItself)
{
  // Patch 5 (3 cells, touching the edge) is small; patch 7 (6 cells) is not.
  QelIndexRaster r = index_of(4, 4, {5, 5, 7, 7, 5, 7, 7, 7, N, 7, 9, 9, 9, 9, 9, 9});
  QelIndexRaster result;
  const std::string out = said([&] { result = r.RemoveSmallPatches(4); });
  EXPECT_EQ(out, "\tRemoving patches that have an area smaller than 4 pixels.\n");
  const std::vector<int> expected = {5, 5, 7, 7, 5, 7, 7, 7, N, 7, 9, 9, 9, 9, 9, 9};
  EXPECT_EQ(cells(result), expected);  // no interior cell holds 5
  QelIndexRaster interior = index_of(4, 4, {7, 7, 7, 7, 7, 5, 5, 7, 7, 5, 7, 7, 7, 7, 7, 7});
  result = quietly([&] { return interior.RemoveSmallPatches(4); });
  const std::vector<int> cleaned = {7, 7, 7, 7, 7, N, N, 7, 7, N, 7, 7, 7, 7, 7, 7};
  EXPECT_EQ(cells(result), cleaned);
  EXPECT_EQ(cells(interior), cleaned);
  result.set_data_element(1, 1, 1);
  EXPECT_EQ(interior.get_data_element(1, 1), N);  // the result is a copy

  QelIndexRaster large = index_of(2, 2, {3, 3, 3, 3});
  EXPECT_EQ(said([&] { large.RemoveSmallPatches(4); }),
            "\tRemoving patches that have an area smaller than 4 pixels.\n\t\tNo patches below the threshold.\n");
}

TEST(QelIndexRasterComponents, HolesInPatches)
{
  // A 0 enclosed by 1, a 0 open to the east, nodata and 3 both become 0.
  std::vector<int> values(49, 1);
  values[3 * 7 + 3] = 0;
  values[1 * 7 + 6] = 0;
  values[5 * 7 + 5] = N;
  values[5 * 7 + 1] = 3;
  values[0] = 2;
  const QelIndexRaster r = index_of(7, 7, values);
  const std::vector<int> closed = cells(r.remove_holes_in_patches(20));
  EXPECT_EQ(closed[3 * 7 + 3], 1);
  EXPECT_EQ(closed[1 * 7 + 6], 0);  // its east ray stays on the edge cell itself
  EXPECT_EQ(closed[5 * 7 + 5], 0);
  EXPECT_EQ(closed[5 * 7 + 1], 0);
  EXPECT_EQ(closed[0], 2);
  EXPECT_EQ(cells(r.remove_holes_in_patches(5))[3 * 7 + 3], 0);  // below one cell: nothing closes
}

TEST(QelIndexRasterComponents, HolesInLabelledPatches)
{
  std::vector<int> values(49, 4);
  values[3 * 7 + 3] = N;
  const QelIndexRaster r = index_of(7, 7, values, N, 0, 0, 10);
  QelIndexRaster closed;
  EXPECT_EQ(said([&] { closed = r.remove_holes_in_patches_connected_components(30); }), "Pixel radius: 3\n");
  EXPECT_EQ(closed.get_data_element(3, 3), 4);
  EXPECT_TRUE(r.is_nodata(3, 3));

  // A distance below one cell gives a radius of 0 and closes nothing.
  EXPECT_EQ(said([&] { closed = r.remove_holes_in_patches_connected_components(10); }), "Pixel radius: 1\n");
  EXPECT_TRUE(closed.is_nodata(3, 3));
  const QelIndexRaster coarse = index_of(7, 7, values, N, 0, 0, 30);
  EXPECT_EQ(said([&] { closed = coarse.remove_holes_in_patches_connected_components(10); }), "Pixel radius: 0\n");
  EXPECT_TRUE(closed.is_nodata(3, 3));

  // A label of 0 (or below) toward the north-west never fills.
  values[2 * 7 + 2] = 0;
  EXPECT_TRUE(quietly([&] { return index_of(7, 7, values).remove_holes_in_patches_connected_components(30); })
                  .is_nodata(3, 3));
  // Two directions missing the label leave the hole open.
  values[2 * 7 + 2] = 4;
  for (int d = 1; d <= 3; ++d)
    values[static_cast<std::size_t>(3 + d) * 7 + 3] = values[static_cast<std::size_t>(3 + d) * 7 + 3 + d] = 6;
  EXPECT_TRUE(quietly([&] { return index_of(7, 7, values).remove_holes_in_patches_connected_components(30); })
                  .is_nodata(3, 3));
}

TEST(QelIndexRasterComponents, CheckerboardRemoval)
{
  const QelIndexRaster r = index_of(4, 4, {1, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, N});
  EXPECT_EQ(cells(r.remove_checkerboard_pattern()), (std::vector<int>{1, 0, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0}));
}

TEST(QelIndexRasterComponents, BinaryFillReachesEveryColumn)
{
  // 1 in column 3: columns 2 and 4 in sweep 0, column 1 in sweep 1, column 0 in sweep 2.
  const QelIndexRaster r = with_cells(3, 5, 0, {{0, 3}, {1, 3}, {2, 3}}, 1);
  QelIndexRaster filled;
  const std::string out = said([&] { filled = r.alternating_direction_nodata_fill_binary_raster(1); });
  EXPECT_EQ(cells(filled), std::vector<int>(15, 1));
  EXPECT_EQ(out.rfind("Sweeping nodata, window width is: 1\nLINE 8268, Sweep number: 0\nLine 8275, switch is: 0\n"
                      "Line 8285, the updated raster has 12 no data nodes \nLine 8452, testing ndv = 6\n"
                      "Line 8445, number of nodata nodes: 12\n",
                      0),
            0u)
      << out;
  EXPECT_TRUE(contains(out, "Sweep number: 3\nLine 8275, switch is: 3\nLine 8285, the updated raster has 0 no data nodes "))
      << out;

  const QelIndexRaster full = index_of(2, 2, {1, N, 2, 1});
  EXPECT_EQ(cells(quietly([&] { return full.alternating_direction_nodata_fill_binary_raster(0); })), cells(full));
  // Only 0 in the interior: nothing can ever be filled, and the sweeps stop.
  const QelIndexRaster hopeless = with_cells(4, 4, 0, {{0, 0}}, 1);
  QelIndexRaster same;
  QelRecordedReport report;
  same = hopeless.alternating_direction_nodata_fill_binary_raster(1);
  // The 15 cells but the one given: none has data within reach.
  ASSERT_EQ(report.warnings().size(), 1u) << report.text();
  EXPECT_EQ(report.warnings()[0].Text, "Warning, 15 gaps have no data within reach; stopping the sweeps\n");
  EXPECT_EQ(report.warnings()[0].Count, 15);
  EXPECT_EQ(cells(same), cells(hopeless));
}

// ===========================================================================
// Skeletons and end points
// ===========================================================================

TEST(QelIndexRasterSkeleton, ThinningToASkeleton)
{
  std::vector<std::pair<int, int>> block;
  for (int r = 2; r <= 4; ++r)
    for (int c = 2; c <= 4; ++c)
      block.push_back({r, c});
  const QelIndexRaster solid = with_cells(7, 7, 0, block, 1);
  EXPECT_EQ(cells(quietly([&] { return solid.thin_to_skeleton(); })), cells(with_cells(7, 7, 0, {{3, 3}}, 1)));

  const QelIndexRaster line = with_cells(5, 7, 0, {{2, 1}, {2, 2}, {2, 3}, {2, 4}, {2, 5}}, 1);
  QelIndexRaster thinned;
  {
    QelRecordedReport report;
    thinned = line.thin_to_skeleton();
    EXPECT_EQ(report.text(), "Thinning - iteration number 1; removed 0 pixels; 0; removed in total     \r\nDone\n");
    EXPECT_EQ(report.text(QelReportChannel::Progress),
              "Thinning - iteration number 1; removed 0 pixels; 0; removed in total     \r");
  }
  EXPECT_EQ(cells(thinned), cells(line));

  // Edge cells survive; nodata comes out as 0.
  const QelIndexRaster edge = index_of(3, 3, {1, 1, 1, 0, 0, 0, N, 0, 1});
  EXPECT_EQ(cells(quietly([&] { return edge.thin_to_skeleton(); })), (std::vector<int>{1, 1, 1, 0, 0, 0, 0, 0, 1}));
}

TEST(QelIndexRasterSkeleton, OneSubIterationInPlace)
{
  const QelIndexRaster shape = with_cells(5, 5, 0, {{1, 1}, {1, 2}, {1, 3}, {2, 1}, {2, 2}, {2, 3}}, 1);
  TNT::Array2D<int> grid = shape.get_RasterData();
  shape.thinningIteration(grid, 0);
  // The first sub-iteration removes every cell of the 2 x 3 block but (1, 2),
  // whose east, south and west neighbours all hold 1.
  EXPECT_EQ(cells(QelIndexRaster(5, 5, 0, 0, 10, N, grid, GeoMap())), cells(with_cells(5, 5, 0, {{1, 2}}, 1)));
  TNT::Array2D<int> wrong(4, 5, 0);
  EXPECT_EQ(qeltest::run_in_child([&] { shape.thinningIteration(wrong, 1); }).exit_status, 1);
}

TEST(QelIndexRasterSkeleton, EndPoints)
{
  // A Y: three end points; the junction and the inner cells are not.
  const QelIndexRaster y = with_cells(7, 7, 0, {{1, 1}, {2, 2}, {3, 3}, {1, 5}, {2, 4}, {4, 3}, {5, 3}}, 1);
  const std::vector<int> ends = cells(y.find_end_points());
  EXPECT_EQ(std::count(ends.begin(), ends.end(), 1), 3);
  EXPECT_EQ(ends[1 * 7 + 1], 1);
  EXPECT_EQ(ends[1 * 7 + 5], 1);
  EXPECT_EQ(ends[5 * 7 + 3], 1);
  EXPECT_EQ(ends[3 * 7 + 3], N);

  const QelIndexRaster ring = with_cells(5, 5, 0, {{1, 1}, {1, 2}, {1, 3}, {2, 3}, {3, 3}, {3, 2}, {3, 1}, {2, 1}}, 1);
  const std::vector<int> no_ends = cells(ring.find_end_points());
  EXPECT_EQ(std::count(no_ends.begin(), no_ends.end(), 1), 0);
  EXPECT_EQ(cells(with_cells(3, 3, 0, {{1, 1}}, 1).find_end_points())[4], 1);  // an isolated cell
  const std::vector<int> top = cells(with_cells(3, 5, 0, {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}}, 1).find_end_points());
  EXPECT_EQ(std::count(top.begin(), top.end(), 1), 0);
}

TEST(QelIndexRasterSkeleton, KeepingTheUpstreamEndPoints)
{
  // End points of label 0 at 10, 12 and 15; label 1 has one at 10; one end point has no label.
  QelIndexRaster ends = with_cells(3, 4, N, {{0, 0}, {0, 2}, {1, 1}, {2, 3}, {2, 0}}, 1);
  const QelIndexRaster labels = index_of(3, 4, {0, N, 0, N, N, 0, N, N, N, N, N, 1});
  std::vector<float> heights(12, 0);
  heights[0] = 12;
  heights[2] = 15;
  heights[5] = 10;
  heights[11] = 10;
  const QelRaster elevation(3, 4, 0, 0, 10, -9999, TNT::Array2D<float>(3, 4, heights.data()), GeoMap());
  {
    QelRecordedReport report;
    ends.remove_downstream_endpoints(labels, elevation);
    ASSERT_EQ(report.warnings().size(), 1u) << report.text();
    EXPECT_TRUE(contains(report.warnings()[0].Text, "1 end points carry no label")) << report.text();
    EXPECT_EQ(report.warnings()[0].Count, 1);
  }
  EXPECT_EQ(cells(ends), (std::vector<int>{1, N, 1, N, N, N, N, N, N, N, N, N}));

  const auto fatal = qeltest::run_in_child([&] { ends.remove_downstream_endpoints(index_of(2, 4, std::vector<int>(8, 0)), elevation); });
  EXPECT_EQ(fatal.exit_status, 1);
}

TEST(QelIndexRasterSkeleton, EqualLowestElevationsDropTheFirstInRowOrder)
{
  QelIndexRaster ends = with_cells(1, 3, N, {{0, 0}, {0, 1}, {0, 2}}, 1);
  const QelIndexRaster labels = index_of(1, 3, {2, 2, 2});
  const QelRaster elevation(1, 3, 0, 0, 10, -9999, TNT::Array2D<float>(1, 3, 5.0f), GeoMap());
  said([&] { ends.remove_downstream_endpoints(labels, elevation); });
  EXPECT_EQ(cells(ends), (std::vector<int>{N, 1, 1}));
}

// ===========================================================================
// Further operations
// ===========================================================================

TEST(QelIndexRasterFurther, DistinctValuesInOrderOfFirstAppearance)
{
  QelIndexRaster r = index_of(3, 2, {3, 1, 1, 3, 2, N});
  std::vector<int> values;
  const std::string out = said([&] { values = r.get_list_of_values(); });
  EXPECT_EQ(values, (std::vector<int>{3, 1, 2, N}));
  EXPECT_EQ(out, "I am checking all the unique value of your lithologic map\nI am adding this unique value 3\n"
                 "I am adding this unique value 1\nI am adding this unique value 2\nI am adding this unique value -9999\n");
  r.set_data_element(0, 0, 7);
  {
    QelRecordedReport report;
    r.detect_unique_values();
    EXPECT_TRUE(report.messages().empty()) << report.text();
  }
  EXPECT_EQ(r.get_list_of_values(), (std::vector<int>{3, 1, 2, N}));
  QelIndexRaster last_row = index_of(2, 2, {1, 1, 1, 7});
  std::vector<int> found;
  said([&] { found = last_row.get_list_of_values(); });
  EXPECT_EQ(found, (std::vector<int>{1, 7}));
}

TEST(QelIndexRasterFurther, QualityOfAPrediction)
{
  // The last row and column are not counted.
  const QelIndexRaster predicted = index_of(3, 3, {1, N, 0, 1, N, 1, 1, 1, 1});
  const QelIndexRaster reference = index_of(3, 3, {1, 1, 1, 0, 0, 1, 1, 1, 1});
  std::vector<float> quality;
  const std::string out = said([&] { quality = predicted.AnalysisOfQuality(reference); });
  EXPECT_EQ(out, "SumTP = 1 SumFP = 1 SumTN = 1 SUM FN = 1\nr: 0.5 s: 0.5 q: 0.333333\n");
  EXPECT_EQ(quality, (std::vector<float>{0.5f, 0.5f, 0.5f, 0.5f, 0.5f}));

  // Without positives in the counted area the undefined quotients are nodata.
  const QelIndexRaster none = index_of(2, 2, {N, N, N, N});
  said([&] { quality = none.AnalysisOfQuality(index_of(2, 2, {0, 0, 0, 0})); });
  EXPECT_EQ(quality, (std::vector<float>{-9999, -9999, 0, 1, -9999}));

  std::vector<int> predicted_cells(400, 0), reference_cells(400, 0);
  std::fill(predicted_cells.begin(), predicted_cells.begin() + 50, 1);
  std::fill(reference_cells.begin(), reference_cells.begin() + 200, 1);
  float area = 0;
  EXPECT_EQ(said([&] {
              area = index_of(20, 20, predicted_cells, N, 0, 0, 30)
                         .GetAreaDifference(index_of(20, 20, reference_cells, N, 0, 0, 30));
            }),
            "N predicted pixels: 50 N actual pixels: 200\n");
  EXPECT_FLOAT_EQ(area, 25);
  EXPECT_EQ(qeltest::run_in_child([&] { predicted.GetAreaDifference(none); }).exit_status, 1);
}

TEST(QelIndexRasterFurther, RandomWalkers)
{
  long seed = -3;
  ran3(&seed);  // the walkers' draws are then the same in every run
  const QelIndexRaster r = index_of(3, 3, {0, 0, 0, 0, N, 0, 0, 0, 0});
  TNT::Array2D<int> visits(3, 3, 0);
  r.release_random_bot(visits, 0, 0, 50);  // a data cell: no walk
  EXPECT_EQ(visits[0][0], 0);
  r.release_random_bot(visits, 1, 1, 50);  // boxed in by data: every step on its cell
  EXPECT_EQ(visits[1][1], 50);

  // A nodata hole that no nodata path joins to the edge is always found;
  // the nodata around the data block is reached by walkers from the edges.
  std::vector<int> values(64, N);
  for (int row = 2; row <= 6; ++row)
    for (int col = 2; col <= 6; ++col)
      values[static_cast<std::size_t>(row) * 8 + col] = 1;
  values[4 * 8 + 4] = values[4 * 8 + 5] = N;
  const QelIndexRaster holed = index_of(8, 8, values);
  QelIndexRaster holes;
  const std::string out = said([&] { holes = holed.find_holes_with_nodata_bots(200, 2); });
  EXPECT_EQ(out.rfind("Initial sweep. \nColumn 0 of 8\nRunning rows\nRow 0 of 8\nSweep number 0\nSweep number 1\n", 0), 0u)
      << out;
  EXPECT_EQ(holes.get_data_element(4, 4), 1);
  EXPECT_EQ(holes.get_data_element(4, 5), 1);
  EXPECT_EQ(holes.get_data_element(3, 3), N);  // data
  EXPECT_EQ(holes.get_data_element(0, 0), N);  // an edge cell: its own walker stood on it

  std::vector<float> x = {99}, y;
  std::vector<int> rows, cols;
  said([&] { holed.get_points_in_holes_for_interpolation(200, 2, x, y, rows, cols); });
  ASSERT_EQ(rows, (std::vector<int>{4, 4}));
  EXPECT_EQ(cols, (std::vector<int>{4, 5}));
  EXPECT_EQ(x, (std::vector<float>{45, 55}));
  EXPECT_EQ(y, (std::vector<float>{35, 35}));
}

TEST(QelIndexRasterFurther, CombiningIntegerRasters)
{
  const QelIndexRaster base = index_of(1, 4, {0, 0, 0, 0});
  const QelIndexRaster first = index_of(1, 4, {1, N, 1, N});
  const QelIndexRaster second = index_of(1, 4, {N, 1, 1, N});
  EXPECT_EQ(cells(base.CombineBinaryNetwork(first, second)), (std::vector<int>{1, 1, 2, N}));

  const QelIndexRaster channel = index_of(1, 4, {N, 3, 3, N});
  const QelIndexRaster floodplain = index_of(1, 4, {1, 1, N, N});
  EXPECT_EQ(cells(channel.MergeChannelWithFloodplain(floodplain)), (std::vector<int>{500, 1, 3, N}));

  for (const auto& body : std::vector<std::function<void()>>{
           [&] { base.CombineBinaryNetwork(first, index_of(1, 3, {0, 0, 0})); },
           [&] { channel.MergeChannelWithFloodplain(index_of(2, 4, std::vector<int>(8, 0))); }})
  {
    const auto result = qeltest::run_in_child(body);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_TRUE(contains(result.standard_output, "differ in size")) << result.standard_output;
  }
}
