// Pieces shared by the concentration and erosion-rate operations of
// QelCosmoRaster; not part of the library's interface.
#ifndef QelCosmoRasterInternal_HPP
#define QelCosmoRasterInternal_HPP

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "cosmo/QelCRNParameters.hpp"
#include "cosmo/QelParticle.hpp"
#include "raster/QelRaster.hpp"

namespace qel_cosmo_raster_detail
{
// What the raster operations need of one nuclide.
struct NuclideForms
{
    std::array<double, 4> QelCRNParameters::*fractions;
    double QelCRNParticle::*concentration;
    void (QelCRNParticle::*steady_state_depth_averaged)(double, const QelCRNParameters&, double, double);
    void (QelCRNParticle::*step_change)(double, double, double, const QelCRNParameters&);
    // The spallation-only apparent erosion rate (m/yr).
    double (*neutron_only_erosion)(const QelCRNParticle&, double, const QelCRNParameters&);
    // Flags in the order 10Be, 26Al, 36Cl, 14C, only this nuclide's set.
    std::vector<bool> flags;
};

// "Be10", "Al26" or "C14"; any other name is reported and taken as "Be10".
const NuclideForms& select_nuclide(const std::string& name);

// The parameters of one calculation: the named muon scheme with the
// reference production raised or lowered by its uncertainty, loaded once;
// `fold` then gives a cell its shielding and scaling by restoring the
// nuclide's unfolded fractions and folding the factor into them, which is
// what reloading the scheme for every cell amounts to.
class CellParameters
{
  public:
    CellParameters(const NuclideForms& nuclide, const std::string& muon_scaling, bool uncertainty_plus,
                   bool uncertainty_minus);
    QelCRNParameters& fold(float production_times_shielding)
    {
      Folded.*Nuclide.fractions = Unfolded;
      Folded.scale_F_values(production_times_shielding, Nuclide.flags);
      return Folded;
    }
    const std::array<double, 4>& unfolded_fractions() const { return Unfolded; }
    QelCRNParameters& parameters() { return Folded; }

  private:
    const NuclideForms& Nuclide;
    QelCRNParameters Folded;
    std::array<double, 4> Unfolded;
};

// Whether a cell value is usable: neither the object's nodata, nor the
// nodata of the raster it comes from, nor not-a-number.
inline bool is_valid(float value, float object_nodata, float raster_nodata)
{
  return value != object_nodata && value != raster_nodata && !std::isnan(value);
}

// A snow or self-shielding depth (g/cm^2): where the raster holds no value
// there is no cover, depth 0.
inline float depth_or_zero(float value, float object_nodata, float raster_nodata)
{
  return is_valid(value, object_nodata, raster_nodata) ? value : 0.0f;
}

inline float nodata_of(const QelRaster& raster) { return static_cast<float>(raster.get_NoDataValue()); }

// Ends the run unless every raster has the rows and columns of the first.
void check_same_sizes(const char* operation, const std::vector<const QelRaster*>& rasters);
}  // namespace qel_cosmo_raster_detail

#endif
