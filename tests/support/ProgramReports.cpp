/*
 * Runs a program's entry point in a child process and carries its messages back to the test
 * through a file. The child installs a sink that writes each message as one record; once the child
 * has ended, the parent parses the records into the run's recording sink, where the searches and
 * the warning check look at them. Writer and reader must agree on the record layout byte for byte,
 * because lengths, not separators, mark where keys, topic and text end.
 */
#include "ProgramReports.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <fcntl.h>
#include <unistd.h>

#include "TestPrograms.hpp"

namespace qeltest
{
namespace
{
// Writes each message to a file as it comes, so that a run that ends the
// process (a fatal stop, an answer) keeps what it said before.
class MessageFileSink : public QelReportSink
{
  public:
    explicit MessageFileSink(const std::string& path) : File(std::fopen(path.c_str(), "wb")) {}
    void report(const QelReportMessage& message) override
    {
      if (File == nullptr)
        return;
      // The first line holds the channel, the count, the number of keys and the byte lengths of
      // topic and text: two keys, a topic of 4 bytes and a text of 11 end it with "2 4 11". The
      // lengths let a text contain newlines.
      std::fprintf(File, "%d %lld %zu %zu %zu\n", static_cast<int>(message.Channel), message.Count,
                   message.Keys.size(), message.Topic.size(), message.Text.size());
      for (const std::string& key : message.Keys)
        std::fprintf(File, "%zu %s\n", key.size(), key.c_str());
      std::fwrite(message.Topic.data(), 1, message.Topic.size(), File);
      std::fwrite(message.Text.data(), 1, message.Text.size(), File);
      // Without a flush after each message, an ending that skips the normal stdio cleanup would
      // lose what is still buffered.
      std::fflush(File);
    }

  private:
    std::FILE* File;
};

std::string read_exactly(std::istream& in, std::size_t size)
{
  // When the input ends early the string keeps its full size with '\0' in the unread places, and
  // the failed stream then ends the loop in read_messages.
  std::string text(size, '\0');
  in.read(&text[0], static_cast<std::streamsize>(size));
  return text;
}

void read_messages(const std::string& path, QelRecordingSink& report)
{
  std::ifstream in(path, std::ios::binary);
  int channel = 0;
  std::size_t keys = 0, topic = 0, text = 0;
  QelReportMessage message;
  // The get() takes just the newline after the sizes; skipping whitespace in general would eat the
  // start of a topic or text that begins with a blank. A file that cannot be opened gives no
  // messages.
  while (in >> channel >> message.Count >> keys >> topic >> text && in.get() == '\n')
  {
    message.Channel = static_cast<QelReportChannel>(channel);
    message.Keys.clear();
    for (std::size_t k = 0; k < keys; ++k)
    {
      std::size_t size = 0;
      in >> size;
      // Drops the single space between a key's length and its bytes; the get() after the key drops
      // its newline.
      in.get();
      message.Keys.push_back(read_exactly(in, size));
      in.get();
    }
    message.Topic = read_exactly(in, topic);
    message.Text = read_exactly(in, text);
    report.report(message);
  }
}
}  // namespace

std::vector<QelReportMessage> ReportedRun::holding(const std::string& fragment) const
{
  std::vector<QelReportMessage> found;
  for (const QelReportMessage& message : report.messages())
    if (contains(message.Text, fragment))
      found.push_back(message);
  return found;
}

// With no keys the condition holds for every message, so the whole report comes back.
std::vector<QelReportMessage> ReportedRun::naming(const std::vector<std::string>& keys) const
{
  std::vector<QelReportMessage> found;
  for (const QelReportMessage& message : report.messages())
    if (std::all_of(keys.begin(), keys.end(), [&message](const std::string& key) {
          return std::find(message.Keys.begin(), message.Keys.end(), key) != message.Keys.end();
        }))
      found.push_back(message);
  return found;
}

ReportedRun run_entry_on_driver(ProgramEntry entry, const ScratchDir& dir, const std::string& driver)
{
  write_file(dir.file("run.driver"), driver);
  // The record lives in a scratch directory of its own, so that the message file does not turn up
  // among the program's outputs in `dir`.
  const ScratchDir record;
  const std::string messages = record.file("messages");
  const CommandResult child = run_in_child([&] {
    // As the program suites run the programs: from the scratch directory,
    // with nothing to read on standard input.
    const int no_input = open("/dev/null", O_RDONLY);
    // Status 98 marks a child whose set-up failed before the program began.
    if (chdir(dir.path().c_str()) != 0 || no_input < 0 || dup2(no_input, STDIN_FILENO) < 0)
      std::exit(98);
    MessageFileSink sink(messages);
    qel_set_report_sink(&sink);
    std::string program = "program", path = dir.path() + "/", file = "run.driver";
    // The strings are local and writable because a main function takes char*, and the list ends in
    // a null pointer as a real argv does; argc is 3 without it.
    char* argv[] = {&program[0], &path[0], &file[0], nullptr};
    std::exit(entry(3, argv));
  });
  ReportedRun run;
  run.exit_status = child.exit_status;
  run.standard_output = child.standard_output;
  read_messages(messages, run.report);
  return run;
}

ReportedRun run_entry_with_driver(ProgramEntry entry, const ScratchDir& dir, const std::string& switches)
{
  return run_entry_on_driver(entry, dir, scratch_driver_text(dir, switches));
}

void expect_one_warning(const ReportedRun& run, const std::string& fragment, const std::vector<std::string>& keys,
                        long long count)
{
  const std::vector<QelReportMessage> found = fragment.empty() ? run.naming(keys) : run.holding(fragment);
  std::string texts;
  for (const QelReportMessage& message : found)
    texts += "\n  " + message.Text;
  // ASSERT leaves the function here, so found[0] below is read only when exactly one message was
  // found.
  ASSERT_EQ(found.size(), 1u) << "messages holding \"" << fragment << "\":" << texts;
  if (count >= 0)
  {
    EXPECT_EQ(found[0].Count, count) << found[0].Text;
  }
  EXPECT_TRUE(found[0].Channel == QelReportChannel::Warning)
      << "came as a " << (found[0].Channel == QelReportChannel::Notice ? "notice" : "progress line") << ": "
      << found[0].Text;
  for (const std::string& key : keys)
    EXPECT_NE(std::find(found[0].Keys.begin(), found[0].Keys.end(), key), found[0].Keys.end())
        << found[0].Text << " does not name " << key;
}
}  // namespace qeltest
