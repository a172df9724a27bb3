// The calibration constants of the CRONUS-style calculations: decay,
// spallation and muon target constants, reference production rates per
// scaling scheme and the normalisation factors of AMS standards.
#include "cosmo/QelCRNParameters.hpp"
#include "toolbox/QelReport.hpp"

namespace
{
// 26Al reference production rates are the 10Be ones times this ratio.
constexpr double kAl26ToBe10ProductionRatio = 6.7466;

const char* const kFillMessage = "You haven't set the CRONUS data map. I'm doing that for you now!";

bool map_is_filled(const std::map<std::string, double>& map) { return map.count("l10") != 0; }
}  // namespace

void QelCRNParameters::set_CRONUS_data_maps()
{
  std::map<std::string, double> m;

  // Decay, spallation and muon target constants.
  m["l10"] = 4.997456240518711e-7;
  m["l26"] = 9.83e-7;
  m["dell10"] = 5.0021305645139255e-11;
  m["dell26"] = 2.5e-8;
  m["Lsp"] = 160;
  m["Fsp10"] = 0.978;
  m["Fsp26"] = 0.974;
  m["Natoms10"] = 2.006e22;
  m["Natoms26"] = 1.003e22;
  m["k_neg10"] = 0.0005049016058394159;
  m["delk_neg10"] = 3.522569343065692e-5;
  m["sigma190_10"] = 8.576642335766422e-29;
  m["delsigma190_10"] = 1.1861313868613139e-29;
  m["Be10_Natoms_times_sigma190"] = 1.7205e-6;
  m["Be10_Natoms_times_delsigma190"] = 2.37938e-7;
  m["Be10_Natoms_sigma_modified_for_fast"] = 3.361886e-8;
  m["k_neg26"] = 0.0042712207999999995;
  m["delk_neg26"] = 0.0003882928;
  m["sigma190_26"] = 1.41e-27;
  m["delsigma190_26"] = 1.7e-28;
  m["Al26_Natoms_times_sigma190"] = 1.41423e-5;
  m["Al26_Natoms_times_delsigma190"] = 1.7051e-6;
  m["Al26_Natoms_sigma_modified_for_fast"] = 2.76347e-8;

  // Reference production rates and their uncertainties per scaling scheme
  // code.
  const struct
  {
      const char* code;
      double P10, delP10;
  } schemes[] = {{"St", 4.49, 0.39}, {"Lm", 4.39, 0.37}, {"De", 4.41, 0.52}, {"Du", 4.43, 0.52}, {"Li", 4.87, 0.48}};
  for (const auto& scheme : schemes)
  {
    const std::string code = scheme.code;
    m["P10_ref_" + code] = scheme.P10;
    m["delP10_ref_" + code] = scheme.delP10;
    m["P26_ref_" + code] = scheme.P10 * kAl26ToBe10ProductionRatio;
    m["delP26_ref_" + code] = scheme.delP10 * kAl26ToBe10ProductionRatio;
  }

  // Normalisation factors of AMS standards.
  const struct
  {
      const char* name;
      double factor;
  } standards[] = {{"Be_std_07KNSTD", 1},         {"Be_std_KNSTD", 0.9042},      {"Be_std_NIST_Certified", 1.0425},
                   {"Be_std_LLNL31000", 0.8761},  {"Be_std_LLNL10000", 0.9042},  {"Be_std_LLNL3000", 0.8644},
                   {"Be_std_LLNL1000", 0.9313},   {"Be_std_LLNL300", 0.8562},    {"Be_std_NIST_30000", 0.9313},
                   {"Be_std_NIST_30200", 0.9251}, {"Be_std_NIST_30300", 0.9221}, {"Be_std_NIST_30600", 0.913},
                   {"Be_std_NIST_27900", 1},      {"Be_std_S555", 0.9124},       {"Be_std_S2007", 0.9124},
                   {"Be_std_BEST433", 0.9124},    {"Be_std_BEST433N", 1},        {"Be_std_S555N", 1},
                   {"Be_std_S2007N", 1},          {"Al_std_KNSTD", 1},           {"Al_std_ZAL94", 0.9134},
                   {"Al_std_SMAL11", 1.021},      {"Al_std_0", 1},               {"Al_std_ZAL94N", 1},
                   {"Al_std_ASTER", 1.021},       {"Al_std_Z92-0222", 1}};
  for (const auto& standard : standards)
    m[standard.name] = standard.factor;

  CRONUS_data_map = std::move(m);
}

void QelCRNParameters::fill_data_map_announced()
{
  if (map_is_filled(CRONUS_data_map))
    return;
  qel_notice_stream() << kFillMessage << std::endl;
  set_CRONUS_data_maps();
}

double QelCRNParameters::data_map_value(const std::string& key) const
{
  const auto entry = CRONUS_data_map.find(key);
  return entry == CRONUS_data_map.end() ? -9999 : entry->second;
}

std::vector<double> QelCRNParameters::get_Stone_Pref()
{
  fill_data_map_announced();
  return {CRONUS_data_map["P10_ref_St"], CRONUS_data_map["P26_ref_St"]};
}

double QelCRNParameters::get_spallation_attenuation_length(bool use_CRONUS)
{
  if (!use_CRONUS)
    return Gamma[0];
  if (!map_is_filled(CRONUS_data_map))
    set_CRONUS_data_maps();
  return CRONUS_data_map["Lsp"];
}

std::vector<double> QelCRNParameters::get_decay_coefficients(bool use_CRONUS)
{
  if (!use_CRONUS)
    return {lambda_10Be, lambda_26Al};
  if (!map_is_filled(CRONUS_data_map))
    set_CRONUS_data_maps();
  return {CRONUS_data_map["l10"], CRONUS_data_map["l26"]};
}

std::vector<double> QelCRNParameters::CRONUS_get_uncert_production_ratios(const std::string& scaling_code)
{
  fill_data_map_announced();
  if (scaling_code != "St" && scaling_code != "Lm" && scaling_code != "Du" && scaling_code != "Li" &&
      scaling_code != "De")
  {
    qel_warning_stream() << "Warning: you have not selected a valid scaling name, options are: " << std::endl
                         << "St  for Stone scaling" << std::endl
                         << "Li  for Lifton scaling" << std::endl
                         << "De  for Deselits scaling" << std::endl
                         << "Du  for Dunai scaling" << std::endl
                         << "Lm  for Lal magnetic scaling" << std::endl
                         << "You selected: " << scaling_code << std::endl;
    return {0, 0};
  }
  return {CRONUS_data_map["delP10_ref_" + scaling_code] / CRONUS_data_map["P10_ref_" + scaling_code],
          CRONUS_data_map["delP26_ref_" + scaling_code] / CRONUS_data_map["P26_ref_" + scaling_code]};
}
