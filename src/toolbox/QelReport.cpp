#include "toolbox/QelReport.hpp"

#include <iostream>
#include <locale>
#include <new>
#include <utility>

namespace
{
QelConsoleSink& console_sink()
{
  static QelConsoleSink sink;
  return sink;
}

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

void qel_console_write(const std::string& text)
{
  std::cout << text;
  std::cout.flush();
}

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

std::size_t QelRecordingSink::count(QelReportChannel channel, const std::string& fragment) const
{
  std::size_t found = 0;
  for (const QelReportMessage& message : Messages)
    if (message.Channel == channel && message.Text.find(fragment) != std::string::npos)
      ++found;
  return found;
}

QelRecordedReport::QelRecordedReport()
    : Guard(*this), SavedFlags(qel_report_format().flags()), SavedPrecision(qel_report_format().precision()),
      SavedWidth(qel_report_format().width()), SavedFill(qel_report_format().fill())
{
}

QelRecordedReport::~QelRecordedReport()
{
  std::ios& format = qel_report_format();
  format.flags(SavedFlags);
  format.precision(SavedPrecision);
  format.width(SavedWidth);
  format.fill(SavedFill);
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

std::ios& qel_report_format()
{
  static std::ostringstream format = [] {
    std::ostringstream stream;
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
  Text->clear();
  Text->copyfmt(qel_report_format());
}

QelReportStream::~QelReportStream()
{
  Message.Text = Text->str();
  Text->str(std::string());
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

QelReportStream& QelReportStream::counting(long long count)
{
  Message.Count = count;
  return *this;
}

QelReportStream& QelReportStream::naming(const std::string& key)
{
  Message.Keys.push_back(key);
  return *this;
}

QelReportStream& QelReportStream::about(const std::string& topic)
{
  Message.Topic = topic;
  return *this;
}

// ---- The run context ----

void qel_set_run_step(const std::string& step) { run_context().Step = step; }
const std::string& qel_run_step() { return run_context().Step; }

void qel_set_run_grid(long long nrows, long long ncols)
{
  run_context().NRows = nrows;
  run_context().NCols = ncols;
}
long long qel_run_grid_rows() { return run_context().NRows; }
long long qel_run_grid_cols() { return run_context().NCols; }
