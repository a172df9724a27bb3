// The fix-ups and steps that several programs share, on settings built here.
#include "app/QelSharedSteps.hpp"
#include "app/QelSharedKeys.hpp"
#include "TestRasters.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "toolbox/QelReport.hpp"

// Each row runs the step on fresh settings and checks the stored values, the printed text and the
// recorded warning. The chi threshold may only come down to the channel threshold, never go up to
// it: 99 against 100 stays 99, while 1000000 against 500 becomes 500. The channel threshold must
// come out as it went in.
TEST(QelSharedSteps, TheChiThresholdIsHeldToTheChannelThresholdWithAWarningNamingBoth)
{
  const std::string warning = "WARNING: you have chosen a threshold pixels for chi which is greater\n"
                              "   the threshold contributing pixels. Defaulting so these are equal.\n";
  const struct
  {
      const char* label;
      int chi, channel, held;
  } cases[] = {
      {"below", 99, 100, 99},
      {"equal: left as it is", 100, 100, 100},
      {"one above", 101, 100, 100},
      {"far above", 1000000, 500, 500},
      {"zero, the default", 0, 1, 0},
  };
  for (const auto& c : cases)
  {
    QelRunParameters parameters;
    parameters.set(qel_keys::threshold_pixels_for_chi, c.chi);
    parameters.set(qel_keys::threshold_contributing_pixels, c.channel);
    // The recorder has to exist before the step runs, since the text and warnings checked below
    // are read from it.
    const QelRecordedReport report;
    qel_hold_chi_threshold_to_channel_threshold(parameters);
    EXPECT_EQ(parameters.get(qel_keys::threshold_pixels_for_chi), c.held) << c.label;
    EXPECT_EQ(parameters.get(qel_keys::threshold_contributing_pixels), c.channel) << c.label;
    // The comparison is strict, so 100 against 100 expects silence and 101 against 100 expects the
    // warning.
    const bool lowered = c.chi > c.channel;
    EXPECT_EQ(report.text(), lowered ? warning : "") << c.label;
    const std::vector<QelReportMessage> warnings = report.warnings();
    // This has to stop the test on a mismatch, because an empty list would make the read of
    // warnings[0] below run out of bounds.
    ASSERT_EQ(warnings.size(), lowered ? 1u : 0u) << c.label;
    if (lowered)
    {
      EXPECT_EQ(warnings[0].Keys,
                (std::vector<std::string>{"threshold_pixels_for_chi", "threshold_contributing_pixels"}))
          << c.label;
    }
  }
}

TEST(QelSharedSteps, BurnRastersAreBurnedWhereAskedAndFoundAndTheSecondaryOnlyBesideTheFirst)
{
  qeltest::ScratchDir dir;
  qeltest::write_utm_bil(dir.file("burn"), 2, 2, {1, 2, 3, 4});
  qeltest::write_utm_bil(dir.file("second"), 2, 2, {5, 6, 7, 8});
  const struct
  {
      const char* label;
      bool burn_asked, secondary_asked;
      const char *burn, *secondary;
      bool burns, burns_secondary;
      // Whether the lines that turn each off are warnings (asked for) or
      // notices.
      std::size_t warnings;
  } cases[] = {
      {"both asked and found", true, true, "burn", "second", true, true, 0},
      {"the first asked and found", true, false, "burn", "second", true, false, 0},
      {"the secondary missing", true, true, "burn", "missing", true, false, 1},
      {"the secondary unnamed", true, true, "burn", "", true, false, 1},
      {"the first missing: no secondary either", true, true, "missing", "second", false, false, 2},
      {"the secondary asked without the first", false, true, "burn", "second", false, false, 1},
      {"neither asked: the first read, neither burned", false, false, "burn", "second", false, false, 0},
  };
  for (const auto& c : cases)
  {
    QelRunParameters parameters;
    parameters.DEMReadExtension = "bil";
    parameters.set(qel_keys::burn_raster_to_csv, c.burn_asked);
    parameters.set(qel_keys::secondary_burn_raster_to_csv, c.secondary_asked);
    // Only a name that is given becomes a path in the scratch folder; the unnamed row must reach
    // the loader as an empty string.
    const std::string secondary = std::string(c.secondary).empty() ? "" : dir.file(c.secondary);
    const QelRecordedReport report;
    const QelBurnRasters rasters = qel_load_burn_rasters(parameters, dir.file(c.burn), secondary);
    EXPECT_EQ(rasters.Burns, c.burns) << c.label;
    EXPECT_EQ(rasters.BurnsSecondary, c.burns_secondary) << c.label;
    // Each raster that was asked for but is not burned counts once. With both asked and the first
    // missing that makes 2; with only the secondary asked it makes 1, although its file exists.
    EXPECT_EQ(report.warnings().size(), c.warnings) << c.label << "\n" << report.text();
    // A raster found is read whether or not it is burned; the secondary is
    // not looked for once the first is off.
    const bool burn_found = std::string(c.burn) == "burn";
    EXPECT_EQ(rasters.Burn.get_NRows(), burn_found ? 2 : 0) << c.label;
    // Whether the secondary was asked for is left out on purpose: in the row that asks only for
    // the first, the second file is still read but not burned.
    const bool secondary_read = burn_found && c.burn_asked && std::string(c.secondary) == "second";
    EXPECT_EQ(rasters.SecondaryBurn.get_NRows(), secondary_read ? 2 : 0) << c.label;
    if (secondary_read)
    {
      // The cells 5, 6, 7, 8 fill the grid row by row, so the last is 8. The same cell of the
      // first raster holds 4, so a mix-up of the two files would show.
      EXPECT_EQ(rasters.SecondaryBurn.get_data_element(1, 1), 8.0f) << c.label;
    }
    // The settings say what was asked for.
    EXPECT_EQ(parameters.get(qel_keys::burn_raster_to_csv), c.burn_asked) << c.label;
  }
}
