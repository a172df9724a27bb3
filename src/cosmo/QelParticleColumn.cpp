// QelParticleColumn: construction and assignment, insertion of particles,
// the steady-state column, one step of a rock-only column under uplift and
// surface lowering, gathering particles, and the two printers.
#include "cosmo/QelParticleColumn.hpp"

#include "toolbox/QelOutputFile.hpp"
#include "toolbox/QelTableSchema.hpp"
#include "toolbox/QelReport.hpp"

#include <algorithm>
#include <cmath>

namespace
{
// Marks an apparent erosion rate that could not be computed.
constexpr double kNoData = -9999;
}  // namespace

// ---- Construction and assignment ----

void QelParticleColumn::create()
{
  // The long overload leaves the erosion history alone, so the default state has to clear the
  // times, rates and removals itself.
  create(0, 0, 0, 1300, 2650, 0, 0, false, {}, {}, {});
  ErosionTimes.clear();
  ErosionRates.clear();
  ErosionRemovals.clear();
}

// Vectors and the particle list are taken by value and moved into place. A caller that passes an
// lvalue keeps its own, and one that moves its list in avoids copying the particles.
void QelParticleColumn::create(int row, int col, int node, double soil_density, double rock_density,
                               float soil_thickness, float spare, bool use_density_profile,
                               std::vector<double> profile1, std::vector<double> profile2,
                               std::list<QelCRNParticle> particles)
{
  Row = row;
  Col = col;
  NodeIndex = node;
  SoilDensity = soil_density;
  RockDensity = rock_density;
  SoilThickness = soil_thickness;
  SpareValue = spare;
  UseDensityProfile = use_density_profile;
  ProfileVector1 = std::move(profile1);
  ProfileVector2 = std::move(profile2);
  CRNParticleList = std::move(particles);
}

QelParticleColumn& QelParticleColumn::operator=(const QelParticleColumn& other)
{
  if (this != &other)
    create(other.Row, other.Col, other.NodeIndex, other.SoilDensity, other.RockDensity, other.SoilThickness,
           other.SpareValue, other.UseDensityProfile, other.ProfileVector1, other.ProfileVector2,
           other.CRNParticleList);
  return *this;
}

void QelParticleColumn::reset_scaling(QelCRNParameters& params, std::string muon_scaling)
{
  params.reset_scaling(muon_scaling);
}

// ---- Steady-state column and stepping ----

double QelParticleColumn::effective_depth_of(double depth) const
{
  // Widened from float to double so that std::min below gets two arguments of one type.
  const double soil = SoilThickness;
  // The factor 0.1 turns kg/m^2 into g/cm^2. With 0.5 m of soil at 1300 over rock at 2650, a depth
  // of 2 m gives 65 + 397.5 = 462.5 g/cm^2.
  double mass = SoilDensity * std::min(depth, soil) * 0.1;
  if (depth > soil)
    mass += RockDensity * (depth - soil) * 0.1;
  return mass;
}

void QelParticleColumn::insert_particle_into_column(int type, double x, double y, double depth, double surface_zeta)
{
  if (UseDensityProfile)
    qel_fatal("QelParticleColumn::insert_part_into_column, you asked to use density\n"
              "profile but this is not implemented yet. Fatal error");
  // The particle goes to the end of the list whatever its depth, so callers must insert from
  // shallow to deep to keep the list ordered.
  CRNParticleList.emplace_back(type, x, y, depth, effective_depth_of(depth), surface_zeta - depth);
}

void QelParticleColumn::initiate_SS_cosmo_column_3CRN(int type, double x, double y, double depth, double spacing,
                                                      double surface_zeta, double erosion_rate,
                                                      QelCRNParameters& params)
{
  // Rejects a zero spacing, which would divide by zero, as well as negative and NaN input.
  if (spacing > 0 && depth >= 0)
  {
    // The spacing is counted upward from the base, so the remainder ends up at the top. A depth of
    // 2.5 with spacing 1 gives n = 3 and particles at 0.5, 1.5 and 2.5; a depth of 2 gives 0, 1
    // and 2.
    const int n = static_cast<int>(depth / spacing + 1);
    const double shallowest = depth - (n - 1) * spacing;
    for (int i = 0; i < n; ++i)
      insert_particle_into_column(type, x, y, shallowest + i * spacing, surface_zeta);
  }
  else
    qel_warning_stream()
        << "Warning: QelParticleColumn::initiate_SS_cosmo_column_3CRN needs a positive spacing and a depth of "
        << "at least 0 (it was given spacing " << spacing << " and depth " << depth << "); no particles were added."
        << std::endl;

  // Runs over the whole list, so particles present before the call are reset to steady state too,
  // even when the warning above was given.
  for (QelCRNParticle& particle : CRNParticleList)
  {
    particle.update_10Be_SSfull(erosion_rate, params);
    particle.update_14C_SSfull(erosion_rate, params);
    particle.update_21Ne_SSfull(erosion_rate, params);
  }
}

QelParticleColumn QelParticleColumn::update_CRN_list_rock_only_eros_limit_3CRN(
    double dt, double uplift_rate, int type, double insert_depth, double x, double y, double old_surface_zeta,
    double new_surface_zeta, double spacing, QelCRNParameters& params)
{
  // Rise of the rock during the step; both the erosion and the new particle elevations are derived
  // from it.
  const double dz = uplift_rate * dt;
  // Metres of rock eroded during the step.
  const double eroded = dz - (new_surface_zeta - old_surface_zeta);
  // Effective erosion rate in g/cm^2/yr, so dt must not be zero. An uplift of 0.001 m/yr over 1000
  // years with the surface rising 0.2 m erodes 0.8 m: 0.1 x 2650 x 0.8 / 1000 = 0.212.
  const double E = 0.1 * RockDensity * eroded / dt;

  for (QelCRNParticle& particle : CRNParticleList)
  {
    // Elevation after uplift. If it is still under the new surface, the particle is exposed for
    // the full dt; otherwise its depth is 0 and its exposure is cut short. With the surface going
    // from 100 to 100.2, 1 m of uplift and dt 1000, a particle starting at 99.5 reaches 100.5 and
    // is exposed (101 - 100.5) / 0.8 x 1000 = 625 years.
    const double z = particle.zetaLoc + dz;
    double depth = 0, exposure = dt;
    if (z < new_surface_zeta)
      depth = new_surface_zeta - z;
    else if (eroded != 0)
      // The part of the step the particle spent rising to the surface.
      exposure = ((old_surface_zeta + dz) - z) / eroded * dt;
    // Without erosion only a particle already at the surface reaches it; it
    // stays there for the whole step.
    particle.update_10Be_conc(exposure, E, params);
    particle.update_14C_conc(exposure, E, params);
    particle.update_21Ne_conc(exposure, E, params);
    // Depth and elevation are stored after the three concentration updates, which are therefore
    // called while the particle still holds its position from the start of the step.
    particle.update_depths(depth, RockDensity * depth * 0.1);
    particle.update_zetaLoc(z);
  }

  // Splicing moves the list nodes without copying. The loop stops at the first particle not above
  // the surface, so it relies on the shallowest-first order; one exactly at the surface stays.
  std::list<QelCRNParticle> removed;
  while (!CRNParticleList.empty() && CRNParticleList.front().zetaLoc > new_surface_zeta)
    removed.splice(removed.end(), CRNParticleList, CRNParticleList.begin());

  // The empty test comes first because back() needs an element. With insert_depth 3, the deepest
  // particle at 2.2 and spacing 0.5, the gap of 0.8 admits one particle at 3. At most one enters
  // per call, however large the gap.
  if (CRNParticleList.empty() || insert_depth - CRNParticleList.back().dLoc >= spacing)
    insert_particle_into_column(type, x, y, insert_depth, new_surface_zeta);

  // Starts with an empty erosion history, which the create call below does not fill in.
  QelParticleColumn leavers;
  leavers.create(Row, Col, NodeIndex, SoilDensity, RockDensity, SoilThickness, SpareValue, UseDensityProfile,
                 ProfileVector1, ProfileVector2, std::move(removed));
  return leavers;
}

void QelParticleColumn::collect_particles(std::vector<QelParticleColumn>& columns)
{
  for (const QelParticleColumn& column : columns)
  {
    // A copy first, so that gathering this column's own particles stops at
    // the ones it had.
    std::list<QelCRNParticle> copies = column.CRNParticleList;
    // Moves the copied nodes to the end in column order, without sorting by depth, so the
    // shallowest-first order may not hold afterwards.
    CRNParticleList.splice(CRNParticleList.end(), copies);
  }
}

std::vector<double> QelParticleColumn::calculate_app_erosion_3CRN_neutron_rock_only(QelCRNParameters& params)
{
  // front() must not be called on an empty list, so this case returns before it.
  if (CRNParticleList.empty())
  {
    qel_warning_stream() << "Warning: QelParticleColumn::calculate_app_erosion_3CRN_neutron_rock_only: the column at ["
                         << Row << "][" << Col << "] holds no particles; its apparent erosion rates are nodata (-9999)."
                         << std::endl;
    return {kNoData, kNoData, kNoData};
  }
  // The front particle stands for the surface sample, which holds only while the list is ordered
  // shallowest first.
  const QelCRNParticle& top = CRNParticleList.front();
  return {top.apparent_erosion_10Be_neutron_only(RockDensity, params).first,
          top.apparent_erosion_14C_neutron_only(RockDensity, params), top.apparent_erosion_21Ne(RockDensity, params)};
}

// ---- Printers ----

void QelParticleColumn::print_particle_properties_3CRN(std::string file_name) const
{
  // The test looks for the text anywhere in the name, so "a.csv.txt" is left as it is.
  if (file_name.find(".csv") == std::string::npos)
    file_name += ".csv";
  typedef const QelCRNParticle& P;
  // Pairs each heading with its writer, so that header and rows keep the same column order. The
  // leading spaces are part of the headings.
  const QelTableSchema<QelCRNParticle> schema{{"depth", [](std::ostream& out, P p) { out << p.dLoc; }},
                                              {"effective_depth", [](std::ostream& out, P p) { out << p.effective_dLoc; }},
                                              {" C_10Be", [](std::ostream& out, P p) { out << p.Conc_10Be; }},
                                              {" C_26Al", [](std::ostream& out, P p) { out << p.Conc_26Al; }},
                                              {" C_14C", [](std::ostream& out, P p) { out << p.Conc_14C; }}};
  QelOutputFile file(file_name);
  std::ostream& out = file.stream();
  schema.write_header(out);
  for (const QelCRNParticle& p : CRNParticleList)
    schema.write_row(out, p);
  // Called once the header and all rows have been written to the stream.
  file.commit();
}

void QelParticleColumn::print_particle_properties_to_screen(QelCRNParameters& params) const
{
  qel_notice_stream() << "\n\nColumn at [" << Row << "][" << Col << "]; density is: " << RockDensity << std::endl;
  // Elevation, depth, effective depth, 10Be concentration and its apparent erosion rate, the last
  // computed with the rock density even if the column has soil.
  for (const QelCRNParticle& p : CRNParticleList)
    qel_notice_stream() << p.zetaLoc << "\t " << p.dLoc << "\t" << p.effective_dLoc << "\t" << p.Conc_10Be << "\t"
                        << p.apparent_erosion_10Be_neutron_only(RockDensity, params).first << std::endl;
}
