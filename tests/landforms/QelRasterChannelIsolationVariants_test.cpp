// The channel-isolation recipes: curvature, aspect gradient, both, and the
// small-area removal after Gaussian or Perona-Malik smoothing, on a DEM of
// parallel V-shaped valleys.
#include "raster/QelIndexRaster.hpp"
#include "raster/QelRaster.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "TestSupport.hpp"
#include "toolbox/QelReport.hpp"

using qeltest::line_count;

namespace
{
const float NDV = -9999;

// A slope falling north with V-shaped valleys along columns 10, 20 and 30.
QelRaster valleys()
{
  TNT::Array2D<float> z(40, 40);
  // The sine term is 0 at every tenth column and 8 midway between: column 10 gives 0, column 15
  // gives 8. Half a unit per row makes row 0 the low end of each valley.
  for (int r = 0; r < 40; ++r)
    for (int c = 0; c < 40; ++c)
      z[r][c] = 0.5f * r + 8 * std::fabs(std::sin(c * 3.14159265f / 10));
  // The tie point 4000400 is the lower edge 4000000 plus 40 rows of 10, so it must change with the
  // grid size.
  std::map<std::string, std::string> georef = {
      {"ENVI_map_info", "{UTM, 1, 1, 500000, 4000400, 10, 10, 16, North, WGS-84}"}};
  return QelRaster(40, 40, 500000, 4000000, 10, NDV, z, georef);
}

// Channel cells and the share of them within two columns of a valley bottom.
void channel_share(const QelIndexRaster& mask, long long& channels, double& in_valleys)
{
  channels = 0;
  long long near = 0;
  for (int r = 0; r < mask.get_NRows(); ++r)
    for (int c = 0; c < mask.get_NCols(); ++c)
      if (mask.get_data_element(r, c) == 1)
      {
        ++channels;
        // Shifting by 5 before the modulo makes the distance symmetric about each bottom: column
        // 12 gives 7 - 5 = 2, column 8 gives |3 - 5| = 2 and the ridge column 15 gives |0 - 5| =
        // 5.
        const int to_bottom = std::abs(((c + 5) % 10) - 5);
        near += to_bottom <= 2 ? 1 : 0;
      }
  // An empty mask yields 0 instead of a division by zero, so it also fails a lower bound on the
  // share.
  in_valleys = channels ? static_cast<double>(near) / channels : 0;
}

bool appear_in_order(const std::string& text, const std::vector<std::string>& parts)
{
  std::size_t at = 0;
  for (const std::string& part : parts)
  {
    // Each search resumes behind the previous match, so a part listed twice has to occur twice;
    // other text may stand between the parts.
    at = text.find(part, at);
    if (at == std::string::npos)
      return false;
    at += part.size();
  }
  return true;
}
}  // namespace

TEST(QelRasterIsolationVariants, CurvatureFindsTheValleyBottoms)
{
  qeltest::ScratchDir dir;
  const QelRaster dem = valleys();
  QelRecordedReport report;
  const QelIndexRaster mask = dem.IsolateChannelsLashermesCurvature(10, dir.file("curv.txt"));
  EXPECT_TRUE(appear_in_order(report.text(QelReportChannel::Notice),
                              {"\t Isolation of channelised pixels using curvature\n", "\t\t Gaussian filter\n",
                               "\t\t Calculate curvature\n", "\t\t Finding threshold using q-q plot\n",
                               "\t finding deviation from Gaussian distribution to define q-q threshold\n", "DONE\n"}))
      << report.text();
  // The curvature window of radius 1 is raised to the cell diagonal, with
  // the surface fit's one warning.
  const std::vector<QelReportMessage> warnings = report.warnings();
  ASSERT_EQ(warnings.size(), 1u) << report.text();
  EXPECT_NE(warnings[0].Text.find("Window radius has been set to sqrt(2) * data resolution"), std::string::npos);
  EXPECT_EQ(line_count(dir.file("curv.txt")), 10001u);
  long long channels = 0;
  double in_valleys = 0;
  channel_share(mask, channels, in_valleys);
  // The count keeps the share from passing on a handful of cells. Half of the 40 columns lie
  // within two of a bottom, so a randomly scattered mask would give a share near 0.5.
  EXPECT_GT(channels, 20);
  EXPECT_GT(in_valleys, 0.9);
  EXPECT_EQ(mask.get_GeoReferencingStrings(), dem.get_GeoReferencingStrings());
}

TEST(QelRasterIsolationVariants, AspectGradientAndBothTogether)
{
  qeltest::ScratchDir dir;
  const QelRaster dem = valleys();
  const QelIndexRaster aspect = dem.IsolateChannelsLashermesAspect(10, dir.file("a.txt"));
  // Built on a raster without georeferencing; the outer ring has no aspect gradient.
  EXPECT_TRUE(aspect.get_GeoReferencingStrings().empty());
  for (int c = 0; c < 40; ++c)
  {
    EXPECT_EQ(aspect.get_data_element(0, c), aspect.get_NoDataValue());
    EXPECT_EQ(aspect.get_data_element(39, c), aspect.get_NoDataValue());
  }
  long long channels = 0;
  double in_valleys = 0;
  channel_share(aspect, channels, in_valleys);
  EXPECT_GT(channels, 0);

  // Both: 1 where both masks are 1, 0 where either is 0, nodata otherwise.
  const QelIndexRaster curvature = dem.IsolateChannelsLashermesCurvature(10, dir.file("c.txt"));
  // The name is a stem here, not a file: the two tables get _aspect.txt and _curvature.txt
  // appended.
  const QelIndexRaster both = dem.IsolateChannelsLashermesFull(10, dir.file("full"));
  EXPECT_TRUE(qeltest::file_exists(dir.file("full_aspect.txt")));
  EXPECT_TRUE(qeltest::file_exists(dir.file("full_curvature.txt")));
  const int ndv = both.get_NoDataValue();
  for (int r = 0; r < 40; ++r)
    for (int c = 0; c < 40; ++c)
    {
      const int a = aspect.get_data_element(r, c), k = curvature.get_data_element(r, c);
      int expected = ndv;
      // The border is nodata whatever the two masks hold there. Inside it a 0 in one mask wins
      // over nodata in the other, while 1 with nodata gives nodata.
      if (r > 0 && r < 39 && c > 0 && c < 39)
        expected = (a == 1 && k == 1) ? 1 : ((a == 0 || k == 0) ? 0 : ndv);
      ASSERT_EQ(both.get_data_element(r, c), expected) << r << "," << c;
    }
}

TEST(QelRasterIsolationVariants, SmallAreaCellsAreRemoved)
{
  qeltest::ScratchDir dir;
  const QelRaster dem = valleys();
  const QelIndexRaster curvature = dem.IsolateChannelsLashermesCurvature(10, dir.file("c.txt"));
  const QelRaster smoothed_area = dem.GaussianFilter(10, 0).D_inf();
  // 0 removes just the cells whose area is nodata or not positive; 1e9 exceeds anything 1600 cells
  // of 10 by 10 can drain, which turns every data cell into 0.
  for (float threshold : {0.0f, 5.0f, 1e9f})
  {
    const QelIndexRaster mask = dem.IsolateChannelsLashermesCurvatureArea(10, threshold, dir.file("ca.txt"));
    for (int r = 0; r < 40; ++r)
      for (int c = 0; c < 40; ++c)
      {
        const int k = curvature.get_data_element(r, c);
        const float area = smoothed_area.get_data_element(r, c);
        // Nodata area counts as too small, and the negated comparison also removes an area equal
        // to the threshold: with 5, an area of 5 gives 0 and one of 5.1 keeps k.
        const int expected = (k != curvature.get_NoDataValue() && (area == NDV || !(area > threshold))) ? 0 : k;
        ASSERT_EQ(mask.get_data_element(r, c), expected) << threshold << " at " << r << "," << c;
      }
  }

  // GeoNet: Perona-Malik diffusion, a fit of the given radius, the same removal.
  QelRecordedReport report;
  const QelIndexRaster geonet = dem.IsolateChannelsGeonet(3.7f, 5, 15, dir.file("g.txt"));
  EXPECT_TRUE(appear_in_order(report.text(QelReportChannel::Notice),
                              {"\t Isolation of channelised pixels using curvature\n", "\t\t Perona Malik filter\n",
                               "\t\t Calculate curvature\n", "\t\t Finding threshold using q-q plot\n",
                               "\t\t D_inf flow routing\n"}))
      << report.text();
  // The reference diffusion takes 3, the whole part of the 3.7 passed above, and its area raster
  // is what the limit of 5 is checked against.
  const QelRaster diffused_area = dem.PeronaMalikFilter(3, 90, 0.1f).D_inf();
  long long removed = 0;
  for (int r = 0; r < 40; ++r)
    for (int c = 0; c < 40; ++c)
    {
      const float area = diffused_area.get_data_element(r, c);
      if (geonet.get_data_element(r, c) == 1)
      {
        // There is no GeoNet mask without the removal to compare with, so one direction is
        // checked: a surviving channel must have an area above 5.
        ASSERT_TRUE(area != NDV && area > 5) << r << "," << c;
      }
      removed += (geonet.get_data_element(r, c) == 0 && area != NDV && area <= 5) ? 1 : 0;
    }
  EXPECT_GT(removed, 0);
}
