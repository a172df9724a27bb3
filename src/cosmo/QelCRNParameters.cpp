// Parameter sets: the creation defaults, the named muon schemes, the choice
// of a scheme by name, the scaling setters and the reference production
// uncertainty.
#include "cosmo/QelCRNParameters.hpp"
#include "toolbox/QelReport.hpp"

namespace
{
// The 30 values a named set writes.
struct NuclideSet
{
    // The sets below fill these members by position, so a swapped pair compiles silently; decay
    // constants and rates run 10Be, 26Al, 14C, 36Cl.
    double lambda_10Be, lambda_26Al, lambda_14C, lambda_36Cl;
    double P0_10Be, P0_26Al, P0_14C, P0_36Cl, P0_21Ne, P0_3He;
    // Here 14C comes before 26Al, unlike in the two lines above.
    std::array<double, 4> Gamma, F_10Be, F_14C, F_26Al, F_36Cl;
};

// Decay constants common to every named set.
constexpr double kLambda10 = 5e-7, kLambda26 = 9.8e-7, kLambda14 = 1.21e-4, kLambda36 = 2.3e-6;

// Shares kGranger's attenuation lengths and fractions; the 10Be decay constant and all six
// production rates differ. The 10Be fractions add up to 1: 0.9724 + 0.0186 + 0.004 + 0.005.
const NuclideSet kCreationDefaults{
    4.56e-7, kLambda26, kLambda14, kLambda36,  //
    5.11, 30.31, 5.86, 55.45, 20.29, 97.4,     //
    {160, 738.6, 2688, 4360},
    {0.9724, 0.0186, 0.004, 0.005},
    {0.83, 0.0691, 0.0809, 0.02},
    {0.9655, 0.0233, 0.005, 0.0062},
    {0.903, 0.0447, 0.05023, 0}};

const NuclideSet kGranger{
    kLambda10, kLambda26, kLambda14, kLambda36,  //
    4.3, 31.1, 15.21, 58.95, 18.23, 121.59,      //
    {160, 738.6, 2688, 4360},
    {0.9724, 0.0186, 0.004, 0.005},
    {0.83, 0.0691, 0.0809, 0.02},
    {0.9655, 0.0233, 0.005, 0.0062},
    {0.903, 0.0447, 0.05023, 0}};

// Two negative fractions (10Be and 26Al, pathway 2), used as they stand.
const NuclideSet kSchaller{
    kLambda10, kLambda26, kLambda14, kLambda36,  //
    4.3, 31.1, 15.21, 58.95, 18.23, 121.59,      //
    {160, 738.6, 2688, 4360},
    {0.964, 0.0266, -0.0074, 0.0168},
    {0.83, 0.1363, 0.0137, 0.02},
    {0.9575, 0.0315, -0.009, 0.02},
    {0.903, 0.0793, 0.0177, 0}};

// Pathway 2 has a zero share for all four nuclides, so its length of 1500 carries no weight.
const NuclideSet kBraucher{
    kLambda10, kLambda26, kLambda14, kLambda36,  //
    4.3, 31.1, 15.21, 58.95, 18.23, 121.59,      //
    {160, 1500, 1500, 4320},
    {0.9887, 0.0027, 0, 0.0086},
    {0.83, 0.15, 0, 0.02},
    {0.9699, 0.0275, 0, 0.0026},
    {0.9456, 0.0324, 0, 0.022}};

// Keeps kBraucher's attenuation lengths and its 21Ne and 3He rates; the other four rates and the
// fractions are its own.
const NuclideSet kBraucherBorchers{
    kLambda10, kLambda26, kLambda14, kLambda36,  //
    4.061, 28.851, 15.533, 55.705, 18.23, 121.59,  //
    {160, 1500, 1500, 4320},
    {0.9874, 0.003, 0, 0.0096},
    {0.788, 0.212, 0, 0},
    {0.9681, 0.0291, 0, 0.0028},
    {0.9396, 0.0369, 0, 0.0235}};

// Only 10Be has its own fractions here, with a share in pathway 2; the other three nuclides repeat
// kBraucher's, though over different muon lengths.
const NuclideSet kNewCRONUS{
    kLambda10, kLambda26, kLambda14, kLambda36,     //
    4.075213, 27.9, 12.2, 58.95, 16.63, 118.0,      //
    {160, 1459.76761923, 11039.2402217, 4320},
    {0.98374, 0.0137188126531, 0.00252519164093, 0},
    {0.83, 0.15, 0, 0.02},
    {0.9699, 0.0275, 0, 0.0026},
    {0.9456, 0.0324, 0, 0.022}};

// All production sits in pathway 0, so the three muon lengths have no effect. The name table of
// apply_named_scheme lacks this set, which is reached through its setter alone.
const NuclideSet kNeutronOnly{
    kLambda10, kLambda26, kLambda14, kLambda36,  //
    4.3, 31.1, 15.21, 58.95, 18.23, 121.59,      //
    {160, 738.6, 2688, 4360},
    {1, 0, 0, 0},
    {1, 0, 0, 0},
    {1, 0, 0, 0},
    {1, 0, 0, 0}};

// Overwrites the 30 values and nothing else: scaling factors, data maps, muon results and
// atmosphere grids survive a change of scheme.
void apply(const NuclideSet& set, QelCRNParameters& p)
{
  p.lambda_10Be = set.lambda_10Be;
  p.lambda_26Al = set.lambda_26Al;
  p.lambda_14C = set.lambda_14C;
  p.lambda_36Cl = set.lambda_36Cl;
  p.P0_10Be = set.P0_10Be;
  p.P0_26Al = set.P0_26Al;
  p.P0_14C = set.P0_14C;
  p.P0_36Cl = set.P0_36Cl;
  p.P0_21Ne = set.P0_21Ne;
  p.P0_3He = set.P0_3He;
  p.Gamma = set.Gamma;
  p.F_10Be = set.F_10Be;
  p.F_14C = set.F_14C;
  p.F_26Al = set.F_26Al;
  p.F_36Cl = set.F_36Cl;
}

// Relative uncertainty of the reference production rates: 0.39 / 4.49, the
// Stone-scheme ratio of the calibration map.
constexpr double kRelativeP0Uncertainty = 0.08685968819599109;
}  // namespace

// Sets the scaling factors itself because apply leaves them alone. A second call on a used object
// keeps its data maps and loaded grids.
void QelCRNParameters::create()
{
  version = "1.0";
  S_t = 1;
  neutron_S_t = 1;
  apply(kCreationDefaults, *this);
}

void QelCRNParameters::set_Granger_parameters() { apply(kGranger, *this); }
void QelCRNParameters::set_Schaller_parameters() { apply(kSchaller, *this); }
void QelCRNParameters::set_Braucher_parameters() { apply(kBraucher, *this); }
void QelCRNParameters::set_BraucherBorchers_parameters() { apply(kBraucherBorchers, *this); }
void QelCRNParameters::set_newCRONUS_parameters() { apply(kNewCRONUS, *this); }
void QelCRNParameters::set_Neutron_only_parameters() { apply(kNeutronOnly, *this); }

// Gamma, the fractions and the other rates stay as the previous set left them, so call this after
// choosing a scheme; a named set applied later overwrites these four values.
void QelCRNParameters::set_CRONUS_stone_parameters()
{
  lambda_10Be = 4.9975e-7;
  lambda_26Al = 9.83e-7;
  P0_10Be = 4.617441382147264;
  P0_26Al = 31.374624546866908;
}

// Returns false with the object untouched when no name matches, which lets reset_scaling choose
// the fallback.
bool QelCRNParameters::apply_named_scheme(const std::string& muon_scaling)
{
  const struct
  {
      const char* name;
      // A reference, so building the table on each call copies no set.
      const NuclideSet& set;
  } schemes[] = {{"Schaller", kSchaller},
                 {"Braucher", kBraucher},
                 {"BraucherBorchers", kBraucherBorchers},
                 {"Granger", kGranger},
                 {"newCRONUS", kNewCRONUS}};
  for (const auto& scheme : schemes)
    if (muon_scaling == scheme.name)
    {
      apply(scheme.set, *this);
      return true;
    }
  return false;
}

bool QelCRNParameters::names_a_scheme(const std::string& muon_scaling)
{
  // Tries the name on a throwaway object, so the table above stays the single list of names and no
  // caller's parameters change.
  QelCRNParameters probe;
  return probe.apply_named_scheme(muon_scaling);
}

void QelCRNParameters::reset_scaling(const std::string& muon_scaling)
{
  // The comparison is case-sensitive: "braucher" is reported here and still ends with the Braucher
  // set.
  if (!apply_named_scheme(muon_scaling))
  {
    qel_warning_stream() << "You didn't set the muon scaling." << std::endl
                         << "Options are Schaller, Braucher, newCRONUS, BraucherBorchers, and Granger." << std::endl
                         << "You chose: " << muon_scaling << std::endl
                         << "Defaulting to the Braucher scaling (Braucher et al.)" << std::endl;
    set_Braucher_parameters();
  }
}

// Replaces the factor rather than compounding it: (2, 0.5, 1) gives 1 whatever S_t was before.
void QelCRNParameters::set_scaling(double a, double b, double c) { S_t = a * b * c; }

void QelCRNParameters::set_neutron_scaling(double a, double b, double c) { neutron_S_t = a * b * c; }

std::vector<double> QelCRNParameters::set_P0_CRONUS_uncertainty_plus()
{
  // The factor is 1 + kRelativeP0Uncertainty. The returned uncertainties are taken after the
  // change: a 10Be rate of 4.3 becomes about 4.673 and yields about 0.406.
  P0_10Be *= 1.086859688195991;
  P0_26Al *= 1.086859688195991;
  return {P0_10Be * kRelativeP0Uncertainty, P0_26Al * kRelativeP0Uncertainty};
}

std::vector<double> QelCRNParameters::set_P0_CRONUS_uncertainty_minus()
{
  // The factor is 1 - kRelativeP0Uncertainty, so this does not undo a plus call: 4.3 raised and
  // then lowered ends near 4.268. Applying a named set restores the rates.
  P0_10Be *= 0.9131403118040089;
  P0_26Al *= 0.9131403118040089;
  return {P0_10Be * kRelativeP0Uncertainty, P0_26Al * kRelativeP0Uncertainty};
}

// Hands the pair back without applying it; the object does not change.
std::vector<double> QelCRNParameters::get_uncertainty_scaling_pair(int index) const
{
  static const double pairs[5][2] = {{0.024700000000000055, -0.0006000000000000449},
                                     {0.01429999999999998, 0.0043999999999999595},
                                     {-0.011299999999999977, -0.03310000000000002},
                                     {-0.010400000000000076, 0.0050000000000000044},
                                     {-0.03600000000000003, -0.03249999999999997}};
  if (index < 0 || index > 4)
  {
    qel_warning_stream() << "QelCRNP, line 1268, you did not supply a valud scaling pair" << std::endl
                         << "Defaulting to Braucher-Schaller" << std::endl;
    // Keeps the lookup inside the five rows: -1 or 5 returns about {0.0247, -0.0006}.
    index = 0;
  }
  return {pairs[index][0], pairs[index][1]};
}
