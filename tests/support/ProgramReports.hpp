// A program run in a child of the test's own process, its report recorded
// as the library sent it: the console shows notices and warnings as one
// stream, so that only such a run tells a warning the user must act on from
// a notice, and reads the counts and keys a warning carries.
#ifndef QELMO_PROGRAM_REPORTS_HPP
#define QELMO_PROGRAM_REPORTS_HPP

#include <string>
#include <vector>

#include "TestSupport.hpp"
#include "toolbox/QelReport.hpp"

namespace qeltest
{
// A program's main function, compiled into the test under a name of its own.
using ProgramEntry = int (*)(int argc, char* argv[]);

struct ReportedRun
{
    int exit_status = -1;
    // Every message of the run, in order.
    QelRecordingSink report;
    // What the run wrote to standard output itself: a fatal stop's message.
    std::string standard_output;

    // The messages whose text holds `fragment`, whatever their channel.
    std::vector<QelReportMessage> holding(const std::string& fragment) const;
    // The messages that name every key of `keys`, whatever their channel.
    std::vector<QelReportMessage> naming(const std::vector<std::string>& keys) const;
};

// Writes `driver` to dir/run.driver and runs `entry` on it in `dir`, in a
// child process, as run_program_on_driver runs the program.
ReportedRun run_entry_on_driver(ProgramEntry entry, const ScratchDir& dir, const std::string& driver);
// The same with the parameter file of scratch_driver_text.
ReportedRun run_entry_with_driver(ProgramEntry entry, const ScratchDir& dir, const std::string& switches);

// Checks that `run` sent exactly one message holding `fragment` (an empty
// one: naming every key of `keys`) and that it came as a warning naming
// every key of `keys` (and perhaps others) and, for a `count` of 0 or more,
// counting that many cases.
void expect_one_warning(const ReportedRun& run, const std::string& fragment, const std::vector<std::string>& keys,
                        long long count = -1);
}  // namespace qeltest

#endif
