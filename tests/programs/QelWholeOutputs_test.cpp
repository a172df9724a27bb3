// Every output is whole whatever happens to the run's console or to the run:
// each example, run with its standard output a pipe whose reader goes after
// the first line (`| head -1`) or part way, writes exactly the files of a run
// whose console took everything, leaves no temporary and ends with status 0;
// on a console that cannot be written (/dev/full) it writes them too, says so
// once on standard error and ends with status 2. A signal sent part way
// never leaves a temporary, and SIGPIPE ends nothing. A raster whose header
// cannot be replaced leaves its older pair whole.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "AtmosphereFixture.hpp"
#include "TestPrograms.hpp"
#include "TestSupport.hpp"

namespace
{
using qeltest::ScratchDir;

struct Example
{
    const char* driver;
    const char* program;
};

const Example kExamples[] = {
    {"channel_extraction", "qelmo-channel-extraction"},
    {"channel_head_methods", "qelmo-channel-extraction"},
    {"chi_mapping", "qelmo-chi-mapping"},
    {"hillslope_channel_coupling", "qelmo-hillslope-channel-coupling"},
    {"basic_metrics", "qelmo-basic-metrics"},
    {"cosmo_tool", "qelmo-cosmo-tool"},
    {"cosmo_basins", "qelmo-cosmo-tool"},
};

const char kConsoleLost[] = "Warning: unable to write to the console (No space left on device): the run goes on and "
                            "writes its files, without its messages; its exit status will be 2 where it would have "
                            "been 0.\n";

// The example DEM, the example's parameter file and the cosmogenic inputs,
// with the standard atmosphere, in `dir` (outputs go to dir/output).
void prepare_example(const ScratchDir& dir, const std::string& driver)
{
  const std::vector<std::string> inputs = {"jacksboro_60m.bil",         "jacksboro_60m.hdr",
                                           driver + ".driver",          "cosmo_tool_samples.csv",
                                           "jacksboro_crn.CRNParam",    "jacksboro_crn_CRNData.csv",
                                           "jacksboro_crn_CRNRasters.csv"};
  for (const std::string& name : inputs)
    std::filesystem::copy_file(qeltest::examples_path(name), dir.file(name));
  std::filesystem::create_directory(dir.file("output"));
  qeltest::write_standard_atmosphere(dir.path() + "/");
}

// Every file under `root` with its bytes, by its path relative to it.
std::map<std::string, std::string> files_under(const std::string& root)
{
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    if (entry.is_regular_file())
      files[std::filesystem::relative(entry.path(), root).string()] = qeltest::read_file(entry.path().string());
  return files;
}

// Expects the same files with the same bytes.
void expect_same_files(const std::map<std::string, std::string>& actual,
                       const std::map<std::string, std::string>& expected, const std::string& label)
{
  std::vector<std::string> actual_names, expected_names;
  for (const auto& file : actual)
    actual_names.push_back(file.first);
  for (const auto& file : expected)
    expected_names.push_back(file.first);
  ASSERT_EQ(actual_names, expected_names) << label;
  for (const auto& file : expected)
    EXPECT_TRUE(actual.at(file.first) == file.second) << label << ": " << file.first << " differs";
}

std::vector<std::string> temporaries_under(const std::string& root)
{
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    if (entry.path().filename().string().find(".qelmo-tmp-") != std::string::npos)
      found.push_back(entry.path().filename().string());
  return found;
}

// A program started in `dir` on its example's parameter file with the clock
// pinned (so that the Monte Carlo of the segment fitter repeats) and the
// default action of SIGPIPE, whatever this process has; its standard output
// goes to `console` and its standard error to `error_file`.
pid_t start_example(const Example& example, const ScratchDir& dir, int console, const std::string& error_file)
{
  const std::string program = qeltest::program_path(example.program);
  const std::string driver = std::string(example.driver) + ".driver";
  std::cout.flush();
  const pid_t child = fork();
  if (child == 0)
  {
    signal(SIGPIPE, SIG_DFL);
    // The signals that dump a core dump none here.
    qeltest::limit_resource(RLIMIT_CORE, 0);
    const int err = open(error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int input = open("/dev/null", O_RDONLY);
    if (err < 0 || input < 0 || dup2(console, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0 ||
        dup2(input, STDIN_FILENO) < 0 || chdir(dir.path().c_str()) != 0)
      _exit(98);
    close(err);
    close(input);
    setenv("LD_PRELOAD", QELMO_PINNED_CLOCK, 1);
    execl(program.c_str(), program.c_str(), ".", driver.c_str(), static_cast<char*>(nullptr));
    _exit(99);
  }
  return child;
}

// How the run ended and its standard error; its standard output, what the
// reader took of the console.
qeltest::CommandResult wait_for(pid_t child, const std::string& error_file)
{
  qeltest::CommandResult result = qeltest::wait_for_child(child);
  result.standard_error = qeltest::read_file(error_file);
  return result;
}

// Runs the example with its console a pipe whose reader takes bytes until
// `enough` says it has enough (never, for a reader that takes everything),
// and then goes; `on_leaving` runs then, before the pipe is closed.
qeltest::CommandResult run_example_with_reader(const Example& example, const ScratchDir& dir,
                               const std::function<bool(const std::string&)>& enough,
                               const std::function<void(pid_t)>& on_leaving = [](pid_t) {})
{
  ScratchDir capture;
  // Neither end is left open in the program: the reader's end must be the
  // last one when it goes.
  int console[2];
  EXPECT_EQ(pipe2(console, O_CLOEXEC), 0);
  const pid_t child = start_example(example, dir, console[1], capture.file("stderr"));
  close(console[1]);
  std::string taken;
  char block[4096];
  for (;;)
  {
    if (enough(taken))
    {
      on_leaving(child);
      break;
    }
    const ssize_t got = read(console[0], block, sizeof block);
    if (got <= 0)
      break;
    taken.append(block, static_cast<std::size_t>(got));
  }
  close(console[0]);
  qeltest::CommandResult ending = wait_for(child, capture.file("stderr"));
  ending.standard_output = taken;
  return ending;
}

bool takes_everything(const std::string&) { return false; }

class QelWholeOutputs : public testing::TestWithParam<Example>
{
};

std::string example_name(const testing::TestParamInfo<Example>& info) { return info.param.driver; }

INSTANTIATE_TEST_SUITE_P(Examples, QelWholeOutputs, testing::ValuesIn(kExamples), example_name);

TEST_P(QelWholeOutputs, AConsoleThatGoesAwayChangesNoFileAndEndsTheRunAsItsConsoleSays)
{
  const Example& example = GetParam();
  // The run whose console takes everything.
  ScratchDir reference;
  prepare_example(reference, example.driver);
  const qeltest::CommandResult whole = run_example_with_reader(example, reference, takes_everything);
  ASSERT_EQ(whole.exit_status, 0) << qeltest::last_line(whole.standard_output);
  ASSERT_EQ(whole.standard_error, "");
  const std::map<std::string, std::string> expected = files_under(reference.path());

  const auto first_line = [](const std::string& taken) { return taken.find('\n') != std::string::npos; };
  const auto bytes = [](std::size_t count) {
    return [count](const std::string& taken) { return taken.size() >= count; };
  };
  const struct
  {
      const char* label;
      std::function<bool(const std::string&)> enough;
  } readers[] = {
      {"a reader that takes the first line", first_line},
      {"a reader that takes 2700 bytes", bytes(2700)},
      {"a reader that takes half the console", bytes(whole.standard_output.size() / 2)},
  };
  for (const auto& reader : readers)
  {
    ScratchDir dir;
    prepare_example(dir, example.driver);
    const qeltest::CommandResult ending = run_example_with_reader(example, dir, reader.enough);
    EXPECT_EQ(ending.end_signal, 0) << reader.label;
    EXPECT_EQ(ending.exit_status, 0) << reader.label;
    EXPECT_EQ(ending.standard_error, "") << reader.label;
    EXPECT_EQ(temporaries_under(dir.path()), std::vector<std::string>{}) << reader.label;
    expect_same_files(files_under(dir.path()), expected, reader.label);
  }

  // A console that cannot be written.
  ScratchDir dir;
  prepare_example(dir, example.driver);
  ScratchDir capture;
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  const pid_t child = start_example(example, dir, full, capture.file("stderr"));
  close(full);
  const qeltest::CommandResult ending = wait_for(child, capture.file("stderr"));
  EXPECT_EQ(ending.exit_status, 2);
  EXPECT_EQ(ending.standard_error, kConsoleLost);
  EXPECT_EQ(temporaries_under(dir.path()), std::vector<std::string>{});
  expect_same_files(files_under(dir.path()), expected, "a full console");
}

TEST(QelWholeOutputsSignalled, ASignalPartWayLeavesNoTemporaryAndSigpipeEndsNothing)
{
  // Sent once the run has said that it writes its first file: the run ends
  // by the signal (or has ended by itself first), every output is the old
  // file or the new one, and no temporary is left. A SIGPIPE ends nothing.
  const Example example = kExamples[0];
  ScratchDir reference;
  prepare_example(reference, example.driver);
  const qeltest::CommandResult whole = run_example_with_reader(example, reference, takes_everything);
  ASSERT_EQ(whole.exit_status, 0);
  const std::map<std::string, std::string> expected = files_under(reference.path());

  const auto writing = [](const std::string& taken) { return taken.find("The filename is ") != std::string::npos; };
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, SIGPIPE})
  {
    SCOPED_TRACE(strsignal(signal_number));
    ScratchDir dir;
    prepare_example(dir, example.driver);
    // Older outputs under every name the run writes.
    for (const auto& file : expected)
      if (file.first.compare(0, 7, "output/") == 0)
        qeltest::write_file(dir.file(file.first), "old " + file.first);
    const std::map<std::string, std::string> old = files_under(dir.path());
    const qeltest::CommandResult ending = run_example_with_reader(example, dir, writing, [&](pid_t child) {
      kill(child, signal_number);
    });
    EXPECT_EQ(temporaries_under(dir.path()), std::vector<std::string>{});
    const std::map<std::string, std::string> left = files_under(dir.path());
    if (signal_number == SIGPIPE)
    {
      EXPECT_EQ(ending.exit_status, 0);
      expect_same_files(left, expected, "SIGPIPE");
      continue;
    }
    EXPECT_TRUE(ending.end_signal == signal_number || ending.exit_status == 0)
        << ending.end_signal << " " << ending.exit_status;
    for (const auto& file : expected)
    {
      const auto found = left.find(file.first);
      ASSERT_NE(found, left.end()) << file.first;
      EXPECT_TRUE(found->second == file.second || found->second == old.at(file.first)) << file.first;
    }
  }
}

TEST(QelWholeOutputsHalfPair, AHeaderThatCannotBeReplacedLeavesTheRastersOlderPairOrNone)
{
  // A directory where the filled DEM's header goes: the run stops naming the
  // header, and its data file is the older one, or none when there was none.
  const Example example = kExamples[0];
  for (const bool older_pair : {false, true})
  {
    SCOPED_TRACE(older_pair ? "an older data file" : "no older data file");
    ScratchDir dir;
    prepare_example(dir, example.driver);
    ASSERT_EQ(mkdir(dir.file("output/jacksboro_60m_Fill.hdr").c_str(), 0755), 0);
    if (older_pair)
      qeltest::write_file(dir.file("output/jacksboro_60m_Fill.bil"), "older data");
    const auto result = qeltest::run_program(example.program, dir.path(), ". channel_extraction.driver");
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(qeltest::last_line(result.standard_output),
              "FATAL ERROR: unable to write to ./output/jacksboro_60m_Fill.hdr (Is a directory)");
    if (older_pair)
      EXPECT_EQ(qeltest::read_file(dir.file("output/jacksboro_60m_Fill.bil")), "older data");
    else
      EXPECT_FALSE(qeltest::file_exists(dir.file("output/jacksboro_60m_Fill.bil")));
    EXPECT_EQ(temporaries_under(dir.path()), std::vector<std::string>{});
  }
}
}  // namespace
