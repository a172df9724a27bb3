/*
 * Words the library's fatal stops and throws them; the out-of-memory stop takes its step and grid
 * from the run context.
 */
#include "toolbox/QelFatal.hpp"

#include <string>

#include "toolbox/QelReport.hpp"

[[noreturn]] void qel_fatal(const std::string& message) { throw QelFatalStop(message); }

std::string qel_excerpt(const std::string& text)
{
  const std::size_t limit = 200;
  if (text.size() <= limit)
    return text;
  // The limit bounds the quoted part only: 201 characters come back as the first 200 plus the
  // note.
  return text.substr(0, limit) + "... (" + std::to_string(text.size()) + " characters in all)";
}

[[noreturn]] void qel_out_of_memory()
{
  const std::string& step = qel_run_step();
  const long long nrows = qel_run_grid_rows();
  const long long ncols = qel_run_grid_cols();
  std::string message = "\nFATAL ERROR: out of memory while " + (step.empty() ? "starting" : step);
  // Unless both counts are positive, the message names only the step.
  if (nrows > 0 && ncols > 0)
    message += ", on a grid of " + std::to_string(nrows) + " rows x " + std::to_string(ncols) + " columns (" +
               std::to_string(nrows * ncols) + " cells)";
  qel_fatal(message);
}
