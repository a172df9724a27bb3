// The test benches of the nuclide formulas: the adjustment of three nuclides
// to a step change of erosion, and the column calculator on a test particle.
#include "steps.hpp"

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "cosmo/QelCRNParameters.hpp"
#include "cosmo/QelParticle.hpp"
#include "cosmo/QelParticleColumn.hpp"
#include "toolbox/QelNumberText.hpp"
#include "toolbox/QelOutputFile.hpp"
#include "toolbox/QelTableSchema.hpp"
#include "toolbox/QelReport.hpp"

namespace cosmo_tool
{
namespace
{
// A test particle at the effective depth transient_effective_depth_test.
QelCRNParticle test_particle(const CosmoSettings& settings)
{
  // Exercises the nuclide formulas on single particles and on a column of samples, without any
  // DEM. adjustment_time_series follows three nuclides through a step change of erosion and writes
  // a table; column_calculator runs one nuclide in the mode column_mode names and prints the
  // result, handing full_transient over to transient_column. Tables of member pointers tie each
  // nuclide to its formulas, so the calculating code is written once. Both benches first set up
  // QelCRNParameters with the muon scheme and the shielding, and then pass the same parameters to
  // the forward formulas and to the inversion.
  QelCRNParticle particle;
  particle.create(0, 0.0, 0.0, 0.0, settings.number(keys::transient_effective_depth_test), 0.0);
  return particle;
}

// The value of a table cell, or nodata where a ratio divides by zero.
float ratio_or_nodata(float numerator, float denominator)
{
  // The zero arises when the old and new rates are equal, since both steady states then match and
  // there is nothing to normalise by. The nodata returned is itself finite, so finite_or_nodata
  // does not count it as an overflow.
  return denominator != 0.0f ? numerator / denominator : kNoData;
}

// The three nuclides of the adjustment table, each with its step-change form
// and its inversion.
struct AdjustingNuclide
{
    // Pointers to members of QelCRNParticle, called as (particle.*pointer)(...); the outer
    // parentheses are required because a call binds tighter than .* does. The concentration is a
    // pointer to a data member and is read after an update has filled it.
    void (QelCRNParticle::*steady_state)(double, const QelCRNParameters&);
    void (QelCRNParticle::*step_change)(double, double, double, const QelCRNParameters&);
    std::vector<double> (QelCRNParticle::*inversion)(double, QelCRNParameters&, double, double);
    double QelCRNParticle::*concentration;
};

// The order is part of the contract: index 0 is 10Be, 1 is 26Al and 2 is 14C. The row and its two
// ratios in adjustment_time_series pick values by these indexes.
const AdjustingNuclide kAdjustingNuclides[] = {
    {&QelCRNParticle::update_10Be_SSfull, &QelCRNParticle::update_10Be_step_change,
     &QelCRNParticle::apparent_erosion_10Be_COSMOCALC_prescaled, &QelCRNParticle::Conc_10Be},
    {&QelCRNParticle::update_26Al_SSfull, &QelCRNParticle::update_26Al_step_change,
     &QelCRNParticle::apparent_erosion_26Al_COSMOCALC_prescaled, &QelCRNParticle::Conc_26Al},
    {&QelCRNParticle::update_14C_SSfull, &QelCRNParticle::update_14C_step_change,
     &QelCRNParticle::apparent_erosion_14C_COSMOCALC_prescaled, &QelCRNParticle::Conc_14C}};

}  // namespace

// 501 rows of the 10Be, 26Al and 14C concentrations after a step change of
// erosion rate, normalised between the two steady states, and the apparent
// erosion rates a surface inversion would give.
void adjustment_time_series(const CosmoSettings& settings)
{
  qel_notice_stream() << "Hello, I am going to go through some steady scenarios and transient scenarios for you. "
                      << std::endl;
  QelCRNParameters params;
  params.reset_scaling(prediction_muon_scheme(settings));
  // The flags stand for 10Be, 26Al, 36Cl and 14C, so the shielding is applied to the three
  // nuclides of the table and 36Cl is left out.
  params.scale_F_values(settings.number(keys::total_shielding_test), {true, true, false, true});
  const QelCRNParticle at_depth = test_particle(settings);
  const double E_old = settings.number(keys::effective_erosion_rate),
               E_new = settings.number(keys::effective_erosion_rate_new);
  // 500 steps make 501 rows, as both ends are included: an end time of 10000 gives rows at 0, 20,
  // 40 and so on up to 10000.
  const float dt = settings.number(keys::transient_CRN_response_end_time) / 500.0f;
  // A constant of this bench, handed to each inversion; the rock_density_kg_m3 key is not
  // consulted.
  const double rock_density = 2650;

  float C_old[3], C_new[3];
  for (int k = 0; k < 3; ++k)
  {
    // One copy serves both steady states, so the old concentration has to be stored before the
    // second update changes the particle.
    QelCRNParticle particle = at_depth;
    (particle.*kAdjustingNuclides[k].steady_state)(E_old, params);
    C_old[k] = static_cast<float>(particle.*kAdjustingNuclides[k].concentration);
    (particle.*kAdjustingNuclides[k].steady_state)(E_new, params);
    C_new[k] = static_cast<float>(particle.*kAdjustingNuclides[k].concentration);
  }

  // A row: the twelve values in the order of the columns, 6 significant digits.
  typedef std::array<float, 12> Row;
  // Makes the writer of one column. The inner function captures the index by value because it
  // lives on in the schema after this call has returned.
  const auto value = [](std::size_t v) {
    return [v](std::ostream& out, const Row& row) { out << qel_format_general(row[v], 6); };
  };
  // The columns pair with Row by position through the number given to value, so a new column needs
  // a new index, a wider Row and a matching entry where the row is filled.
  const QelTableSchema<Row> schema{{"time", value(0)},
                                   {"conc_10Be", value(1)},
                                   {"conc_26Al", value(2)},
                                   {"conc_14C", value(3)},
                                   {"normalised_conc_10Be", value(4)},
                                   {"normalised_conc_26Al", value(5)},
                                   {"normalised_conc_14C", value(6)},
                                   {"app_eros_10Be", value(7)},
                                   {"app_eros_26Al", value(8)},
                                   {"app_eros_14C", value(9)},
                                   {"app_eros_ratio_14C_10Be", value(10)},
                                   {"app_eros_ratio_14C_26Al", value(11)}};
  QelOutputFile table(settings.write_path() + settings.text(keys::CRN_adjustment_data_file));
  std::ostream& out = table.stream();
  schema.write_header(out);
  long long not_finite = 0;
  for (int i = 0; i <= 500; ++i)
  {
    // Each time is computed from the row number instead of by adding dt repeatedly, so rounding
    // errors do not build up over the rows. The product is formed as a float, so the time the
    // formulas get is exactly the one written in the first column.
    const double t = static_cast<double>(static_cast<float>(i) * dt);
    float C[3], normalised[3], apparent[3];
    for (int k = 0; k < 3; ++k)
    {
      // Every row at the test depth: the inversion leaves its particle at
      // the surface, so each nuclide starts from its own copy.
      QelCRNParticle particle = at_depth;
      (particle.*kAdjustingNuclides[k].step_change)(E_old, E_new, t, params);
      C[k] = static_cast<float>(particle.*kAdjustingNuclides[k].concentration);
      // Runs from 0 at the old steady state to 1 at the new one, for rising and falling
      // concentrations alike: with 100 before, 60 after and 80 now it is -20 / -40 = 0.5.
      normalised[k] = ratio_or_nodata(C[k] - C_old[k], C_new[k] - C_old[k]);
      apparent[k] = static_cast<float>((particle.*kAdjustingNuclides[k].inversion)(rock_density, params, 0, 0)[0]);
    }
    // The last two entries divide the apparent 14C rate by those of 10Be and 26Al. Where the
    // nuclides have all adjusted the ratios approach 1; a difference shows that the
    // faster-decaying 14C responds differently.
    Row row{static_cast<float>(t), C[0], C[1], C[2], normalised[0], normalised[1], normalised[2],
            apparent[0], apparent[1], apparent[2], ratio_or_nodata(apparent[2], apparent[0]),
            ratio_or_nodata(apparent[2], apparent[1])};
    // Done last, over the finished row, so that a ratio spoiled by an infinite or NaN rate is
    // caught as well. The counter goes up per value, so one row can add several.
    for (float& value : row)
      value = finite_or_nodata(value, not_finite);
    schema.write_row(out, row);
  }
  // Reached only after all rows have been written; leaving the function early by an exception
  // skips it.
  table.commit();
  report_not_finite(
      "the adjustment table", not_finite, "the rates or the depth of the test particle",
      {keys::effective_erosion_rate, keys::effective_erosion_rate_new, keys::transient_effective_depth_test});
  qel_notice_stream() << "I'm all done calculating the adjustment response of various nuclides to a step change."
                      << std::endl;
}

namespace
{
// The nuclide of the column calculator and its forms.
struct ColumnNuclide
{
    std::string Name;
    // The same order as the flags of scale_F_values and print_parameters_to_screen, which both
    // receive this vector. column_nuclide sets exactly one of them.
    std::vector<bool> Flags;  // 10Be, 26Al, 36Cl, 14C
    double QelCRNParticle::*Concentration;
    void (QelCRNParticle::*StepChange)(double, double, double, const QelCRNParameters&);
    void (QelCRNParticle::*StepChangeIntegrated)(double, double, double, const QelCRNParameters&, double, double);
    void (QelCRNParticle::*SteadyIntegrated)(double, const QelCRNParameters&, double, double);
    std::vector<double> (QelCRNParticle::*Inversion)(double, QelCRNParameters&, double, std::string, double,
                                                      double);
};

// Looks the nuclide up by its exact name: Al26, C14 or Be10. Any other text gives a warning and
// the 10Be entry, whose Name is then "Be10", so later messages report the nuclide really used and
// not the one asked for.
ColumnNuclide column_nuclide(const std::string& name)
{
  if (name == "Al26")
    return {name, {false, true, false, false}, &QelCRNParticle::Conc_26Al, &QelCRNParticle::update_26Al_step_change,
            &QelCRNParticle::update_26Al_step_change_depth_integrated,
            &QelCRNParticle::update_26Al_SSfull_depth_integrated, &QelCRNParticle::apparent_erosion_26Al_COSMOCALC};
  if (name == "C14")
    return {name, {false, false, false, true}, &QelCRNParticle::Conc_14C, &QelCRNParticle::update_14C_step_change,
            &QelCRNParticle::update_14C_step_change_depth_integrated,
            &QelCRNParticle::update_14C_SSfull_depth_integrated, &QelCRNParticle::apparent_erosion_14C_COSMOCALC};
  if (name != "Be10")
    qel_warning_stream().naming(keys::nuclide_for_prediction.name())
        << "You didn't choose a valid nuclide for your test column. Defaulting"
        << " to 10Be." << std::endl;
  return {"Be10", {true, false, false, false}, &QelCRNParticle::Conc_10Be, &QelCRNParticle::update_10Be_step_change,
          &QelCRNParticle::update_10Be_step_change_depth_integrated,
          &QelCRNParticle::update_10Be_SSfull_depth_integrated, &QelCRNParticle::apparent_erosion_10Be_COSMOCALC};
}

void print_rates_and_time(double E_old, double E_new, double t)
{
  qel_notice_stream() << "The initial erosion rate is: " << E_old << " and the new erosion rate is: " << E_new
                      << std::endl
                      << "The time since the step is: " << t << std::endl;
}

// The full_transient mode: a column of samples carried through the erosion
// history of transient_history_file, written to transient_particle_data_file.
void transient_column(const CosmoSettings& settings, const std::string& scheme)
{
  // Works in a fixed sequence: read the history, derive from it the extra starting depth, lay out
  // the sample depths, compute the concentrations and print the particles. The column object
  // carries the history from the first step to the later ones.
  qel_notice_stream()
      << "\n\n\n"
      << qel_rule(26) << std::endl
      << "I am implementing a transient column. " << std::endl
      << "This requires a transient erosion file." << std::endl
      << "See the help file for the format of this file." << std::endl
      << "It is a csv with three columns with headers: " << std::endl
      << "time,rate,removal" << std::endl
      << "time is the time before present of the change. So must be increasing in time" << std::endl
      << "rate erosion rate in m per year." << std::endl
      << "removal is a depth of removal in the past." << std::endl
      << "removal will be triggered if the subsequent time is the same as the past time, otherwise ignored" << std::endl
      << "The last row is the erosion rate as the background and must have a time of -9999" << std::endl;
  QelParticleColumn column;
  // The second argument says why the file is needed, so a stop on an unset key can name the mode
  // that asked for it.
  const std::string history =
      settings.read_path() + settings.Parameters.required_file(keys::transient_history_file, kFullTransientNeed);
  // A failure to read the history is reported again with the key and the full path added, since
  // the same file may have been reached through a wrong read path or a wrong value.
  try
  {
    column.read_erosion_time_series(history);
  }
  catch (const QelFatalStop& stop)
  {
    // The reader knows the file, not the key that named it.
    qel_fatal(stop.message() + "\nThe erosion history is transient_history_file (\"" + history +
              "\", read path + the key's value); fix that file or the key.");
  }
  // Needs the history read above. The result is passed on to the concentration calculation as well
  // as shown to the user.
  const float increase = column.calculate_increase_in_depth_from_erosion_timeseries();
  qel_notice_stream() << "The change in the starting depth is: " << increase << std::endl;
  std::vector<float> depths;
  const float spacing = settings.number(keys::transient_column_sample_spacing);
  // The first sample lies at depth 0 and the rest follow at equal spacing: 4 samples at 50 give 0,
  // 50, 100 and 150. A count of zero leaves the list empty.
  for (int i = 0; i < settings.count(keys::transient_column_n_samples); ++i)
    depths.push_back(static_cast<float>(i) * spacing);
  column.calculate_CRN_conc_from_erosion_timeseries(depths, increase, settings.number(keys::transient_column_latitude),
                                                    settings.number(keys::transient_column_longitude),
                                                    settings.number(keys::transient_column_elevation), scheme,
                                                    kAtmospherePath);
  column.print_particle_properties_3CRN(settings.write_path() +
                                        settings.Parameters.required_file(keys::transient_particle_data_file,
                                                                          kFullTransientNeed, QelFileKind::Output));
  qel_notice_stream() << "Okay, folks, I am quitting now, I'm exhausted." << std::endl;
}

}  // namespace

// Prepares the particle, the parameters and the nuclide, runs the chosen mode, and then inverts
// the concentration into an apparent erosion rate to compare with the rate that went in. Only
// full_transient returns false, because it writes its own file and has no single concentration to
// invert.
bool column_calculator(const CosmoSettings& settings)
{
  qel_notice_stream() << "Let me make a column for you to test some concentrations." << std::endl;
  const std::string scheme = prediction_muon_scheme(settings);
  const double shielding = settings.number(keys::total_shielding_test);
  const double top = settings.number(keys::transient_effective_depth_test_top);
  const double bottom = settings.number(keys::transient_effective_depth_test_bottom);
  QelCRNParticle particle = test_particle(settings);
  QelCRNParameters params;
  params.reset_scaling(scheme);
  const ColumnNuclide nuclide = column_nuclide(settings.text(keys::nuclide_for_prediction));
  // Scales with the flags of the one chosen nuclide, which is why the nuclide is looked up first.
  params.scale_F_values(shielding, nuclide.Flags);

  qel_notice_stream() << "\n\n\n"
                      << qel_rule(63) << std::endl
                      << "I am using the " << scheme << " scaling with a total shielding of: " << shielding << std::endl
                      << "The nuclide parameters are: " << std::endl;
  params.print_parameters_to_screen(nuclide.Flags);
  qel_notice_stream() << qel_rule(63) << "\n\n" << std::endl;

  const std::string mode = settings.text(keys::column_mode);
  const double E_old = settings.number(keys::effective_erosion_rate),
               E_new = settings.number(keys::effective_erosion_rate_new);
  const double t = settings.number(keys::time_since_step);
  double C = 0;
  // Uses the depth test_particle gave the particle; top and bottom play no part in this mode.
  if (mode == "step_change")
  {
    qel_notice_stream() << "I am now going to simulate a step change in erosion rate" << std::endl;
    (particle.*nuclide.StepChange)(E_old, E_new, t, params);
    C = particle.*nuclide.Concentration;
    qel_notice_stream() << "Okay, I got particle with a step change." << std::endl
                        << "The nuclide is " << nuclide.Name << std::endl
                        << "The depth of the particle, in effective depth units (g/cm^2) is: "
                        << particle.get_effective_dLoc() << std::endl;
    print_rates_and_time(E_old, E_new, t);
  }
  else if (mode == "step_change_depth_integrated")
  {
    qel_notice_stream() << "I am now going to simulate a step change in erosion rate with depth integration"
                        << std::endl;
    (particle.*nuclide.StepChangeIntegrated)(E_old, E_new, t, params, top, bottom);
    C = particle.*nuclide.Concentration;
    qel_notice_stream() << "Okay, I got particle with a step change. This is DEPTH INTEGRATED" << std::endl
                        << "The nuclide is " << nuclide.Name << std::endl
                        << "The top and  bottom effective depths are: " << top << ", " << bottom << std::endl;
    print_rates_and_time(E_old, E_new, t);
  }
  else if (mode == "full_transient")
  {
    // Only the settings and the scheme are handed over: the column makes its own particles, and
    // the particle and parameters prepared above are not used.
    transient_column(settings, scheme);
    return false;
  }
  else if (mode == "steady_state")
  {
    (particle.*nuclide.SteadyIntegrated)(E_old, params, 0, 0);
    // The steady state was computed with the old rate and both integration depths at 0, so the new
    // rate, the time and the test depths from the keys do not enter as arguments.
    C = particle.*nuclide.Concentration;
    qel_notice_stream() << "Okay, I got a steady state particle, the nuclide is " << nuclide.Name
                        << " and the concentration is: " << C << " atoms/g" << std::endl;
  }
  else
  {
    // Stops the run for an unknown mode, so the starting value of C is not mistaken for a computed
    // concentration below.
    require_known_column_mode(settings);
  }
  // The steady_state branch has already printed its concentration in its own message.
  if (mode != "steady_state")
    qel_notice_stream() << " The concentration is: " << C << " atoms/g" << std::endl;
  if (C != -99)
  {
    qel_notice_stream() << "Let me check what the apparent erosion rate would be in COSMOCALC" << std::endl;
    // This inversion takes the shielding and the scheme as arguments, unlike the prescaled form in
    // the adjustment table. Element 0 is a mass rate and element 1 a lowering rate; at a density
    // of 2650 kg/m^3, 0.0265 g/cm^2/yr corresponds to 0.0001 m/yr.
    const std::vector<double> rates = (particle.*nuclide.Inversion)(2650, params, shielding, scheme, 0, 0);
    qel_notice_stream() << "Apparent erosion rates are:" << std::endl
                        << rates[0] << " g/cm^2/yr" << std::endl
                        << rates[1] << " m/yr" << std::endl;
  }
  // True lets the caller carry on with the steps that follow.
  return true;
}
}  // namespace cosmo_tool
