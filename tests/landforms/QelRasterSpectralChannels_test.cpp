// QelRasterSpectral channel isolation on a synthetic valley: the masks hold
// 0, 1 and nodata, channel cells follow the valley floor, the area threshold
// only ever removes cells, and each variant writes (or does not write) its
// quantile-quantile table under the name it is given.
#include "spectral/QelRasterSpectral.hpp"
#include "toolbox/QelReport.hpp"
#include "TestSupport.hpp"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

using qeltest::ScratchDir;
using qeltest::line_count;

namespace
{
constexpr float Ndv = -9999.0f;
constexpr int Size = 512;
constexpr int AxisColumn = 256;
constexpr float CellSize = 2.0f;
constexpr float WindowRadius = 6.0f;
// The valley floor: the inner quarter of the valley's width.
constexpr int FloorHalfWidth = 64;

// 512 x 512 cells of 2 m (wide enough for the Wiener fitting band of
// 0.001 - 0.01 per metre): a V-shaped valley along the column 256, falling
// toward the south, with side slopes of 0.3 and a little roughness; a nodata
// strip along the western edge.
QelRasterSpectral valley()
{
  std::mt19937 generator(5u);
  std::normal_distribution<double> roughness(0.0, 0.2);
  TNT::Array2D<float> grid(Size, Size);
  for (int r = 0; r < Size; ++r)
    for (int c = 0; c < Size; ++c)
      grid[r][c] = static_cast<float>(500.0 + 0.05 * CellSize * (Size - r) +
                                      0.3 * CellSize * std::abs(c - AxisColumn) + roughness(generator));
  for (int r = 0; r < Size; ++r)
    grid[r][0] = Ndv;
  const std::map<std::string, std::string> map = {{"ENVI_map_info", "{UTM, 1, 1, 0, 1024, 2, 2, 16, North}"}};
  QelRecordedReport quiet;
  QelRasterSpectral raster;
  raster.create(Size, Size, 0.0f, 0.0f, CellSize, Ndv, grid, map);
  return raster;
}

struct MaskSummary
{
  long channel = 0, not_channel = 0, nodata = 0, other = 0, near_axis = 0;
};

MaskSummary summary_of(const QelIndexRaster& mask)
{
  MaskSummary summary;
  for (int r = 0; r < mask.get_NRows(); ++r)
    for (int c = 0; c < mask.get_NCols(); ++c)
    {
      const int value = mask.get_data_element(r, c);
      if (value == 1)
      {
        ++summary.channel;
        summary.near_axis += (std::abs(c - AxisColumn) <= FloorHalfWidth);
      }
      else if (value == 0)
        ++summary.not_channel;
      else if (value == mask.get_NoDataValue())
        ++summary.nodata;
      else
        ++summary.other;
    }
  return summary;
}

void expect_channels_on_the_valley_floor(const QelIndexRaster& mask)
{
  const MaskSummary summary = summary_of(mask);
  EXPECT_EQ(summary.other, 0);
  EXPECT_GT(summary.channel, Size / 2);
  EXPECT_GT(summary.near_axis, 0.95 * summary.channel);
  EXPECT_GT(summary.nodata, Size - 1) << "the nodata strip has no curvature";
}
}  // namespace

TEST(QelRasterSpectralChannels, WienerMaskFollowsTheValleyAndWritesTheQQTable)
{
  ScratchDir dir;
  QelRasterSpectral dem = valley();
  const std::string table = dir.file("valley__qq.txt");
  QelRecordedReport report;
  const QelIndexRaster mask = dem.IsolateChannelsWienerQQ(0.0f, WindowRadius, table);
  const std::string out = report.text(QelReportChannel::Notice);
  EXPECT_EQ(out.find("\t Isolation of channelised pixels using curvature\n\t\t Wiener filter\n"), 0u) << out;
  for (const char* line : {"\t\t Calculate tangential curvature\n", "\t\t Finding threshold using q-q plot\n",
                           "\t\t D_inf flow routing\n"})
    EXPECT_EQ(report.count(QelReportChannel::Notice, line), 1u) << line;

  EXPECT_EQ(mask.get_NRows(), Size);
  EXPECT_EQ(mask.get_NoDataValue(), -9999);
  EXPECT_EQ(mask.get_GeoReferencingStrings(), dem.get_GeoReferencingStrings());
  expect_channels_on_the_valley_floor(mask);

  EXPECT_EQ(qeltest::read_file(table).substr(0, 21), "normal_variate value\n");
  EXPECT_EQ(line_count(table), 10001u);
  // The Wiener pipeline's side effect on the object.
  EXPECT_EQ(dem.get_WSS(), 1.0f);
}

TEST(QelRasterSpectralChannels, AreaThresholdOnlyRemovesSelectedCells)
{
  ScratchDir dir;
  QelRasterSpectral dem = valley();
  // With threshold 0 the mask is the q-q selection itself: every cell drains
  // at least itself.
  QelRecordedReport quiet;
  const QelIndexRaster all = dem.IsolateChannelsWienerQQ(0.0f, WindowRadius, dir.file("a.txt"));
  const QelRaster curvature =
      dem.fftw2D_wiener().calculate_polyfit_surface_metrics(WindowRadius, {0, 0, 0, 0, 0, 0, 1, 0})[6];
  const QelIndexRaster selection = curvature.IsolateChannelsQuantileQuantile(dir.file("b.txt"));
  const QelIndexRaster pruned = dem.IsolateChannelsWienerQQ(200.0f, WindowRadius, dir.file("c.txt"));
  const QelIndexRaster none = dem.IsolateChannelsWienerQQ(1e9f, WindowRadius, dir.file("d.txt"));

  long pruned_away = 0;
  for (int r = 0; r < Size; ++r)
    for (int c = 0; c < Size; ++c)
    {
      ASSERT_EQ(all.get_data_element(r, c), selection.get_data_element(r, c)) << r << "," << c;
      const bool is_nodata = all.is_nodata(r, c);
      ASSERT_EQ(pruned.is_nodata(r, c), is_nodata);
      ASSERT_EQ(none.is_nodata(r, c), is_nodata);
      if (is_nodata)
        continue;
      ASSERT_LE(pruned.get_data_element(r, c), all.get_data_element(r, c));
      pruned_away += all.get_data_element(r, c) - pruned.get_data_element(r, c);
      ASSERT_EQ(none.get_data_element(r, c), 0);
    }
  // The heads of the valley drain fewer than 200 cells.
  EXPECT_GT(pruned_away, 0);
  EXPECT_GT(summary_of(pruned).channel, 0);
}

TEST(QelRasterSpectralChannels, PeronaMalikVariantWritesItsOwnTableAndMask)
{
  ScratchDir dir;
  QelRasterSpectral dem = valley();
  const std::string pm_table = dir.file("pm__qq.txt");
  QelRecordedReport report;
  const QelIndexRaster perona_malik = dem.IsolateChannelsPeronaMalikQQ(0.0f, WindowRadius, pm_table);
  const std::string out = report.text(QelReportChannel::Notice);
  EXPECT_EQ(out.find("\t Isolation of channelised pixels using curvature\n\t\t Perona-Malik filter\n"), 0u) << out;
  EXPECT_EQ(line_count(pm_table), 10001u);

  // Edge-preserving diffusion keeps more of the roughness than the Wiener
  // filter: its channel cells are fewer on the floor, but still gather there.
  const MaskSummary summary = summary_of(perona_malik);
  EXPECT_EQ(summary.other, 0);
  EXPECT_GT(summary.nodata, Size - 1);
  const double floor_share = (2.0 * FloorHalfWidth + 1) / Size;
  EXPECT_GT(static_cast<double>(summary.near_axis) / summary.channel, 1.5 * floor_share);

  const QelIndexRaster wiener = dem.IsolateChannelsWienerQQ(0.0f, WindowRadius, dir.file("w.txt"));
  long differing = 0;
  for (int r = 0; r < Size; ++r)
    for (int c = 0; c < Size; ++c)
      differing += (wiener.get_data_element(r, c) != perona_malik.get_data_element(r, c));
  EXPECT_GT(differing, 0);
}

TEST(QelRasterSpectralChannels, AdaptiveVariantWritesNoTable)
{
  ScratchDir dir;
  // A small DEM: the Wiener filter passes it unfiltered, which is all this
  // check of the threshold step needs.
  TNT::Array2D<float> grid(64, 64);
  for (int r = 0; r < 64; ++r)
    for (int c = 0; c < 64; ++c)
      grid[r][c] = static_cast<float>(100.0 + 0.2 * (64 - r) + 0.5 * std::abs(c - 32) + 0.1 * std::sin(r * c));
  QelRasterSpectral dem(64, 64, 0.0f, 0.0f, 2.0f, Ndv, grid);
  const std::string unused = dir.file("adaptive__qq.txt");
  QelRecordedReport quiet;
  const QelIndexRaster adaptive = dem.IsolateChannelsWienerQQAdaptive(0.0f, WindowRadius, unused);
  EXPECT_FALSE(qeltest::file_exists(unused));
  EXPECT_TRUE(qeltest::list_directory(dir.path()).empty());
  EXPECT_EQ(adaptive.get_NRows(), 64);
  const MaskSummary summary = summary_of(adaptive);
  EXPECT_EQ(summary.other, 0);
  EXPECT_GT(summary.channel + summary.not_channel, 0);
}
