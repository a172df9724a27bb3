// Helpers shared by the QelCosmoData sources.
#ifndef QelCosmoDataInternal_HPP
#define QelCosmoDataInternal_HPP

#include <cctype>
#include <string>
#include <vector>

namespace qel_cosmo_data
{
// The fields of a line of a run's CSV table, split at every comma (a line
// without one is one field, a trailing comma adds an empty field), each
// without white-space or control characters anywhere in it.
inline std::vector<std::string> cleaned_fields(const std::string& line)
{
  std::vector<std::string> fields(1);
  for (char c : line)
  {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (c == ',')
      fields.emplace_back();
    else if (!std::isspace(byte) && !std::iscntrl(byte))
      fields.back().push_back(c);
  }
  return fields;
}

// The name under which a run keeps the topographic shielding of a DEM: the
// DEM's name and the surface it was computed on (filled, and with or without
// its seas removed). The shielding runs compute it on the surface of the full
// and spawned analyses, so that a run from their "_Shield" files gets the
// rates of a run that computes the shielding itself.
inline std::string shielding_key(const std::string& DEM_name, bool seas_removed)
{
  return DEM_name + (seas_removed ? " (seas removed, filled)" : " (filled)");
}

// Sentinel of a missing value in results, rasters and tables.
constexpr double kNoData = -9999;
}  // namespace qel_cosmo_data

#endif
