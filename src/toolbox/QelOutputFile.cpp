#include "toolbox/QelOutputFile.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <locale>
#include <mutex>
#include <new>
#include <set>
#include <unistd.h>

// ===========================================================================
// The registry of live temporaries
// ===========================================================================

namespace
{
// Each slot holds a temporary's path (allocated before it is published) and
// the process that created it, so that a forked child never removes its
// parent's files. The signal handler reads the slots without locks; the
// paths are freed only after their slot has been emptied.
struct LiveTemporary
{
    std::atomic<char*> Path{nullptr};
    std::atomic<pid_t> Owner{0};
};

constexpr int kRegistrySize = 512;
LiveTemporary Registry[kRegistrySize];

const int kCleanedSignals[] = {SIGINT, SIGTERM, SIGHUP};

void remove_live_temporaries() noexcept
{
  const pid_t self = getpid();
  for (LiveTemporary& slot : Registry)
  {
    char* path = slot.Path.load();
    if (path != nullptr && slot.Owner.load() == self)
      unlink(path);
  }
}

// Only async-signal-safe calls: unlink, getpid, sigaction, raise.
extern "C" void remove_temporaries_and_reraise(int signal_number)
{
  const int saved_errno = errno;
  remove_live_temporaries();
  struct sigaction default_action;
  std::memset(&default_action, 0, sizeof(default_action));
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(signal_number, &default_action, nullptr);
  errno = saved_errno;
  // Delivered with the default action once the handler returns and the
  // signal is unblocked.
  raise(signal_number);
}

// Installed on first use, and only over the default action: a signal that the
// caller ignores (a run under nohup) stays ignored.
void install_signal_handlers()
{
  static std::once_flag installed;
  std::call_once(installed, [] {
    for (int signal_number : kCleanedSignals)
    {
      struct sigaction current;
      if (sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler != SIG_DFL)
        continue;
      struct sigaction action;
      std::memset(&action, 0, sizeof(action));
      action.sa_handler = remove_temporaries_and_reraise;
      sigemptyset(&action.sa_mask);
      for (int other : kCleanedSignals)
        sigaddset(&action.sa_mask, other);
      sigaction(signal_number, &action, nullptr);
    }
  });
}

// The slot now holding `path`, or -1 when the registry is full (the
// destructor still removes the file; only a signal would miss it).
int register_temporary(const std::string& path)
{
  install_signal_handlers();
  char* copy = strdup(path.c_str());
  if (copy == nullptr)
    throw std::bad_alloc();
  for (int i = 0; i < kRegistrySize; ++i)
  {
    char* expected = nullptr;
    if (Registry[i].Path.compare_exchange_strong(expected, copy))
    {
      Registry[i].Owner.store(getpid());
      return i;
    }
  }
  std::free(copy);
  return -1;
}

void unregister_temporary(int slot)
{
  if (slot < 0)
    return;
  char* path = Registry[slot].Path.exchange(nullptr);
  std::free(path);
}

// Holds SIGINT, SIGTERM and SIGHUP back for its lifetime.
class SignalsHeldBack
{
  public:
    SignalsHeldBack()
    {
      sigset_t held;
      sigemptyset(&held);
      for (int signal_number : kCleanedSignals)
        sigaddset(&held, signal_number);
      sigprocmask(SIG_BLOCK, &held, &Previous);
    }
    ~SignalsHeldBack() { sigprocmask(SIG_SETMASK, &Previous, nullptr); }
    SignalsHeldBack(const SignalsHeldBack&) = delete;
    SignalsHeldBack& operator=(const SignalsHeldBack&) = delete;

  private:
    sigset_t Previous;
};
}  // namespace

// ===========================================================================
// Fatal stops
// ===========================================================================

[[noreturn]] void qel_fatal(const std::string& message) { throw QelFatalStop(message); }

int qel_end_fatal_stop(const QelFatalStop& stop)
{
  qel_console_write(stop.message() + "\n");
  remove_live_temporaries();
  return EXIT_FAILURE;
}

namespace
{
std::terminate_handler PreviousTerminateHandler = nullptr;

// A fatal stop that reaches std::terminate, thrown where no exception may pass
// or caught by nothing, ends the process as a caught one does. Nothing has
// been unwound then, so the registry removes the temporaries.
[[noreturn]] void end_uncaught_fatal_stop()
{
  if (const std::exception_ptr current = std::current_exception())
  {
    try
    {
      std::rethrow_exception(current);
    }
    catch (const QelFatalStop& stop)
    {
      std::exit(qel_end_fatal_stop(stop));
    }
    catch (...)
    {
    }
  }
  if (PreviousTerminateHandler != nullptr)
    PreviousTerminateHandler();
  std::abort();
}

[[maybe_unused]] const bool kTerminateHandlerInstalled = [] {
  PreviousTerminateHandler = std::set_terminate(end_uncaught_fatal_stop);
  return true;
}();
}  // namespace

std::string qel_excerpt(const std::string& text)
{
  const std::size_t limit = 200;
  if (text.size() <= limit)
    return text;
  return text.substr(0, limit) + "... (" + std::to_string(text.size()) + " characters in all)";
}

[[noreturn]] void qel_out_of_memory()
{
  const std::string& step = qel_run_step();
  const long long nrows = qel_run_grid_rows();
  const long long ncols = qel_run_grid_cols();
  std::string message = "\nFATAL ERROR: out of memory while " + (step.empty() ? "starting" : step);
  if (nrows > 0 && ncols > 0)
    message += ", on a grid of " + std::to_string(nrows) + " rows x " + std::to_string(ncols) + " columns (" +
               std::to_string(nrows * ncols) + " cells)";
  qel_fatal(message);
}

// ===========================================================================
// The run's list of its outputs
// ===========================================================================

namespace
{
struct RunOutputs
{
    std::mutex Lock;
    std::vector<std::string> Names;
    std::set<std::string> Listed;
};

void write_outputs_list();

RunOutputs& run_outputs()
{
  static RunOutputs outputs;
  // Registered after the list is built, so that it is written before the
  // list is destroyed at exit.
  static const bool written_at_exit = std::getenv("QELMO_OUTPUTS_LIST") != nullptr &&
                                      std::atexit(write_outputs_list) == 0;
  (void)written_at_exit;
  return outputs;
}

void write_outputs_list()
{
  const char* list_name = std::getenv("QELMO_OUTPUTS_LIST");
  if (list_name == nullptr)
    return;
  std::ofstream list(list_name, std::ios::out | std::ios::trunc);
  for (const std::string& name : qel_run_outputs())
    list << name << '\n';
}

void list_run_output(const std::string& name)
{
  RunOutputs& outputs = run_outputs();
  const std::lock_guard<std::mutex> hold(outputs.Lock);
  if (outputs.Listed.insert(name).second)
    outputs.Names.push_back(name);
}

// Built before main, so that a run that writes nothing still leaves its
// (empty) list.
[[maybe_unused]] const bool kRunOutputsReady = (run_outputs(), true);
}  // namespace

std::vector<std::string> qel_run_outputs()
{
  RunOutputs& outputs = run_outputs();
  const std::lock_guard<std::mutex> hold(outputs.Lock);
  return outputs.Names;
}

// ===========================================================================
// Output files
// ===========================================================================

// Each override clears errno first, so that an error it finds is its own.
QelOutputFile::RecordingBuffer::int_type QelOutputFile::RecordingBuffer::overflow(int_type c)
{
  errno = 0;
  const int_type result = std::filebuf::overflow(c);
  if (traits_type::eq_int_type(result, traits_type::eof()))
    record(errno);
  return result;
}

std::streamsize QelOutputFile::RecordingBuffer::xsputn(const char* text, std::streamsize count)
{
  errno = 0;
  const std::streamsize written = std::filebuf::xsputn(text, count);
  if (written < count)
    record(errno);
  return written;
}

int QelOutputFile::RecordingBuffer::sync()
{
  errno = 0;
  const int result = std::filebuf::sync();
  if (result != 0)
    record(errno);
  return result;
}

QelOutputFile::QelOutputFile(const std::string& target_path, bool binary)
    : TargetPath(target_path),
      TemporaryPath(target_path + ".qelmo-tmp-" + std::to_string(static_cast<long>(getpid())))
{
  // Listed before it exists, so that no moment leaves it unlisted.
  RegistrySlot = register_temporary(TemporaryPath);
  std::ios::openmode mode = std::ios::out | std::ios::trunc;
  if (binary)
    mode |= std::ios::binary;
  Stream.imbue(std::locale::classic());
  errno = 0;
  if (Buffer.open(TemporaryPath, mode) == nullptr)
  {
    Buffer.record(errno);
    // The destructor of an object whose constructor throws never runs.
    unregister_temporary(RegistrySlot);
    RegistrySlot = -1;
    fail();
  }
}

QelOutputFile::~QelOutputFile()
{
  if (!Committed)
  {
    if (Buffer.is_open())
      Buffer.close();
    std::remove(TemporaryPath.c_str());
  }
  unregister_temporary(RegistrySlot);
}

void QelOutputFile::fail(int error)
{
  Buffer.record(error);
  const int cause = Buffer.error();
  if (Buffer.is_open())
    Buffer.close();
  std::remove(TemporaryPath.c_str());
  qel_fatal("\nFATAL ERROR: unable to write to " + TargetPath +
            (cause != 0 ? " (" + std::string(std::strerror(cause)) + ")" : std::string()));
}

void QelOutputFile::finish()
{
  if (Finished)
    return;
  Stream.flush();
  const bool written = Stream.good();
  // Closing writes what is left and may fail on its own (a quota, a file
  // system over the network).
  errno = 0;
  const bool closed = Buffer.close() != nullptr;
  if (!closed)
    Buffer.record(errno);
  if (!written || !closed)
    fail();
  Finished = true;
}

void QelOutputFile::rename_into_place()
{
  if (std::rename(TemporaryPath.c_str(), TargetPath.c_str()) != 0)
    fail(errno);
  Committed = true;
  list_run_output(TargetPath);
}

const std::string& QelOutputFile::commit()
{
  if (Committed)
    return TargetPath;
  finish();
  rename_into_place();
  return TargetPath;
}

void QelOutputFile::commit_pair(QelOutputFile& data, QelOutputFile& header)
{
  // A failure here unwinds, and the destructors remove both temporaries.
  data.finish();
  header.finish();
  const SignalsHeldBack held;
  if (std::rename(data.TemporaryPath.c_str(), data.TargetPath.c_str()) != 0)
  {
    const int error = errno;
    std::remove(header.TemporaryPath.c_str());
    data.fail(error);
  }
  data.Committed = true;
  list_run_output(data.TargetPath);
  header.rename_into_place();
}

std::string qel_write_text_file(const std::string& path, const std::string& contents)
{
  QelOutputFile file(path);
  file.stream() << contents;
  return file.commit();
}
