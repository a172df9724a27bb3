// QelSoilHydroRaster stability family, terrain shape index, vegetation
// classes, the naive landslide mask and averages over flow nodes.
#include "landforms/QelSoilHydroRaster.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "flow/QelFlowInfo.hpp"
#include "toolbox/QelStatsTools.hpp"
#include "LandformsTestSupport.hpp"
#include "TestRasters.hpp"
#include "TestSupport.hpp"
#include "toolbox/QelReport.hpp"

using qeltest::raster_from_rows;
using qeltest::rows_of;
using qeltest::Rows;

namespace
{
constexpr float N = -9999.0f;

// A 4 x 4 raster of one value.
QelSoilHydroRaster uniform(float value, int rows = 4, int cols = 4)
{
  QelRaster raster = qeltest::raster_of(rows, cols, std::vector<float>(rows * cols, value));
  return QelSoilHydroRaster(raster);
}

// The interior cells of a 4 x 4 result, row by row.
std::vector<float> interior(const QelRaster& raster)
{
  return {raster.get_data_element(1, 1), raster.get_data_element(1, 2), raster.get_data_element(2, 1),
          raster.get_data_element(2, 2)};
}

bool ring_is_nodata(const QelRaster& raster)
{
  for (int r = 0; r < raster.get_NRows(); ++r)
    for (int c = 0; c < raster.get_NCols(); ++c)
      if (qeltest::on_ring(r, c, raster.get_NRows(), raster.get_NCols()) && !raster.is_nodata(r, c))
        return false;
  return true;
}
}  // namespace

TEST(QelSoilHydroRasterStability, CellFormulasOnTheInteriorOnly)
{
  float water = 1000;
  const QelSoilHydroRaster density = uniform(2000);
  const QelSoilHydroRaster r = density.Calculate_r(water);
  EXPECT_TRUE(ring_is_nodata(r));
  EXPECT_EQ(interior(r), std::vector<float>(4, 0.5f));

  // Slopes: 30 degrees, flat, and a nodata cell of the slope raster.
  QelRaster slope = raster_from_rows({{0, 0, 0, 0}, {0, 0.5235988f, 0, 0}, {0, N, 0.5235988f, 0}, {0, 0, 0, 0}});
  QelRaster area = raster_from_rows({{0, 0, 0, 0}, {0, 2, 1, 0}, {0, 1, 12, 0}, {0, 0, 0, 0}});
  const QelSoilHydroRaster ratio = uniform(0.25f);
  const QelSoilHydroRaster w = ratio.Calculate_w(slope, area);
  // 2 / 0.5 x 0.25 = 1; flat 1 / 0 x 0.25 = inf -> 1; 12 / 0.5 x 0.25 = 6 -> 1.
  EXPECT_NEAR(w.get_data_element(1, 1), 1.0f, 1e-6);
  EXPECT_EQ(w.get_data_element(1, 2), 1.0f);
  EXPECT_EQ(w.get_data_element(2, 1), N);
  EXPECT_EQ(w.get_data_element(2, 2), 1.0f);
  QelRaster flat_dry = raster_from_rows({{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}});
  EXPECT_EQ(interior(ratio.Calculate_w(flat_dry, flat_dry)), std::vector<float>(4, 1.0f));  // 0 / 0 -> 1

  const QelSoilHydroRaster depth = uniform(2);
  EXPECT_NEAR(depth.Calculate_h(slope).get_data_element(1, 1), 2 * std::cos(0.5235988f), 1e-6);

  QelSoilHydroRaster root = uniform(1000), thickness = uniform(2), soil_density = uniform(1500);
  float g = 9.81f;
  EXPECT_NEAR(uniform(500).Calculate_C(root, thickness, soil_density, g).get_data_element(1, 1),
              1500 / (3000 * 9.81f), 1e-6);

  // Factor of safety: (C + tan(phi)(1 - w r) cos(s)) / sin(s); flat cells
  // divide by zero and are nodata.
  QelSoilHydroRaster wet = uniform(0.5f), rho = uniform(0.4f), phi = uniform(0.6f);
  const QelSoilHydroRaster fs = uniform(0.1f).Calculate_sinmap_Fs(slope, wet, rho, phi);
  EXPECT_NEAR(fs.get_data_element(1, 1), (0.1 + std::tan(0.6f) * 0.8 * std::cos(0.5235988f)) / 0.5, 1e-5);
  EXPECT_EQ(fs.get_data_element(1, 2), N);
  EXPECT_TRUE(ring_is_nodata(fs));

  // Too small for an interior: all nodata.
  const QelSoilHydroRaster strip = uniform(2000, 2, 5);
  for (float v : strip.Calculate_r(water).get_RasterData_vector())
    EXPECT_EQ(v, N);

  QelRaster small = raster_from_rows({{1}});
  const auto result = qeltest::run_in_child([&] { depth.Calculate_h(small); });
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_TRUE(qeltest::contains(result.standard_output, "the rasters differ in size")) << result.standard_output;
}

TEST(QelSoilHydroRasterStability, StabilityIndexOfTheTwelveCells)
{
  QelRaster gradient = raster_from_rows({{0, 0, 0, 0}, {0, 0, 0.7f, 0}, {0, 0.7f, 0.7f, 0}, {0, 0, 0, 0}});
  QelRaster catchment = uniform(50);
  const QelSoilHydroRaster c1 = uniform(0), c2 = uniform(0.25f), p1 = uniform(0.5f), p2 = uniform(0.7f),
                           x1 = uniform(0.0005f), x2 = uniform(0.002f), r1 = uniform(0.5f), r2 = uniform(0.5f),
                           f1 = uniform(0.8f), f2 = uniform(1.5f);
  const QelSoilHydroRaster si = uniform(1).Calculate_sinmap_SI(gradient, catchment, c1, c2, p1, p2, x1, x2, r1, r2, f1, f2);
  EXPECT_TRUE(ring_is_nodata(si));
  EXPECT_EQ(si.get_data_element(1, 1), 10.0f);  // flat
  EXPECT_FLOAT_EQ(si.get_data_element(1, 2),
                  StabilityIndex(0.7f, 50, 0, 0.25f, 0.5f, 0.7f, 0.0005f, 0.002f, 0.5f, 0.5f, 0.8f, 1.5f));
}

TEST(QelSoilHydroRasterTerrain, ShapeIndexAndVegetationClasses)
{
  // A cone: convex everywhere; the cell beside a nodata cell is nodata.
  QelRaster cone = qeltest::surface_raster(7, 7, 10, [](double x, double y) {
    return 100 - std::hypot(x - 35, y - 35) * 0.5;
  });
  cone.set_data_element(1, 5, N);
  const QelSoilHydroRaster tsi = QelSoilHydroRaster(cone).TerrainShapeIndex();
  EXPECT_TRUE(ring_is_nodata(tsi));
  EXPECT_EQ(tsi.get_data_element(2, 4), N);
  EXPECT_EQ(tsi.get_data_element(1, 5), N);
  float lowest = 1e9f, highest = -1e9f;
  for (float v : tsi.get_RasterData_vector_No_NDVs())
  {
    lowest = std::min(lowest, v);
    highest = std::max(highest, v);
  }
  EXPECT_EQ(lowest, 0.0f);
  EXPECT_EQ(highest, 10000.0f);
  EXPECT_EQ(tsi.get_data_element(3, 3), 10000.0f);  // the apex is the most convex

  // A plane: every index 0, so the normalised ones are 0 too.
  QelRaster plane = qeltest::surface_raster(5, 5, 10, [](double x, double y) { return 2 * x + y; });
  for (float v : QelSoilHydroRaster(plane).TerrainShapeIndex().get_RasterData_vector_No_NDVs())
    EXPECT_EQ(v, 0.0f);

  // Vegetation: (index, elevation) pairs on the interior of a 4 x 5 grid.
  QelRaster index = raster_from_rows({{0, 0, 0, 0, 0}, {0, 1000, 5000, 9000, 0}, {0, 2000, 2000, 3500, 0},
                                      {0, 0, 0, 0, 0}});
  QelRaster elevation = raster_from_rows({{0, 0, 0, 0, 0}, {0, 800, 1000, 1000, 0}, {0, 1400, 1700, 900, 0},
                                          {0, 0, 0, 0, 0}});
  const QelIndexRaster classes = QelSoilHydroRaster(index).BolstadVegetationMap(elevation);
  EXPECT_EQ(classes.get_data_element(1, 1), 1);
  EXPECT_EQ(classes.get_data_element(1, 2), 2);
  EXPECT_EQ(classes.get_data_element(1, 3), 3);
  EXPECT_EQ(classes.get_data_element(2, 1), 4);
  EXPECT_EQ(classes.get_data_element(2, 2), -9999);
  EXPECT_EQ(classes.get_data_element(2, 3), 2);  // on the edge shared by classes 1 and 2
  EXPECT_EQ(classes.get_data_element(0, 0), -9999);
}

TEST(QelSoilHydroRasterLandslides, HeadsMarkTheirUpslopeCells)
{
  // A valley draining south along column 2 of a 5 x 5 grid, one nodata cell.
  QelRaster surface = qeltest::surface_raster(5, 5, 10, [](double x, double y) { return y + 3 * std::fabs(x - 25); });
  surface.set_data_element(0, 0, N);
  QelSoilHydroRaster mask(surface);
  {
    QelRecordedReport quiet;
    mask.NaiveLandslide(surface, 1000, 0, 7);
  }
  EXPECT_EQ(mask.get_data_element(0, 0), N);
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 5; ++c)
    {
      if (r == 0 && c == 0)
        continue;
      ASSERT_EQ(mask.get_data_element(r, c), 0.0f);
    }

  // With a threshold of 1 every cell without donors is a head, and the cells
  // that drain to a head are the heads themselves.
  QelSoilHydroRaster heads(surface);
  {
    QelRecordedReport quiet;
    heads.NaiveLandslide(surface, 1, 0, 7);
  }
  QelRaster routed = surface;
  const QelFlowInfo flow = qeltest::route_no_flux(routed);
  const std::vector<int> donor_counts = flow.get_DonorCounts();
  for (int node = 0; node < flow.get_NDataNodes(); ++node)
  {
    const bool is_head = donor_counts[node] == 0 ||
                         (donor_counts[node] == 1 && flow.get_Receivers()[node] == node);
    EXPECT_EQ(heads.get_data_element(flow.get_NodeRow()[node], flow.get_NodeCol()[node]), is_head ? 7.0f : 0.0f)
        << "node " << node;
  }
}

TEST(QelSoilHydroRasterAverages, MeansOverNodeListsAndBack)
{
  QelRaster dem = qeltest::surface_raster(3, 3, 10, [](double x, double y) { return x + y; });
  const QelFlowInfo flow = qeltest::route_no_flux(dem);
  QelRaster values_raster = raster_from_rows({{1, 2, 3}, {4, N, 6}, {7, 8, 9}});
  const QelSoilHydroRaster values(values_raster);
  const int a = flow.get_NodeIndex()[0][0], b = flow.get_NodeIndex()[0][2], hole = flow.get_NodeIndex()[1][1];
  std::vector<std::vector<int>> lists = {{a, b}, {b}, {hole}};
  QelFlowInfo network = flow;
  {
    QelRecordedReport report;
    EXPECT_EQ(values.AverageSIs(lists, network), (std::vector<float>{2, 3, N}));
    // Each mean is told as it is found.
    EXPECT_EQ(report.text(QelReportChannel::Notice), "2\n3\n-9999\n");
    EXPECT_EQ(report.messages().size(), 3u);
  }

  const QelSoilHydroRaster written = values.WriteAvgSIs({1, 2, 5}, lists, network);
  EXPECT_EQ(rows_of(written), (Rows{{1, N, 2}, {N, 5, N}, {N, N, N}}));

  const auto result = qeltest::run_in_child([&] { values.WriteAvgSIs({1}, lists, network); });
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_TRUE(qeltest::contains(result.standard_output, "FATAL ERROR: WriteAvgSIs: 1 values were given for 3 node lists"));
}
