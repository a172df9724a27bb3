// Runs a program and gives its processor time (user + system) and peak
// resident memory, from the kernel's account of the finished child (the
// figures of /usr/bin/time %U %S %M, in microseconds instead of hundredths of
// a second). It can also say how much processor time the program had used,
// and its peak memory so far, at each line it writes to the console and at
// each file it completes in a watched directory (renamed into place, as every
// output of the suite is, or closed after writing): one run of a whole
// program then gives the cost of its steps, reading and writing included,
// without changing the program. bench/compare-peers.sh times every run with
// it, and the fill inside channel extraction by its marks.
//
//   step_clock [-o report] [-l console log] [-m] [-w directory]... [-c core] [--] program [arguments]
//
//   -o  the report (standard output by default)
//   -l  where the program's console (standard output and error) goes; /dev/null by default
//   -m  mark every console line
//   -w  mark every file completed in this directory
//   -c  pin the program to this core
//
// The report has one line per mark,
//   <cpu seconds> <peak KiB> line <console text>
//   <cpu seconds> <peak KiB> file <name>
// and a last line "<user s> <system s> <peak KiB> exit <status>".
// The processor time of a mark is read from the child's processor-time clock
// when the mark arrives, its peak memory from VmHWM of /proc/<pid>/status.
// When marking with -c, step_clock runs on the child's core at a real-time
// priority where it may (the child keeps the normal one): each mark then
// stops the child on the spot and is read while the child waits, at no cost
// to the child's account.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace
{
struct Options
{
    std::string report, console_log = "/dev/null";
    bool mark_lines = false;
    std::vector<std::string> watched;
    int core = -1;
    std::vector<char*> command;

    bool marking() const { return mark_lines || !watched.empty(); }
};

[[noreturn]] void usage()
{
  std::cerr << "usage: step_clock [-o report] [-l console log] [-m] [-w directory]... [-c core] [--] program [arguments]"
            << std::endl;
  std::exit(2);
}

Options options_of(int argc, char* argv[])
{
  Options options;
  int i = 1;
  // The options end at "--" or at the first word that is not one.
  for (; i < argc && argv[i][0] == '-' && std::strcmp(argv[i], "--") != 0; ++i)
  {
    const std::string flag = argv[i];
    if (flag == "-m")
    {
      options.mark_lines = true;
      continue;
    }
    if (i + 1 >= argc)
      usage();
    if (flag == "-o")
      options.report = argv[++i];
    else if (flag == "-l")
      options.console_log = argv[++i];
    else if (flag == "-w")
      options.watched.push_back(argv[++i]);
    else if (flag == "-c")
      options.core = std::atoi(argv[++i]);
    else
      usage();
  }
  if (i < argc && std::strcmp(argv[i], "--") == 0)
    ++i;
  for (; i < argc; ++i)
    options.command.push_back(argv[i]);
  if (options.command.empty())
    usage();
  options.command.push_back(nullptr);
  return options;
}

[[noreturn]] void stop(const std::string& what)
{
  std::cerr << "step_clock: " << what << ": " << std::strerror(errno) << std::endl;
  std::exit(2);
}

bool pin_to(int core)
{
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(core, &set);
  return sched_setaffinity(0, sizeof set, &set) == 0;
}

// On the child's core and before it; SCHED_RESET_ON_FORK gives the child
// the normal policy back.
void take_the_core(int core)
{
  sched_param priority{};
  priority.sched_priority = 1;
  if (sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &priority) != 0)
    std::cerr << "step_clock: no real-time priority (" << std::strerror(errno) << "); marks may be read late"
              << std::endl;
  if (!pin_to(core))
    stop("cannot run on core " + std::to_string(core));
}

// The child writes its console to `console`.
pid_t start_child(const Options& options, int console)
{
  const pid_t child = fork();
  if (child < 0)
    stop("fork");
  if (child != 0)
    return child;
  if (options.core >= 0 && !pin_to(options.core))
    _exit(126);
  dup2(console, STDOUT_FILENO);
  dup2(console, STDERR_FILENO);
  execvp(options.command[0], options.command.data());
  _exit(127);
}

// The child's processor time so far, in seconds, and its peak resident
// memory in KiB. Its processor-time clock is brought up to date when read
// (the run time in /proc/<pid>/schedstat may be a scheduler tick behind).
struct Usage
{
    double cpu_seconds = 0;
    long peak_kib = 0;
};

Usage usage_of(pid_t child)
{
  Usage usage;
  clockid_t clock;
  timespec now{};
  if (clock_getcpuclockid(child, &clock) == 0 && clock_gettime(clock, &now) == 0)
    usage.cpu_seconds = static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
  std::ifstream status("/proc/" + std::to_string(child) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.compare(0, 6, "VmHWM:") == 0)
    {
      usage.peak_kib = std::atol(line.c_str() + 6);
      break;
    }
  return usage;
}

class Marks
{
  public:
    Marks(std::ostream& out, pid_t child, bool mark_lines) : Out(out), Child(child), MarkLines(mark_lines) {}

    void mark(const char* kind, const std::string& text)
    {
      const Usage usage = usage_of(Child);
      char figures[64];
      std::snprintf(figures, sizeof figures, "%.6f %ld ", usage.cpu_seconds, usage.peak_kib);
      Out << figures << kind << ' ' << text << '\n';
    }

    // Complete lines of the console text; a last line without its newline
    // is marked when the console closes.
    void console(const char* bytes, std::size_t count)
    {
      if (!MarkLines)
        return;
      Pending.append(bytes, count);
      std::size_t start = 0, end;
      while ((end = Pending.find('\n', start)) != std::string::npos)
      {
        mark("line", Pending.substr(start, end - start));
        start = end + 1;
      }
      Pending.erase(0, start);
    }

    void console_closed()
    {
      if (!Pending.empty())
        mark("line", Pending);
      Pending.clear();
    }

  private:
    std::ostream& Out;
    pid_t Child;
    bool MarkLines;
    std::string Pending;
};

void read_file_events(int watcher, Marks& marks)
{
  alignas(inotify_event) char buffer[16384];
  for (;;)
  {
    const ssize_t count = read(watcher, buffer, sizeof buffer);
    if (count <= 0)
      return;
    for (ssize_t at = 0; at < count;)
    {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->len > 0)
        marks.mark("file", event->name);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

int file_watcher(const Options& options)
{
  const int watcher = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watcher < 0)
    stop("no inotify");
  for (const std::string& directory : options.watched)
    if (inotify_add_watch(watcher, directory.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE) < 0)
      stop("cannot watch " + directory);
  return watcher;
}

// Marks the child's console lines and files until its console closes; the
// console text goes on to `log`.
void follow(pid_t child, int console, int watcher, int log, std::ostream& out, bool mark_lines)
{
  Marks marks(out, child, mark_lines);
  pollfd watched[2] = {{console, POLLIN, 0}, {watcher, POLLIN, 0}};
  for (bool console_open = true; console_open;)
  {
    if (poll(watched, 2, -1) < 0)
    {
      if (errno == EINTR)
        continue;
      stop("poll");
    }
    // File events first: a file completed before the line that follows it.
    if (watched[1].revents & POLLIN)
      read_file_events(watcher, marks);
    if (watched[0].revents & (POLLIN | POLLHUP))
    {
      char bytes[65536];
      const ssize_t count = read(console, bytes, sizeof bytes);
      if (count > 0)
      {
        marks.console(bytes, static_cast<std::size_t>(count));
        if (write(log, bytes, static_cast<std::size_t>(count)) != count)
          stop("cannot copy the console");
      }
      else if (count == 0 || errno != EINTR)
        console_open = false;
    }
  }
  marks.console_closed();
  read_file_events(watcher, marks);
}
}  // namespace

int main(int argc, char* argv[])
{
  const Options options = options_of(argc, argv);
  std::ofstream report_file;
  if (!options.report.empty())
  {
    report_file.open(options.report);
    if (!report_file)
      stop("cannot write " + options.report);
  }
  std::ostream& out = options.report.empty() ? std::cout : report_file;
  const int log = open(options.console_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (log < 0)
    stop("cannot write " + options.console_log);

  pid_t child;
  if (options.marking())
  {
    const int watcher = file_watcher(options);
    if (options.core >= 0)
      take_the_core(options.core);
    int console[2];
    if (pipe2(console, O_CLOEXEC) != 0)
      stop("pipe");
    child = start_child(options, console[1]);
    close(console[1]);
    follow(child, console[0], watcher, log, out, options.mark_lines);
  }
  else
    child = start_child(options, log);

  int status = 0;
  rusage account{};
  if (wait4(child, &status, 0, &account) < 0)
    stop("wait4");
  const int exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  char last[128];
  std::snprintf(last, sizeof last, "%.6f %.6f %ld exit %d",
                static_cast<double>(account.ru_utime.tv_sec) + static_cast<double>(account.ru_utime.tv_usec) * 1e-6,
                static_cast<double>(account.ru_stime.tv_sec) + static_cast<double>(account.ru_stime.tv_usec) * 1e-6,
                account.ru_maxrss, exit_status);
  out << last << std::endl;
  return exit_status;
}
