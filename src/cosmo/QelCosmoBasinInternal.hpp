#include "toolbox/QelReport.hpp"
// Pieces the topic files of QelCosmoBasin share: the nuclide name check and
// the nuclide flags of the production-fraction fold.
#ifndef QelCosmoBasinInternal_HPP
#define QelCosmoBasinInternal_HPP

#include <string>
#include <vector>

namespace qel_cosmo_basin
{
inline bool is_nuclide_name(const std::string& nuclide) { return nuclide == "Be10" || nuclide == "Al26"; }

// The two spellings of the invalid-nuclide line, kept as each operation prints it.
enum class NuclideLine
{
  Choos,
  Choose
};

// The nuclide, or "Be10" after a report when it is neither "Be10" nor "Al26".
inline std::string checked_nuclide(const std::string& nuclide, NuclideLine line)
{
  if (is_nuclide_name(nuclide))
    return nuclide;
  qel_warning_stream() << (line == NuclideLine::Choos
                               ? "QelBasin line 1583, You didn't choos a valid nuclide. Defaulting"
                               : "QelBasin line 1583, You didn't choose a valid nuclide. Defaulting")
                       << " to 10Be." << std::endl;
  return "Be10";
}

// The flags of scale_F_values (10Be, 26Al, 36Cl, 14C) for 10Be or 26Al.
inline std::vector<bool> nuclide_flags(bool beryllium) { return {beryllium, !beryllium, false, false}; }
}  // namespace qel_cosmo_basin

#endif
