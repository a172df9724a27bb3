/*
 * Gives the suites scratch directories, ways to run code in another process, and small readers for
 * the text and files that result. Commands go through a shell and test bodies through a forked
 * child; the output captured from either lands in a scratch directory and is read back once the
 * process has ended. CommandResult carries the outcome, with status -1 for a process that did not
 * exit normally. Super-user rights are dropped in a child, so the test process keeps its own.
 */
#include "TestSupport.hpp"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <cstdio>
#include <iostream>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <csignal>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "toolbox/QelOutputFile.hpp"
#include "toolbox/QelReport.hpp"

namespace fs = std::filesystem;

namespace qeltest
{
namespace
{
// The temporary directory scratch directories of `access` are made in.
fs::path scratch_parent(ScratchAccess access)
{
  // A closed folder on the way to the temporary directory would shut other users out, however open
  // the scratch directory's own mode is.
  const fs::path system_temporary = fs::temp_directory_path();
  if (access == ScratchAccess::Owner || reachable_by_everyone(system_temporary.string()))
    return system_temporary;
  return "/tmp";
}
}  // namespace

// mkdtemp writes the chosen name over the X's, hence the writable copy ending in a null byte. The
// new directory is open to its owner alone, so EveryUser needs the mode widened afterwards.
ScratchDir::ScratchDir(ScratchAccess access)
{
  std::string pattern = (scratch_parent(access) / "qelmo-test-XXXXXX").string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr)
    throw std::runtime_error("cannot create a scratch directory");
  Path = buffer.data();
  if (access == ScratchAccess::EveryUser)
    open_to_everyone(Path);
}

ScratchDir::~ScratchDir()
{
  // With an error code to fill, a failed removal does not throw out of the destructor.
  std::error_code ignored;
  fs::remove_all(Path, ignored);
}

std::string ScratchDir::file(const std::string& name) const { return Path + "/" + name; }

// The redirections are appended as text and bind to the last simple command: of "a; b" only b's
// output is captured. The paths stand in single quotes and must hold none themselves.
CommandResult run_command(const std::string& command, const std::string& working_directory)
{
  ScratchDir capture;
  const std::string out = capture.file("stdout");
  const std::string err = capture.file("stderr");
  const std::string full = "cd '" + working_directory + "' && " + command + " >'" + out + "' 2>'" + err + "' </dev/null";
  const int raw = std::system(full.c_str());
  CommandResult result;
  result.exit_status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  result.standard_output = read_file(out);
  result.standard_error = read_file(err);
  return result;
}

namespace
{
// Forks once the buffered output is flushed (so that the child does not
// print it again); the child's standard output goes to `out`.
pid_t fork_with_stdout_to(const std::string& out)
{
  std::cout.flush();
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0)
  {
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, STDOUT_FILENO);
    close(fd);
  }
  return child;
}

// Runs `body` in the child as a program runs its main function: a fatal stop
// ends the child with the message and status 1.
void run_as_program(const std::function<void()>& body)
{
  try
  {
    body();
  }
  catch (const QelFatalStop& stop)
  {
    std::exit(qel_end_fatal_stop(stop));
  }
}

// Waits for the child and collects how it ended and what it printed.
CommandResult result_of_child(pid_t child, const std::string& out)
{
  CommandResult result = wait_for_child(child);
  result.standard_output = read_file(out);
  return result;
}
}  // namespace

// A child that exits with 3 gives status 3 and signal 0; one killed by SIGKILL gives status -1 and
// signal 9.
CommandResult wait_for_child(int child)
{
  int raw = 0;
  waitpid(child, &raw, 0);
  CommandResult result;
  result.exit_status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  result.end_signal = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
  return result;
}

// The body works on a copy of the test's memory, so changes to variables are lost; only its
// standard output and the way it ended come back.
CommandResult run_in_child(const std::function<void()>& body)
{
  ScratchDir capture;
  const std::string out = capture.file("stdout");
  const pid_t child = fork_with_stdout_to(out);
  if (child == 0)
  {
    run_as_program(body);
    std::cout.flush();
    std::fflush(nullptr);
    // Ends the child without returning into the test run or destroying `capture`, whose file the
    // parent has yet to read. _exit flushes nothing, hence the flushes above.
    _exit(0);
  }
  return result_of_child(child, out);
}

void drop_superuser_rights()
{
  if (geteuid() != 0)
    return;
  const uid_t nobody = 65534;
  // The groups go first: after setuid the process no longer has the right to change them.
  if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0 || geteuid() == 0)
  {
    std::cerr << "cannot give up the super-user's rights" << std::endl;
    _exit(97);
  }
}

// The child's own setup reports failure by status: 97 when the rights cannot be dropped, 98 when a
// file or the working directory cannot be opened, 99 when the shell does not start.
CommandResult run_command_without_superuser(const std::string& command, const std::string& working_directory)
{
  ScratchDir capture;
  const std::string out = capture.file("stdout");
  const std::string err = capture.file("stderr");
  std::cout.flush();
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0)
  {
    // The capture files are opened before the rights are dropped: their
    // directory is the super-user's.
    const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int null_fd = open("/dev/null", O_RDONLY);
    if (out_fd < 0 || err_fd < 0 || null_fd < 0 || chdir(working_directory.c_str()) != 0)
      _exit(98);
    dup2(out_fd, STDOUT_FILENO);
    dup2(err_fd, STDERR_FILENO);
    dup2(null_fd, STDIN_FILENO);
    drop_superuser_rights();
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(99);
  }
  int raw = 0;
  waitpid(child, &raw, 0);
  CommandResult result;
  result.exit_status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  result.end_signal = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
  result.standard_output = read_file(out);
  result.standard_error = read_file(err);
  return result;
}

void open_to_everyone(const std::string& path)
{
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

// Climbs from the path, its links resolved, to the root and wants execute permission for others at
// each step: for /tmp/a that is /tmp/a, /tmp and /. A path that does not exist counts as
// unreachable.
bool reachable_by_everyone(const std::string& path)
{
  std::error_code error;
  fs::path folder = fs::canonical(path, error);
  if (error)
    return false;
  for (;; folder = folder.parent_path())
  {
    const fs::file_status status = fs::status(folder, error);
    if (error || (status.permissions() & fs::perms::others_exec) == fs::perms::none)
      return false;
    // The root is its own parent, so without this test the loop would not end.
    if (folder == folder.root_path())
      return true;
  }
}

// The recorded report lives inside the try block and is gone before the handler runs. Exceptions
// of other types pass on to the caller.
testing::AssertionResult stops_fatally_with(const std::function<void()>& body, const std::string& fragment)
{
  try
  {
    const QelRecordedReport quiet;
    body();
  }
  catch (const QelFatalStop& stop)
  {
    if (contains(stop.message(), fragment))
      return testing::AssertionSuccess();
    return testing::AssertionFailure() << "the fatal stop says \"" << stop.message() << "\", which does not hold \""
                                       << fragment << "\"";
  }
  return testing::AssertionFailure() << "no fatal stop; expected one that says \"" << fragment << "\"";
}

// `body` says it is ready by writing a newline to `ready_fd`; bytes before the newline are read
// and dropped.
CommandResult signal_child_when_ready(const std::function<void(int ready_fd)>& body, int signal_number)
{
  int ready[2];
  if (pipe(ready) != 0)
    throw std::runtime_error("cannot make a pipe");
  ScratchDir capture;
  const std::string out = capture.file("stdout");
  const pid_t child = fork_with_stdout_to(out);
  if (child == 0)
  {
    close(ready[0]);
    run_as_program([&] { body(ready[1]); });
    std::cout.flush();
    _exit(0);
  }
  // While the parent held this end open, read would wait forever on a child that ended without a
  // newline. Once it is closed, read returns 0 and the loop ends.
  close(ready[1]);
  char byte = 0;
  while (read(ready[0], &byte, 1) == 1 && byte != '\n')
  {
  }
  close(ready[0]);
  kill(child, signal_number);
  return result_of_child(child, out);
}

// The hard limit is lowered too, so an unprivileged process cannot raise it again.
void limit_resource(int resource, unsigned long long limit)
{
  struct rlimit bounds;
  bounds.rlim_cur = static_cast<rlim_t>(limit);
  bounds.rlim_max = static_cast<rlim_t>(limit);
  setrlimit(resource, &bounds);
}

// The first number of statm is the total size in pages: 1000 pages of 4096 bytes give 4096000. An
// unreadable file gives 0.
unsigned long long address_space_in_use()
{
  std::ifstream statm("/proc/self/statm");
  unsigned long long pages = 0;
  statm >> pages;
  return pages * static_cast<unsigned long long>(sysconf(_SC_PAGESIZE));
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Measured against b, which must not be 0: (110, 100) gives 0.1, but (100, 110) about 0.091.
double relative_difference(double a, double b) { return std::fabs(a - b) / std::fabs(b); }

std::vector<std::string> lines_of(const std::string& text)
{
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

std::vector<std::string> file_lines(const std::string& path) { return lines_of(read_file(path)); }
std::size_t line_count(const std::string& path) { return file_lines(path).size(); }

// Reading stops at the first word that is not a number: "1 2 x 3" gives 1 and 2.
std::vector<float> numbers_of(const std::string& line)
{
  std::vector<float> numbers;
  std::istringstream in(line);
  float value;
  while (in >> value)
    numbers.push_back(value);
  return numbers;
}

// Quotes have no meaning here. "a,,b" gives three fields, the middle one empty, but "a,b," gives
// two.
std::vector<std::string> fields_of(const std::string& line)
{
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string field; std::getline(in, field, ',');)
    fields.push_back(field);
  return fields;
}

// A file that cannot be opened reads as empty text, so line_count gives 0 for it.
std::string read_file(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

void write_file(const std::string& path, const std::string& contents)
{
  std::ofstream out(path, std::ios::binary);
  out << contents;
  if (!out)
    throw std::runtime_error("cannot write " + path);
}

bool file_exists(const std::string& path) { return fs::exists(path); }

// Python's parser accepts NaN and Infinity, which JSON does not have; parse_constant is called for
// them and exits with 2.
bool is_valid_json(const std::string& path)
{
  const auto result = run_command(
      "python3 -c 'import json,sys; json.load(open(sys.argv[1]), parse_constant=lambda c: sys.exit(2))' '" + path +
      "'");
  return result.exit_status == 0;
}

std::vector<std::string> list_directory(const std::string& path)
{
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path))
    names.push_back(entry.path().filename().string());
  return names;
}

std::set<std::string> directory_names(const std::string& path)
{
  const std::vector<std::string> names = list_directory(path);
  return std::set<std::string>(names.begin(), names.end());
}

// set_difference needs both ranges sorted, which std::set ensures. Names that disappeared are not
// reported.
std::set<std::string> names_added(const std::set<std::string>& before, const std::set<std::string>& after)
{
  std::set<std::string> added;
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::inserter(added, added.begin()));
  return added;
}

std::string program_path(const std::string& program_name) { return std::string(QELMO_BIN_DIR) + "/" + program_name; }

CommandResult run_program(const std::string& program_name, const std::string& working_directory,
                          const std::string& arguments)
{
  return run_command("'" + program_path(program_name) + "' " + arguments, working_directory);
}
// The settings hold for this one program. Options already in ASAN_OPTIONS are kept in front: "a=1"
// becomes "a=1:verify_asan_link_order=0".
CommandResult run_program_with_pinned_clock(const std::string& program_name, const std::string& working_directory,
                                            const std::string& arguments)
{
  // A build under AddressSanitizer wants its runtime first among the
  // preloaded libraries; the pin needs none of its checks.
  return run_command("LD_PRELOAD='" + std::string(QELMO_PINNED_CLOCK) +
                         "' ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\" '" +
                         program_path(program_name) + "' " + arguments,
                     working_directory);
}

// The copy lies where another user can reach it, which the build folder may not allow, and
// `programs` keeps it until the run has ended.
CommandResult run_program_without_superuser(const std::string& program_name, const std::string& working_directory,
                                            const std::string& arguments)
{
  // The programs are linked with the library, so the copy runs on its own.
  const ScratchDir programs(ScratchAccess::EveryUser);
  const std::string copy = programs.file(program_name);
  fs::copy_file(program_path(program_name), copy);
  fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  return run_command_without_superuser("'" + copy + "' " + arguments, working_directory);
}
std::string test_data_path(const std::string& name) { return std::string(QELMO_TEST_DATA_DIR) + "/" + name; }
std::string examples_path(const std::string& name) { return std::string(QELMO_EXAMPLES_DIR) + "/" + name; }
}  // namespace qeltest
