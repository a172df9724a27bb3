// What the steps of qelmo-cosmo-tool share: switches, output names and the
// nodata of values beyond the range of a float.
#include "steps.hpp"

#include <cmath>
#include <string>

#include "toolbox/QelNumberText.hpp"
#include "toolbox/QelReport.hpp"

namespace cosmo_tool
{
// Holds the small helpers that let the steps agree on when to run, where to write and what to do
// with values a float cannot hold. A step passes its values through finite_or_nodata with one
// running counter, then hands that counter to report_not_finite, so an output gets a single
// warning instead of one per cell.
const Switches kBasinSwitches = {keys::check_cosmo_basins,           keys::spawn_cosmo_basins,
                                 keys::make_shielding_rasters,       keys::calculate_nested_erosion_rates,
                                 keys::calculate_soil_erosion_rates, keys::calculate_erosion_rates};

bool any_on(const CosmoSettings& settings, const Switches& switches)
{
  // An empty list gives false.
  for (const QelBoolKey& key : switches)
    if (settings.on(key))
      return true;
  return false;
}

std::string named_output(const CosmoSettings& settings, const QelStringKey& key, const std::string& suffix)
{
  // A name from the key is used whole: the suffix is not added to it.
  return settings.Parameters.is_set(key) ? settings.write_path() + settings.text(key) : settings.prefix() + suffix;
}

float finite_or_nodata(float value, long long& count, float nodata)
{
  // False for NaN as well as for both infinities.
  if (std::isfinite(value))
    return value;
  ++count;
  return nodata;
}

void report_not_finite(const std::string& output, long long count, const std::string& cause,
                       const std::vector<QelKeyName>& keys, float nodata)
{
  if (count == 0)
    return;
  QelReportStream warning = qel_warning_stream();
  warning.counting(count);
  for (const QelKeyName& key : keys)
    warning.naming(key.str());
  warning << "Warning: " << count << " cells of " << output << " are not finite numbers (" << cause
          << " take the formulas beyond the range of a float); they hold nodata (" << qel_format_general(nodata, 9)
          << ")." << std::endl;
}
}  // namespace cosmo_tool
