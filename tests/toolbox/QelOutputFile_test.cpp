#include "toolbox/QelOutputFile.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>
#include <sys/resource.h>
#include <unistd.h>

using qeltest::ScratchDir;

// The sanitizers bring their own handlers of the faults.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QELTEST_SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define QELTEST_SANITIZED_BUILD 1
#endif
#endif

TEST(QelOutputFile, CommitReplacesTargetAndLeavesNoTemporaryFile)
{
  ScratchDir dir;
  qeltest::write_file(dir.file("table.csv"), "old contents\n");
  {
    QelOutputFile out(dir.file("table.csv"));
    out.stream() << "a,b\n1,2\n";
    // Until commit the old file is untouched.
    EXPECT_EQ(qeltest::read_file(dir.file("table.csv")), "old contents\n");
    out.commit();
  }
  EXPECT_EQ(qeltest::read_file(dir.file("table.csv")), "a,b\n1,2\n");
  EXPECT_EQ(qeltest::list_directory(dir.path()).size(), 1u);
}

TEST(QelOutputFile, AbandonedWriteLeavesNothingBehind)
{
  ScratchDir dir;
  {
    QelOutputFile out(dir.file("half.csv"));
    out.stream() << "partial";
  }
  EXPECT_TRUE(qeltest::list_directory(dir.path()).empty());
}

TEST(QelOutputFile, UnwritableTargetIsFatalAndNamesTheFile)
{
  const auto result = qeltest::run_in_child([] { qel_write_text_file("/nonexistent-dir/x.csv", "x"); });
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.standard_output, "\nFATAL ERROR: unable to write to /nonexistent-dir/x.csv (No such file or directory)\n");
}

// ---------------------------------------------------------------------------
// Temporaries of a run that stops early
// ---------------------------------------------------------------------------

namespace
{
// Opens an output over `target` (whose old contents must survive), writes
// part of it, tells the parent it is ready and waits to be signalled.
void write_until_signalled(const std::string& target, int ready_fd)
{
  QelOutputFile out(target);
  out.stream() << "half a table\n";
  out.stream().flush();
  const char line[] = "ready\n";
  if (write(ready_fd, line, sizeof(line) - 1) < 0)
    _exit(3);
  for (;;)
    pause();
}
}  // namespace

namespace
{
// The signals whose default action ends a process and that a process can
// catch: every one of them may end a run. In a sanitizer's build the
// sanitizer keeps the faults for itself, and ends the process its own way.
std::vector<int> ending_signals()
{
  std::vector<int> signals = {SIGHUP,  SIGINT,    SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGTERM,
                              SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGXFSZ, SIGSTKFLT};
  for (int real_time = SIGRTMIN; real_time <= SIGRTMAX; ++real_time)
    signals.push_back(real_time);
#if !defined(QELTEST_SANITIZED_BUILD)
  for (int fault : {SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGSYS})
    signals.push_back(fault);
#endif
  return signals;
}
}  // namespace

TEST(QelOutputFile, EverySignalThatEndsTheProcessRemovesTheTemporaryAndEndsItByThatSignal)
{
  for (int signal_number : ending_signals())
  {
    SCOPED_TRACE(strsignal(signal_number));
    ScratchDir dir;
    const std::string target = dir.file("table.csv");
    qeltest::write_file(target, "old contents\n");
    const auto result = qeltest::signal_child_when_ready(
        [&](int ready_fd) {
          // The signals that dump a core dump none here.
          qeltest::limit_resource(RLIMIT_CORE, 0);
          write_until_signalled(target, ready_fd);
        },
        signal_number);
    EXPECT_EQ(result.end_signal, signal_number);
    EXPECT_EQ(qeltest::list_directory(dir.path()), std::vector<std::string>{"table.csv"});
    EXPECT_EQ(qeltest::read_file(target), "old contents\n");
  }
}

TEST(QelOutputFile, SigpipeEndsNothingAndTheOutputIsCommitted)
{
  // What a reader that has gone sends, and what a kill -PIPE sends: the run
  // goes on, and its output is written whole.
  ScratchDir dir;
  const std::string target = dir.file("table.csv");
  const auto result = qeltest::run_in_child([&] {
    QelOutputFile out(target);
    out.stream() << "first half\n";
    raise(SIGPIPE);
    kill(getpid(), SIGPIPE);
    out.stream() << "second half\n";
    out.commit();
  });
  EXPECT_EQ(result.end_signal, 0);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(qeltest::list_directory(dir.path()), std::vector<std::string>{"table.csv"});
  EXPECT_EQ(qeltest::read_file(target), "first half\nsecond half\n");
}

TEST(QelOutputFile, IgnoredSignalStaysIgnored)
{
  // A run started under nohup ignores SIGHUP; the library must not undo that.
  ScratchDir dir;
  const std::string target = dir.file("t.csv");
  const auto result = qeltest::run_in_child([&] {
    signal(SIGHUP, SIG_IGN);
    QelOutputFile out(target);
    raise(SIGHUP);
    out.stream() << "done";
    out.commit();
  });
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(qeltest::read_file(target), "done");
}

TEST(QelOutputFile, FatalStopRemovesTheTemporariesOfOpenOutputs)
{
  // The unwinding removes the temporaries of the outputs on the stack; the
  // registry removes those that no unwinding reaches (here one never
  // destroyed).
  ScratchDir dir;
  const std::string path = dir.path();
  const auto result = qeltest::run_in_child([&] {
    QelOutputFile first(path + "/a.csv");
    QelOutputFile second(path + "/b.bil", true);
    static QelOutputFile* const never_destroyed = new QelOutputFile(path + "/c.csv");
    never_destroyed->stream() << "y";
    first.stream() << "x";
    std::cout << "before the stop" << std::endl;
    qel_fatal("\nFATAL ERROR: stopped");
  });
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.standard_output, "before the stop\n\nFATAL ERROR: stopped\n");
  EXPECT_TRUE(qeltest::list_directory(path).empty());
}

TEST(QelOutputFile, FatalStopIsThrownWithItsMessage)
{
  EXPECT_QEL_FATAL(qel_fatal("\nFATAL ERROR: stopped"), "\nFATAL ERROR: stopped");
  try
  {
    qel_fatal("\nFATAL ERROR: the whole text");
  }
  catch (const QelFatalStop& stop)
  {
    EXPECT_EQ(stop.message(), "\nFATAL ERROR: the whole text");
  }
  // An output being written when the stop is thrown is gone once it is caught.
  ScratchDir dir;
  const auto write_half_and_stop = [&] {
    QelOutputFile out(dir.file("t.csv"));
    out.stream() << "half";
    qel_fatal("\nFATAL ERROR: stopped while writing");
  };
  EXPECT_QEL_FATAL(write_half_and_stop(), "stopped while writing");
  EXPECT_TRUE(qeltest::list_directory(dir.path()).empty());
  EXPECT_QEL_FATAL(qel_write_text_file("/nonexistent-dir/x.csv", "x"),
                   "\nFATAL ERROR: unable to write to /nonexistent-dir/x.csv");
}

namespace
{
// Throws where no exception may pass, so the fatal stop reaches std::terminate.
void stop_where_nothing_may_pass(const std::string& path) noexcept
{
  QelOutputFile out(path);
  out.stream() << "half";
  qel_fatal("\nFATAL ERROR: stopped where nothing may pass");
}

void throw_other_where_nothing_may_pass() noexcept
{
  std::string("x").at(5);
}
}  // namespace

TEST(QelOutputFile, UncaughtFatalStopEndsTheProcessAsACaughtOneDoes)
{
  ScratchDir dir;
  const std::string path = dir.file("t.csv");
  const auto result = qeltest::run_in_child([&] {
    std::cout << "before the stop" << std::endl;
    stop_where_nothing_may_pass(path);
  });
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.standard_output, "before the stop\n\nFATAL ERROR: stopped where nothing may pass\n");
  EXPECT_TRUE(qeltest::list_directory(dir.path()).empty());

  // Any other exception there still ends the process by std::abort.
  const auto other = qeltest::run_in_child([] {
    if (std::freopen("/dev/null", "w", stderr) == nullptr)
      _exit(3);
    throw_other_where_nothing_may_pass();
  });
  EXPECT_EQ(other.end_signal, SIGABRT);
  EXPECT_EQ(other.standard_output, "");
}

TEST(QelOutputFile, OutputsThatFailToOpenLeaveNoEntryInTheRegistry)
{
  // More failed opens than the registry has slots; a leaked slot each would
  // leave the output opened afterwards unlisted, and its temporary behind
  // when a signal ends the run.
  ScratchDir dir;
  const std::string target = dir.file("table.csv");
  const auto result = qeltest::signal_child_when_ready(
      [&](int ready_fd) {
        for (int i = 0; i < 600; ++i)
        {
          try
          {
            QelOutputFile unopenable("/nonexistent-dir/x.csv");
          }
          catch (const QelFatalStop&)
          {
          }
        }
        write_until_signalled(target, ready_fd);
      },
      SIGTERM);
  EXPECT_EQ(result.end_signal, SIGTERM);
  EXPECT_TRUE(qeltest::list_directory(dir.path()).empty());
}

TEST(QelOutputFile, FailedWriteIsFatalAndLeavesTheOldFile)
{
  // A file-size limit makes the writes fail as a full disk does.
  ScratchDir dir;
  const std::string target = dir.file("big.txt");
  qeltest::write_file(target, "old\n");
  const auto result = qeltest::run_in_child([&] {
    signal(SIGXFSZ, SIG_IGN);
    qeltest::limit_resource(RLIMIT_FSIZE, 4096);
    qel_write_text_file(target, std::string(100000, 'x'));
  });
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.standard_output, "\nFATAL ERROR: unable to write to " + target + " (File too large)\n");
  EXPECT_EQ(qeltest::list_directory(dir.path()), std::vector<std::string>{"big.txt"});
  EXPECT_EQ(qeltest::read_file(target), "old\n");
}

TEST(QelOutputFile, PairIsReplacedTogetherOrNotAtAll)
{
  ScratchDir dir;
  const std::string data = dir.file("g.bil");
  const std::string header = dir.file("g.hdr");
  qeltest::write_file(data, "old data");
  qeltest::write_file(header, "old header");
  // The data file is too big for the limit; the header alone would fit.
  const auto failed = qeltest::run_in_child([&] {
    signal(SIGXFSZ, SIG_IGN);
    qeltest::limit_resource(RLIMIT_FSIZE, 4096);
    QelOutputFile header_file(header);
    QelOutputFile data_file(data, true);
    header_file.stream() << "new header";
    data_file.stream() << std::string(100000, 'd');
    QelOutputFile::commit_pair(data_file, header_file);
  });
  EXPECT_EQ(failed.exit_status, 1);
  EXPECT_EQ(failed.standard_output, "\nFATAL ERROR: unable to write to " + data + " (File too large)\n");
  EXPECT_EQ(qeltest::read_file(data), "old data");
  EXPECT_EQ(qeltest::read_file(header), "old header");
  EXPECT_EQ(qeltest::list_directory(dir.path()).size(), 2u);

  {
    QelOutputFile header_file(header);
    QelOutputFile data_file(data, true);
    header_file.stream() << "new header";
    data_file.stream() << "new data";
    QelOutputFile::commit_pair(data_file, header_file);
  }
  EXPECT_EQ(qeltest::read_file(data), "new data");
  EXPECT_EQ(qeltest::read_file(header), "new header");
  EXPECT_EQ(qeltest::list_directory(dir.path()).size(), 2u);
}

TEST(QelOutputFile, RunListsEachCommittedFileOnceInTheOrderFirstCommitted)
{
  ScratchDir dir;
  const std::size_t before = qel_run_outputs().size();
  {
    QelOutputFile table(dir.file("a.csv"));
    table.stream() << "1\n";
    EXPECT_EQ(table.commit(), dir.file("a.csv"));
  }
  {
    QelOutputFile abandoned(dir.file("b.csv"));
    abandoned.stream() << "half";
  }
  {
    QelOutputFile header_file(dir.file("g.hdr"));
    QelOutputFile data_file(dir.file("g.bil"), true);
    header_file.stream() << "header";
    data_file.stream() << "data";
    QelOutputFile::commit_pair(data_file, header_file);
  }
  // Written again: still listed once, where it was first committed.
  EXPECT_EQ(qel_write_text_file(dir.file("a.csv"), "2\n"), dir.file("a.csv"));
  EXPECT_EQ(qel_write_text_file(dir.file("c.txt"), "text"), dir.file("c.txt"));
  // A write that fails commits nothing (in a child, whose list is its own;
  // the child reports the list's growth as its status).
  const auto failed = qeltest::run_in_child([&] {
    const std::size_t in_child = qel_run_outputs().size();
    try
    {
      qel_write_text_file(dir.file("missing/d.txt"), "text");
    }
    catch (const QelFatalStop&)
    {
    }
    std::exit(static_cast<int>(qel_run_outputs().size() - in_child));
  });
  EXPECT_EQ(failed.exit_status, 0);

  const std::vector<std::string> all = qel_run_outputs();
  ASSERT_GE(all.size(), before);
  const std::vector<std::string> added(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  EXPECT_EQ(added, (std::vector<std::string>{dir.file("a.csv"), dir.file("g.bil"), dir.file("g.hdr"),
                                             dir.file("c.txt")}));
}

TEST(QelOutputFile, ExcerptQuotesAtMost200Characters)
{
  EXPECT_EQ(qel_excerpt("short"), "short");
  EXPECT_EQ(qel_excerpt(std::string(200, 'a')), std::string(200, 'a'));
  EXPECT_EQ(qel_excerpt(std::string(10000000, 'b')), std::string(200, 'b') + "... (10000000 characters in all)");
}

TEST(QelOutputFile, OutOfMemoryStopNamesTheStepAndTheGrid)
{
  const auto result = qeltest::run_in_child([] {
    qel_set_run_step("filling the DEM");
    qel_set_run_grid(20000, 30000);
    qel_out_of_memory();
  });
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.standard_output,
            "\nFATAL ERROR: out of memory while filling the DEM, on a grid of 20000 rows x 30000 columns "
            "(600000000 cells)\n");
}
