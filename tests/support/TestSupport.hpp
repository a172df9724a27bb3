// Helpers shared by the test suites: scratch directories, running programs and
// reading files back.
#ifndef QELMO_TEST_SUPPORT_HPP
#define QELMO_TEST_SUPPORT_HPP

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace qeltest
{
// Who may enter a scratch directory.
enum class ScratchAccess
{
  // Its owner alone (mode 0700).
  Owner,
  // Every user (mode 0755), under a temporary directory that every user can
  // reach: for the children that give up the super-user's rights. The suite
  // may run from a folder only its owner may enter (a clone in root's home
  // or in a mktemp -d folder), and TMPDIR may lie in one too; /tmp is taken
  // then.
  EveryUser
};

// A fresh directory under the system's temporary directory, removed with its
// contents when the object goes out of scope.
class ScratchDir
{
  public:
    explicit ScratchDir(ScratchAccess access = ScratchAccess::Owner);
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return Path; }
    // path() + "/" + name
    std::string file(const std::string& name) const;

  private:
    std::string Path;
};

struct CommandResult
{
    // -1 when the process did not exit (a signal ended it: see end_signal).
    int exit_status = -1;
    int end_signal = 0;
    std::string standard_output;
    std::string standard_error;
};

// Runs `command` through /bin/sh in `working_directory`, capturing both streams.
CommandResult run_command(const std::string& command, const std::string& working_directory = ".");

// Waits for the child process and says how it ended; its streams are the
// caller's to read.
CommandResult wait_for_child(int child);

// Runs `body` in a forked child with its standard output captured; the child
// exits 0 if `body` returns, and a fatal stop ends it as it ends a program
// (the message, status 1). Use it to check what a fatal stop leaves: the
// status, everything printed before the message, the files.
CommandResult run_in_child(const std::function<void()>& body);

// Whether `body` ends in a fatal stop whose message holds `fragment`; what the
// library prints meanwhile is dropped. Used through EXPECT_QEL_FATAL.
testing::AssertionResult stops_fatally_with(const std::function<void()>& body, const std::string& fragment);

// Forks a child that runs `body` with its standard output captured; once
// the child has written a line to the pipe it is given (`ready_fd`),
// `signal_number` is sent to it. `body` should not return before it is
// signalled.
CommandResult signal_child_when_ready(const std::function<void(int ready_fd)>& body, int signal_number);

// Permission checks do not bind the super-user, and CI runs the suite as
// root. drop_superuser_rights gives the calling (child) process the user and
// group 65534 with no supplementary groups when it runs as root, and does
// nothing otherwise; a process that cannot drop them ends with status 97.
void drop_superuser_rights();
// Runs `command` through /bin/sh in `working_directory` as run_command does,
// in a child that dropped the super-user's rights first. Whatever the command
// names must be reachable by the unprivileged user: a ScratchDir of
// ScratchAccess::EveryUser as the working directory, and programs copied out
// of the build tree (run_program_without_superuser does so).
CommandResult run_command_without_superuser(const std::string& command, const std::string& working_directory);
// Lets every user read and search the scratch directory at `path` (it is
// made for its owner alone).
void open_to_everyone(const std::string& path);
// Whether every user may search `path` and each directory above it, so that
// an unprivileged process can reach what lies in it.
bool reachable_by_everyone(const std::string& path);

// Sets a resource limit of the calling (child) process, soft and hard.
void limit_resource(int resource, unsigned long long limit);
// The bytes of address space the calling process has mapped now.
unsigned long long address_space_in_use();
// Whether a limit on the address space (RLIMIT_AS) can be tested in this
// build: AddressSanitizer reserves terabytes of address space up front, so
// under it every such limit fails at start-up instead of at the allocation.
constexpr bool address_space_limits_testable()
{
#if defined(__SANITIZE_ADDRESS__)
  return false;
#else
  return true;
#endif
}

// |a - b| / |b|: how far `a` is from the reference `b`, relative to it.
double relative_difference(double a, double b);

bool contains(const std::string& text, const std::string& part);
// `text` split at its newlines; a final newline does not start another line.
std::vector<std::string> lines_of(const std::string& text);
// The lines of the file at `path`, split as lines_of splits them.
std::vector<std::string> file_lines(const std::string& path);
// How many lines file_lines finds.
std::size_t line_count(const std::string& path);
// The numbers of `line`, read as floats up to the first field that is not one.
std::vector<float> numbers_of(const std::string& line);
// `line` split at its commas, as std::getline splits it: a final empty field
// is dropped.
std::vector<std::string> fields_of(const std::string& line);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& contents);
bool file_exists(const std::string& path);
// True when python's strict JSON parser accepts the file: NaN and Infinity,
// which it would otherwise let through, count as invalid.
bool is_valid_json(const std::string& path);
std::vector<std::string> list_directory(const std::string& path);
// The names in a directory, and those of `after` that `before` lacks.
std::set<std::string> directory_names(const std::string& path);
std::set<std::string> names_added(const std::set<std::string>& before, const std::set<std::string>& after);

// Absolute path of a program built by this project.
std::string program_path(const std::string& program_name);
// Runs a program of this project with the arguments (quoted as given) in
// the working directory.
CommandResult run_program(const std::string& program_name, const std::string& working_directory,
                          const std::string& arguments);
// run_program with the clock pinned by a preloaded time() (as
// scripts/output-digests.sh pins it), so that the clock-seeded Monte Carlo
// of the segment fitter draws the same numbers in every run.
CommandResult run_program_with_pinned_clock(const std::string& program_name, const std::string& working_directory,
                                            const std::string& arguments);
// run_program through run_command_without_superuser, on a copy of the
// program in a scratch directory of its own that every user can reach (the
// build tree need not be), removed afterwards. `working_directory` must be
// reachable by every user too.
CommandResult run_program_without_superuser(const std::string& program_name, const std::string& working_directory,
                                            const std::string& arguments);
std::string test_data_path(const std::string& name);
std::string examples_path(const std::string& name);
}  // namespace qeltest

// Expects `statement` to end in a fatal stop whose message holds `fragment`,
// in this process: the library's stops throw until a program's entry catches
// them.
#define EXPECT_QEL_FATAL(statement, fragment) \
  EXPECT_TRUE(::qeltest::stops_fatally_with([&] { statement; }, fragment))

#endif
