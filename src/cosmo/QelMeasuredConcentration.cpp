#include "cosmo/QelMeasuredConcentration.hpp"

#include <cmath>
#include <cstdlib>

#include "toolbox/QelFatal.hpp"

std::string qel_concentration_fault(double concentration)
{
  // Not a number and infinity first, so that both get the same words.
  if (!std::isfinite(concentration))
    return "a concentration must be a finite number";
  if (!(concentration > 0))
    return "a concentration must be above 0";
  return std::string();
}

std::vector<float> qel_measured_concentrations(const QelSpatialCSVReader& points, const std::string& column,
                                               const std::string& file_name)
{
  const std::vector<std::string> texts = points.get_data_column(column);
  const std::vector<float> values = points.data_column_to_float(column);
  for (std::size_t row = 0; row < values.size(); ++row)
  {
    // Empty and "NaN" cells read as the table's nodata value; "NaN" is the
    // not-a-number that "nan" reads as.
    const bool missing = texts[row].empty();
    const double value = texts[row] == "NaN" ? std::nan("") : static_cast<double>(values[row]);
    // A positive number too small for a float reads as 0: say so rather
    // than that it is not above 0.
    const double written = missing ? 0.0 : std::strtod(texts[row].c_str(), nullptr);
    const bool underflows = !missing && written > 0 && std::isfinite(written) && !(values[row] > 0);
    const std::string fault = missing      ? std::string("a concentration must be a number")
                              : underflows ? "a concentration must be above 0, and " + texts[row] +
                                                 " underflows to 0 in a 32-bit float (the smallest positive one is "
                                                 "about 1.2e-38 atoms/g)"
                                           : qel_concentration_fault(value);
    if (!fault.empty())
      qel_fatal("\nFATAL ERROR: the concentration \"" + texts[row] + "\" in data row " + std::to_string(row + 1) +
                " of the column \"" + column + "\" of \"" + file_name + "\" has no erosion rate; " + fault + ".");
  }
  return values;
}
