// The single-band raster of 32-bit floats on which almost every analysis of
// the library works: a grid header (size, lower-left corner, cell size, nodata
// value), the georeferencing texts and the grid itself, plus a double and an
// integer grid that only the double-precision and integer readers fill.
//
// Grids are TNT::Array2D handles. Copying a raster, by construction or by
// assignment, copies its cells; a raster that shares its cells with another
// is made only by name, with QelRaster::sharing. Moving hands the grids over.
//
// Coordinates: row 0 is the northern row and column 0 the western column;
// (XMinimum, YMinimum) is the lower-left corner of the grid, in metres.
#ifndef QelRaster_HPP
#define QelRaster_HPP

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "toolbox/QelTNT.hpp"

#include "geodesy/QelShapeTools.hpp"
#include "raster/QelGridHeader.hpp"
#include "raster/QelRasterReading.hpp"

class QelIndexRaster;
struct QelRasterHeader;
class QelRasterRowFile;

class QelRaster : public QelGridded
{
  public:
    // ---- Construction, copying and assignment ----

    // An empty raster: no grid; the header values are zero.
    QelRaster() : QelGridded(QelGridHeader::all_numbers(0)) { create(); }
    QelRaster(int nrows, int ncols, float xmin, float ymin, float cellsize, float ndv,
              TNT::Array2D<float> data, std::map<std::string, std::string> georeferencing)
    {
      create(nrows, ncols, xmin, ymin, cellsize, ndv, data, georeferencing);
    }
    // A copy of `data` on `header`, georeferencing included.
    QelRaster(const QelGridHeader& header, TNT::Array2D<float> data) { create(header, data); }
    // Reads base_name + "." + extension ("asc", "flt" or "bil"), its nodata
    // label taken as `reading` takes it.
    QelRaster(std::string base_name, std::string extension, const QelRasterReading& reading)
    {
      create(base_name, extension, reading);
    }
    // An independent copy of all three grids: later writes to either raster
    // leave the other as it was.
    QelRaster(const QelRaster& other);
    // Takes the three grids over as they are (a grid shared with a third
    // raster stays shared); `other` is left with empty grids.
    QelRaster(QelRaster&& other) noexcept;
    ~QelRaster() = default;

    // A raster that shares all three grids with `other` (no cells copied):
    // writes through either are seen by both.
    static QelRaster sharing(const QelRaster& other);

    // Copies the header and the map and takes an independent copy of the
    // other's float grid; this raster's double and integer grids stay as they are.
    QelRaster& operator=(const QelRaster& other);
    // The same from a raster that is going away: a float grid that nothing
    // else shares is taken over instead of copied (no one could tell), and
    // `other` is left with an empty grid; a shared grid is copied.
    QelRaster& operator=(QelRaster&& other);

    void create() {}
    // A nodata argument given as a float is stored truncated toward zero.
    void create(int nrows, int ncols, float xmin, float ymin, float cellsize, float ndv,
                TNT::Array2D<float> data);
    // With copy false the raster shares the caller's grid.
    void create(int nrows, int ncols, float xmin, float ymin, float cellsize, float ndv,
                TNT::Array2D<float>& data, bool copy);
    void create(int nrows, int ncols, float xmin, float ymin, float cellsize, float ndv,
                TNT::Array2D<float> data, std::map<std::string, std::string> georeferencing);
    // As above, but the raster takes the grid as its own instead of copying
    // it: for a grid that was built to be handed over.
    void create_sharing(int nrows, int ncols, float xmin, float ymin, float cellsize, float ndv,
                        TNT::Array2D<float> data, std::map<std::string, std::string> georeferencing);
    // The header whole (georeferencing included) and a copy of the grid.
    void create(const QelGridHeader& header, TNT::Array2D<float> data);
    // As above, the raster taking the grid as its own.
    void create_sharing(const QelGridHeader& header, TNT::Array2D<float> data);
    // Fills RasterDataDouble only; RasterData and the map are left as they were.
    void create(int nrows, int ncols, double xmin, double ymin, double cellsize, int ndv,
                TNT::Array2D<double> data);
    void create(std::string base_name, std::string extension, const QelRasterReading& reading);
    // Converts an integer raster cell by cell; its nodata cells become nodata.
    void create(const QelIndexRaster& index_raster);

    // ---- Accessors ----

    // An independent copy of the grid.
    TNT::Array2D<float> get_RasterData() const { return RasterData.copy(); }
    // A handle to the grid itself (no cells copied): writes through it change this raster.
    TNT::Array2D<float> get_RasterData_shared() const { return RasterData; }
    TNT::Array2D<double> get_RasterData_dbl() const { return RasterDataDouble.copy(); }
    TNT::Array2D<int> get_RasterData_int() const { return RasterDataInt.copy(); }
    float get_data_element(int row, int col) const { return RasterData[row][col]; }
    void set_data_element(int row, int col, float value) { RasterData[row][col] = value; }
    // True when the cell holds NoDataValue (compared as a float).
    bool is_nodata(int row, int col) const
    {
      return RasterData[row][col] == static_cast<float>(NoDataValue);
    }
    // NRows x NCols as a 64-bit count.
    long long get_NCells() const { return static_cast<long long>(NRows) * NCols; }

    // ---- Grids, templates and coordinates ----

    // A new raster with this raster's header and map around a copy of `data`,
    // which must be NRows x NCols.
    QelRaster QelRasterTemplate(TNT::Array2D<float> data) const;
    // In place: every cell where `other` is not this raster's nodata takes the
    // other's value. `other` must be at least as large as this raster.
    void OverwriteRaster(const QelRaster& other);
    bool does_raster_have_same_dimensions(const QelRaster& other) const;
    bool does_raster_have_same_dimensions(const QelIndexRaster& other) const;

    // Cell centre; any row and column give a position.
    using QelGridHeader::get_x_and_y_locations;
    void get_easting_and_northing_vectors(std::vector<float>& eastings, std::vector<float>& northings) const;
    // {XMinimum, YMinimum, XMaximum, YMaximum}.
    std::vector<float> get_XY_MinMax() const;
    // The cell that holds the point; each index is NoDataValue when outside.
    using QelGridHeader::check_if_point_is_in_raster;
    using QelGridHeader::get_row_and_col_of_a_point;
    float get_value_of_point(float x_loc, float y_loc) const;
    void snap_to_row_col_with_greatest_value_in_window(int row, int col, int& out_row, int& out_col,
                                                       int window_width) const;
    std::vector<float> get_RasterData_vector() const;
    std::vector<float> get_RasterData_vector_No_NDVs() const;

    // ---- Reading and writing ----

    void read_raster(std::string base_name, std::string extension,
                     const QelRasterReading& reading);
    // Both return the name of the data file written (its header, where the
    // layout has one, is base_name + ".hdr").
    std::string write_raster(std::string base_name, std::string extension) const;
    std::string write_double_raster(std::string base_name, std::string extension) const;
    // The file write_raster(base_name, extension) writes, open for cells of
    // this raster's size and header that come a row at a time.
    QelRasterRowFile raster_row_file(const std::string& base_name, const std::string& extension) const;
    // The same for any grid of `grid`'s header.
    static QelRasterRowFile raster_row_file(const QelGridHeader& grid, const std::string& base_name,
                                            const std::string& extension);
    void write_double_asc_raster(std::string file_name) const;
    void write_double_flt_raster(std::string base_name, std::string data_file_name) const;
    void write_double_bil_raster(std::string base_name, std::string data_file_name) const;
    // Fill the header and RasterDataDouble / RasterDataInt from an ESRI ASCII
    // grid, its nodata label taken as `reading` takes it.
    void read_ascii_raster(std::string file_name, const QelRasterReading& reading);
    void read_ascii_raster_integers(std::string file_name, const QelRasterReading& reading);

    // ---- Georeferencing and UTM information ----

    // Zone NoDataValue and isNorth false when the raster has no usable map info.
    using QelGridHeader::get_UTM_information;
    using QelGridHeader::Find_UTM_central_meridian;
    using QelGridHeader::impose_georeferencing_UTM;
    // Rewrites the corner and cell size of this raster's map info from its
    // members; with a corner, see QelGridHeader.
    void Update_GeoReferencingStrings();
    using QelGridHeader::Update_GeoReferencingStrings;
    using QelGridHeader::get_lat_and_long_locations;
    bool does_raster_have_same_dimensions_and_georeferencing(const QelRaster& other) const;
    bool does_raster_have_same_dimensions_and_georeferencing(const QelIndexRaster& other) const;

    // ---- Masks and thresholds ----

    // Nodata for data cells <= threshold (below_flag true) or >= threshold (false).
    QelRaster mask_to_nodata_using_threshold(float threshold, bool below_flag) const;
    void mask_to_nodata_below_threshold(float threshold);
    void remove_seas();
    void remove_positive_values();
    QelRaster RemoveBelow(float threshold) const;
    QelRaster RemoveAbove(float threshold) const;
    QelIndexRaster mask_to_indexraster_using_threshold(float threshold, bool below_flag) const;
    QelIndexRaster create_binary_isdata_raster() const;
    QelIndexRaster ConvertToBinary(int marker, int ignored_value) const;
    // condition "<", ">" or "=="; nodata cells are tested like any other.
    QelIndexRaster Create_Mask(std::string condition, float test_value) const;
    void MaskRaster(const QelIndexRaster& mask);
    QelRaster apply_mask(const QelIndexRaster& mask) const;
    QelRaster ExtractByMask(const QelIndexRaster& mask) const;
    QelRaster mask_to_nodata_with_mask_raster(const QelIndexRaster& mask, int mask_value) const;
    QelRaster isolate_to_smaller_raster(const QelRaster& other) const;
    QelRaster CookieCutRaster(QelRaster cutter) const;
    QelRaster mask_to_nodata_using_threshold_using_other_raster(float threshold, bool below_flag,
                                                                const QelRaster& other) const;
    QelRaster mask_to_nodata_using_threshold_using_other_raster_expunge_nodata_in_mask(
        float threshold, bool below_flag, const QelRaster& other) const;

    // ---- Surface fitting, filters and shading ----
    //
    // Local fits use offsets u (rows, positive south) and v (columns, positive
    // east) in map units about the centre cell: z = a u^2 + b v^2 + c uv + d u
    // + e v + f, or the plane z = A u + B v + C. Aspects are compass bearings
    // of steepest descent, clockwise from north, in (0, 360]. A cell whose
    // window leaves the grid, holds nodata, or cannot determine the model
    // gets NoDataValue.

    // Quadratic fit in a circle of `window_radius` (cells whose distance,
    // rounded down to whole map units, is within it); fills a ... f.
    void calculate_polyfit_coefficient_matrices(float window_radius, TNT::Array2D<float>& a,
                                                TNT::Array2D<float>& b, TNT::Array2D<float>& c,
                                                TNT::Array2D<float>& d, TNT::Array2D<float>& e,
                                                TNT::Array2D<float>& f) const;
    // Plane fit over the whole square of half-width ceil(radius / res).
    void calculate_plane_coefficient_matrices(float window_radius, TNT::Array2D<float>& A,
                                              TNT::Array2D<float>& B, TNT::Array2D<float>& C) const;
    // Eight switches: elevation, slope (rise over run), aspect, curvature,
    // planform, profile and tangential curvature, point classification.
    // Unselected entries are 1 x 1 placeholders.
    std::vector<QelRaster> calculate_polyfit_surface_metrics(float window_radius,
                                                             std::vector<int> raster_selection) const;
    // The eight switches plus a ninth for the east (element 8) and north
    // (element 9) gradients.
    std::vector<QelRaster> calculate_polyfit_surface_metrics_directional_gradients(
        float window_radius, std::vector<int> raster_selection) const;
    QelRaster calculate_polyfit_elevation(const TNT::Array2D<float>& f) const;
    QelRaster calculate_polyfit_slope(const TNT::Array2D<float>& d, const TNT::Array2D<float>& e) const;
    QelRaster calculate_polyfit_aspect(const TNT::Array2D<float>& d, const TNT::Array2D<float>& e) const;
    QelRaster calculate_polyfit_curvature(const TNT::Array2D<float>& a, const TNT::Array2D<float>& b) const;
    QelRaster calculate_polyfit_planform_curvature(const TNT::Array2D<float>& a, const TNT::Array2D<float>& b,
                                                   const TNT::Array2D<float>& c, const TNT::Array2D<float>& d,
                                                   const TNT::Array2D<float>& e) const;
    QelRaster calculate_polyfit_profile_curvature(const TNT::Array2D<float>& a, const TNT::Array2D<float>& b,
                                                  const TNT::Array2D<float>& c, const TNT::Array2D<float>& d,
                                                  const TNT::Array2D<float>& e) const;
    QelRaster calculate_polyfit_tangential_curvature(const TNT::Array2D<float>& a, const TNT::Array2D<float>& b,
                                                     const TNT::Array2D<float>& c, const TNT::Array2D<float>& d,
                                                     const TNT::Array2D<float>& e) const;
    // 1 local maximum, 2 minimum, 3 saddle, 0 degenerate; only where the
    // slope is below 0.1.
    QelIndexRaster calculate_polyfit_classification(const TNT::Array2D<float>& a, const TNT::Array2D<float>& b,
                                                    const TNT::Array2D<float>& c, const TNT::Array2D<float>& d,
                                                    const TNT::Array2D<float>& e) const;

    // Rock exposure index: 1 where the fitted plane is steeper than
    // `critical_slope` (rise over run), 0 where not.
    QelRaster calculate_REI(float window_radius, float critical_slope) const;
    QelRaster calculate_REI(const TNT::Array2D<float>& A, const TNT::Array2D<float>& B,
                            float critical_slope) const;
    // Normalised eigenvalues of the orientation matrix of the fitted surface
    // normals in a second window: s1 largest, s3 smallest.
    std::vector<QelRaster> calculate_polyfit_roughness_metrics(float window_radius, float roughness_radius,
                                                               std::vector<int> raster_selection) const;
    // Writes prefix + "_s1_" / "_s2_" / "_s3_" + "ply<R>_rgh<R2>" (".bil").
    void calculate_roughness_rasters(float window_radius, float roughness_radius, std::string file_prefix,
                                     std::vector<int> file_code) const;
    // Direction cosines l, m, n of the fitted surface normals.
    void calculate_polyfit_directional_cosines(const TNT::Array2D<float>& d, const TNT::Array2D<float>& e,
                                               TNT::Array2D<float>& l, TNT::Array2D<float>& m,
                                               TNT::Array2D<float>& n) const;
    // The older eigenvalue pass: s1 smallest, s3 largest.
    void calculate_orientation_matrix_eigenvalues(float window_radius, const TNT::Array2D<float>& l,
                                                  const TNT::Array2D<float>& m, const TNT::Array2D<float>& n,
                                                  TNT::Array2D<float>& s1, TNT::Array2D<float>& s2,
                                                  TNT::Array2D<float>& s3) const;
    // Seven file switches: slope, aspect, curvature, planform, profile,
    // tangential curvature, classification (".flt").
    void calculate_and_print_polyfit_rasters(float window_radius, std::string file_prefix,
                                             std::vector<int> file_code) const;
    // The seven above plus s1, s2, s3 of the older eigenvalue pass.
    void calculate_and_print_polyfit_and_roughness_rasters(float window_radius, float roughness_radius,
                                                           std::string file_prefix,
                                                           std::vector<int> file_code) const;

    // Shaded relief, 0 to 255; sun altitude and azimuth in degrees (azimuth
    // clockwise from north). hillshade() is hillshade(45, 315, 1).
    QelRaster hillshade(float altitude, float azimuth, float z_factor) const;
    QelRaster hillshade() const;
    // The same shaded relief handed to visit(row, cells) a row at a time, in
    // increasing row order, for a caller that needs no grid of it.
    void hillshade_rows(float altitude, float azimuth, float z_factor,
                        const std::function<void(int row, const float* cells)>& visit) const;
    // 1 where a cell faces away from the sun, 0 where lit.
    TNT::Array2D<float> Shadow(int altitude, int azimuth) const;
    // 1 where terrain up-sun casts a shadow on the cell; theta is the sun's
    // elevation above the horizon in degrees.
    TNT::Array2D<float> Shadows(int azimuth, int theta) const;
    QelRaster CastShadows(int azimuth, int theta) const;
    // Fraction of the cosmic-ray intensity of the open sky that reaches each
    // cell, from cast shadows over a grid of sky directions.
    QelRaster TopographicShielding(int AzimuthStep, int ZenithStep) const;
    QelRaster TopographicShielding() const;

    // Nodata-aware Gaussian mean; sigma in map units, kernel half-width in
    // cells (0: ceil(3 sigma / res)).
    QelRaster GaussianFilter(float sigma, int kernel_radius) const;
    QelRaster PeronaMalikFilter(int timesteps, float percentile_for_lambda, float dt) const;
    QelRaster NonLocalMeansFilter(int search_radius, int patch_radius, int degree_of_filtering,
                                  float patch_sigma) const;
    // Normalised Gaussian in cell units into a (2 kr + 1)^2 kernel.
    void MakeGaussianKernel(TNT::Array2D<float>& kernel, float sigma, int kernel_radius) const;
    // 0/1 window of half-width ceil(radius / res): 0 square, 1 circular.
    TNT::Array2D<int> create_mask(float window_radius, int neighbourhood_switch) const;

    QelRaster neighbourhood_statistics_local_min_max(float window_radius, int neighbourhood_switch,
                                                     bool find_maximum) const;
    // Each window's extreme of `values` written where it lies.
    QelRaster neighbourhood_statistics_local_min_max_location(const TNT::Array2D<float>& values,
                                                              float window_radius, int neighbourhood_switch,
                                                              bool find_maximum) const;
    QelRaster neighbourhood_statistics_local_relief(float window_radius, int neighbourhood_switch) const;
    QelRaster neighbourhood_statistics_spatial_average(float window_radius, int neighbourhood_switch) const;
    // {mean, standard deviation}.
    std::vector<QelRaster> neighbourhood_statistics_spatial_average_and_SD(float window_radius,
                                                                           int neighbourhood_switch) const;
    // Condition codes: 0 ==, 1 !=, 2 >, 3 >=, 4 <, 5 <= the test value.
    QelRaster neighbourhood_statistics_fraction_condition(float window_radius, int neighbourhood_switch,
                                                          int condition_switch, float test_value) const;
    QelRaster calculate_relief(float window_size, int kernel_type) const;
    float mean_relief(float window_size) const;

    // Diamond-square fractal surface on a grid padded to powers of two;
    // feature size 2^feature_order cells.
    QelRaster DiamondSquare(int feature_order, float scale, long* seed) const;
    // The rows (or columns) of the grid DiamondSquare builds its surface on:
    // `n` rounded up to a power of two.
    static long long diamond_square_side(long long n);
    QelRaster DiamondSquare(int feature_order, float scale) const;
    void DSSetFeatureCorners(int feature_size, float scale, long* seed);
    void DSSetFeatureCorners(int feature_size, float scale);
    void DiamondSquare_SampleStep(int step_size, float scale, long* seed);
    void DiamondSquare_SampleStep(int step_size, float scale);
    void DSSampleSquare(int row, int col, int size, float value);
    void DSSampleDiamond(int row, int col, int size, float value);
    // Access with rows and columns wrapped around the grid.
    float WrapSample(int row, int col) const;
    void SetWrapSample(int row, int col, float value);
    // Every cell, nodata included, becomes ran3 x range.
    void rewrite_with_random_values(float range);
    void rewrite_with_random_values(float range, long seed);
    QelRaster PopulateRasterGaussian(float minimum, float mean) const;
    QelRaster PopulateRasterSingleValue(float value) const;

    // Slope angles in radians from a slope (gradient) raster.
    QelRaster calculate_slope_angles() const;
    // ln(A / B) per cell, A and B on this raster's grid.
    QelRaster calculate_topographic_index(const QelRaster& A, const QelRaster& B) const;
    QelRaster calculate_water_supply_rate_for_saturation(float k1, float k2, const QelRaster& A,
                                                         const QelRaster& slope_angle) const;
    // Infinite-slope factor of safety at saturation; density in kg/m^3.
    QelRaster calculate_factor_of_safety_at_saturation(float cohesion, float soil_density, float soil_depth,
                                                       float friction_coefficient,
                                                       const QelRaster& slope_angle) const;

    // ---- Depression filling ----

    // An entry of the elevation-keyed open queue of the priority floods
    // (filling, breaching, watersheds). Only the elevation orders entries, so
    // equal elevations leave the queue in the order the heap yields them.
    struct FillNode
    {
      float Zeta;
      int RowIndex;
      int ColIndex;
      bool operator>(const FillNode& other) const { return Zeta > other.Zeta; }
      bool operator<(const FillNode& other) const { return other.Zeta > Zeta; }
    };

    // Priority-flood filling from the grid's edge and the cells beside nodata:
    // every data cell ends above the cell the flood reached it from, by
    // MinSlope x cell size for a cardinal step and MinSlope x cell size x
    // 0.70710677 for a diagonal one (MinSlope <= 0: at its level). Any nodata
    // value works. The raster is not changed.
    QelRaster fill(float& MinSlope) const;
    // The older filling: each interior pit rises 0.001 above its lowest
    // neighbour (at most 10.001 per visit), and its neighbours are revisited
    // depth-first. Prints its progress.
    QelRaster fill() const;
    // One visit of the older filling at (row, col) and every revisit it
    // causes, in place on `grid`.
    void fill_iterator(TNT::Array2D<float>& grid, int row, int col) const;

    // ---- Breaching, flow schemes and landform extraction ----

    // Breaching: a priority flood from the grid's edge and the cells beside
    // nodata; each pit (a cell not above its lowest neighbour, raised to its
    // level) is joined back along the flood's path, whose cells are lowered
    // to the pit's level until a lower cell or a seed is met. Stops after the
    // last pit. The raster is not changed; prints nothing.
    QelRaster Breaching_Lindsay2016() const;

    // D-infinity. Directions are compass azimuths in degrees (clockwise from
    // north, 0.1 degree steps) in (0, 360]: 90 east, 360 north; -1 where no
    // facet descends; NoDataValue on nodata and on the outer ring.
    TNT::Array2D<float> D_inf_FlowDir() const;
    // Passes the area of (row, col) to its one or two receivers and goes on
    // downstream with every receiver whose last donor this was, first
    // receiver's path before the second's. The grids share their cells with
    // the caller's: `check` holds donor counts (-1 once processed).
    void D_infAccum(int row, int col, TNT::Array2D<float> check, TNT::Array2D<float> area,
                    TNT::Array2D<float> dir) const;
    // Contributing area in cells (each cell counting itself) over `dir`.
    QelRaster D_inf_FlowArea(TNT::Array2D<float> dir) const;
    // D_inf_FlowArea(D_inf_FlowDir()).
    QelRaster D_inf() const;
    // The D-infinity area in square map units.
    QelRaster D_inf_units() const;
    // {area in cells, area in square map units}.
    std::vector<QelRaster> D_inf_flowacc_DA() const;
    // This raster's header around `dir` (the grid is shared, not copied).
    QelRaster write_dinf_flowdir_to_QelRaster(TNT::Array2D<float> dir) const;
    // In place: data cells times DataResolution squared; the result shares
    // this raster's grid.
    QelRaster D_inf_ConvertFlowToArea();
    // 1 on every cell draining, wholly or in part, to (row, col); the outlet
    // itself and all other cells hold NoDataValue. Called on the DEM.
    QelIndexRaster D_inf_watershed(QelRaster dir, int row, int col) const;

    // Multiple-direction accumulation over a filled DEM, cells visited from
    // the highest down; areas in square map units. Weights: Freeman dz^1.1,
    // Quinn dz x contour length, MDFlow dz (wrap-around frame, flats shared),
    // M2DFlow the steepest neighbour and the steeper of its two beside it.
    QelRaster FreemanMDFlow() const;
    QelRaster QuinnMDFlow() const;
    // The boundary strings are not consulted: every side wraps around.
    QelRaster MDFlow(std::vector<std::string> BoundaryConditions) const;
    QelRaster M2DFlow() const;
    // The Freeman spread of the area of the single cell (row, col).
    QelRaster FreemanMDFlow_SingleSource(int row, int col) const;
    // Freeman area from the channel heads, kept where area / number of
    // contributing heads reaches `threshold`; NoDataValue elsewhere.
    QelRaster FMDChannelsFromChannelHeads(std::vector<int>& channel_head_rows, std::vector<int>& channel_head_cols,
                                          float threshold) const;

    // Channel isolation on a curvature-like raster: 1 where a data cell
    // reaches the quantile-quantile threshold, 0 below it, NoDataValue on
    // nodata. The threshold is mean + standard deviation x the normal variate
    // where the last run of upper quantiles departing from the normal line
    // begins. Writes the q-q table to `q_q_filename`.
    QelIndexRaster IsolateChannelsQuantileQuantile(std::string q_q_filename) const;
    // One threshold per cell from the window of rows r - w ... r + w - 1 and
    // columns c - w ... c + w - 1 (w >= 1). Writes no file.
    QelIndexRaster IsolateChannelsQuantileQuantileAdaptive(int half_width) const;
    // Twice the standard deviation of each data cell's window (as above).
    TNT::Array2D<float> CalculateAdaptiveCurvatureThresholdSD(int half_width) const;
    // Gaussian smoothing, then the curvature (or the aspect gradient) of a
    // radius-1 fit thresholded by the q-q analysis.
    QelIndexRaster IsolateChannelsLashermesCurvature(float sigma, std::string q_q_filename) const;
    QelIndexRaster IsolateChannelsLashermesAspect(float sigma, std::string q_q_filename) const;
    // Both of the above must agree; writes prefix + "_aspect.txt" and "_curvature.txt".
    QelIndexRaster IsolateChannelsLashermesFull(float sigma, std::string q_q_prefix) const;
    // The curvature mask without cells whose D-infinity area (cells) is not
    // above `area_threshold`.
    QelIndexRaster IsolateChannelsLashermesCurvatureArea(float sigma, float area_threshold,
                                                         std::string q_q_filename) const;
    // The same on a Perona-Malik diffused DEM with a fit of `window_radius`.
    QelIndexRaster IsolateChannelsGeonet(float n_diffusion_steps, float area_threshold, float window_radius,
                                         std::string q_q_filename) const;

    // Hilltops and ridges. A hilltop raster marks hilltops by its data cells.
    QelRaster get_hilltop_curvature(const QelRaster& curvature, const QelRaster& hilltops) const;
    // Keeps the negative values of the given raster.
    QelRaster remove_positive_hilltop_curvature(const QelRaster& hilltop_curvature) const;
    // Percentage of hilltop cells whose indicator exceeds the threshold.
    float get_percentage_bedrock_ridgetops(const QelRaster& bedrock_indicator, const QelRaster& hilltops,
                                           float threshold) const;
    QelRaster RidgeSample(const TNT::Array2D<float>& ridges) const;
    // Half-width w for 1 <= w <= 6, otherwise 2.
    QelRaster RidgeBuffer(int half_width) const;
    QelRaster RidgeSmoother(int half_width) const;
    // Patches of hilltop cells, numbered from 1, without those smaller than
    // `minimum_patch_size` cells.
    QelIndexRaster CreateHilltopPatches(int minimum_patch_size) const;
    QelIndexRaster CreateHilltopPatchesNEW(int minimum_patch_size) const;
    // The ridge, second and third raster's values at the n cells of the
    // ridge segment through (row, col) nearest to it, nearest first.
    std::vector<std::vector<float>> Sample_Along_Ridge(const QelRaster& ridges, const QelRaster& second,
                                                       const QelRaster& third, int row, int col,
                                                       int n_cells) const;
    // One line per hilltop cell, by curvature: "_ID,Easting,Northing,Lat,Long,CHT,gradient_flag,gradient".
    void HilltopsToCSV(const QelRaster& hilltop_curvature, const QelRaster& gradient_flag,
                       const QelRaster& gradient, int UTM_zone, bool is_North, int ellipsoid_index,
                       std::string file_name) const;

    // Raster basin metrics over a basin raster (basin numbers; basins taken
    // in order of first appearance in a row-major scan). Flow codes are
    // QelFlowInfo's FlowDirection codes; a channel cell is one cell size long
    // for a cardinal code and sqrt 2 cell sizes for a diagonal one.
    QelRaster BasinAverager(const QelIndexRaster& basins) const;
    float SingleBasinAverager(const QelIndexRaster& basins) const;
    std::vector<QelRaster> BasinPuncher(std::vector<int> basin_numbers, const QelIndexRaster& basins) const;
    QelRaster BasinArea(const QelIndexRaster& basins) const;
    // Channel length per basin area (1 / map unit).
    QelRaster DrainageDensity(const QelIndexRaster& channels, const QelIndexRaster& basins,
                              TNT::Array2D<int> flow_codes) const;
    QelRaster HillslopeLengthFromDrainageDensity(const QelIndexRaster& channels, const QelIndexRaster& basins,
                                                 TNT::Array2D<int> flow_codes) const;
    // Channel length over the area of the whole grid.
    float get_drainage_density_of_raster(const QelIndexRaster& channels, TNT::Array2D<int> flow_codes) const;
    // "L1,L2,...," by ascending stream order.
    std::string ChannelLengthByOrder(const QelIndexRaster& stream_orders, TNT::Array2D<int> flow_codes) const;
    // Writes prefix + "_BasinMetrics.txt", one line per basin.
    void CollectBasinMetrics(const QelIndexRaster& basins, const QelRaster& slope, const QelRaster& elevation,
                             const QelRaster& aspect, const QelRaster& area, const QelRaster& drainage_density,
                             const QelRaster& hilltop_curvature, const QelRaster& hillslope_length,
                             const QelRaster& mean_slope, const QelRaster& hilltop_relief,
                             const QelRaster& hilltop_aspect, const QelRaster& drainage_density_hillslope_length,
                             TNT::Array2D<float> boomerang_lengths, float critical_slope,
                             std::string file_prefix) const;
    // Hillslope length (in cells) at the peak of the ordinate binned by
    // log10 of the abscissa: {from the bins, from the spline}. Writes
    // prefix + "_boom_binned.txt", "_boom_spline.txt" and "_boom_cloud.txt".
    std::pair<float, float> Boomerang(const QelRaster& ordinate, const QelRaster& abscissa, std::string file_prefix,
                                      float log_bin_width, int spline_resolution, float bin_threshold) const;
    // Writes the boundary ring of one basin to "chain.txt" in the working directory.
    void GetBasinVector(const QelIndexRaster& basins, int basin_number) const;

    // Swath profiles along a baseline of points (eastings, northings and a
    // value each, the distance along the baseline). The searches give the
    // distance to the nearest point, its value and its index (and, with
    // relief, the elevation above the point's cell) where the nearest point
    // is closer than half the swath width.
    std::vector<QelRaster> find_nearest_point_from_list_of_points(std::vector<float> x_locs,
                                                                  std::vector<float> y_locs,
                                                                  std::vector<float> values,
                                                                  float swath_width) const;
    std::vector<QelRaster> find_nearest_point_from_list_of_points_with_relief(std::vector<float> x_locs,
                                                                              std::vector<float> y_locs,
                                                                              std::vector<float> values,
                                                                              float swath_width) const;
    // Writes prefix + "_swath.csv" and, with print_rasters, prefix +
    // "_swathdist", "_swathval" and "_swathnode" (".bil").
    void make_swath(std::vector<float> x_locs, std::vector<float> y_locs, std::vector<float> values,
                    float swath_width, float bin_width, std::string file_prefix, bool print_rasters) const;
    void make_swaths_from_categorised(std::vector<float> x_locs, std::vector<float> y_locs,
                                      std::vector<float> values, float swath_width, float bin_width,
                                      std::string file_prefix, bool print_rasters,
                                      QelIndexRaster& categories) const;

    // Floodplain thresholds over the cells holding 0 or more.
    // The mid-point of the bin of the histogram's second peak.
    float get_threshold_for_floodplain(float bin_width, float peak_threshold, int peak_distance) const;
    // The first quantile from which on 200 more lie within `deviation_limit`
    // (relative to the quantile range) of the line through the two
    // percentiles; 0 when there is none. Writes the q-q table.
    float get_threshold_for_floodplain_QQ(std::string q_q_filename, float deviation_limit, int lower_percentile,
                                          int upper_percentile) const;
    // 1 where both rasters hold data below their thresholds, 0 elsewhere.
    QelIndexRaster get_potential_floodplain_patches(const QelRaster& first, const QelRaster& second,
                                                    float first_threshold, float second_threshold) const;

    // ---- Extents, edges, map algebra, tables and nodata filling ----

    // Ends the run when a second grid of other_rows x other_cols differs in
    // size from a rows x cols grid; the message names `operation` and both sizes.
    static void check_same_size(const std::string& operation, int rows, int cols, int other_rows, int other_cols);

    // Extents. Every result is a new raster with its own georeferencing
    // texts; the raster called on is never changed (strip_raster_padding apart).
    //
    // Shrinks the four edges in turns until each border line is free of nodata;
    // an equal copy when that fails (one row or column, or the edges meet).
    QelRaster RasterTrimmerSpiral() const;
    // The bounding box of the data cells, widened by `padding_pixels` on each
    // side (cells beyond the grid are nodata).
    QelRaster RasterTrimmer() const;
    QelRaster RasterTrimmerPadded(int padding_pixels) const;
    // Cut to the extent of the smaller raster, measured in this raster's cells.
    QelRaster clip_to_smaller_raster(const QelRaster& smaller) const;
    QelRaster clip_to_smaller_raster(const QelIndexRaster& smaller) const;
    // An integer raster of this raster's extent, 0 outside the smaller raster
    // and wherever it holds a value outside 0 ... 1000000.
    QelIndexRaster PadSmallerRaster(const QelIndexRaster& smaller) const;
    // Nearest-neighbour resampling to a coarser cell size; a finer one is fatal.
    QelRaster Resample(float new_resolution) const;
    // In place: drops the outermost rows and columns of both grids.
    void strip_raster_padding();

    // Edges, borders and neighbourhoods.
    //
    // In place: the outermost rows and columns become nodata.
    void replace_edges_with_nodata();
    // A copy whose outer `border_width` rows and columns are nodata; with
    // window_switch 1 also every cell with nodata in its (2w+1)^2 window.
    QelRaster border_with_nodata(int border_width, int window_switch) const;
    // 1 on the grid's edge, on nodata cells and on their eight neighbours; 0 elsewhere.
    QelIndexRaster find_cells_bordered_by_nodata() const;
    // Fills `padded` ((NRows + 2w) x (NCols + 2w)) with this grid mirrored
    // about its edge rows and columns; w must be below NRows and NCols.
    void PadRasterSymmetric(TNT::Array2D<float>& padded, int& width) const;
    // Each cell takes the largest data value within `radius` (map units) of it.
    QelRaster BufferRasterData(float radius) const;
    // The other raster's value where it is not this raster's nodata, this one's elsewhere.
    QelRaster MergeRasters(const QelRaster& other) const;

    // Map algebra. Cells where either raster is nodata stay nodata; rasters of
    // different size are fatal, and a raster of the same size whose corner,
    // cell size or nodata differs gives a warning and a copy of the argument.
    QelRaster MapAlgebra_multiply(const QelRaster& other) const;
    QelRaster MapAlgebra_divide(const QelRaster& other) const;
    QelRaster MapAlgebra_add(const QelRaster& other) const;
    QelRaster MapAlgebra_subtract(const QelRaster& other) const;
    QelRaster MapAlgebra_multiply(float value) const;
    // Division by 0 leaves every cell nodata.
    QelRaster MapAlgebra_divide(float value) const;
    QelRaster MapAlgebra_add(float value) const;
    QelRaster MapAlgebra_subtract(float value) const;
    void raster_multiplier(float factor);
    void AdjustElevation(float offset);
    // US survey feet (1200/3937 m).
    QelRaster convert_from_feet_to_metres() const;
    QelRaster convert_from_centimetres_to_metres() const;

    // Summary values.
    //
    // Mean of (other - this) over cells where both hold data; NaN when there is none.
    float difference_rasters(const QelRaster& other) const;
    int find_n_different_pixels(const QelRaster& other) const;
    int find_n_different_pixels(const QelRaster& other, float tolerance) const;
    // NaN for a raster without data.
    float mean_elevation() const;
    // The first highest data cell in row-major order; 0 without data (the
    // row and column are then left as they were).
    float max_elevation() const;
    float max_elevation(int& row, int& col) const;
    // 1e13 (as a float) without data.
    float min_elevation() const;
    // Appends, per class of `index` in ascending order, the mean, standard
    // deviation, standard error and number of this raster's data values.
    void raster_statistics_by_index(const QelIndexRaster& index, std::vector<float>& means,
                                    std::vector<float>& standard_deviations, std::vector<float>& standard_errors,
                                    std::vector<int>& counts) const;

    // Raster tables and text files (data cells only, row-major).
    //
    // base_name + ".csv": "x,y,value,latitude,longitude".
    void FlattenToCSV(std::string base_name) const;
    // base_name + ".csv": "latitude,longitude,value".
    void FlattenToWGS84CSV(std::string base_name) const;
    // One value per line, nothing else.
    void FlattenToFile(std::string file_name) const;
    // base_name + ".txt": "row col raster_data".
    void write_RasterData_to_text_file(std::string base_name) const;
    // Every step-th row and column: "i j Magnitude Direction".
    void GetVectors(QelRaster magnitude, QelRaster direction, std::string file_name, int step) const;
    // Sets the cells holding the points of an "x,y,value" CSV file (after a header line).
    void replace_pixels(std::string csv_file_name);
    // Bilinear interpolation between cell centres; -9999 outside them.
    std::vector<float> interpolate_points_bilinear(std::vector<float> x_locations,
                                                   std::vector<float> y_locations) const;

    // Nodata filling and nearest data.
    //
    // Sweeps the window mean of the data into the nodata cells until none is
    // left or a sweep fills nothing.
    QelRaster alternating_direction_nodata_fill(int window_half_width) const;
    // Four sweeps closing only the nodata cells that data encloses on all
    // eight rays (of up to window_width - 1 cells).
    QelRaster alternating_direction_nodata_fill_irregular_raster(int window_width) const;
    // One pass of the eight-ray test over a search distance in map units.
    QelRaster nodata_fill_irregular_raster(float search_distance) const;
    // Removes the sea from this raster (in place), trims it and fills it.
    QelRaster alternating_direction_nodata_fill_with_trimmer(int window_half_width);
    // The nearest data cell on the first square ring around (row, col) that
    // holds data (0 and the value itself for a data cell); NoDataValue when none.
    void find_nearest_data(int row, int col, float& distance, float& value) const;
    // {distance, value} of find_nearest_data at every nodata cell (only where
    // `mask` is data, in the second form); nodata at data cells. Linear time.
    std::vector<QelRaster> get_nearest_distance_and_value_masks() const;
    std::vector<QelRaster> get_nearest_distance_and_value_masks(const QelRaster& mask) const;
    // A copy with values[k] written at (rows[k], cols[k]); cells outside the grid are skipped.
    QelRaster fill_with_interpolated_data(std::vector<int> rows, std::vector<int> cols,
                                          std::vector<float> values) const;
    QelRaster create_raster_nodata() const;
    // In place: negative cells become nodata, and every nodata cell is logged.
    void check_isolated_nodata();
    void rudimentary_nodata_fill();

    // ---- Shapefile rasterisation ----

    // Integer rasters on this raster's grid (its values are not read) holding
    // 1 in every marked cell and NoDataValue elsewhere. Points, vertices and
    // samples off the grid are left out, with a warning.
    // Marks the cell of every point of a point shapefile.
    QelIndexRaster PointShapefileToRaster(std::string file_name) const;
    // Marks the cell of every sample of every segment of a polyline
    // shapefile's lines, sampled one cell size apart from the segment's first
    // vertex; the end vertex is marked as the first sample of the next segment.
    QelIndexRaster PolylineShapefileToRaster(std::string file_name) const;

  protected:
    TNT::Array2D<float> RasterData;
    TNT::Array2D<double> RasterDataDouble;
    TNT::Array2D<int> RasterDataInt;

  private:
    struct SharingTag
    {
    };
    QelRaster(const QelRaster& other, SharingTag);

    // Sets the six header members; a float nodata is truncated toward zero.
    void set_header(int nrows, int ncols, float xmin, float ymin, float cellsize, float ndv);
    // Ends the run when a grid given to a create is not NRows x NCols.
    void check_grid_size(int grid_rows, int grid_cols) const;
    // A new raster with this raster's header and map that takes `grid` over
    // without copying it (the grid was made for it).
    QelRaster raster_with_grid(TNT::Array2D<float>& grid) const;
    // Whether `rows` x `cols` matches this grid; prints the mask message if not.
    bool mask_dimensions_match(int rows, int cols) const;
};

// The rasters given, moved into a vector in order (a braced list would copy
// every grid).
template <typename... Rasters>
std::vector<QelRaster> qel_raster_vector(Rasters&&... rasters)
{
  std::vector<QelRaster> result;
  result.reserve(sizeof...(rasters));
  (result.push_back(std::forward<Rasters>(rasters)), ...);
  return result;
}

#endif
