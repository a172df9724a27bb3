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

// One key stands for the whole map, which works because set_CRONUS_data_maps puts all entries in
// at once. If "l10" were renamed in kNamedConstants, the map would look empty on every call and be
// refilled each time.
bool map_is_filled(const std::map<std::string, double>& map) { return map.count("l10") != 0; }

// Rate and uncertainty are scaled by the same ratio, so 26Al has the same relative uncertainty as
// 10Be. For 4.49 and 0.39 the 26Al rate is 4.49 x 6.7466 = 30.29. The values are positional and
// must follow the member order of ReferenceRates.
QelCRONUSConstants::ReferenceRates reference_rates(double P10, double delP10)
{
  return {P10, delP10, P10 * kAl26ToBe10ProductionRatio, delP10 * kAl26ToBe10ProductionRatio};
}

QelCRONUSConstants make_constants()
{
  QelCRONUSConstants c;
  // Decay constants are per year: ln 2 / l10 is a half-life of about 1.387 million years and ln 2
  // / l26 one of about 0.705 million.
  c.l10 = 4.997456240518711e-7;
  c.l26 = 9.83e-7;
  c.dell10 = 5.0021305645139255e-11;
  c.dell26 = 2.5e-8;
  // In g/cm^2, since it divides an erosion rate in g/cm^2 per year.
  c.Lsp = 160;
  c.Fsp10 = 0.978;
  c.Fsp26 = 0.974;
  c.Natoms10 = 2.006e22;
  c.Natoms26 = 1.003e22;
  // Multiplies the muon stopping rate in P_mu_total to give production by negative capture.
  c.k_neg10 = 0.0005049016058394159;
  c.delk_neg10 = 3.522569343065692e-5;
  c.sigma190_10 = 8.576642335766422e-29;
  c.delsigma190_10 = 1.1861313868613139e-29;
  // A stored, rounded product: 2.006e22 x 8.5766e-29 = 1.7205e-6. It doesn't follow a change of
  // Natoms10 or sigma190_10 by itself, while P_mu_total multiplies those two factors directly.
  c.Be10_Natoms_times_sigma190 = 1.7205e-6;
  c.Be10_Natoms_times_delsigma190 = 2.37938e-7;
  c.Be10_Natoms_sigma_modified_for_fast = 3.361886e-8;
  c.k_neg26 = 0.0042712207999999995;
  c.delk_neg26 = 0.0003882928;
  c.sigma190_26 = 1.41e-27;
  c.delsigma190_26 = 1.7e-28;
  c.Al26_Natoms_times_sigma190 = 1.41423e-5;
  c.Al26_Natoms_times_delsigma190 = 1.7051e-6;
  c.Al26_Natoms_sigma_modified_for_fast = 2.76347e-8;
  c.St = reference_rates(4.49, 0.39);
  c.Lm = reference_rates(4.39, 0.37);
  c.De = reference_rates(4.41, 0.52);
  c.Du = reference_rates(4.43, 0.52);
  c.Li = reference_rates(4.87, 0.48);
  return c;
}

// The names of the constants in CRONUS_data_map.
typedef QelCRONUSConstants Constants;
// Ties each map key to a field of the constants, so set_CRONUS_data_maps can fill the map in a
// loop. A field added to the struct gets into the map only if it is listed here too.
const struct
{
    const char* name;
    // A pointer to member names the field without an object; the object is supplied later with
    // `.*`.
    double Constants::*value;
} kNamedConstants[] = {
    {"l10", &Constants::l10},
    {"l26", &Constants::l26},
    {"dell10", &Constants::dell10},
    {"dell26", &Constants::dell26},
    {"Lsp", &Constants::Lsp},
    {"Fsp10", &Constants::Fsp10},
    {"Fsp26", &Constants::Fsp26},
    {"Natoms10", &Constants::Natoms10},
    {"Natoms26", &Constants::Natoms26},
    {"k_neg10", &Constants::k_neg10},
    {"delk_neg10", &Constants::delk_neg10},
    {"sigma190_10", &Constants::sigma190_10},
    {"delsigma190_10", &Constants::delsigma190_10},
    {"Be10_Natoms_times_sigma190", &Constants::Be10_Natoms_times_sigma190},
    {"Be10_Natoms_times_delsigma190", &Constants::Be10_Natoms_times_delsigma190},
    {"Be10_Natoms_sigma_modified_for_fast", &Constants::Be10_Natoms_sigma_modified_for_fast},
    {"k_neg26", &Constants::k_neg26},
    {"delk_neg26", &Constants::delk_neg26},
    {"sigma190_26", &Constants::sigma190_26},
    {"delsigma190_26", &Constants::delsigma190_26},
    {"Al26_Natoms_times_sigma190", &Constants::Al26_Natoms_times_sigma190},
    {"Al26_Natoms_times_delsigma190", &Constants::Al26_Natoms_times_delsigma190},
    {"Al26_Natoms_sigma_modified_for_fast", &Constants::Al26_Natoms_sigma_modified_for_fast}};

// The scheme codes of the reference rates, as the map's names end.
const struct
{
    // Also the code that rates_of compares its argument with, so a change here alters both the
    // accepted codes and the map keys.
    const char* code;
    QelCRONUSConstants::ReferenceRates QelCRONUSConstants::*rates;
} kSchemeCodes[] = {{"St", &QelCRONUSConstants::St},
                    {"Lm", &QelCRONUSConstants::Lm},
                    {"De", &QelCRONUSConstants::De},
                    {"Du", &QelCRONUSConstants::Du},
                    {"Li", &QelCRONUSConstants::Li}};

// Normalisation factors of AMS standards, by the standards' names.
const struct
{
    // These names go into the map unchanged and share it with the constants. A name listed twice
    // would keep the later factor.
    const char* name;
    double factor;
} kStandards[] = {{"Be_std_07KNSTD", 1},         {"Be_std_KNSTD", 0.9042},      {"Be_std_NIST_Certified", 1.0425},
                  {"Be_std_LLNL31000", 0.8761},  {"Be_std_LLNL10000", 0.9042},  {"Be_std_LLNL3000", 0.8644},
                  {"Be_std_LLNL1000", 0.9313},   {"Be_std_LLNL300", 0.8562},    {"Be_std_NIST_30000", 0.9313},
                  {"Be_std_NIST_30200", 0.9251}, {"Be_std_NIST_30300", 0.9221}, {"Be_std_NIST_30600", 0.913},
                  {"Be_std_NIST_27900", 1},      {"Be_std_S555", 0.9124},       {"Be_std_S2007", 0.9124},
                  {"Be_std_BEST433", 0.9124},    {"Be_std_BEST433N", 1},        {"Be_std_S555N", 1},
                  {"Be_std_S2007N", 1},          {"Al_std_KNSTD", 1},           {"Al_std_ZAL94", 0.9134},
                  {"Al_std_SMAL11", 1.021},      {"Al_std_0", 1},               {"Al_std_ZAL94N", 1},
                  {"Al_std_ASTER", 1.021},       {"Al_std_Z92-0222", 1}};
}  // namespace

// The constants are built on the first call and then shared, so the reference stays valid until
// the program ends. A local static also avoids depending on the order in which globals are
// initialised.
const QelCRONUSConstants& qel_CRONUS_constants()
{
  static const QelCRONUSConstants constants = make_constants();
  return constants;
}

// The comparison is exact and case-sensitive: "St" is found, "st" gives nullptr, which the caller
// must test. The pointer leads into this object and lives no longer than it does.
const QelCRONUSConstants::ReferenceRates* QelCRONUSConstants::rates_of(const std::string& scaling_code) const
{
  for (const auto& scheme : kSchemeCodes)
    if (scaling_code == scheme.code)
      return &(this->*scheme.rates);
  return nullptr;
}

// Fills a local map and moves it in at the end, so the member is never seen half filled and
// entries it held before don't survive.
void QelCRNParameters::set_CRONUS_data_maps()
{
  const QelCRONUSConstants& constants = qel_CRONUS_constants();
  std::map<std::string, double> m;
  for (const auto& constant : kNamedConstants)
    m[constant.name] = constants.*constant.value;
  // Each scheme gives four entries, for example "P10_ref_St", "delP10_ref_St", "P26_ref_St" and
  // "delP26_ref_St".
  for (const auto& scheme : kSchemeCodes)
  {
    const std::string code = scheme.code;
    const QelCRONUSConstants::ReferenceRates& rates = constants.*scheme.rates;
    m["P10_ref_" + code] = rates.P10;
    m["delP10_ref_" + code] = rates.delP10;
    m["P26_ref_" + code] = rates.P26;
    m["delP26_ref_" + code] = rates.delP26;
  }
  for (const auto& standard : kStandards)
    m[standard.name] = standard.factor;
  CRONUS_data_map = std::move(m);
}

// Differs from fill_data_map only in the notice it writes. Once the map is filled it does nothing,
// so repeated calls don't repeat the notice.
void QelCRNParameters::fill_data_map_announced()
{
  if (map_is_filled(CRONUS_data_map))
    return;
  qel_notice_stream() << kFillMessage << std::endl;
  set_CRONUS_data_maps();
}

void QelCRNParameters::fill_data_map()
{
  if (!map_is_filled(CRONUS_data_map))
    set_CRONUS_data_maps();
}

// Returns 10Be first, then 26Al. The values come from the shared constants, so changing an entry
// of the map doesn't change them; the fill only makes sure that the map exists afterwards.
std::vector<double> QelCRNParameters::get_Stone_Pref()
{
  fill_data_map_announced();
  const QelCRONUSConstants::ReferenceRates& stone = qel_CRONUS_constants().St;
  return {stone.P10, stone.P26};
}

// Without the CRONUS set the answer is the first element of Gamma, which must therefore exist;
// with it the answer is 160.
double QelCRNParameters::get_spallation_attenuation_length(bool use_CRONUS)
{
  if (!use_CRONUS)
    return Gamma[0];
  fill_data_map();
  return qel_CRONUS_constants().Lsp;
}

// 10Be comes first and 26Al second in both cases; the erosion integrals index the result as 0 and
// 1 on that basis.
std::vector<double> QelCRNParameters::get_decay_coefficients(bool use_CRONUS)
{
  if (!use_CRONUS)
    return {lambda_10Be, lambda_26Al};
  fill_data_map();
  return {qel_CRONUS_constants().l10, qel_CRONUS_constants().l26};
}

// Gives relative uncertainties, 10Be then 26Al. For "St" the first is 0.39 / 4.49 = 0.0869, and
// the second equals it up to rounding because the 26Al ratio cancels.
std::vector<double> QelCRNParameters::CRONUS_get_uncert_production_ratios(const std::string& scaling_code)
{
  fill_data_map_announced();
  const QelCRONUSConstants::ReferenceRates* rates = qel_CRONUS_constants().rates_of(scaling_code);
  // An unknown code doesn't stop the program: the warning is written and both uncertainties come
  // back as 0.
  if (rates == nullptr)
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
  return {rates->delP10 / rates->P10, rates->delP26 / rates->P26};
}
