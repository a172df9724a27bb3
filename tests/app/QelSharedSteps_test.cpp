// The fix-ups and steps that several programs share, on settings built here.
#include "app/QelSharedSteps.hpp"
#include "app/QelSharedKeys.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "toolbox/QelReport.hpp"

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
    const QelRecordedReport report;
    qel_hold_chi_threshold_to_channel_threshold(parameters);
    EXPECT_EQ(parameters.get(qel_keys::threshold_pixels_for_chi), c.held) << c.label;
    EXPECT_EQ(parameters.get(qel_keys::threshold_contributing_pixels), c.channel) << c.label;
    const bool lowered = c.chi > c.channel;
    EXPECT_EQ(report.text(), lowered ? warning : "") << c.label;
    const std::vector<QelReportMessage> warnings = report.warnings();
    ASSERT_EQ(warnings.size(), lowered ? 1u : 0u) << c.label;
    if (lowered)
    {
      EXPECT_EQ(warnings[0].Keys,
                (std::vector<std::string>{"threshold_pixels_for_chi", "threshold_contributing_pixels"}))
          << c.label;
    }
  }
}
