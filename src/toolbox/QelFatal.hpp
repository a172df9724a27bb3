// The fatal stop shared by the whole library, and the helpers of its messages.
//
// How a run ends on a stop (printing it and removing the temporaries of the
// outputs being written) is QelOutputFile's business: qel_end_fatal_stop in
// toolbox/QelOutputFile.hpp.
#ifndef QelFatal_HPP
#define QelFatal_HPP

#include <string>
#include <utility>

// A fatal stop: the library refuses its input or cannot go on, and leaves it
// to the program to end the run. Deliberately not a std::exception, so that
// no handler meant for the standard library's errors takes it for one.
class QelFatalStop
{
  public:
    explicit QelFatalStop(std::string message) : Message(std::move(message)) {}
    // The text printed when the run ends, "\nFATAL ERROR: ..." for most stops.
    const std::string& message() const { return Message; }

  private:
    std::string Message;
};

// Throws QelFatalStop with the message. The unwinding removes the temporaries
// of the outputs being written; the program's entry (run_guarded) then ends
// the run with qel_end_fatal_stop.
[[noreturn]] void qel_fatal(const std::string& message);

// At most 200 characters of `text`, for quoting input in messages; a longer
// text is cut and says how long it was.
std::string qel_excerpt(const std::string& text);

// The fatal stop "\nFATAL ERROR: out of memory while <step>, on a grid of R
// rows x C columns (N cells)", from the run context (toolbox/QelReport.hpp).
[[noreturn]] void qel_out_of_memory();

#endif
