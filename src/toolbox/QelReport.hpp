// The report channel: how the library says what it is doing without owning
// the console.
//
// Everything an algorithm has to tell goes through one of three channels:
//   progress  lines that follow a long loop ("Row = 120 / 4000");
//   notice    what a step read, chose or wrote;
//   warning   something the user should know about a result. A warning also
//             carries, beside its text, how many cases it counts (cells,
//             points, rows; 0 when it counts none), the parameter keys it
//             names and, for the kinds of warning that a run gathers, its
//             topic, so that the end of a run and the tests can use them
//             without reading the text.
// A message is the exact text to show, line ends included; a line may be
// made of several messages.
//
// Where the messages go is the business of the process, not of the
// algorithm: one process-wide sink takes them. The programs' start-up
// installs the console sink, which writes every message to standard output
// as it comes; a test installs a recording sink and asserts on what came
// by channel; QelSilentSink drops everything. A process that installs none
// has the console sink.
//
// A console that goes away ends no run. When its reader has gone (a pipe
// closed early, as `| head -1` closes it) the rest of the messages are
// dropped without a word; when it cannot be written (a full device), the
// run says so once on standard error and ends with status 2 where it would
// have ended with 0. Either way the run goes on and writes its files.
//
// The run context beside the sink holds what the whole run shares and a
// fatal stop or an output may need to name: the step being run and the grid
// it works on.
#ifndef QelReport_HPP
#define QelReport_HPP

#include <functional>
#include <ios>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

enum class QelReportChannel
{
  Progress,
  Notice,
  Warning
};

// One message as a sink receives it.
struct QelReportMessage
{
    QelReportChannel Channel = QelReportChannel::Notice;
    std::string Text;
    // Warnings only: the cases it counts (0: none) and the keys it names.
    long long Count = 0;
    std::vector<std::string> Keys;
    // Warnings only: the kind of case, for a warning that a part of the run
    // gathers to say again later (see QelGatheringSink); empty for most.
    std::string Topic;
};

// Where a process's messages go.
class QelReportSink
{
  public:
    virtual ~QelReportSink() = default;
    virtual void report(const QelReportMessage& message) = 0;
};

// Writes each message's text to standard output at once.
class QelConsoleSink : public QelReportSink
{
  public:
    void report(const QelReportMessage& message) override;
};

// Drops every message.
class QelSilentSink : public QelReportSink
{
  public:
    void report(const QelReportMessage&) override {}
};

// Keeps every message, in the order they came.
class QelRecordingSink : public QelReportSink
{
  public:
    void report(const QelReportMessage& message) override { Messages.push_back(message); }

    const std::vector<QelReportMessage>& messages() const { return Messages; }
    // The messages of one channel.
    std::vector<QelReportMessage> of(QelReportChannel channel) const;
    std::vector<QelReportMessage> warnings() const { return of(QelReportChannel::Warning); }
    // Every text as the console would have shown it, one channel or all.
    std::string text() const;
    std::string text(QelReportChannel channel) const;
    // Whether a message of the channel holds `fragment`; how many do.
    bool has(QelReportChannel channel, const std::string& fragment) const { return count(channel, fragment) > 0; }
    std::size_t count(QelReportChannel channel, const std::string& fragment) const;
    void clear() { Messages.clear(); }

  private:
    std::vector<QelReportMessage> Messages;
};

// Passes every message on to the sink it was given, and keeps the warnings
// of one topic as they came: how a part of a run collects the warnings it
// says again later in one line (the keys of a parameter file that the
// program ignored, repeated at the end of the run).
class QelGatheringSink : public QelReportSink
{
  public:
    QelGatheringSink(QelReportSink& next, std::string topic) : Next(next), Topic(std::move(topic)) {}
    void report(const QelReportMessage& message) override;
    const std::vector<QelReportMessage>& gathered() const { return Gathered; }

  private:
    QelReportSink& Next;
    std::string Topic;
    std::vector<QelReportMessage> Gathered;
};

// The sink messages go to now (never null).
QelReportSink& qel_report_sink();
// Installs `sink` for the whole process and returns the one it replaces;
// nullptr puts the console sink back. The caller keeps `sink` alive while it
// is installed.
QelReportSink* qel_set_report_sink(QelReportSink* sink);

// Installs a sink for the lifetime of the guard, and puts the previous one
// back after it.
class QelScopedReportSink
{
  public:
    explicit QelScopedReportSink(QelReportSink& sink) : Previous(qel_set_report_sink(&sink)) {}
    ~QelScopedReportSink() { qel_set_report_sink(Previous); }
    QelScopedReportSink(const QelScopedReportSink&) = delete;
    QelScopedReportSink& operator=(const QelScopedReportSink&) = delete;

  private:
    QelReportSink* Previous;
};

// The messages of a part of a run that is done before its turn (a check made
// before the DEM is loaded, so that its stop comes before any output), kept
// to be sent where that part's turn comes. Should the part stop the run, what
// it said is sent at once, before the stop's message.
class QelHeldReport
{
  public:
    // Runs `part` with its messages held.
    void hold(const std::function<void()>& part);
    // Sends the held messages, in order, to the sink of now, and forgets them.
    void send();

  private:
    QelRecordingSink Held;
};

// A recording sink installed for the guard's lifetime: what a test uses to
// keep the library quiet and read what it said.
class QelRecordedReport : public QelRecordingSink
{
  public:
    QelRecordedReport() : Guard(*this) {}
    QelRecordedReport(const QelRecordedReport&) = delete;
    QelRecordedReport& operator=(const QelRecordedReport&) = delete;

  private:
    QelScopedReportSink Guard;
};

// ---- Sending messages ----

void qel_report(QelReportMessage message);
void qel_progress(std::string text);
void qel_notice(std::string text);
// A warning; `count` and `keys` as in QelReportMessage.
void qel_warning(std::string text, long long count = 0, std::vector<std::string> keys = {});

// A message built with <<, sent when the full expression ends:
//   qel_notice_stream() << "Got the dem: " << name << std::endl;
// Numbers are formatted as the report's number format says (qel_report_format);
// a message that wants another format sets it on its own stream, and it holds
// for that message only:
//   qel_notice_stream().digits(8) << "The erosion rate is: " << rate << std::endl;
class QelReportStream
{
  public:
    explicit QelReportStream(QelReportChannel channel);
    ~QelReportStream();
    QelReportStream(const QelReportStream&) = delete;
    QelReportStream& operator=(const QelReportStream&) = delete;

    template <typename T>
    QelReportStream& operator<<(const T& value)
    {
      *Text << value;
      return *this;
    }
    QelReportStream& operator<<(std::ostream& (*manipulator)(std::ostream&))
    {
      manipulator(*Text);
      return *this;
    }
    QelReportStream& operator<<(std::ios_base& (*manipulator)(std::ios_base&))
    {
      manipulator(*Text);
      return *this;
    }
    // The significant digits of this message's numbers.
    QelReportStream& digits(int significant_digits);
    // Warnings: the cases the message counts, the keys it names and its topic.
    QelReportStream& counting(long long count);
    QelReportStream& naming(const std::string& key);
    QelReportStream& about(const std::string& topic);

  private:
    QelReportMessage Message;
    // A text stream of the thread's own, taken for this message and given
    // back when it is sent, so that a run does not build a stream per
    // message; messages built inside others take streams of their own.
    std::unique_ptr<std::ostringstream> Text;
};

inline QelReportStream qel_progress_stream() { return QelReportStream(QelReportChannel::Progress); }
inline QelReportStream qel_notice_stream() { return QelReportStream(QelReportChannel::Notice); }
inline QelReportStream qel_warning_stream() { return QelReportStream(QelReportChannel::Warning); }

// The number format that every report stream starts from: a stream's
// defaults (six significant digits, the classic locale). It never changes; a
// report stream that changes its own format changes only its own message.
const std::ios& qel_report_format();

// ---- The console ----

// Writes `text` to standard output at once (the console sink). Once the
// console's reader has gone or the console could not be written, the text is
// dropped.
void qel_console_write(const std::string& text);
// A program's last words (a fatal stop's message), which are not messages of
// the library: written as qel_console_write writes them and, when the console
// has not taken them, to standard error.
void qel_console_last_words(const std::string& text);
// The status a run that would end with `status` ends with: 2 in place of 0
// when its console could not be written (its reader having gone is no
// failure), `status` otherwise.
int qel_console_exit_status(int status);
// A reader that has gone (a closed pipe) ends no run: where SIGPIPE has its
// default action, it is caught and does nothing, so that a write to the
// closed pipe fails with EPIPE instead. Done by the first console write and
// by the first output file; a program started from this process has the
// default action again.
void qel_survive_closed_pipes();

// ---- The run context ----

// The step of the run and the grid it works on, named by the out-of-memory
// stop. Programs set the step; raster readers set the grid before allocating.
void qel_set_run_step(const std::string& step);
const std::string& qel_run_step();
void qel_set_run_grid(long long nrows, long long ncols);
long long qel_run_grid_rows();
long long qel_run_grid_cols();

#endif
