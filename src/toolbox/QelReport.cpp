/*
 * Turns progress lines, notices and warnings into QelReportMessage values and hands them to one
 * process-wide sink, the console until another is installed. The plain functions and the
 * destructor of QelReportStream meet in qel_report, which looks the sink up afresh for each
 * message. Console text ends in qel_console_write, whose failures set a state that later writes
 * and the exit status read. Idle text streams are kept per thread.
 */
#include "toolbox/QelReport.hpp"

#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <iostream>
#include <locale>
#include <mutex>
#include <new>
#include <unistd.h>
#include <utility>

namespace
{
QelConsoleSink& console_sink()
{
  static QelConsoleSink sink;
  return sink;
}

// Returned by reference so that qel_set_report_sink can assign to it; null stands for the console
// sink.
QelReportSink*& installed_sink()
{
  static QelReportSink* sink = nullptr;
  return sink;
}

struct RunContext
{
    std::string Step;
    long long NRows = 0;
    long long NCols = 0;
};

RunContext& run_context()
{
  static RunContext context;
  return context;
}
}  // namespace

// ---- Sinks ----

void QelConsoleSink::report(const QelReportMessage& message) { qel_console_write(message.Text); }

void QelGatheringSink::report(const QelReportMessage& message)
{
  if (message.Channel == QelReportChannel::Warning && message.Topic == Topic)
    Gathered.push_back(message);
  Next.report(message);
}

std::vector<QelReportMessage> QelRecordingSink::of(QelReportChannel channel) const
{
  std::vector<QelReportMessage> found;
  for (const QelReportMessage& message : Messages)
    if (message.Channel == channel)
      found.push_back(message);
  return found;
}

std::string QelRecordingSink::text() const
{
  std::string all;
  for (const QelReportMessage& message : Messages)
    all += message.Text;
  return all;
}

std::string QelRecordingSink::text(QelReportChannel channel) const
{
  std::string all;
  for (const QelReportMessage& message : Messages)
    if (message.Channel == channel)
      all += message.Text;
  return all;
}

// Counts messages, not occurrences: a text holding the fragment twice adds 1, and an empty
// fragment matches every message of the channel.
std::size_t QelRecordingSink::count(QelReportChannel channel, const std::string& fragment) const
{
  std::size_t found = 0;
  for (const QelReportMessage& message : Messages)
    if (message.Channel == channel && message.Text.find(fragment) != std::string::npos)
      ++found;
  return found;
}

QelReportSink& qel_report_sink()
{
  QelReportSink* sink = installed_sink();
  return sink != nullptr ? *sink : console_sink();
}

QelReportSink* qel_set_report_sink(QelReportSink* sink)
{
  QelReportSink* previous = installed_sink();
  installed_sink() = sink;
  return previous;
}

// ---- Messages ----

void qel_report(QelReportMessage message) { qel_report_sink().report(message); }

// The guard is destroyed as the exception leaves the try block, so send() in the handler reaches
// the previous sink; with the guard still in place the messages would go back into Held. After a
// normal return they stay held, and a further call adds to them.
void QelHeldReport::hold(const std::function<void()>& part)
{
  try
  {
    const QelScopedReportSink holding(Held);
    part();
  }
  catch (...)
  {
    send();
    throw;
  }
}

void QelHeldReport::send()
{
  for (const QelReportMessage& message : Held.messages())
    qel_report(message);
  Held.clear();
}

void qel_progress(std::string text)
{
  QelReportMessage message;
  message.Channel = QelReportChannel::Progress;
  message.Text = std::move(text);
  qel_report(std::move(message));
}

void qel_notice(std::string text)
{
  QelReportMessage message;
  message.Channel = QelReportChannel::Notice;
  message.Text = std::move(text);
  qel_report(std::move(message));
}

void qel_warning(std::string text, long long count, std::vector<std::string> keys)
{
  QelReportMessage message;
  message.Channel = QelReportChannel::Warning;
  message.Text = std::move(text);
  message.Count = count;
  message.Keys = std::move(keys);
  qel_report(std::move(message));
}

const std::ios& qel_report_format()
{
  static const std::ostringstream format = [] {
    std::ostringstream stream;
    // A new stream takes the global locale, which a program may have changed.
    stream.imbue(std::locale::classic());
    return stream;
  }();
  return format;
}

namespace
{
std::vector<std::unique_ptr<std::ostringstream>>& free_texts()
{
  thread_local std::vector<std::unique_ptr<std::ostringstream>> texts;
  return texts;
}

// A message being built has its stream out of the list, so one nested inside it takes another.
std::unique_ptr<std::ostringstream> take_text()
{
  std::vector<std::unique_ptr<std::ostringstream>>& texts = free_texts();
  if (texts.empty())
    return std::make_unique<std::ostringstream>();
  std::unique_ptr<std::ostringstream> text = std::move(texts.back());
  texts.pop_back();
  return text;
}
}  // namespace

QelReportStream::QelReportStream(QelReportChannel channel) : Text(take_text())
{
  Message.Channel = channel;
  // copyfmt resets precision, flags and locale but not the error state, so a reused stream needs
  // both calls.
  Text->clear();
  Text->copyfmt(qel_report_format());
}

QelReportStream::~QelReportStream()
{
  Message.Text = Text->str();
  Text->str(std::string());
  // The emptied stream is given back before the message is sent, so a sink that builds a message
  // of its own can reuse it. An exception must not leave a destructor, and failing to keep the
  // stream costs only a new one later.
  try
  {
    free_texts().push_back(std::move(Text));
  }
  catch (const std::bad_alloc&)
  {
    // Kept by no list, the stream goes with this one.
  }
  qel_report(std::move(Message));
}

QelReportStream& QelReportStream::digits(int significant_digits)
{
  Text->precision(significant_digits);
  return *this;
}

QelReportStream& QelReportStream::counting(long long count)
{
  Message.Count = count;
  return *this;
}

QelReportStream& QelReportStream::naming(const std::string& key)
{
  // Keys add up in call order, where counting() and about() replace the earlier value.
  Message.Keys.push_back(key);
  return *this;
}

QelReportStream& QelReportStream::about(const std::string& topic)
{
  Message.Topic = topic;
  return *this;
}

// ---- The console ----

namespace
{
enum class ConsoleState
{
  Open,
  // The reader has gone (EPIPE): the rest is dropped, and that is all.
  ReaderGone,
  // A write failed otherwise (a full device, an input/output error, a
  // closed descriptor): said once on standard error, and the status says it.
  Failed
};

ConsoleState& console_state()
{
  static ConsoleState state = ConsoleState::Open;
  return state;
}

// A handler rather than SIG_IGN: exec resets a caught signal to its default action but passes an
// ignored one on.
extern "C" void ignore_broken_pipe(int) {}

// Writes all of `text` to standard error, past interruptions.
void write_to_standard_error(const std::string& text)
{
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0)
  {
    const ssize_t written = ::write(STDERR_FILENO, data, left);
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
      return;
    // write may take only a part: of 100 bytes with 60 taken, the next pass starts at offset 60
    // with 40 left.
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}

void console_failed(int error)
{
  if (error == EPIPE)
  {
    console_state() = ConsoleState::ReaderGone;
    return;
  }
  // An error of 0 means that no system error was recorded, and the warning then names no cause.
  console_state() = ConsoleState::Failed;
  write_to_standard_error("Warning: unable to write to the console" +
                          (error != 0 ? " (" + std::string(std::strerror(error)) + ")" : std::string()) +
                          ": the run goes on and writes its files, without its messages; its exit status will be 2 "
                          "where it would have been 0.\n");
}
}  // namespace

void qel_survive_closed_pipes()
{
  static std::once_flag installed;
  std::call_once(installed, [] {
    struct sigaction current;
    // Only the default action is replaced; a handler or SIG_IGN already set stays.
    if (sigaction(SIGPIPE, nullptr, &current) != 0 || current.sa_handler != SIG_DFL)
      return;
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = ignore_broken_pipe;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
  });
}

void qel_console_write(const std::string& text)
{
  if (console_state() != ConsoleState::Open)
    return;
  // Must precede the write, where SIGPIPE's default action would end the process.
  qel_survive_closed_pipes();
  // Through the standard stream, where a caller may have sent it elsewhere;
  // the write that failed leaves its error.
  errno = 0;
  std::cout << text;
  // Flushed for each message, so that a failure shows now and not at some later write.
  std::cout.flush();
  if (!std::cout)
    console_failed(errno);
}

// The state is read after the attempt, which covers a console lost earlier and one lost on this
// very text.
void qel_console_last_words(const std::string& text)
{
  qel_console_write(text);
  if (console_state() != ConsoleState::Open)
    write_to_standard_error(text);
}

// With a Failed console 0 becomes 2 and 1 stays 1; with ReaderGone 0 stays 0.
int qel_console_exit_status(int status)
{
  return status == EXIT_SUCCESS && console_state() == ConsoleState::Failed ? 2 : status;
}

// ---- The run context ----

void qel_set_run_step(const std::string& step) { run_context().Step = step; }
// Refers to the shared string, so the next qel_set_run_step changes what a holder of the reference
// reads.
const std::string& qel_run_step() { return run_context().Step; }

void qel_set_run_grid(long long nrows, long long ncols)
{
  run_context().NRows = nrows;
  run_context().NCols = ncols;
}
long long qel_run_grid_rows() { return run_context().NRows; }
long long qel_run_grid_cols() { return run_context().NCols; }
