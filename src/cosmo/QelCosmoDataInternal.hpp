// Helpers shared by the QelCosmoData sources.
#ifndef QelCosmoDataInternal_HPP
#define QelCosmoDataInternal_HPP

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "toolbox/QelFatal.hpp"
#include "toolbox/QelTableSchema.hpp"

namespace qel_cosmo_data
{
// The name under which a run keeps the topographic shielding of a DEM: the
// DEM's name and the surface it was computed on (filled, and with or without
// its seas removed). The shielding runs compute it on the surface of the full
// and spawned analyses, so that a run from their "_Shield" files gets the
// rates of a run that computes the shielding itself.
inline std::string shielding_key(const std::string& DEM_name, bool seas_removed)
{
  return DEM_name + (seas_removed ? " (seas removed, filled)" : " (filled)");
}

// The numbers of one of a run's files (its parameter file or a table), read
// line by line as strtod reads them (trailing text ignored, no number giving
// 0). A value that reads as infinite or not a number, or an integer beyond
// the range of a 32-bit integer, is fatal naming the value (`what`: a key, or
// "the column " and its name), the line and the file.
class FileNumbers
{
  public:
    explicit FileNumbers(const std::string& file_name) : FileName(file_name) {}
    void next_line() { ++Line; }
    void at_line(long line) { Line = static_cast<int>(line); }
    int line() const { return Line; }
    double number(const std::string& what, const std::string& value) const
    {
      const double number = std::strtod(value.c_str(), nullptr);
      if (!std::isfinite(number))
        refuse(what, value, "a finite number");
      return number;
    }
    float real(const std::string& what, const std::string& value) const
    {
      const float number = static_cast<float>(this->number(what, value));
      if (!std::isfinite(number))
        refuse(what, value, "a finite number");
      return number;
    }
    int integer(const std::string& what, const std::string& value) const
    {
      number(what, value);
      const long number = std::strtol(value.c_str(), nullptr, 10);
      if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
        refuse(what, value, "a number within the range of a 32-bit integer");
      return static_cast<int>(number);
    }

  private:
    [[noreturn]] void refuse(const std::string& what, const std::string& value, const std::string& expected) const
    {
      qel_fatal("\nFATAL ERROR: the value \"" + value + "\" of " + what + " on line " + std::to_string(Line) +
                " of \"" + FileName + "\" is not " + expected + ".");
    }
    std::string FileName;
    int Line = 0;
};

// A line of a raster list: a DEM, its snow and self shielding (a raster's
// name or a constant effective depth) and its topographic shielding raster.
struct RasterListRow
{
    std::string dem, snow, self, topographic;
};

// The columns of the raster lists a run writes, which have no header line:
// the lists of shielded runs name the topographic shielding raster, those of
// spawned basins do not.
inline QelTableSchema<RasterListRow> raster_list_columns(bool with_topographic)
{
  typedef const RasterListRow& R;
  QelTableSchema<RasterListRow> schema{{"dem", [](std::ostream& out, R r) { out << r.dem; }},
                                       {"snow", [](std::ostream& out, R r) { out << r.snow; }},
                                       {"self", [](std::ostream& out, R r) { out << r.self; }}};
  schema.add_if(with_topographic, "topographic", [](std::ostream& out, R r) { out << r.topographic; });
  return schema;
}

// Sentinel of a missing value in results, rasters and tables.
constexpr double kNoData = -9999;
}  // namespace qel_cosmo_data

#endif
