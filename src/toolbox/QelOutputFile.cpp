#include "toolbox/QelOutputFile.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <fstream>
#include <locale>
#include <mutex>
#include <new>
#include <set>
#include <sys/stat.h>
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

// Every name of a temporary holds this.
constexpr char kTemporaryMarker[] = ".qelmo-tmp-";

// The signals whose default action ends the process and that can be caught:
// each removes the live temporaries first and then ends the process by its
// default action. SIGPIPE is not among them: a closed pipe ends no run
// (qel_survive_closed_pipes). SIGKILL cannot be caught.
//
// Sent by another process or by the terminal; held back while a temporary is
// being listed and while a pair is being renamed. The real-time signals are
// added to them where they are installed.
const int kSentSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM,
                            SIGPROF,
#if defined(SIGIO)
                            SIGIO,
#endif
#if defined(SIGPWR)
                            SIGPWR,
#endif
#if defined(SIGSTKFLT)
                            SIGSTKFLT,
#endif
};
// Raised by a fault of the process itself (or by abort): removing the
// temporaries is all that can be done before the process ends as it would.
const int kFaultSignals[] = {SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGSYS};

// The signals held back: the sent ones and the real-time ones.
const sigset_t& held_back_signals()
{
  static const sigset_t held = [] {
    sigset_t set;
    sigemptyset(&set);
    for (int signal_number : kSentSignals)
      sigaddset(&set, signal_number);
#if defined(SIGRTMIN) && defined(SIGRTMAX)
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number)
      sigaddset(&set, signal_number);
#endif
    return set;
  }();
  return held;
}

// Whether `path` holds the marker of a temporary's name; a slot whose text
// has been overwritten (memory gone wrong before a fault) never removes
// anything else.
bool names_a_temporary(const char* path) noexcept
{
  for (const char* start = path; *start != '\0'; ++start)
  {
    std::size_t i = 0;
    while (kTemporaryMarker[i] != '\0' && start[i] == kTemporaryMarker[i])
      ++i;
    if (kTemporaryMarker[i] == '\0')
      return true;
  }
  return false;
}

void remove_live_temporaries() noexcept
{
  const pid_t self = getpid();
  for (LiveTemporary& slot : Registry)
  {
    char* path = slot.Path.load();
    if (path != nullptr && slot.Owner.load() == self && names_a_temporary(path))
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
  // signal is unblocked (a fault that is not raised again recurs when the
  // faulting instruction runs again, and ends the process then).
  raise(signal_number);
}

// Installed only over the default action: a signal that the caller ignores
// (a run under nohup) stays ignored, and one the caller handles stays its.
void install_cleaning_handler(int signal_number)
{
  struct sigaction current;
  if (sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler != SIG_DFL)
    return;
  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_handler = remove_temporaries_and_reraise;
  sigfillset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
}

// Installed on first use.
void install_signal_handlers()
{
  static std::once_flag installed;
  std::call_once(installed, [] {
    for (int signal_number : kSentSignals)
      install_cleaning_handler(signal_number);
    for (int signal_number : kFaultSignals)
      install_cleaning_handler(signal_number);
#if defined(SIGRTMIN) && defined(SIGRTMAX)
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number)
      install_cleaning_handler(signal_number);
#endif
    qel_survive_closed_pipes();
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

// Holds the sent signals back for its lifetime.
class SignalsHeldBack
{
  public:
    SignalsHeldBack() { sigprocmask(SIG_BLOCK, &held_back_signals(), &Previous); }
    ~SignalsHeldBack() { sigprocmask(SIG_SETMASK, &Previous, nullptr); }
    SignalsHeldBack(const SignalsHeldBack&) = delete;
    SignalsHeldBack& operator=(const SignalsHeldBack&) = delete;

  private:
    sigset_t Previous;
};
}  // namespace

// ===========================================================================
// How a run ends on a fatal stop
// ===========================================================================

int qel_end_fatal_stop(const QelFatalStop& stop)
{
  qel_console_last_words(stop.message() + "\n");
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

namespace
{
// Bytes a file gathers before they are written out.
constexpr std::size_t kWriteBufferSize = 1 << 16;
// Names tried after the first one is taken, before the write is refused.
constexpr int kTemporaryNameTries = 100;
}  // namespace

QelOutputFile::RecordingBuffer::~RecordingBuffer()
{
  if (Descriptor >= 0)
    ::close(Descriptor);
}

bool QelOutputFile::RecordingBuffer::create(const std::string& path)
{
  // O_EXCL refuses any name that exists, a symbolic link included;
  // O_NOFOLLOW says the same of a link once more.
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (descriptor < 0)
    return false;
  Descriptor = descriptor;
  Space.resize(kWriteBufferSize);
  setp(Space.data(), Space.data() + Space.size());
  return true;
}

bool QelOutputFile::RecordingBuffer::write_all(const char* data, std::size_t size)
{
  while (size > 0)
  {
    const ssize_t written = ::write(Descriptor, data, size);
    if (written < 0)
    {
      if (errno == EINTR)
        continue;
      record(errno);
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool QelOutputFile::RecordingBuffer::write_buffered()
{
  const std::size_t pending = static_cast<std::size_t>(pptr() - pbase());
  const bool written = pending == 0 || write_all(pbase(), pending);
  setp(Space.data(), Space.data() + Space.size());
  return written;
}

QelOutputFile::RecordingBuffer::int_type QelOutputFile::RecordingBuffer::overflow(int_type c)
{
  if (Descriptor < 0 || !write_buffered())
    return traits_type::eof();
  if (traits_type::eq_int_type(c, traits_type::eof()))
    return traits_type::not_eof(c);
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

std::streamsize QelOutputFile::RecordingBuffer::xsputn(const char* text, std::streamsize count)
{
  if (Descriptor < 0 || count <= 0)
    return 0;
  const std::size_t size = static_cast<std::size_t>(count);
  if (size <= static_cast<std::size_t>(epptr() - pptr()))
  {
    traits_type::copy(pptr(), text, size);
    pbump(static_cast<int>(count));
    return count;
  }
  // A block larger than the room left goes out at once, after what is held.
  if (!write_buffered() || !write_all(text, size))
    return 0;
  return count;
}

int QelOutputFile::RecordingBuffer::sync()
{
  if (Descriptor < 0)
    return -1;
  return write_buffered() ? 0 : -1;
}

bool QelOutputFile::RecordingBuffer::close()
{
  if (Descriptor < 0)
    return false;
  const bool written = write_buffered();
  const int descriptor = Descriptor;
  Descriptor = -1;
  setp(nullptr, nullptr);
  // Closing may fail on its own (a quota, a file system over the network).
  if (::close(descriptor) != 0)
  {
    record(errno);
    return false;
  }
  return written;
}

namespace
{
// The name of the temporary of `target` at the given attempt: target +
// ".qelmo-tmp-" + process id, and "-1", "-2", ... after it.
std::string temporary_name(const std::string& target, int attempt)
{
  const std::string first = target + kTemporaryMarker + std::to_string(static_cast<long>(getpid()));
  return attempt == 0 ? first : first + "-" + std::to_string(attempt);
}
}  // namespace

QelOutputFile::QelOutputFile(const std::string& target_path, bool /*binary*/) : TargetPath(target_path)
{
  Stream.imbue(std::locale::classic());
  int error = 0;
  for (int attempt = 0; attempt <= kTemporaryNameTries; ++attempt)
  {
    TemporaryPath = temporary_name(target_path, attempt);
    // Created and listed with the signals held back, so that no moment
    // leaves it unlisted and nothing of another's is ever listed.
    const SignalsHeldBack held;
    errno = 0;
    if (Buffer.create(TemporaryPath))
    {
      try
      {
        RegistrySlot = register_temporary(TemporaryPath);
      }
      catch (...)
      {
        unlink(TemporaryPath.c_str());
        throw;
      }
      return;
    }
    error = errno;
    if (error != EEXIST)
      break;
  }
  // Nothing was created, so nothing is removed: a name that was taken is
  // another's.
  if (error == EEXIST)
    qel_fatal("\nFATAL ERROR: unable to write to " + TargetPath + ": its temporary file could not be created, as " +
              temporary_name(TargetPath, 0) + " and the " + std::to_string(kTemporaryNameTries) +
              " names after it, up to " + TemporaryPath + ", all exist (" + std::strerror(error) + ")");
  qel_fatal("\nFATAL ERROR: unable to write to " + TargetPath +
            (error != 0 ? " (" + std::string(std::strerror(error)) + ")" : std::string()));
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
  const bool closed = Buffer.close();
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

namespace
{
// Gives the file at `target` a second name beside it, so that it can be put
// back after `target` has been replaced: a hard link where the file system
// makes one, else the file moved there. Returns that name, or "" when
// nothing is at `target` (or nothing could be kept).
std::string keep_aside(const std::string& target)
{
  for (int attempt = 0; attempt <= kTemporaryNameTries; ++attempt)
  {
    const std::string kept = temporary_name(target, attempt) + "-old";
    if (linkat(AT_FDCWD, target.c_str(), AT_FDCWD, kept.c_str(), 0) == 0)
      return kept;
    if (errno == ENOENT)
      return std::string();
    struct stat status;
    if (errno == EEXIST || lstat(kept.c_str(), &status) == 0)
      continue;
    // No hard links here: the file is moved aside (a directory in its place
    // is left alone, and the rename over it fails).
    if (lstat(target.c_str(), &status) == 0 && !S_ISDIR(status.st_mode) &&
        std::rename(target.c_str(), kept.c_str()) == 0)
      return kept;
    return std::string();
  }
  return std::string();
}

// Puts the file kept by keep_aside back under `target`. When `target` is
// still that file (the kept name is a second link to it), the rename does
// nothing and the kept name is removed.
void put_back(const std::string& kept, const std::string& target)
{
  std::rename(kept.c_str(), target.c_str());
  unlink(kept.c_str());
}
}  // namespace

void QelOutputFile::commit_pair(QelOutputFile& data, QelOutputFile& header)
{
  // A failure here unwinds, and the destructors remove both temporaries.
  data.finish();
  header.finish();
  const SignalsHeldBack held;
  // The data file that the pair replaces is kept until the header is in
  // place: a header that cannot be renamed puts it back.
  const std::string kept = keep_aside(data.TargetPath);
  if (std::rename(data.TemporaryPath.c_str(), data.TargetPath.c_str()) != 0)
  {
    const int error = errno;
    if (!kept.empty())
      put_back(kept, data.TargetPath);
    std::remove(header.TemporaryPath.c_str());
    data.fail(error);
  }
  if (std::rename(header.TemporaryPath.c_str(), header.TargetPath.c_str()) != 0)
  {
    const int error = errno;
    if (kept.empty())
      unlink(data.TargetPath.c_str());
    else
      put_back(kept, data.TargetPath);
    header.fail(error);
  }
  if (!kept.empty())
    unlink(kept.c_str());
  data.Committed = true;
  header.Committed = true;
  list_run_output(data.TargetPath);
  list_run_output(header.TargetPath);
}

std::string qel_write_text_file(const std::string& path, const std::string& contents)
{
  QelOutputFile file(path);
  file.stream() << contents;
  return file.commit();
}
