// Helpers shared by the raster maker and soil raster suites.
#ifndef QELMO_LANDFORMS_TEST_SUPPORT_HPP
#define QELMO_LANDFORMS_TEST_SUPPORT_HPP

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "landforms/QelRasterMaker.hpp"
#include "TestRasters.hpp"
#include "TestSupport.hpp"

namespace qeltest
{
using Rows = std::vector<std::vector<float>>;

// A maker holding `rows` (north row first) on a grid with its corner at the origin.
inline QelRasterMaker maker_of(const Rows& rows, float cellsize = 10)
{
  QelRaster raster = raster_from_rows(rows, cellsize);
  return QelRasterMaker(raster);
}

// `body` ends the process with status 1 after printing `message`.
inline void expect_fatal(const std::function<void()>& body, const std::string& message)
{
  const CommandResult result = run_in_child(body);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_TRUE(contains(result.standard_output, message)) << result.standard_output;
}
}  // namespace qeltest

#endif
