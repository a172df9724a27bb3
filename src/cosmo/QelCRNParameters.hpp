// The physical constants of in-situ cosmogenic nuclide production shared by
// every cosmogenic calculation: attenuation lengths of spallation and three
// muon pathways, the share of production each pathway contributes for 10Be,
// 14C, 26Al and 36Cl, decay constants, reference production rates, two
// production scaling factors, the calibration constants of the CRONUS-style
// calculations, the last muon production results and the atmosphere grids.
//
// A plain value: callers create one per calculation, pick a muon scheme with
// reset_scaling, optionally fold shielding into the fractions with
// scale_F_values, set a scaling factor and pass it by reference to the
// particle, basin and raster operations, which read its members directly.
//
// Units: depths and attenuation lengths in g/cm^2, decay constants in 1/yr,
// production rates in atoms/g/yr, pressures in hPa, latitudes and longitudes
// in decimal degrees, erosion rates in g/cm^2/yr.
//
// Nuclide flags (scale_F_values, the screen reports) are four booleans in the
// order 10Be, 26Al, 36Cl, 14C; the fraction members are declared in the order
// 10Be, 14C, 26Al, 36Cl.
#ifndef QelCRNParameters_HPP
#define QelCRNParameters_HPP

#include <array>
#include <map>
#include <string>
#include <vector>

#include "toolbox/QelTNT.hpp"

// The calibration constants of the CRONUS-style calculations, each under its
// own name: the calculations read them here, and CRONUS_data_map holds the
// same values by name (with the normalisation factors of the AMS standards).
struct QelCRONUSConstants
{
    // The reference production rates of 10Be and 26Al of one scaling scheme
    // at sea level and high latitude (atoms/g/yr), with their uncertainties.
    struct ReferenceRates
    {
        double P10, delP10, P26, delP26;
    };

    // Decay constants (1/yr) and their uncertainties.
    double l10, l26, dell10, dell26;
    // Spallation: attenuation length (g/cm^2) and share of surface production.
    double Lsp, Fsp10, Fsp26;
    // Muon targets (atoms/g), negative-capture constants and fast-muon
    // cross-sections at 190 GeV (cm^2), with their uncertainties.
    double Natoms10, Natoms26;
    double k_neg10, delk_neg10, sigma190_10, delsigma190_10;
    double k_neg26, delk_neg26, sigma190_26, delsigma190_26;
    // Products of the target constants as CRONUS tabulates them.
    double Be10_Natoms_times_sigma190, Be10_Natoms_times_delsigma190, Be10_Natoms_sigma_modified_for_fast;
    double Al26_Natoms_times_sigma190, Al26_Natoms_times_delsigma190, Al26_Natoms_sigma_modified_for_fast;
    // Per scaling scheme code: Stone, Lal magnetic, Desilets, Dunai, Lifton.
    ReferenceRates St, Lm, De, Du, Li;

    // The rates of the scheme code "St", "Lm", "De", "Du" or "Li" (exact
    // match); nullptr for any other.
    const ReferenceRates* rates_of(const std::string& scaling_code) const;
};
// The one set of calibration constants.
const QelCRONUSConstants& qel_CRONUS_constants();

// The results of one muon production calculation (P_mu_total) at depth z
// (g/cm^2) and pressure P: vertical muon fluxes (per cm^2 per s per sr) and
// stopping rates at sea level and at the site, the total flux and stopping
// rate (per year), the fast-muon spectrum's Beta and mean energy Ebar (GeV),
// the fast and negative-capture production of 10Be and 26Al (atoms/g/yr),
// the atmospheric depth H (g/cm^2) and the attenuation length LZ (g/cm^2).
struct QelMuonProduction
{
    double phi_vert_slhl = 0, R_vert_slhl = 0, phi_vert_site = 0, R_vert_site = 0, phi = 0, R = 0;
    double Beta = 0, Ebar = 0;
    double P_fast_10Be = 0, P_fast_26Al = 0, P_neg_10Be = 0, P_neg_26Al = 0;
    double H = 0, LZ = 0;

    // The 14 results by name, as CRONUS_muon_data holds them.
    std::map<std::string, double> by_name() const;
};

class QelCRNParameters
{
  public:
    // ---- Parameter sets (QelCRNParameters.cpp) ----

    QelCRNParameters() { create(); }

    // The creation defaults: Granger attenuation lengths and fractions with
    // a 10Be decay constant of 4.56e-7 and their own production rates;
    // both scaling factors 1.
    void create();

    // Named muon schemes: each writes its decay constants, reference
    // production rates, attenuation lengths and fractions (30 values), which
    // also undoes an earlier shielding fold or uncertainty change.
    void set_Granger_parameters();
    void set_Schaller_parameters();
    void set_Braucher_parameters();
    void set_BraucherBorchers_parameters();
    void set_newCRONUS_parameters();
    void set_Neutron_only_parameters();
    // Writes only the 10Be and 26Al decay constants and production rates.
    void set_CRONUS_stone_parameters();

    // Applies the set named "Schaller", "Braucher", "BraucherBorchers",
    // "Granger" or "newCRONUS" (exact match); any other name is reported and
    // the Braucher set applied.
    void reset_scaling(const std::string& muon_scaling);
    // Whether `muon_scaling` is one of the five scheme names (exact match).
    static bool names_a_scheme(const std::string& muon_scaling);

    // S_t := a * b * c and neutron_S_t := a * b * c.
    void set_scaling(double a, double b, double c);
    void set_neutron_scaling(double a, double b, double c);

    // Raise (lower) P0_10Be and P0_26Al by their relative uncertainty and
    // return the absolute uncertainties of the changed rates {10Be, 26Al}.
    // Each call compounds on the current rates.
    std::vector<double> set_P0_CRONUS_uncertainty_plus();
    std::vector<double> set_P0_CRONUS_uncertainty_minus();

    // A fixed {10Be, 26Al} pair; index 0 is the Braucher-Schaller difference,
    // and any index outside 0 to 4 is reported and gives it.
    std::vector<double> get_uncertainty_scaling_pair(int index) const;

    // ---- Production scaling and shielding depth (QelCRNParametersScaling.cpp) ----

    // The Lal/Stone scaling factor of a site relative to sea level at high
    // latitude: Fsp x spallation + (1 - Fsp) x muons, interpolated in
    // latitude between the seven index latitudes 0 to 60 degrees. An Fsp
    // above 1 is taken as 0.978; a latitude beyond +-90 as 45.
    double stone2000sp(double latitude, double pressure, double Fsp) const;

    // Folds the factor S into the fractions of each flagged nuclide (order
    // 10Be, 26Al, 36Cl, 14C): finds by Newton iteration the mass depth d at
    // which the nuclide's unshielded production has fallen to S and
    // multiplies each fraction by exp(-d / Gamma_i), so the fractions then
    // add up to S. S = 0 zeroes the fractions. A negative or non-finite S,
    // or an iteration that does not converge, is reported and makes the
    // nuclide's fractions not-a-number, so that every concentration computed
    // from them is nodata rather than a wrong number. The flags are read, not
    // copied: basin calculations fold one factor per node.
    void scale_F_values(double S, const std::vector<bool>& nuclides_for_scaling);
    // The same by step search, for all four nuclides; slow.
    void scale_F_values(double S);

    // ---- Calibration constants (QelCRNParametersCalibration.cpp) ----

    // Replaces CRONUS_data_map with its 69 calibration constants (those of
    // qel_CRONUS_constants and the AMS standards).
    void set_CRONUS_data_maps();
    // {"P10_ref_St", "P26_ref_St"}.
    std::vector<double> get_Stone_Pref();
    // "Lsp" (true) or Gamma[0] (false).
    double get_spallation_attenuation_length(bool use_CRONUS);
    // {"l10", "l26"} (true) or {lambda_10Be, lambda_26Al} (false).
    std::vector<double> get_decay_coefficients(bool use_CRONUS);
    // Relative uncertainties {10Be, 26Al} of the reference production rates
    // of a scaling scheme code ("St", "Lm", "De", "Du", "Li"); {0, 0} with a
    // message for any other code.
    std::vector<double> CRONUS_get_uncert_production_ratios(const std::string& scaling_code);

    // ---- Atmosphere grids and site pressure (QelCRNParametersAtmosphere.cpp) ----

    // Reads "NCEP2.bin" and "NCEP_hgt.bin" from the directory `path` (a "/"
    // is added when it lacks one; empty means the working directory). A
    // missing or short file is fatal naming the full path. Sets the
    // precision of the report's number format to 8 significant digits for
    // the rest of the run.
    void load_parameters_for_atmospheric_scaling(std::string path);
    // Site pressure (hPa): sea-level pressure and temperature interpolated at
    // the point and carried to the elevation (m) with a lapse rate of
    // 0.0065 K/m. Asks for the data directory on standard input when no grids
    // are loaded. NoPressure for a point outside the grid, or an elevation
    // beyond the lapse-rate formula.
    double NCEPatm_2(double latitude, double longitude, double elevation);
    static constexpr double NoPressure = -9999;
    // The one warning of a raster (or table) of `operation` whose `count`
    // data cells got NoPressure and hold nodata; nothing when count is 0.
    static void report_sites_without_pressure(const std::string& operation, long long count);

    // ---- Muon production and erosion integrals (QelCRNParametersMuons.cpp) ----

    // Stopping rate of vertical muons at sea level at depth z (g/cm^2).
    double Rv0(double z) const;
    // Effective atmospheric attenuation length (g/cm^2) of the muons that
    // stop at depth z.
    double LZ(double z) const;
    // Vertical muon flux at depth z under atmospheric depth H: the integral
    // from z to 200001 of Rv0(x) exp(H / LZ(x)), by Simpson panels refined
    // until two estimates differ by at most `tolerance`.
    double integrate_muon_flux(double z, double H, double tolerance) const;
    // Replaces MuonProduction and CRONUS_muon_data with the 14 results at
    // depth z and pressure P.
    void P_mu_total(double z, double P);
    // {fast 10Be, fast 26Al, negative-capture 10Be, negative-capture 26Al}.
    std::vector<double> calculate_muon_production_CRONUS(double z, double P);
    // Total muon production of 10Be and 26Al at depth z and pressure P.
    void P_mu_total_return_nuclides(double z, double P, double& P10, double& P26);
    // A table of 101 depths (0, then 10^0 ... 10^5.3 g/cm^2) with the muon
    // production of 10Be and 26Al half a sample thickness below each.
    void get_CRONUS_P_mu_vectors(double pressure, double sample_thickness, std::vector<double>& z_mu,
                                 std::vector<double>& P_mu_z_10Be, std::vector<double>& P_mu_z_26Al);
    // {u fast 10Be, u fast 26Al, u negative 10Be, u negative 26Al, total 10Be,
    // total 26Al} absolute uncertainties of surface muon production.
    std::vector<double> CRONUS_get_muon_uncertainty_params(double pressure);
    // Concentrations from muons of a sample brought up from depth at the
    // steady erosion rate E (g/cm^2/yr), by the trapezoid rule over the table.
    void integrate_muon_flux_for_erosion(double E, std::vector<double> z_mu, std::vector<double> P_mu_z_10Be,
                                         std::vector<double> P_mu_z_26Al, double& N_Be10, double& N_Al26);
    // Spallation steady-state concentrations at erosion rate E.
    void integrate_nonTD_spallation_flux_for_erosion(double E, double thick_sf, double P_sp_10Be, double P_sp_26Al,
                                                     double& N_Be10, double& N_Al26);

    // ---- Reports (QelCRNParametersReports.cpp) ----

    void print_F_values_to_screen(std::vector<bool> nuclides) const;
    void print_parameters_to_screen(std::vector<bool> nuclides) const;
    // A report of the set named `muon_scaling` ("Braucher", "Schaller",
    // "Granger" or "BraucherBorchers"; anything else is Braucher); leaves the
    // object with that set and a full data map.
    void print_parameters_to_file(const std::string& file_name, std::string muon_scaling);
    // 10Be production with depth at 70 N, 0 E, sea level under every muon
    // scheme beside the CRONUS-style muon model.
    void Print_10Beproduction_csv(const std::string& file_name, const std::string& path_to_atmospheric_data);

    // ---- Members ----

    std::string version;
    // Attenuation lengths (g/cm^2): [0] spallation, [1..3] muon pathways.
    std::array<double, 4> Gamma{};
    // Share of production per pathway, in the order of Gamma.
    std::array<double, 4> F_10Be{};
    std::array<double, 4> F_14C{};
    std::array<double, 4> F_26Al{};
    std::array<double, 4> F_36Cl{};
    // Total production scaling, applied to all pathways by the particle
    // formulas; and the spallation-only scaling some of them use instead.
    double S_t = 1;
    double neutron_S_t = 1;
    // Decay constants (1/yr).
    double lambda_10Be = 0, lambda_26Al = 0, lambda_14C = 0, lambda_36Cl = 0;
    // Reference production rates at sea level, high latitude (atoms/g/yr).
    double P0_10Be = 0, P0_26Al = 0, P0_14C = 0, P0_36Cl = 0, P0_21Ne = 0, P0_3He = 0;
    // Calibration constants by name; filled on first need. The calculations
    // read the same values from qel_CRONUS_constants.
    std::map<std::string, double> CRONUS_data_map;
    // The 14 results of the last P_mu_total call, and the same by name.
    QelMuonProduction MuonProduction;
    std::map<std::string, double> CRONUS_muon_data;
    // Atmosphere data: pressure levels (hPa), grid latitudes (73 rows) and
    // longitudes (145 columns), sea-level pressure (hPa), near-surface
    // temperature (deg C) and the two blocks of eight level grids; eight
    // grids in NCEP_hgt_second mean the data are loaded.
    std::vector<double> NCEP_levels;
    std::vector<double> NCEP_lat;
    std::vector<double> NCEP_long;
    TNT::Array2D<double> NCEP_slp;
    TNT::Array2D<double> NCEP_meantemp;
    std::vector<TNT::Array2D<double>> NCEP_hgt_first;
    std::vector<TNT::Array2D<double>> NCEP_hgt_second;

  private:
    // Applies the set of one of the five scheme names; false for any other.
    bool apply_named_scheme(const std::string& muon_scaling);
    // The Newton fold of one nuclide's fractions (scale_F_values).
    void fold_shielding_into_fractions(double S, std::array<double, 4>& F, const char* nuclide);
    // Fills the data map with the message when "l10" is absent.
    void fill_data_map_announced();
    // Fills the data map without a message when "l10" is absent.
    void fill_data_map();
};

// The Lal/Stone factor of QelCRNParameters::stone2000sp, for callers that
// hold no parameter object (the particle's own scaling schemes).
double qel_stone2000sp(double latitude, double pressure, double Fsp);
// The Lal/Stone spallation polynomial at pressure P (hPa) at the index
// latitude index x 10 degrees, index 0 to 6.
double qel_stone2000_spallation_at_index_latitude(int index, double pressure);

// Why the atmosphere grid `file_name` cannot be read: "doesn't exist", "is a
// directory, not a file", "is not a regular file ..." or "cannot be read
// ..."; empty when it can.
std::string qel_atmosphere_file_problem(const std::string& file_name);
// Ends the run unless NCEP2.bin and NCEP_hgt.bin in the folder `path` (with
// its trailing "/") can be read; `source` says what sets the folder.
void qel_require_atmosphere_grids(const std::string& path, const std::string& source);

#endif
