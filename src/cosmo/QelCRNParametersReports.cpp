// Reports of a parameter set: the pathway parameters as notices, a
// report file of a muon scheme, and a table of 10Be production with depth
// under every muon scheme beside the CRONUS-style muon model.
#include "cosmo/QelCRNParameters.hpp"

#include "toolbox/QelOutputFile.hpp"
#include "toolbox/QelTableSchema.hpp"
#include "toolbox/QelReport.hpp"

#include <cmath>
#include <cstddef>
#include <string>
#include <ostream>

namespace
{
// Flags are read in the order 10Be, 26Al, 36Cl, 14C; a missing flag is off.
bool flagged(const std::vector<bool>& flags, std::size_t index) { return index < flags.size() && flags[index]; }

// To the report file or, as one message, to the report channel.
template <class Out>
void write_fraction_line(Out&& out, const char* label, const std::array<double, 4>& F)
{
  out << label << F[0] << "\t" << F[1] << "\t" << F[2] << "\t" << F[3] << std::endl;
}

// The 10Be muon and total production at depth z of one folded scheme.
struct SchemeProfile
{
    double P0;
    std::array<double, 4> F, Gamma;
    double muons(double z) const
    {
      return P0 * (F[1] * std::exp(-z / Gamma[1]) + F[2] * std::exp(-z / Gamma[2]) + F[3] * std::exp(-z / Gamma[3]));
    }
    double total(double z) const
    {
      return P0 * (F[0] * std::exp(-z / Gamma[0]) + F[1] * std::exp(-z / Gamma[1]) +
                   F[2] * std::exp(-z / Gamma[2]) + F[3] * std::exp(-z / Gamma[3]));
    }
};
}  // namespace

void QelCRNParameters::print_F_values_to_screen(std::vector<bool> nuclides) const
{
  if (flagged(nuclides, 0))
    write_fraction_line(qel_notice_stream(), "10Be F\t", F_10Be);
  if (flagged(nuclides, 1))
    write_fraction_line(qel_notice_stream(), "26Al F\t", F_26Al);
  if (flagged(nuclides, 2))
    write_fraction_line(qel_notice_stream(), "36Cl F\t", F_36Cl);
  if (flagged(nuclides, 3))
    write_fraction_line(qel_notice_stream(), "14C F\t", F_14C);
}

void QelCRNParameters::print_parameters_to_screen(std::vector<bool> nuclides) const
{
  qel_notice_stream() << std::string(55, '=') << std::endl
                      << "Cosmogenic parameters" << std::endl
                      << "Gammas: \t" << Gamma[0] << "\t" << Gamma[1] << "\t" << Gamma[2] << "\t" << Gamma[3]
                      << std::endl;
  const struct
  {
      const char *P0_label, *lambda_label, *F_label;
      double P0, lambda;
      const std::array<double, 4>& F;
  } blocks[4] = {{"P0 10Be: ", " lambda 10Be: ", "10Be F\t", P0_10Be, lambda_10Be, F_10Be},
                 {"P0 26Al: ", " lambda 26Al: ", "26Al F\t", P0_26Al, lambda_26Al, F_26Al},
                 {"P0 36Cl: ", " lambda 36Cl: ", "36Cl F\t", P0_36Cl, lambda_36Cl, F_36Cl},
                 {"P0 14C: ", " lambda 14C: ", "14C F\t", P0_14C, lambda_14C, F_14C}};
  for (std::size_t i = 0; i < 4; ++i)
  {
    if (!flagged(nuclides, i))
      continue;
    qel_notice_stream() << "+++++++++++" << std::endl
                        << blocks[i].P0_label << blocks[i].P0 << blocks[i].lambda_label << blocks[i].lambda
                        << std::endl;
    write_fraction_line(qel_notice_stream(), blocks[i].F_label, blocks[i].F);
  }
  qel_notice_stream() << std::string(59, '=') << std::endl;
}

void QelCRNParameters::print_parameters_to_file(const std::string& file_name, std::string muon_scaling)
{
  // The report knows four of the five schemes; anything else is Braucher.
  if (muon_scaling == "newCRONUS" || !apply_named_scheme(muon_scaling))
  {
    muon_scaling = "Braucher_as_default";
    set_Braucher_parameters();
  }
  set_CRONUS_data_maps();

  QelOutputFile file(file_name);
  std::ostream& out = file.stream();
  out << "CRNParameters version: " << version << std::endl;
  out << "Muon scaling: " << muon_scaling << std::endl;
  out << "lambda_10Be: " << lambda_10Be << " yr^-1" << std::endl
      << "lambda_26Al: " << lambda_26Al << " yr^-1" << std::endl
      << "lambda_14C: " << lambda_14C << " yr^-1" << std::endl
      << "lambda_36Cl: " << lambda_36Cl << " yr^-1" << std::endl;
  // The calibration constants hold uncertainties of the 10Be and 26Al
  // reference rates only; the others are written as the nodata value.
  const QelCRONUSConstants::ReferenceRates& stone = qel_CRONUS_constants().St;
  const struct
  {
      const char *P0_label, *uncertainty_label;
      double P0, uncertainty;
  } rates[6] = {
      {"P0_10Be: ", " a/g/yr, delP0_10Be: ", P0_10Be, stone.delP10},
      {"P0_26Al: ", " a/g/yr, delP0_26Al: ", P0_26Al, stone.delP26},
      {"P0_14C: ", " a/g/yr, delP0_14C: ", P0_14C, -9999},
      {"P0_36Cl: ", " a/g/yr, delP0_36Cl: ", P0_36Cl, -9999},
      {"P0_21Ne: ", " a/g/yr, delP0_21Ne: ", P0_21Ne, -9999},
      {"P0_3He: ", " a/g/yr, delP0_3He: ", P0_3He, -9999}};
  for (const auto& rate : rates)
    out << rate.P0_label << rate.P0 << rate.uncertainty_label << rate.uncertainty << std::endl;
  for (int i = 0; i < 4; ++i)
    out << "Gamma[" << i << "]: " << Gamma[i] << " g/cm^2" << std::endl;
  write_fraction_line(out, "10Be F\t", F_10Be);
  write_fraction_line(out, "26Al F\t", F_26Al);
  write_fraction_line(out, "36Cl F\t", F_36Cl);
  write_fraction_line(out, "14C F\t", F_14C);
  file.commit();
}

void QelCRNParameters::Print_10Beproduction_csv(const std::string& file_name,
                                                const std::string& path_to_atmospheric_data)
{
  load_parameters_for_atmospheric_scaling(path_to_atmospheric_data);
  set_CRONUS_data_maps();

  const double pressure = NCEPatm_2(70, 0, 0);
  const double S = stone2000sp(70, pressure, 1);
  qel_notice_stream() << "The pressure is: " << pressure << std::endl;

  const double spallation_surface = get_Stone_Pref()[0] * S * qel_CRONUS_constants().Fsp10;
  const double Lsp = get_spallation_attenuation_length(true);
  std::vector<double> depths, P_mu_10Be, P_mu_26Al;
  get_CRONUS_P_mu_vectors(pressure, 0, depths, P_mu_10Be, P_mu_26Al);

  // Each scheme's 10Be fractions folded by S, applied in the order
  // Braucher, Schaller, Granger, newCRONUS, BraucherBorchers; the object
  // keeps the last.
  enum
  {
    Braucher,
    Schaller,
    Granger,
    NewCRONUS,
    BraucherBorchers,
    SchemeCount
  };
  auto set_scheme = [this](int scheme) {
    switch (scheme)
    {
      case Braucher:
        set_Braucher_parameters();
        break;
      case Schaller:
        set_Schaller_parameters();
        break;
      case Granger:
        set_Granger_parameters();
        break;
      case NewCRONUS:
        set_newCRONUS_parameters();
        break;
      default:
        set_BraucherBorchers_parameters();
        break;
    }
  };
  const std::vector<bool> only_10Be = {true, false, false, false};
  SchemeProfile profiles[SchemeCount];
  for (int scheme = 0; scheme < SchemeCount; ++scheme)
  {
    set_scheme(scheme);
    scale_F_values(S, only_10Be);
    profiles[scheme] = {P0_10Be, F_10Be, Gamma};
  }
  // Columns in the order CRONUS, Schaller, Granger, Braucher, newCRONUS,
  // BraucherBorchers, muons first and then the totals.
  const struct
  {
      const char* name;
      int scheme;
  } columns[SchemeCount] = {{"Schaller", Schaller},
                            {"Granger", Granger},
                            {"Braucher", Braucher},
                            {"newCRONUS", NewCRONUS},
                            {"BraucherBorchers", BraucherBorchers}};
  // A row is the index of its depth; every value with 6 significant digits.
  typedef QelTableCell Cell;
  const auto value = [](double v) { return Cell::real(v, 6); };
  QelTableSchema<std::size_t> schema;
  schema.add_value("eff_depth(g/cm^2)", [&](std::size_t i) { return value(depths[i]); });
  schema.add_value("mu_CRONUS_prod", [&](std::size_t i) { return value(P_mu_10Be[i]); });
  for (const auto& column : columns)
  {
    const SchemeProfile& profile = profiles[column.scheme];
    schema.add_value(std::string("mu_") + column.name + "_prod",
                     [&, profile](std::size_t i) { return value(profile.muons(depths[i])); });
  }
  schema.add_value("total_CRONUS_prod", [&](std::size_t i) {
    return value(spallation_surface * std::exp(-depths[i] / Lsp) + P_mu_10Be[i]);
  });
  for (const auto& column : columns)
  {
    const SchemeProfile& profile = profiles[column.scheme];
    schema.add_value(std::string("total_") + column.name + "_prod",
                     [&, profile](std::size_t i) { return value(profile.total(depths[i])); });
  }

  QelOutputFile file(file_name);
  std::ostream& out = file.stream();
  out << "Production rates from muons, at 70N, 0W, 0 elevation." << std::endl
      << "All prduction rates in atoms/g/yr" << std::endl;
  schema.write_header(out);
  for (std::size_t i = 0; i < depths.size(); ++i)
    schema.write_row(out, i);
  file.commit();
}
