// What a library call reports, read through a recorded report installed for
// the call: the text of its messages as the console would show it, checked
// to have come on one channel where the test says so.
#ifndef QELMO_TEST_REPORTS_HPP
#define QELMO_TEST_REPORTS_HPP

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "toolbox/QelReport.hpp"

namespace qeltest
{
// Every text `body` reports, in order, whatever the channel.
inline std::string reported(const std::function<void()>& body)
{
  QelRecordedReport report;
  body();
  return report.text();
}

// The same, every message required to come on `channel`.
inline std::string reported_on(QelReportChannel channel, const std::function<void()>& body)
{
  QelRecordedReport report;
  body();
  EXPECT_EQ(report.text(channel), report.text()) << "a message came on another channel";
  return report.text();
}
inline std::string warned(const std::function<void()>& body) { return reported_on(QelReportChannel::Warning, body); }
inline std::string noticed(const std::function<void()>& body) { return reported_on(QelReportChannel::Notice, body); }

// What `body` returns, with what it reports dropped: for library calls whose
// progress lines would bury the test's own output.
template <typename Body>
auto silently(Body body) -> decltype(body())
{
  const QelRecordedReport quiet;
  return body();
}
}  // namespace qeltest

#endif
