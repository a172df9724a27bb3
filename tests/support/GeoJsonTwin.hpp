// The GeoJSON copy of a point table checked against the table: one Point
// feature per row, in order, at the row's longitude and latitude, whose
// properties hold the row's fields.
#ifndef QELMO_TEST_GEOJSON_TWIN_HPP
#define QELMO_TEST_GEOJSON_TWIN_HPP

#include <gtest/gtest.h>

#include <string>

namespace qeltest
{
// Success when `geojson` holds the rows of `csv` as above. Numbers compare
// to one part in 10^6; longitudes, which the table reader takes in single
// precision, to 1e-5 degrees.
testing::AssertionResult is_geojson_twin(const std::string& csv, const std::string& geojson);
}  // namespace qeltest

#endif
