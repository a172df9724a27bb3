// A vertical column of cosmogenic particles beneath one cell, ordered from
// the surface downward, with the densities of its soil and rock and an
// erosion history.
//
// Two uses: the transient column follows one particle per sample depth
// through an erosion history read from a "time,rate,removal" file and
// writes their concentrations; the steady-state column of evenly spaced
// particles is advanced step by step under rock uplift and surface
// lowering, particles that reach the surface leaving it (handed back to the
// caller) and new ones entering at its base.
//
// Units: depths in m below the surface, elevations (zeta) in m, effective
// depths in g/cm^2, densities in kg/m^3, times in years; erosion and uplift
// rates in m/yr unless named effective (g/cm^2/yr). "3CRN" in a name stands
// for the three nuclides 10Be, 14C and 21Ne.
#ifndef QelParticleColumn_HPP
#define QelParticleColumn_HPP

#include <list>
#include <string>
#include <vector>

#include "cosmo/QelCRNParameters.hpp"
#include "cosmo/QelParticle.hpp"

class QelParticleColumn
{
  public:
    // ---- Construction and assignment (QelParticleColumn.cpp) ----

    QelParticleColumn() { create(); }
    QelParticleColumn(const QelParticleColumn& other) = default;
    // Copies every member except the erosion history, which this column keeps.
    QelParticleColumn& operator=(const QelParticleColumn& other);

    // Row, column and node 0, soil 1300 and rock 2650 kg/m^3, no soil, no
    // density profile, no particles and no history.
    void create();
    // Every member but the erosion history (which is left as it was).
    void create(int row, int col, int node, double soil_density, double rock_density, float soil_thickness,
                float spare, bool use_density_profile, std::vector<double> profile1, std::vector<double> profile2,
                std::list<QelCRNParticle> particles);

    // Loads the named muon scheme into `params` (QelCRNParameters::reset_scaling).
    void reset_scaling(QelCRNParameters& params, std::string muon_scaling);

    // ---- Steady-state column and stepping (QelParticleColumn.cpp) ----

    // Appends a particle at `depth` below a surface at elevation
    // `surface_zeta`; its effective depth is the mass of soil and rock above
    // it. Fatal when a density profile is asked for (not supported).
    void insert_particle_into_column(int type, double x, double y, double depth, double surface_zeta);
    // Appends particles from within one spacing of the surface down to
    // exactly `depth`, then gives every particle of the column the
    // steady-state 10Be, 14C and 21Ne of the effective erosion rate.
    void initiate_SS_cosmo_column_3CRN(int type, double x, double y, double depth, double spacing,
                                       double surface_zeta, double erosion_rate, QelCRNParameters& params);
    // One step of dt years of a rock-only column: the rock rises by
    // uplift_rate x dt while the surface moves from old_surface_zeta to
    // new_surface_zeta. Each particle gathers nuclides over the time it
    // spent below the surface; those above the new surface leave the column
    // and are returned (in the order they left) in a column with this one's
    // cell and densities; one particle enters at `insert_depth` when the
    // deepest lies a full spacing above it (or the column is empty).
    QelParticleColumn update_CRN_list_rock_only_eros_limit_3CRN(double dt, double uplift_rate, int type,
                                                                double insert_depth, double x, double y,
                                                                double old_surface_zeta, double new_surface_zeta,
                                                                double spacing, QelCRNParameters& params);
    // Appends copies of the particles of every column (this one included,
    // whose particles then appear twice).
    void collect_particles(std::vector<QelParticleColumn>& columns);
    // The neutron-only apparent erosion rates (m/yr) of 10Be and 14C and the
    // 21Ne rate of the top particle, at the rock density; three -9999 with a
    // warning for an empty column.
    std::vector<double> calculate_app_erosion_3CRN_neutron_rock_only(QelCRNParameters& params);

    // ---- Printers (QelParticleColumn.cpp) ----

    // "depth,effective_depth, C_10Be, C_26Al, C_14C" and one line per
    // particle; ".csv" is appended to a name that does not contain it.
    void print_particle_properties_3CRN(std::string file_name) const;
    void print_particle_properties_to_screen(QelCRNParameters& params) const;

    // ---- Erosion history and transient concentrations (QelParticleColumnHistory.cpp) ----

    // Reads a "time,rate,removal" history (header line skipped; times in
    // years before present, rates in m/yr, removals in m; the last row the
    // background rate at time -9999), replaces the history and checks it.
    // The file is read by the library's CSV rule (QelCsvRecordReader); a line
    // without three fields, or with a value that is not a finite number, is
    // fatal naming the file and the line.
    void read_erosion_time_series(std::string file_name);
    // Ends the run, with a message, on a history the transient calculation
    // cannot follow.
    void check_erosion_time_series();
    // The thickness of material (m) the history removes above a sample.
    float calculate_increase_in_depth_from_erosion_timeseries() const;
    // Appends one particle per depth (m below today's surface), carried from
    // `increase` m deeper through the history at the background steady state,
    // with its 10Be, 26Al and 14C today, at a site of the given latitude,
    // longitude and elevation (m), with the named muon scheme and the
    // atmosphere grids in `atmosphere_path`.
    void calculate_CRN_conc_from_erosion_timeseries(std::vector<float> depths, float increase, double latitude,
                                                    double longitude, double elevation, std::string muon_scheme,
                                                    std::string atmosphere_path);

    // ---- Members ----

    int Row = 0;
    int Col = 0;
    int NodeIndex = 0;
    double SoilDensity = 1300;
    double RockDensity = 2650;
    float SoilThickness = 0;
    // Stored and copied only.
    float SpareValue = 0;
    bool UseDensityProfile = false;
    std::vector<double> ProfileVector1;
    std::vector<double> ProfileVector2;
    // Shallowest first.
    std::list<QelCRNParticle> CRNParticleList;
    // The erosion history, one entry per row of the history file.
    std::vector<float> ErosionTimes;
    std::vector<float> ErosionRates;
    std::vector<float> ErosionRemovals;

  private:
    // The line of the history file of each row, for the checks' messages
    // (empty for a history set row by row).
    std::vector<long> ErosionLines;
    // Soil above min(depth, SoilThickness), rock below.
    double effective_depth_of(double depth) const;
    // The thickness (m) row k of the history removes: row 0 its rate over
    // its time, a row of erosion its rate over its period, a removal row its
    // removal.
    float removal_of_row(std::size_t k) const;
    // Element k: the thickness rows 0 ... k remove, summed in single
    // precision from the youngest row; one element per row before the
    // background.
    std::vector<float> removal_since_rows() const;
    // The transient path through the history of the particle `depth` m below
    // today's surface, starting `increase` m deeper.
    QelCRNParticle transient_particle(float depth, float increase, double elevation,
                                      const QelCRNParameters& params) const;
};

#endif
