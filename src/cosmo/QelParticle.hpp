// A particle of soil or rock (QelParticle) and the cosmogenic particle built
// on it (QelCRNParticle), which adds an effective (mass) depth, an elevation
// and concentrations of six in-situ nuclides and of fallout 10Be.
//
// A QelCRNParticle is the sample point of every cosmogenic calculation:
// basin-averaged predictions and inversions build one per basin node or
// sample, the particle column keeps a list of them. Both are plain values;
// copying copies every member.
//
// Units: positions and depths in m (depth positive downward), effective
// depths in g/cm^2, densities in kg/m^3, times in years, concentrations in
// atoms/g, erosion rates in m/yr (depth) or g/cm^2/yr (mass). In one layer of
// uniform density rho, effective depth = rho x depth x 0.1.
#ifndef QelParticle_HPP
#define QelParticle_HPP

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "cosmo/QelCRNParameters.hpp"

class QelParticle
{
  public:
    // ---- Construction (QelParticle.cpp) ----
    // Each constructor calls the matching create. A create sets only the
    // members it names; on a new particle the others start at their
    // defaults (Type 0, CellIndex -1, Age 0, OSLage -9999, positions 0).

    QelParticle() { create(); }
    explicit QelParticle(int type) { create(type); }
    QelParticle(int type, double age) { create(type, age); }
    QelParticle(int type, int cell, double age, double osl_age, double x, double d)
    {
      create(type, cell, age, osl_age, x, d);
    }
    QelParticle(int type, int cell, double age, double osl_age, double x, double y, double d)
    {
      create(type, cell, age, osl_age, x, y, d);
    }
    QelParticle(int type, double x, double d) { create(type, x, d); }

    // Type 0, CellIndex -1, Age 0, OSLage -9999.
    void create();
    // Type, CellIndex -1, Age 0, OSLage -9999.
    void create(int type);
    // Type, CellIndex -1, Age.
    void create(int type, double age);
    // xLoc and dLoc set, yLoc untouched.
    void create(int type, int cell, double age, double osl_age, double x, double d);
    void create(int type, int cell, double age, double osl_age, double x, double y, double d);
    // CellIndex -1, Age 0, OSLage -9999, xLoc and dLoc set.
    void create(int type, double x, double d);

    // ---- Motion ----

    // A negative age becomes dt, otherwise dt is added; the OSL age grows
    // only once it is above 0 (never exposed, -9999, or just exposed, 0,
    // stay).
    void incrementAge(double dt);
    void setCellIndex(int cell) { CellIndex = cell; }
    // The particle reaches the surface: OSL age 0.
    void OSLexpose() { OSLage = 0; }
    void SoilAgeExpose() { Age = 0; }
    void update_xLoc(double x) { xLoc = x; }
    void update_yLoc(double y) { yLoc = y; }
    // Moves by dx and dz inside a layer from the surface (depth 0) to
    // `bottom`, reflecting at both; crossing the surface sets the OSL age to
    // the part of dt spent since.
    void displaceReflect(double dx, double dz, double bottom, double dt);
    // 1 when 0 <= xLoc <= length; otherwise marks the particle as gone (Age,
    // OSLage, xLoc and dLoc -9999) and returns -1.
    int test_domain(double length);

    int getType() const { return Type; }
    int getCellIndex() const { return CellIndex; }
    double getAge() const { return Age; }
    double getOSLage() const { return OSLage; }
    double get_xLoc() const { return xLoc; }
    double get_yLoc() const { return yLoc; }
    double get_dLoc() const { return dLoc; }

    // ---- Members ----

    int Type = 0;
    int CellIndex = -1;
    double Age = 0;
    // -9999: never exposed at the surface.
    double OSLage = -9999;
    double xLoc = 0;
    double yLoc = 0;
    double dLoc = 0;
};

// Type, CellIndex, Age, OSLage, xLoc, yLoc, dLoc separated by blanks, no
// line end.
std::ostream& operator<<(std::ostream& out, const QelParticle& particle);

class QelCRNParticle : public QelParticle
{
  public:
    // ---- Construction (QelParticle.cpp) ----
    // Every overload sets CellIndex -1 and Type to its first argument; those
    // that take no concentrations set all ten concentration members to 0.

    QelCRNParticle() { create(); }
    QelCRNParticle(int type, double x, double zeta) { create(type, x, zeta); }
    QelCRNParticle(int type, double x, double d, double eff_d, double zeta) { create(type, x, d, eff_d, zeta); }
    QelCRNParticle(int type, double x, double y, double d, double eff_d, double zeta)
    {
      create(type, x, y, d, eff_d, zeta);
    }
    QelCRNParticle(int type, double x, double zeta, double d, double eff_d, double unused_a, double unused_b)
    {
      create(type, x, zeta, d, eff_d, unused_a, unused_b);
    }
    QelCRNParticle(int type, double x, double zeta, double d, double eff_d, double c10, double c14, double c21)
    {
      create(type, x, zeta, d, eff_d, c10, c14, c21);
    }
    QelCRNParticle(int type, int aux_type, double x, double d, double eff_d, double zeta, double a, double b)
    {
      create(type, aux_type, x, d, eff_d, zeta, a, b);
    }
    QelCRNParticle(int type, int aux_type, double x, double y, double d, double eff_d, double zeta, double a,
                   double b)
    {
      create(type, aux_type, x, y, d, eff_d, zeta, a, b);
    }

    // 5 m deep (1325 g/cm^2: 5 m of rock at 2650 kg/m^3) at 100 m
    // elevation, ages 0, positions 0.
    void create();
    // At the surface at x and elevation zeta; ages 0, yLoc 0.
    void create(int type, double x, double zeta);
    // Ages -99, yLoc 0.
    void create(int type, double x, double d, double eff_d, double zeta);
    // Ages -99; the overload of the basin and point calculations.
    void create(int type, double x, double y, double d, double eff_d, double zeta);
    // Ages -99, yLoc untouched; the last two arguments are not used.
    void create(int type, double x, double zeta, double d, double eff_d, double unused_a, double unused_b);
    // Ages -99, yLoc untouched, 10Be, 14C and 21Ne given, the rest 0.
    void create(int type, double x, double zeta, double d, double eff_d, double c10, double c14, double c21);
    // With the auxiliary values: AuxValue = AuxValueStart = a, AuxValue2 = b.
    void create(int type, int aux_type, double x, double d, double eff_d, double zeta, double a, double b);
    void create(int type, int aux_type, double x, double y, double d, double eff_d, double zeta, double a,
                double b);
    // Every member: Type, AuxType, CellIndex, then the doubles in member
    // order (Age, OSLage, xLoc, yLoc, dLoc, effective_dLoc, zetaLoc, the ten
    // concentrations, AuxValue, AuxValueStart, AuxValue2).
    void create(int type, int aux_type, int cell, double age, double osl_age, double x, double y, double d,
                double eff_d, double zeta, double c10Be, double c26Al, double c36Cl, double c14C, double c21Ne,
                double c3He, double c_spare1, double c_f10Be, double c_spare2, double c_spare3, double aux_value,
                double aux_value_start, double aux_value2);

    // ---- Depths and unit conversions (QelParticle.cpp) ----

    // density x depth x 0.1; warns when the density looks like g/cm^3.
    double convert_m_to_gpercm2(double depth_m, double density) const;
    // effective depth x 10 / density; the same warning.
    double convert_gpercm2_to_m(double eff_depth, double density) const;
    void update_depths(double d, double eff_d)
    {
      dLoc = d;
      effective_dLoc = eff_d;
    }
    // Removes dz metres of one layer of the given density from above.
    void remove_mass_one_layer(double dz, double density);
    // The particle now at depth d (m) in one layer of the given density,
    // with the warning of remove_mass_one_layer when d is above the surface.
    void rise_to_depth_one_layer(double d, double density);
    void calculate_effective_depth_one_layer(double d, double density);
    // Lowers the effective depth only, by dt x mass_rate (g/cm^2/yr).
    void erode_mass_only(double dt, double mass_rate);
    // The same with a rate rising by rate_increase per year over the step.
    void erode_mass_only_linear_increase(double dt, double mass_rate, double rate_increase);
    void update_zetaLoc(double zeta) { zetaLoc = zeta; }
    void update_zetaLoc_with_new_surface(double surface_zeta) { zetaLoc = surface_zeta - dLoc; }

    double get_effective_dLoc() const { return effective_dLoc; }
    double get_zetaLoc() const { return zetaLoc; }
    double getConc_10Be() const { return Conc_10Be; }
    double getConc_26Al() const { return Conc_26Al; }
    double getConc_36Cl() const { return Conc_36Cl; }
    double getConc_14C() const { return Conc_14C; }
    double getConc_21Ne() const { return Conc_21Ne; }
    double getConc_3He() const { return Conc_3He; }
    double getConc_f10Be() const { return Conc_f10Be; }

    // ---- Concentrations (QelParticleConcentrations.cpp) ----
    // E is an effective erosion rate (g/cm^2/yr), dt and t are years; d is
    // the particle's effective depth. Production at depth z is
    // S_t P0 sum_i F_i exp(-z / Gamma_i) over spallation and three muon
    // pathways; 21Ne and 3He are stable and produced by spallation alone.

    // Steady state at depth d.
    void update_10Be_SSfull(double E, const QelCRNParameters& params);
    void update_26Al_SSfull(double E, const QelCRNParameters& params);
    void update_14C_SSfull(double E, const QelCRNParameters& params);
    void update_36Cl_SSfull(double E, const QelCRNParameters& params);
    // 0 when |E| < 1e-5.
    void update_21Ne_SSfull(double E, const QelCRNParameters& params);
    void update_3He_SSfull(double E, const QelCRNParameters& params);

    // One time step of a particle rising at the rate E from depth d (the
    // caller moves the particle).
    void update_10Be_conc(double dt, double E, const QelCRNParameters& params);
    void update_26Al_conc(double dt, double E, const QelCRNParameters& params);
    void update_14C_conc(double dt, double E, const QelCRNParameters& params);
    void update_36Cl_conc(double dt, double E, const QelCRNParameters& params);
    void update_21Ne_conc(double dt, double E, const QelCRNParameters& params);
    void update_3He_conc(double dt, double E, const QelCRNParameters& params);

    // The same time step with spallation alone (weight 1 on Gamma[0]).
    void update_10Be_conc_neutron_only(double dt, double E, const QelCRNParameters& params);
    void update_26Al_conc_neutron_only(double dt, double E, const QelCRNParameters& params);
    void update_14C_conc_neutron_only(double dt, double E, const QelCRNParameters& params);
    void update_36Cl_conc_neutron_only(double dt, double E, const QelCRNParameters& params);

    // A time step with the erosion rate E0 + alpha tau at time tau into it
    // (alpha in g/cm^2/yr^2); alpha 0 is the constant-rate step.
    void update_10Be_conc_linear_increase(double dt, double E0, double alpha, const QelCRNParameters& params);

    // The concentration at depth d after the erosion rate changed from
    // E_old to E_new t years ago.
    void update_10Be_step_change(double E_old, double E_new, double t, const QelCRNParameters& params);
    void update_26Al_step_change(double E_old, double E_new, double t, const QelCRNParameters& params);
    void update_14C_step_change(double E_old, double E_new, double t, const QelCRNParameters& params);
    // The same at the surface; sets both depths to 0.
    void update_10Be_step_change_surface(double E_old, double E_new, double t, const QelCRNParameters& params);
    void update_26Al_step_change_surface(double E_old, double E_new, double t, const QelCRNParameters& params);
    void update_14C_step_change_surface(double E_old, double E_new, double t, const QelCRNParameters& params);

    // Means over the effective depths top ... bottom (g/cm^2); reversed
    // depths are reported and swapped; equal depths move the particle there
    // and give the point value.
    void update_10Be_SSfull_depth_integrated(double E, const QelCRNParameters& params, double top_eff_depth,
                                             double bottom_eff_depth);
    void update_26Al_SSfull_depth_integrated(double E, const QelCRNParameters& params, double top_eff_depth,
                                             double bottom_eff_depth);
    void update_14C_SSfull_depth_integrated(double E, const QelCRNParameters& params, double top_eff_depth,
                                            double bottom_eff_depth);
    void update_10Be_step_change_depth_integrated(double E_old, double E_new, double t,
                                                  const QelCRNParameters& params, double top_eff_depth,
                                                  double bottom_eff_depth);
    void update_26Al_step_change_depth_integrated(double E_old, double E_new, double t,
                                                  const QelCRNParameters& params, double top_eff_depth,
                                                  double bottom_eff_depth);
    void update_14C_step_change_depth_integrated(double E_old, double E_new, double t,
                                                 const QelCRNParameters& params, double top_eff_depth,
                                                 double bottom_eff_depth);

    // The erosion rate (m/yr, for a rock density in kg/m^3) whose
    // spallation-only steady state at depth d is the current concentration,
    // at the neutron scaling for 10Be and 26Al (returned with the spallation
    // attenuation length, g/cm^2) and the production scaling for the others.
    std::pair<double, double> apparent_erosion_10Be_neutron_only(double rho, const QelCRNParameters& params) const;
    std::pair<double, double> apparent_erosion_26Al_neutron_only(double rho, const QelCRNParameters& params) const;
    double apparent_erosion_14C_neutron_only(double rho, const QelCRNParameters& params) const;
    double apparent_erosion_36Cl_neutron_only(double rho, const QelCRNParameters& params) const;
    double apparent_erosion_21Ne(double rho, const QelCRNParameters& params) const;
    double apparent_erosion_3He(double rho, const QelCRNParameters& params) const;

    // All six in-situ nuclides: time step, spallation-only time step (the
    // stable two take the ordinary step), steady state.
    void update_all_CRN(double dt, double E, const QelCRNParameters& params);
    void update_all_CRN_neutron_only(double dt, double E, const QelCRNParameters& params);
    void update_all_CRN_SSfull(double E, const QelCRNParameters& params);
    void update_cosmo_conc_const(double C_10Be, double C_26Al, double C_36Cl, double C_14C, double C_21Ne,
                                 double C_3He);

    // ---- Fallout 10Be (QelParticleFallout.cpp) ----
    // One step of deposition (flux in atoms/cm^2/yr spread over the top
    // five e-folding depths of an exponential profile with mass attenuation
    // coefficient k in cm^2/g, in layers `deltad` m thick) and decay over dt.
    void update_fallout10Be_simple_density(double dt, double M_supply_surface, double rho_s, double k_f10Be,
                                           double deltad, const QelCRNParameters& params);
    // The flux split between two profiles: the fraction chi with k1, the rest
    // with k2.
    void update_fallout10Be_simple_density_2exp(double dt, double M_supply_surface, double rho_skg, double k1_f10Be,
                                                double k2_f10Be, double chi_f10Be, double deltad_m,
                                                const QelCRNParameters& params);

    // ---- Production scaling schemes (QelParticleScaling.cpp) ----
    // Pure functions of a site: pressure P in hPa (atmospheric depth
    // 1.019716 P g/cm^2), cutoff rigidity Rc in GV, latitude in degrees.

    // The Lal/Stone factor, identical to QelCRNParameters::stone2000sp.
    double stone2000sp(double latitude, double pressure, double Fsp) const;
    // The Lal/Stone spallation factor tabulated against cutoff rigidity
    // (14.9 cos^4 of the index latitude) with a power-law extension from the
    // equator to 21 GV; prints its table as it builds it.
    double stone2000Rcsp(double pressure, double Rc) const;
    double dunai2001sp(double pressure, double Rc) const;
    double desilets2006sp(double pressure, double Rc) const;
    // The integral from 0 to x (g/cm^2) of the Desilets attenuation coefficient.
    double intOfBeta(double x, double Rc) const;
    // The Lifton neutron flux (not normalised to sea level) for the solar
    // modulation parameter S.
    double lifton2006sp(double pressure, double Rc, double S) const;
    // Mean production over a slab from the surface to the particle's
    // effective depth, relative to the surface (1 for a depth of 0 or less);
    // the CRONUS attenuation length when use_CRONUS is set, Gamma[0] if not.
    double thickness_scaling_factor(QelCRNParameters& params, bool use_CRONUS) const;

    // ---- CRONUS-style forward model and inversion (QelParticleCRONUS.cpp) ----
    // Erosion rates E in g/cm^2/yr, concentrations N in atoms/g, production
    // in atoms/g/yr, density rho in kg/m^3, uncertainties of erosion rates in
    // m/Myr. The muon profile (depths z_mu with the 10Be and 26Al production
    // at each) is the one QelCRNParameters::get_CRONUS_P_mu_vectors gives.

    // Predicted 10Be and 26Al concentrations at steady erosion E: spallation
    // (already scaled, times the thickness factor) plus muons.
    void CRONUS_calculate_N_forward(double E, QelCRNParameters& params, std::vector<double>& z_mu,
                                    std::vector<double>& P_mu_z_10Be, std::vector<double>& P_mu_z_26Al,
                                    double thickSF, double P_sp_10Be, double P_sp_26Al, double& N_Be10,
                                    double& N_Al26) const;
    // The same with the muon and spallation parts of each total.
    void CRONUS_calculate_N_forward(double E, QelCRNParameters& params, std::vector<double>& z_mu,
                                    std::vector<double>& P_mu_z_10Be, std::vector<double>& P_mu_z_26Al,
                                    double thickSF, double P_sp_10Be, double P_sp_26Al, double& N_Be10,
                                    double& N_Al26, double& N_Be10_mu, double& N_Al26_mu, double& N_Be10_sp,
                                    double& N_Al26_sp) const;
    // N(E) = Psp / (E / Lsp + lambda) + Pmu / (E / Lmu + lambda).
    double CRONUS_simple_N_forward(double E, double Psp, double Pmu, double Lsp, double Lmu, double lambda) const;
    // The E at which the simple model gives N, by Newton iteration from E0.
    double CRONUS_simple_N_findroots(double E0, double N, double Psp, double Pmu, double Lsp, double Lmu,
                                     double lambda) const;
    // {10Be external and internal uncertainty, effective spallation
    // production, surface muon production, then the same four for 26Al, then
    // the 10Be spallation and muon atoms and the 26Al ones}; zeros for a
    // nuclide whose erosion rate is not positive.
    std::vector<double> CRONUS_error_propagation(double pressure, QelCRNParameters& params, double thickSF,
                                                 double rho, double N_Be10, double N_Al26, double delN_Be10,
                                                 double delN_Al26, std::vector<double>& z_mu,
                                                 std::vector<double>& P_mu_z_10Be,
                                                 std::vector<double>& P_mu_z_26Al, double P_sp_10Be,
                                                 double P_sp_26Al, double E_Be10, double E_Al26) const;
    // First guesses {10Be, 26Al}: all production treated as spallation.
    std::vector<double> CRONUS_initial_guess(QelCRNParameters& params, double pressure, double latitude,
                                             double N_Be10, double N_Al26, double prod_factor_1,
                                             double prod_factor_2) const;
    // {E, E in m/Myr, internal and external uncertainty, surface muon
    // production, surface spallation production} for 10Be, then for 26Al.
    std::vector<double> CRONUS_get_Al_Be_erosion(QelCRNParameters& params, double pressure, double latitude,
                                                 double rho, double N_Be10, double N_Al26, double delN_Be10,
                                                 double delN_Al26, double prod_factor_1,
                                                 double prod_factor_2) const;
    // The same with spallation and muon production multiplied by the two
    // multipliers (the first guesses are made without them).
    std::vector<double> CRONUS_get_Al_Be_erosion_modified_production(
        QelCRNParameters& params, double pressure, double latitude, double rho, double N_Be10, double N_Al26,
        double delN_Be10, double delN_Al26, double prod_factor_1, double prod_factor_2,
        double spallation_multiplier, double muon_multiplier) const;
    // The two framed tables of a 12-value result.
    void CRONUS_screen_report(std::vector<double> erate_info) const;

    // ---- COSMOCALC-style apparent erosion rates (QelParticleCOSMOCALC.cpp) ----
    // {E in g/cm^2/yr, E in m/yr} whose steady state of all four pathways,
    // averaged between the effective depths top and bottom (g/cm^2), is the
    // particle's concentration of the nuclide; Newton iteration from the
    // spallation-only estimate. The particle's concentration is restored and
    // its effective depth left at the top depth.
    //
    // The named muon scheme is loaded and the site's production scaling
    // (times a separate shielding factor, 1 when not given) is folded into
    // the nuclide's production fractions.
    std::vector<double> apparent_erosion_10Be_COSMOCALC(double rho, QelCRNParameters& params,
                                                        double production_scaling, std::string muon_scaling,
                                                        double top_eff_depth, double bottom_eff_depth);
    std::vector<double> apparent_erosion_10Be_COSMOCALC(double rho, QelCRNParameters& params,
                                                        double production_scaling, double shielding,
                                                        std::string muon_scaling, double top_eff_depth,
                                                        double bottom_eff_depth);
    std::vector<double> apparent_erosion_26Al_COSMOCALC(double rho, QelCRNParameters& params,
                                                        double production_scaling, std::string muon_scaling,
                                                        double top_eff_depth, double bottom_eff_depth);
    std::vector<double> apparent_erosion_26Al_COSMOCALC(double rho, QelCRNParameters& params,
                                                        double production_scaling, double shielding,
                                                        std::string muon_scaling, double top_eff_depth,
                                                        double bottom_eff_depth);
    std::vector<double> apparent_erosion_14C_COSMOCALC(double rho, QelCRNParameters& params,
                                                       double production_scaling, std::string muon_scaling,
                                                       double top_eff_depth, double bottom_eff_depth);
    std::vector<double> apparent_erosion_14C_COSMOCALC(double rho, QelCRNParameters& params,
                                                       double production_scaling, double shielding,
                                                       std::string muon_scaling, double top_eff_depth,
                                                       double bottom_eff_depth);
    // With the scheme and fractions the parameters already hold.
    std::vector<double> apparent_erosion_10Be_COSMOCALC_prescaled(double rho, QelCRNParameters& params,
                                                                  double top_eff_depth, double bottom_eff_depth);
    std::vector<double> apparent_erosion_26Al_COSMOCALC_prescaled(double rho, QelCRNParameters& params,
                                                                  double top_eff_depth, double bottom_eff_depth);
    std::vector<double> apparent_erosion_14C_COSMOCALC_prescaled(double rho, QelCRNParameters& params,
                                                                 double top_eff_depth, double bottom_eff_depth);

    // ---- Members ----

    double effective_dLoc = 0;
    double zetaLoc = 0;
    double Conc_10Be = 0;
    double Conc_26Al = 0;
    double Conc_36Cl = 0;
    double Conc_14C = 0;
    double Conc_21Ne = 0;
    double Conc_3He = 0;
    double Conc_spare1 = 0;
    double Conc_f10Be = 0;
    double Conc_spare2 = 0;
    double Conc_spare3 = 0;
    // Carried and copied only.
    double AuxValue = 0;
    double AuxValueStart = 0;
    double AuxValue2 = 0;
    int AuxType = 0;

  private:
    void zero_concentrations();
};

#endif
