// The one rule for a measured nuclide concentration (atoms/g) that an
// erosion rate is inverted from, shared by the cosmogenic run and the
// erosion-rate calculator of point tables: a finite number above 0. Any
// other value has no erosion rate, and a run given one stops.
#ifndef QelMeasuredConcentration_HPP
#define QelMeasuredConcentration_HPP

#include <string>
#include <vector>

#include "points/QelSpatialCSVReader.hpp"

// Empty for a concentration that can give an erosion rate; otherwise why it
// cannot ("a concentration must be a finite number" for not-a-number and
// infinity, "... must be above 0").
std::string qel_concentration_fault(double concentration);

// The column `column` of the point table read from `file_name`, as measured
// concentrations. A row that is empty, "NaN" or breaks the rule (also one
// beyond the range of a 32-bit float) is fatal, naming the file, the column
// and the data row.
std::vector<float> qel_measured_concentrations(const QelSpatialCSVReader& points, const std::string& column,
                                               const std::string& file_name);

#endif
