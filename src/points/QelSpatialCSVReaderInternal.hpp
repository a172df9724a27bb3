// Helpers shared by several QelSpatialCSVReader*.cpp files, one definition for
// all of them. They are internal to the point tables; their interface is
// QelSpatialCSVReader.hpp.
#ifndef QelSpatialCSVReaderInternal_HPP
#define QelSpatialCSVReaderInternal_HPP

#include <cstddef>
#include <ostream>
#include <string>

#include "toolbox/QelNumberText.hpp"
#include "toolbox/QelTableSchema.hpp"

namespace qel_point_tables
{
// Significant digits of the coordinates and numbers of point tables.
inline const int kPointDigits = 9;

inline std::string point_number(double value) { return qel_format_general(value, kPointDigits); }

// A numbered point of the "PointNo,x,y" tables (numbers from 1).
struct NumberedPoint
{
    std::size_t number;
    double x, y;
};

inline QelTableSchema<NumberedPoint> numbered_point_columns()
{
  typedef const NumberedPoint& P;
  return {{"PointNo", [](std::ostream& out, P p) { out << p.number; }},
          {"x", [](std::ostream& out, P p) { out << point_number(p.x); }},
          {"y", [](std::ostream& out, P p) { out << point_number(p.y); }}};
}
}  // namespace qel_point_tables

#endif
