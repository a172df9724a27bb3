// The knickpoint overview rasters and the river prefilter.
#include "ChiTinyNetwork.hpp"
#include "TestRasters.hpp"
#include "TestSupport.hpp"
#include "chi/QelChiTools.hpp"
#include "toolbox/QelReport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>


namespace
{
qeltest::GeoMap utm()
{
  qeltest::GeoMap map;
  map["ENVI_map_info"] = "{UTM, 1, 1, 500000, 4000040, 10, 10, 33, North, WGS-84, units=Meters}";
  return map;
}

// One flow path down column 0 of a 4 x 2 grid whose column 1 is nodata:
//
//   row 0   6  ND        the path, from its downstream end: rows 3, 2, 1, 0
//   row 1   3  ND        (elevations 0, 1, 3, 6; drops 0, 1, 2, 3)
//   row 2   1  ND
//   row 3   0  ND        row 3: base level
struct OnePath
{
    QelRaster dem = qeltest::raster_from_rows({{6, -9999}, {3, -9999}, {1, -9999}, {0, -9999}}, 10, -9999, 500000,
                                              4000000, utm());
    QelFlowInfo flow;
    QelRaster area;

    OnePath()
    {
      std::vector<std::string> boundaries = {"No flux", "No flux", "Base level", "No flux"};
      flow = QelFlowInfo(boundaries, dem);
      area = flow.write_DrainageArea_to_QelRaster();
    }
};

// True when lambda is large enough that total-variation denoising gives the
// series' mean everywhere: every partial sum of the deviations stays within
// lambda.
bool denoises_to_its_mean(const std::vector<double>& y, double lambda)
{
  const double mean = std::accumulate(y.begin(), y.end(), 0.0) / y.size();
  double partial = 0;
  for (double v : y)
  {
    partial += v - mean;
    if (std::fabs(partial) > lambda)
      return false;
  }
  return true;
}
}  // namespace

TEST(QelChiToolsKnickpointOverview, RastersOfAFlowPathByHand)
{
  OnePath path;
  QelChiTools store(path.flow);
  qeltest::ScratchDir dir;
  const std::string prefix = dir.file("ov");
  {
    QelRecordedReport quiet;
    store.generate_knickpoint_overview(path.flow, path.dem, path.area, 0.5f, 1.0f, prefix);
  }
  const QelRaster denoised(prefix + "_denoised_dem", "bil", QelRasterReading()),
      chi(prefix + "_chi_glob", "bil", QelRasterReading()), curvature(prefix + "_Cchi_TVD", "bil", QelRasterReading()),
      gradient(prefix + "_Mchi_TVD", "bil", QelRasterReading());

  // Drops 0, 1, 2, 3 denoise (lambda 10) to their mean 1.5; the base-level
  // node starts at 0.
  ASSERT_TRUE(denoises_to_its_mean({0, 1, 2, 3}, 10));
  const std::vector<int> rows = {3, 2, 1, 0};
  for (int j = 0; j < 4; ++j)
    EXPECT_FLOAT_EQ(denoised.get_data_element(rows[j], 0), 1.5f * j) << "row " << rows[j];

  // Chi steps (A_0 / mean area)^(m/n) x 10 m, areas 400, 300, 200, 100 m^2
  // from the base up; gradients of the denoised elevation in chi.
  const double areas[] = {400, 300, 200, 100};
  std::vector<double> chi_of(4, 0.0), step(4, 0.0), slopes(4, 0.0);
  for (int j = 1; j < 4; ++j)
  {
    step[j] = std::pow(1.0 / (0.5 * (areas[j] + areas[j - 1])), 0.5) * 10.0;
    chi_of[j] = chi_of[j - 1] + step[j];
    slopes[j] = 1.5 / step[j];
  }
  ASSERT_TRUE(denoises_to_its_mean(slopes, 10));
  const double mean_slope = std::accumulate(slopes.begin(), slopes.end(), 0.0) / 4;
  for (int j = 0; j < 4; ++j)
  {
    EXPECT_NEAR(chi.get_data_element(rows[j], 0), chi_of[j], 1e-5) << "row " << rows[j];
    EXPECT_NEAR(gradient.get_data_element(rows[j], 0), j == 0 ? 0.0 : mean_slope, 1e-4) << "row " << rows[j];
    EXPECT_NEAR(curvature.get_data_element(rows[j], 0), j == 1 ? mean_slope / step[1] : 0.0, 1e-4) << "row " << rows[j];
  }
  // Nodata cells stay nodata in all four.
  for (const QelRaster* raster : {&denoised, &chi, &curvature, &gradient})
    for (int row = 0; row < 4; ++row)
      EXPECT_EQ(raster->get_data_element(row, 1), -9999.0f);
}

TEST(QelChiToolsKnickpointOverview, AnnouncesItsWorkAndItsRasters)
{
  OnePath path;
  QelChiTools store(path.flow);
  qeltest::ScratchDir dir;
  std::string printed;
  {
    QelRecordedReport quiet;
    store.generate_knickpoint_overview(path.flow, path.dem, path.area, 0.5f, 1.0f, dir.file("ov"));
    printed = quiet.text(QelReportChannel::Notice);
    // The grid has map info but no coordinate system: each of the four
    // rasters written says so, and nothing else is warned of.
    ASSERT_EQ(quiet.warnings().size(), 4u) << quiet.text();
    for (const QelReportMessage& warning : quiet.warnings())
      EXPECT_EQ(warning.Text, "Warning, writing ENVI file but no coordinate system string\n");
  }
  for (const char* text :
       {"Building knickpoint Overview metrics\n", "Processing the metrics: I have to process 1 flow vectors.\n",
        "\nDone with calculation, now writing to file the different rasters \n", " Denoised elevation OK ",
        " Chi global raster OK ", " Curvature from TVD elevation OK ", " Chi-z gradient from TVD elevation OK \n"})
    EXPECT_TRUE(qeltest::contains(printed, text)) << text << "\nin\n" << printed;
}

TEST(QelChiToolsKnickpointOverview, ARiseAlongAFlowPathIsFatal)
{
  OnePath path;
  // Routed on the DEM, measured on elevations that rise downstream at row 2.
  QelRaster rising = qeltest::raster_from_rows({{6, -9999}, {3, -9999}, {4, -9999}, {0, -9999}}, 10, -9999, 500000,
                                               4000000, utm());
  qeltest::ScratchDir dir;
  const qeltest::CommandResult result = qeltest::run_in_child([&] {
    QelChiTools store(path.flow);
    store.generate_knickpoint_overview(path.flow, rising, path.area, 0.5f, 1.0f, dir.file("ov"));
  });
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_TRUE(qeltest::contains(result.standard_output, "Knickpoint overview failure: got contradictory elevations"));
  EXPECT_FALSE(qeltest::file_exists(dir.file("ov_denoised_dem.bil")));
}

TEST(QelChiToolsKnickpointOverview, PrefilterRebuildsEachChannelOnItsReceivingChannel)
{
  chitest::TinyNetwork tiny;
  QelChiTools store(tiny.flow);
  std::string printed;
  QelRaster filtered;
  {
    QelRecordedReport quiet;
    tiny.fill_chi_only(store);
    filtered = store.prefilter_river_topography(tiny.dem, tiny.flow, 100.0);
    printed = quiet.text(QelReportChannel::Notice);
  }
  EXPECT_EQ(printed.substr(printed.size() - 15), "done\ndone\ndone\n");
  auto at = [&](int node) { return tiny.raster_at(filtered, node); };
  // Channel A (8 15 23 30 37): drops 1, 1, 1, 1 and 0 at its base-level
  // node denoise to 0.8 each, rebuilt up from the base at 1.
  const std::vector<int> A = {8, 15, 23, 30, 37};
  const std::vector<float> rebuilt_A = {5.0f, 4.2f, 3.4f, 2.6f, 1.8f};
  for (std::size_t i = 0; i < A.size(); ++i)
    EXPECT_NEAR(at(A[i]), rebuilt_A[i], 1e-5) << "node " << A[i];
  // Channel B (10 17) drains into 23: drops 1 and 2 (to 23's input
  // elevation 3) denoise to 1.5, anchored on 23's rebuilt 3.4.
  EXPECT_NEAR(at(17), 4.9f, 1e-5);
  EXPECT_NEAR(at(10), 6.4f, 1e-5);
  // Channel C (12 19 26 33 40), on its own base level at 3.
  EXPECT_NEAR(at(40), 3.8f, 1e-5);
  EXPECT_NEAR(at(12), 7.0f, 1e-5);
  // Cells off the channels keep their elevation.
  EXPECT_EQ(at(0), 9.0f);
  EXPECT_EQ(at(36), 8.0f);
}
