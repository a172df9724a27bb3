#include "toolbox/QelReport.hpp"
#include "toolbox/QelOutputFile.hpp"

#include <gtest/gtest.h>

#include <iomanip>

#include "TestSupport.hpp"

namespace
{
TEST(QelReport, MessagesReachTheInstalledSinkByChannelWithTheirCountsAndKeys)
{
  QelRecordedReport report;
  qel_progress("\rRow = 1 / 2    ");
  qel_notice("Got the dem: x\n");
  qel_warning("Warning: 3 cells are nodata\n", 3, {"min_slope_for_fill"});
  qel_warning_stream().counting(7).naming("a_key").naming("b_key") << "Warning: seven " << 7 << std::endl;

  ASSERT_EQ(report.messages().size(), 4u);
  EXPECT_EQ(report.messages()[0].Channel, QelReportChannel::Progress);
  EXPECT_EQ(report.text(QelReportChannel::Notice), "Got the dem: x\n");
  const std::vector<QelReportMessage> warnings = report.warnings();
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0].Count, 3);
  EXPECT_EQ(warnings[0].Keys, std::vector<std::string>{"min_slope_for_fill"});
  EXPECT_EQ(warnings[1].Text, "Warning: seven 7\n");
  EXPECT_EQ(warnings[1].Count, 7);
  EXPECT_EQ(warnings[1].Keys, (std::vector<std::string>{"a_key", "b_key"}));
  EXPECT_EQ(report.count(QelReportChannel::Warning, "Warning"), 2u);
  EXPECT_FALSE(report.has(QelReportChannel::Notice, "Warning"));
  EXPECT_EQ(report.text(), "\rRow = 1 / 2    Got the dem: x\nWarning: 3 cells are nodata\nWarning: seven 7\n");
}

TEST(QelReport, GuardsNestAndPutTheEarlierSinkBack)
{
  QelRecordingSink outer;
  {
    QelScopedReportSink outer_guard(outer);
    qel_notice("one\n");
    {
      QelRecordedReport inner;
      qel_notice("two\n");
      EXPECT_EQ(inner.text(), "two\n");
    }
    qel_notice("three\n");
  }
  QelSilentSink silent;
  QelScopedReportSink after(silent);
  qel_notice("four\n");
  EXPECT_EQ(outer.text(), "one\nthree\n");
}

TEST(QelReport, TheConsoleSinkWritesTheBytesAsTheyCame)
{
  // The one sink that writes to standard output: read there.
  testing::internal::CaptureStdout();
  {
    QelConsoleSink console;
    QelScopedReportSink guard(console);
    qel_progress("\rRow = 3 / 4");
    qel_notice_stream() << " and " << 2.5f << std::endl;
    qel_warning("Warning: w\n");
  }
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed, "\rRow = 3 / 4 and 2.5\nWarning: w\n");
}

TEST(QelReport, AGatheringSinkKeepsTheWarningsOfItsTopicAndPassesEverythingOn)
{
  QelRecordedReport report;
  QelGatheringSink gathering(qel_report_sink(), "ignored key");
  {
    QelScopedReportSink guard(gathering);
    qel_notice("Parsing\n");
    qel_warning_stream().about("ignored key").naming("colour") << "Warning: colour is ignored\n";
    qel_warning_stream().naming("colour") << "Warning: colour again, of no topic\n";
    qel_warning_stream().about("other") << "Warning: of another topic\n";
    qel_warning_stream().about("ignored key").naming("sise").naming("size") << "Warning: sise is ignored\n";
  }
  qel_warning_stream().about("ignored key") << "Warning: after the guard\n";

  ASSERT_EQ(gathering.gathered().size(), 2u);
  EXPECT_EQ(gathering.gathered()[0].Text, "Warning: colour is ignored\n");
  EXPECT_EQ(gathering.gathered()[0].Keys, std::vector<std::string>{"colour"});
  EXPECT_EQ(gathering.gathered()[1].Keys, (std::vector<std::string>{"sise", "size"}));
  EXPECT_EQ(gathering.gathered()[1].Topic, "ignored key");
  // Every message went on to the sink below, in its order.
  EXPECT_EQ(report.text(), "Parsing\nWarning: colour is ignored\nWarning: colour again, of no topic\n"
                           "Warning: of another topic\nWarning: sise is ignored\nWarning: after the guard\n");
  EXPECT_EQ(report.warnings()[2].Topic, "other");
}

// A step that sets the report's number format sets it for every later
// message, as a console whose precision was set would; a message's own
// manipulators stay with the message.
TEST(QelReport, TheNumberFormatHoldsForLaterMessagesAndAMessagesOwnFormatStaysWithIt)
{
  const std::streamsize saved = qel_report_format().precision();
  QelRecordedReport report;
  {
    // A recorded report puts the format back as it found it.
    QelRecordedReport inner;
    qel_report_format().precision(3);
  }
  EXPECT_EQ(qel_report_format().precision(), saved);
  qel_notice_stream() << 3.14159265358979 << "\n";
  qel_report_format().precision(12);
  qel_notice_stream() << 3.14159265358979 << "\n";
  qel_notice_stream() << std::fixed << std::setprecision(2) << 3.14159265358979 << "\n";
  qel_notice_stream() << 2.718281828459045 << "\n";
  EXPECT_EQ(report.text(), "3.14159\n3.14159265359\n3.14\n2.71828182846\n");
}

TEST(QelReport, TheRunContextKeepsTheStepAndTheGrid)
{
  qel_set_run_step("filling the DEM");
  qel_set_run_grid(3, 4);
  EXPECT_EQ(qel_run_step(), "filling the DEM");
  EXPECT_EQ(qel_run_grid_rows() * qel_run_grid_cols(), 12);
  try
  {
    qel_out_of_memory();
    FAIL() << "no stop";
  }
  catch (const QelFatalStop& stop)
  {
    EXPECT_EQ(stop.message(),
              "\nFATAL ERROR: out of memory while filling the DEM, on a grid of 3 rows x 4 columns (12 cells)");
  }
  qel_set_run_grid(0, 0);
  qel_set_run_step("");
}
}  // namespace
