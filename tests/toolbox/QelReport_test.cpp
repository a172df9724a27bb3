/*
 * Checks where messages go once they are sent. The plain and stream forms of progress, notice and
 * warning reach whichever sink is installed at that moment, and a scoped guard installs one and
 * puts the earlier one back when it ends. Most tests install a recording sink in the same process
 * and compare texts, counts, keys and topics. Those about a failing console fork a child through
 * run_with_console, since its exit status and standard error can only be judged from outside. The
 * installed sink and the run's step and grid are shared by the whole process, so the order in
 * which guards end matters.
 */
#include "toolbox/QelReport.hpp"
#include "toolbox/QelOutputFile.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <iomanip>
#include <stdexcept>

#include "TestSupport.hpp"

namespace
{
using qeltest::ScratchDir;

TEST(QelReport, MessagesReachTheInstalledSinkByChannelWithTheirCountsAndKeys)
{
  QelRecordedReport report;
  qel_progress("\rRow = 1 / 2    ");
  qel_notice("Got the dem: x\n");
  qel_warning("Warning: 3 cells are nodata\n", 3, {"min_slope_for_fill"});
  // The two insertions and the endl make one message, not three: with the three sends above, the
  // recorder holds four.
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
  // Declared before its guard: locals are destroyed in reverse order, so the guard lets go of the
  // sink while it still exists.
  QelSilentSink silent;
  QelScopedReportSink after(silent);
  qel_notice("four\n");
  EXPECT_EQ(outer.text(), "one\nthree\n");
}

TEST(QelReport, AHeldPartSaysItsMessagesWhereItsTurnComesOrAtOnceWhenItStops)
{
  QelRecordedReport report;
  QelHeldReport held;
  // hold runs the callable at once but keeps its messages back; "checked" is therefore recorded
  // after "the DEM", which is sent later.
  held.hold([] {
    qel_notice("checked\n");
    qel_warning("Warning: one key\n", 1, {"a_key"});
  });
  qel_notice("the DEM\n");
  held.send();
  // The first send emptied the held part, so a second one must add nothing.
  held.send();
  EXPECT_EQ(report.text(), "the DEM\nchecked\nWarning: one key\n");
  ASSERT_EQ(report.warnings().size(), 1u);
  EXPECT_EQ(report.warnings()[0].Keys, std::vector<std::string>{"a_key"});

  report.clear();
  QelHeldReport stopping;
  // The exception passes out through hold, which first lets go of what it kept. "before the stop"
  // thus precedes "after", and the later send has nothing left to repeat.
  EXPECT_THROW(stopping.hold([] {
    qel_notice("before the stop\n");
    throw std::runtime_error("stop");
  }),
               std::runtime_error);
  qel_notice("after\n");
  stopping.send();
  EXPECT_EQ(report.text(), "before the stop\nafter\n");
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

// ---------------------------------------------------------------------------
// A console that goes away
// ---------------------------------------------------------------------------

// Forks a child whose standard output is `console` and whose standard error
// is captured; it sends its messages through the console sink and exits with
// what `body` returns. `after_fork` runs in the parent once the child runs.
// The result holds how it ended and its standard error.
qeltest::CommandResult run_with_console(int console, const std::function<int()>& body,
                                        const std::function<void()>& after_fork = [] {})
{
  ScratchDir capture;
  const std::string err = capture.file("stderr");
  // Text still in the buffer would be copied into the child by fork and could come out on its
  // console too.
  std::cout.flush();
  const pid_t child = fork();
  if (child == 0)
  {
    const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // A failed set-up ends with 98, a status no body here returns, so that it cannot pass for a
    // result of the test.
    if (err_fd < 0 || dup2(console, STDOUT_FILENO) < 0 || dup2(err_fd, STDERR_FILENO) < 0)
      _exit(98);
    QelConsoleSink sink;
    QelScopedReportSink guard(sink);
    // _exit skips the destructors and exit handlers that the child inherited from the parent,
    // which are the parent's to run.
    _exit(body());
  }
  // Must come before the wait: a body may block until the parent acts, and waiting first would
  // then never end.
  after_fork();
  qeltest::CommandResult result = qeltest::wait_for_child(child);
  result.standard_error = qeltest::read_file(err);
  return result;
}

TEST(QelReport, AConsoleWhoseReaderHasGoneDropsTheRestWithoutAWordAndTheRunGoesOn)
{
  // The reader takes the first line and goes, as `| head -1` does; the child
  // writes on after it, and ends as it would have.
  int console[2], gone[2];
  // The first pipe carries the child's output. The second never carries a byte: closing its write
  // end is what tells the child that the reader has gone.
  ASSERT_EQ(pipe(console), 0);
  ASSERT_EQ(pipe(gone), 0);
  ScratchDir dir;
  std::string first_line;
  const qeltest::CommandResult child = run_with_console(
      console[1],
      [&] {
        // The child inherits all four ends. Its own read end would keep the console pipe from ever
        // breaking, and its own write end would keep the read below from ever seeing end of file.
        close(console[0]);
        close(gone[1]);
        qel_notice("first line\n");
        char seen = 0;
        // Blocks until the parent has closed its ends; 0 is end of file, and a byte or an error
        // gives 97.
        if (read(gone[0], &seen, 1) != 0)
          return 97;
        for (int i = 0; i < 100; ++i)
          qel_notice_stream() << "line " << i << " after the reader has gone\n";
        qel_warning("Warning: and a warning\n");
        qel_console_last_words("\nFATAL ERROR: last words\n");
        qeltest::write_file(dir.file("end"), "reached");
        return qel_console_exit_status(EXIT_SUCCESS);
      },
      [&] {
        // With this write end left open, the loop below would hang if the child ended before
        // sending a newline.
        close(console[1]);
        close(gone[0]);
        char c = 0;
        while (read(console[0], &c, 1) == 1 && c != '\n')
          first_line += c;
        // The console's read end is closed before the other pipe, so that the child, once woken,
        // writes to a pipe that is already broken.
        close(console[0]);
        close(gone[1]);
      });
  EXPECT_EQ(first_line, "first line");
  // No end signal means that SIGPIPE, the usual end of a process writing to a broken pipe, did not
  // stop the child.
  EXPECT_EQ(child.end_signal, 0);
  EXPECT_EQ(child.exit_status, 0);
  EXPECT_EQ(qeltest::read_file(dir.file("end")), "reached");
  // Nothing is said of it; only the last words, which the console did not
  // take, go to standard error.
  EXPECT_EQ(child.standard_error, "\nFATAL ERROR: last words\n");
}

const char kConsoleLost[] = "Warning: unable to write to the console (No space left on device): the run goes on and "
                            "writes its files, without its messages; its exit status will be 2 where it would have "
                            "been 0.\n";

TEST(QelReport, AConsoleThatCannotBeWrittenIsSaidOnceOnStandardErrorAndMakesTheStatusTwo)
{
  // Each write to /dev/full fails with ENOSPC, whose text stands in the parentheses of
  // kConsoleLost.
  const int full = open("/dev/full", O_WRONLY);
  if (full < 0)
    GTEST_SKIP() << "no /dev/full";
  ScratchDir dir;
  const qeltest::CommandResult child = run_with_console(full, [&] {
    qel_notice("Starting\n");
    qel_warning_stream().counting(3) << "Warning: 3 cells are nodata\n";
    qel_progress("\rRow = 1 / 2");
    qeltest::write_file(dir.file("end"), "reached");
    // A stop keeps its own status.
    return qel_console_exit_status(EXIT_FAILURE) == EXIT_FAILURE ? qel_console_exit_status(EXIT_SUCCESS) : 97;
  });
  close(full);
  // The body first checks that EXIT_FAILURE comes back unchanged, and gives 97 if not; the 2 is
  // what EXIT_SUCCESS turns into after a lost console.
  EXPECT_EQ(child.exit_status, 2);
  EXPECT_EQ(qeltest::read_file(dir.file("end")), "reached");
  EXPECT_EQ(child.standard_error, kConsoleLost);

  // A fatal stop's message, lost to the console, is said on standard error
  // after that line; the stop's status stays 1.
  const int full_again = open("/dev/full", O_WRONLY);
  const qeltest::CommandResult stopped = run_with_console(full_again, [] {
    qel_notice("Starting\n");
    return qel_end_fatal_stop(QelFatalStop("\nFATAL ERROR: stopped"));
  });
  close(full_again);
  EXPECT_EQ(stopped.exit_status, 1);
  // The stop's message has no newline at its end; the one expected here is added when it is said.
  EXPECT_EQ(stopped.standard_error, std::string(kConsoleLost) + "\nFATAL ERROR: stopped\n");
}

TEST(QelReport, AConsoleThatTakesEverythingLeavesTheStatusAsItIs)
{
  ScratchDir dir;
  const int file = open(dir.file("console.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(file, 0);
  const qeltest::CommandResult child = run_with_console(file, [] {
    qel_notice("Starting\n");
    qel_console_last_words("\nFATAL ERROR: last words\n");
    return qel_console_exit_status(EXIT_SUCCESS);
  });
  close(file);
  EXPECT_EQ(child.exit_status, 0);
  // The console took the last words, so they are not repeated on standard error.
  EXPECT_EQ(child.standard_error, "");
  EXPECT_EQ(qeltest::read_file(dir.file("console.txt")), "Starting\n\nFATAL ERROR: last words\n");
}

TEST(QelReport, AGatheringSinkKeepsTheWarningsOfItsTopicAndPassesEverythingOn)
{
  QelRecordedReport report;
  // Built after the recorder is installed, so that qel_report_sink() gives the recorder as the
  // sink to pass messages on to.
  QelGatheringSink gathering(qel_report_sink(), "ignored key");
  {
    QelScopedReportSink guard(gathering);
    qel_notice("Parsing\n");
    qel_warning_stream().about("ignored key").naming("colour") << "Warning: colour is ignored\n";
    qel_warning_stream().naming("colour") << "Warning: colour again, of no topic\n";
    qel_warning_stream().about("other") << "Warning: of another topic\n";
    qel_warning_stream().about("ignored key").naming("sise").naming("size") << "Warning: sise is ignored\n";
  }
  // The topic matches, but the guard has ended: the message goes straight to the recorder and the
  // gathered count stays at 2.
  qel_warning_stream().about("ignored key") << "Warning: after the guard\n";

  ASSERT_EQ(gathering.gathered().size(), 2u);
  EXPECT_EQ(gathering.gathered()[0].Text, "Warning: colour is ignored\n");
  EXPECT_EQ(gathering.gathered()[0].Keys, std::vector<std::string>{"colour"});
  EXPECT_EQ(gathering.gathered()[1].Keys, (std::vector<std::string>{"sise", "size"}));
  EXPECT_EQ(gathering.gathered()[1].Topic, "ignored key");
  // Every message went on to the sink below, in its order.
  EXPECT_EQ(report.text(), "Parsing\nWarning: colour is ignored\nWarning: colour again, of no topic\n"
                           "Warning: of another topic\nWarning: sise is ignored\nWarning: after the guard\n");
  // Notices are not counted here: index 2 is the third warning, after the two that name "colour".
  EXPECT_EQ(report.warnings()[2].Topic, "other");
}

// A message's format is its own: what one message sets holds for it alone,
// and every message starts from the report's format (six significant
// digits, the classic locale).
TEST(QelReport, AMessagesNumberFormatIsItsOwn)
{
  QelRecordedReport report;
  qel_notice_stream() << 3.14159265358979 << "\n";
  qel_notice_stream().digits(12) << 3.14159265358979 << "\n";
  qel_notice_stream() << 3.14159265358979 << "\n";
  qel_notice_stream() << std::fixed << std::setprecision(2) << 3.14159265358979 << "\n";
  // Eight digits hold 754349.94 whole and print 4051230 plainly; at the usual six, the next
  // message gives the same number as 4.05123e+06.
  qel_warning_stream().digits(8) << "at " << 754349.94 << " " << 4051230.0 << "\n";
  qel_notice_stream() << 2.718281828459045 << " " << 4051230.0 << "\n";
  EXPECT_EQ(report.text(), "3.14159\n3.14159265359\n3.14159\n3.14\nat 754349.94 4051230\n2.71828 4.05123e+06\n");
  EXPECT_EQ(qel_report_format().precision(), 6);
}

TEST(QelReport, TheRunContextKeepsTheStepAndTheGrid)
{
  qel_set_run_step("filling the DEM");
  qel_set_run_grid(3, 4);
  EXPECT_EQ(qel_run_step(), "filling the DEM");
  EXPECT_EQ(qel_run_grid_rows() * qel_run_grid_cols(), 12);
  try
  {
    // Stops by throwing, so the message can be caught and compared without a child; 3 rows x 4
    // columns give its 12 cells.
    qel_out_of_memory();
    FAIL() << "no stop";
  }
  catch (const QelFatalStop& stop)
  {
    EXPECT_EQ(stop.message(),
              "\nFATAL ERROR: out of memory while filling the DEM, on a grid of 3 rows x 4 columns (12 cells)");
  }
  // The step and the grid outlive the test, so they are cleared for whatever runs next in the
  // process.
  qel_set_run_grid(0, 0);
  qel_set_run_step("");
}
}  // namespace
