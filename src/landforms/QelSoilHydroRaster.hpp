// A raster of one soil or snow property per cell: snow effective depth, soil
// thickness, cohesion, density, friction angle, a hydrological ratio or a
// slope-stability result. It adds no members to QelRaster; it adds ways to
// build the property grid from other rasters, the snow-depth models driven by
// elevation, the per-cell quantities of the infinite-slope stability model,
// the terrain shape index and a vegetation map built from it, a naive
// landslide mask from channel heads and averages over groups of flow nodes.
//
// The raster never shares its grid with the raster or array it was built
// from. Every operation leaves a nodata cell nodata. Argument rasters must
// have this raster's rows and columns (checked); a nodata cell of an argument
// raster gives a nodata result, and a value that is not a finite number
// (a division by zero on flat ground, say) is stored as nodata.
#ifndef QelSoilHydroRaster_HPP
#define QelSoilHydroRaster_HPP

#include <map>
#include <string>
#include <vector>

#include "raster/QelIndexRaster.hpp"
#include "raster/QelRaster.hpp"

class QelFlowInfo;

class QelSoilHydroRaster : public QelRaster
{
  public:
    // ---- Construction ----

    QelSoilHydroRaster() { create(); }
    QelSoilHydroRaster(int nrows, int ncols, float xmin, float ymin, float cellsize, float ndv,
                       TNT::Array2D<float> data)
    {
      create(nrows, ncols, xmin, ymin, cellsize, ndv, data);
    }
    QelSoilHydroRaster(int nrows, int ncols, float xmin, float ymin, float cellsize, float ndv,
                       TNT::Array2D<float> data, std::map<std::string, std::string> georeferencing)
    {
      create(nrows, ncols, xmin, ymin, cellsize, ndv, data, georeferencing);
    }
    explicit QelSoilHydroRaster(const QelRaster& source) { create(source); }
    QelSoilHydroRaster(const QelRaster& source, float value) { create(source, value); }
    QelSoilHydroRaster(const QelRaster& mask, const QelRaster& values, int fill_mode)
    {
      create(mask, values, fill_mode);
    }

    void create() {}
    // The nodata value is truncated toward zero; a grid that is not
    // nrows x ncols is fatal. The georeferencing texts stay as they were.
    void create(int nrows, int ncols, float xmin, float ymin, float cellsize, float ndv, TNT::Array2D<float> data);
    void create(int nrows, int ncols, float xmin, float ymin, float cellsize, float ndv, TNT::Array2D<float> data,
                std::map<std::string, std::string> georeferencing);
    // The source's header, georeferencing and an independent copy of its grid.
    void create(const QelRaster& source);
    // The source's header; `value` where the source holds data, nodata elsewhere.
    void create(const QelRaster& source, float value);
    // The header of `values`; nodata where the mask is nodata (judged by
    // this raster's nodata value), elsewhere the value, or where that is
    // nodata the fill: the smallest value (mode 0), the largest (mode 1) or
    // nodata (any other mode).
    void create(const QelRaster& mask, const QelRaster& values, int fill_mode);

    // ---- Property grids ----

    void SetHomogenousValues(float value);
    // Snow effective depth min(a t + dp, b t + dp), at least 0, with t the
    // elevation above the peak elevation.
    void SetSnowEffDepthBilinear(float ascending_slope, float descending_slope, float peak_elevation,
                                 float peak_depth, const QelRaster& elevation);
    // Snow effective depth A (1 + v e^(K (lambda - z)))^(-1/v), at least 0,
    // with K = (mu / A) (1 + v)^(1/v + 1); v <= 0 counts as 0.001.
    void SetSnowEffDepthRichards(float maximum_depth, float maximum_slope, float shape_exponent, float lambda,
                                 const QelRaster& elevation);

    // ---- Infinite-slope stability (interior cells; the outer ring is nodata) ----
    //
    // Slopes are angles in radians, except the first argument of
    // Calculate_sinmap_SI, a gradient (rise over run).

    // Density ratio g / c (this raster a soil density, g the water density).
    QelSoilHydroRaster Calculate_r(float& water_density) const;
    // Soil thickness normal to the slope, c cos(slope).
    QelSoilHydroRaster Calculate_h(QelRaster& slope) const;
    // Relative wetness min(1, area / sin(slope) c), 1 where that is not a number.
    QelSoilHydroRaster Calculate_w(QelRaster& slope, QelRaster& area) const;
    // Dimensionless cohesion (c + A) / ((D B) g).
    QelSoilHydroRaster Calculate_C(QelSoilHydroRaster& A, QelSoilHydroRaster& B, QelSoilHydroRaster& D,
                                   float& g) const;
    // Factor of safety (c + tan(phi) (1 - A B) cos(slope)) / sin(slope), with
    // c the dimensionless cohesion, A the wetness and B the density ratio.
    QelSoilHydroRaster Calculate_sinmap_Fs(QelRaster& slope, QelSoilHydroRaster& A, QelSoilHydroRaster& B,
                                           QelSoilHydroRaster& phi) const;
    // StabilityIndex of the twelve cells: slope gradient, specific catchment
    // area, lower and upper cohesion, lower and upper friction angle, the two
    // recharge-to-transmissivity bounds, the density ratios used with the
    // upper and the lower bound, the factors of safety at the least and the
    // most favourable bounds.
    QelSoilHydroRaster Calculate_sinmap_SI(const QelRaster& slope_gradient, const QelRaster& catchment_area,
                                           const QelSoilHydroRaster& cohesion_low,
                                           const QelSoilHydroRaster& cohesion_high,
                                           const QelSoilHydroRaster& phi_low, const QelSoilHydroRaster& phi_high,
                                           const QelSoilHydroRaster& ratio_low,
                                           const QelSoilHydroRaster& ratio_high,
                                           const QelSoilHydroRaster& density_ratio_high,
                                           const QelSoilHydroRaster& density_ratio_low,
                                           const QelSoilHydroRaster& fs_least, const QelSoilHydroRaster& fs_most) const;

    // ---- Terrain indices ----

    // The terrain shape index of this raster as a surface, normalised to
    // 0 ... 10000 between its 2nd and 98th percentiles; positive on convex
    // ground. Cells with a nodata neighbour are nodata.
    QelSoilHydroRaster TerrainShapeIndex() const;
    // Vegetation classes 1 to 4 from this raster as a normalised terrain
    // shape index and the elevation.
    QelIndexRaster BolstadVegetationMap(QelRaster& elevation) const;
    // Overwrites this raster: `value` on every cell draining to a channel
    // head of the D8 network of `surface` (a filled surface, routed with no
    // flux on any side) at `threshold` contributing cells, 0 on the other
    // data cells of the surface, nodata where the surface is nodata.
    void NaiveLandslide(QelRaster& surface, int threshold, int unused, float value);

    // ---- Averages over flow nodes ----

    // The mean of the data cells of this raster under the nodes (printed);
    // nodata for a list without data cells.
    float AverageSI(std::vector<int>& nodes, QelFlowInfo& flow) const;
    std::vector<float> AverageSIs(std::vector<std::vector<int>>& node_lists, QelFlowInfo& flow) const;
    // Each list's cells set to its value, a later list winning; nodata elsewhere.
    QelSoilHydroRaster WriteAvgSIs(std::vector<float> values, std::vector<std::vector<int>>& node_lists,
                                   QelFlowInfo& flow) const;

  private:
    // Sets the header members, takes a copy of the grid and checks its size.
    void set_grid(int nrows, int ncols, float xmin, float ymin, float cellsize, float ndv,
                  const TNT::Array2D<float>& data);
    // A raster with this header and georeferencing around `grid`.
    QelSoilHydroRaster with_grid(const TNT::Array2D<float>& grid) const;
    // Ends the run unless `other` has this raster's rows and columns.
    void require_same_size(const std::string& operation, const QelRaster& other) const;
    // The snow models' shared walk: `depth(z)` at every data cell, nodata
    // where the elevation is nodata.
    template <typename Depth>
    void set_from_elevation(const std::string& operation, const QelRaster& elevation, Depth depth);
    // The interior walk of the stability family: `value(row, col)` at every
    // interior data cell whose argument cells hold data.
    template <typename Value>
    QelSoilHydroRaster interior_result(const std::vector<const QelRaster*>& arguments, Value value) const;
    // The flow network must lie on this raster's grid.
    void require_flow_grid(const std::string& operation, const QelFlowInfo& flow) const;
};

#endif
