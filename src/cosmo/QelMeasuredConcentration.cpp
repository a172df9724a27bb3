#include "cosmo/QelMeasuredConcentration.hpp"

#include <cmath>

#include "toolbox/QelOutputFile.hpp"

std::string qel_concentration_fault(double concentration)
{
  if (!(concentration > 0))
    return "a concentration must be above 0";
  if (!std::isfinite(concentration))
    return "a concentration must be a finite number";
  return std::string();
}

std::vector<float> qel_measured_concentrations(const QelSpatialCSVReader& points, const std::string& column,
                                               const std::string& file_name)
{
  const std::vector<std::string> texts = points.get_data_column(column);
  const std::vector<float> values = points.data_column_to_float(column);
  for (std::size_t row = 0; row < values.size(); ++row)
  {
    // Empty and "NaN" cells read as the table's nodata value.
    const bool missing = texts[row].empty() || texts[row] == "NaN";
    const std::string fault =
        missing ? std::string("a concentration must be a number") : qel_concentration_fault(values[row]);
    if (!fault.empty())
      qel_fatal("\nFATAL ERROR: the concentration \"" + texts[row] + "\" in data row " + std::to_string(row + 1) +
                " of the column \"" + column + "\" of \"" + file_name + "\" has no erosion rate; " + fault + ".");
  }
  return values;
}
