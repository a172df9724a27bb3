// QelRasterMaker synthetic surfaces: random values and noise, square blobs,
// sine waves, planes, the parabolic ridge, tilted blocks and the drained
// diamond-square landscape; nodata cells stay nodata throughout.
#include "landforms/QelRasterMaker.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "LandformsTestSupport.hpp"
#include "TestRasters.hpp"
#include "TestSupport.hpp"
#include "toolbox/QelReport.hpp"

using qeltest::contains;
using qeltest::maker_of;
using qeltest::rows_of;
using qeltest::Rows;

namespace
{
// Serves both as the nodata marker put into the grids and as the expected value afterwards, so an
// exact match proves such a cell was left alone.
constexpr float N = -9999.0f;
}  // namespace

TEST(QelRasterMakerRandom, ValuesSpanTheRangeAndRepeatForASeed)
{
  // Each call builds a new grid and resets its own seed to -42. The generator gets the seed by
  // address, so sharing one variable could carry state from the first run into the second.
  auto seeded = [] {
    QelRasterMaker maker(6, 5);
    maker.set_data_element(2, 3, N);
    long seed = -42;  // a negative seed restarts the generator
    maker.random_values(10, 20, &seed);
    return maker;
  };
  const QelRasterMaker first = seeded();
  // The extremes must equal 10 and 20 exactly, so the draws are stretched to fill the range. The
  // -9999 cell has to stay out of the minimum for this to hold.
  const std::vector<float> minmax = first.minimum_and_maximum_value();
  EXPECT_EQ(minmax, (std::vector<float>{10, 20}));
  EXPECT_EQ(first.get_data_element(2, 3), N);
  EXPECT_EQ(rows_of(seeded()), rows_of(first));

  // A single data cell has no spread to stretch, and the expected result is the lower limit, 10.
  QelRasterMaker single = maker_of({{5, N}});
  single.random_values(10, 20);
  EXPECT_EQ(rows_of(single), (Rows{{10, N}}));

  QelRasterMaker quiet = maker_of({{1, N}, {3, 4}});
  long seed = -7;
  quiet.add_random_moise(0, &seed);
  EXPECT_EQ(rows_of(quiet), (Rows{{1, N}, {3, 4}}));

  // A range of 2 is centred on zero, giving noise from -1 up to but not including 1. The bounds
  // rely on the new grid starting at 0, and the last check shows that the negative half is really
  // used.
  QelRasterMaker noisy(20, 20);
  long noise_seed = -7;
  noisy.add_random_moise(2, &noise_seed);
  const std::vector<float> spread = noisy.minimum_and_maximum_value();
  EXPECT_GE(spread[0], -1.0f);
  EXPECT_LT(spread[1], 1.0f);
  EXPECT_LT(spread[0], -0.5f);
}

TEST(QelRasterMakerRandom, SquareBlobsOfAFixedSizeAndValue)
{
  QelRasterMaker maker(30, 30);
  maker.set_data_element(0, 0, N);
  {
    QelRecordedReport report;
    // Equal limits for size and for value draw one warning each per blob, so three blobs give 3 +
    // 3 = 6 messages.
    maker.random_square_blobs(5, 5, 1, 1, 3);
    EXPECT_EQ(report.count(QelReportChannel::Warning, "Check you prarameters, the size range is zero.\n"), 3u);
    EXPECT_EQ(report.count(QelReportChannel::Warning, "Check you prarameters, the value range is zero.\n"), 3u);
    EXPECT_EQ(report.messages().size(), 6u) << report.text();
  }
  int ones = 0;
  for (float v : maker.get_RasterData_vector())
  {
    ASSERT_TRUE(v == 0 || v == 1 || v == N);
    ones += v == 1 ? 1 : 0;
  }
  EXPECT_GT(ones, 0);
  // Three 5 x 5 squares cover at most 75 cells; overlaps, the grid edge or the nodata corner can
  // lower the count.
  EXPECT_LE(ones, 75);
  EXPECT_EQ(maker.get_data_element(0, 0), N);

  // Size 4 makes 5 x 5 squares too (half 2); sizes 0 and 1 single cells.
  QelRasterMaker one(30, 30);
  {
    QelRecordedReport quiet;
    one.random_square_blobs(1, 1, 2, 2, 1);
  }
  const std::vector<float> cells = one.get_RasterData_vector();
  EXPECT_EQ(std::count(cells.begin(), cells.end(), 2.0f), 1);
}

TEST(QelRasterMakerSurfaces, WavesPlanesRidgesAndBlocks)
{
  QelRasterMaker waves = maker_of({{0, 0, 0}, {0, N, 0}});
  // The first list holds the waves across the columns. With three columns the argument is pi x col
  // / 2, which gives 0, 1, 0.
  waves.sine_waves({1}, {});
  EXPECT_NEAR(waves.get_data_element(0, 0), 0, 1e-6);
  EXPECT_NEAR(waves.get_data_element(0, 1), 1, 1e-6);
  EXPECT_NEAR(waves.get_data_element(0, 2), 0, 1e-6);
  EXPECT_EQ(waves.get_data_element(1, 1), N);
  // A single column or row carries no wave across it.
  QelRasterMaker column = maker_of({{5}, {5}, {5}});
  column.sine_waves({1}, {0, 2});
  EXPECT_NEAR(column.get_data_element(1, 0), 0, 1e-6);  // 2 sin(2 pi / 2 x 1) ~ 0
  QelRasterMaker row = maker_of({{5, 5, 5}});
  row.sine_waves({1}, {3});
  EXPECT_NEAR(row.get_data_element(0, 0), 0, 1e-6);
  EXPECT_NEAR(row.get_data_element(0, 1), 1, 1e-6);

  QelRasterMaker plane = maker_of({{1, N}, {2, 3}});
  // The coefficients a, b, c, d satisfy ax + by + cz + d = 0, so here z = 100 / 1 wherever there
  // is data. With c = 0, as in the next call, z cannot be solved for; that call ends the process,
  // hence the child.
  plane.tilted_plane({0, 0, 1, -100});
  EXPECT_EQ(rows_of(plane), (Rows{{100, N}, {100, 100}}));
  const auto bad = qeltest::run_in_child([&] { plane.tilted_plane({1, 2, 0, 4}); });
  EXPECT_EQ(bad.exit_status, 1);
  EXPECT_TRUE(contains(bad.standard_output, "FATAL ERROR: tilted_plane needs four plane coefficients"));

  QelRasterMaker ridge = maker_of({{0}, {0}, {0}, {N}, {0}}, 1);
  // The crest is on the middle row: row 1 lies half way to it, so it gets 10 x (1 - 0.5 x 0.5) =
  // 7.5.
  ridge.superimpose_parabolic_surface(10);
  EXPECT_EQ(rows_of(ridge), (Rows{{0}, {7.5f}, {10}, {N}, {0}}));

  const float angle = std::atan(0.1f);
  QelRasterMaker north = maker_of({{0, 0}, {0, N}, {0, 0}, {0, 0}});
  north.tilted_block(angle, "N");
  // Taken back from the float angle instead of written as 0.1, because the rows are compared
  // exactly and rounding could differ.
  const float t = std::tan(angle);
  EXPECT_EQ(rows_of(north), (Rows{{0, 0}, {20 * t, N}, {30 * t, 30 * t}, {40 * t, 40 * t}}));
  QelRasterMaker east = maker_of({{1, 1, 1, 1}});
  east.tilted_block(angle, "E");
  // The tilt is added to the existing 1. The boundary cell itself gets no rise, while its
  // neighbour already gets two cells' worth, 20 * t.
  EXPECT_EQ(rows_of(east), (Rows{{40 * t + 1, 30 * t + 1, 20 * t + 1, 1}}));
  QelRecordedReport report;
  east.tilted_block(angle, "X");
  EXPECT_EQ(report.text(QelReportChannel::Warning),
            "Warning - you haven't set your boundary to N, W, E, or S. Returning the original raster\n");
  EXPECT_EQ(report.text(), report.text(QelReportChannel::Warning));
  EXPECT_EQ(rows_of(east), (Rows{{40 * t + 1, 30 * t + 1, 20 * t + 1, 1}}));
}

TEST(QelRasterMakerSurfaces, DiamondSquareLandscapeDrains)
{
  QelRasterMaker maker(100, 60);
  maker.set_data_element(50, 30, N);
  long seed = -5;
  QelRecordedReport report;
  maker.create_diamond_square_surface(20, 50, 1, 0, 0.0001f, &seed);
  const std::string out = report.text(QelReportChannel::Notice);
  // Searching backwards from position 0 can match only at the very start, so this tests a prefix.
  EXPECT_EQ(out.rfind("\n\n\n=<>[]<>[]<>[]<>[]<>[]<>[]<>[]<>[]<>[]<>[]<>[]===\nHello, I am going to make a fractal raster "
                      "using the diamond square algorithm,\nthen dissect the landscape for you.\n",
                      0),
            0u);
  EXPECT_TRUE(contains(out, "feature size is: 32\n")) << out;  // order 5: 32 <= 60 < 64
  EXPECT_EQ(maker.get_NRows(), 100);
  EXPECT_EQ(maker.get_NCols(), 60);
  EXPECT_EQ(maker.get_data_element(50, 30), N);
  const std::vector<float> range = maker.minimum_and_maximum_value();
  EXPECT_GT(range[1] - range[0], 10.0f);
  // Filling again changes nothing: the surface drains.
  QelRaster surface = maker.return_as_raster();
  float min_slope = 0.0001f;
  // The slope must be the one used to build the surface, since a steeper one could raise cells
  // that already drain.
  const QelRaster refilled = surface.fill(min_slope);
  EXPECT_EQ(rows_of(refilled), rows_of(surface));
}
