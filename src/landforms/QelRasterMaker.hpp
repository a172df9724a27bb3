// A raster that is made, reshaped or edited in place and handed back as a
// plain QelRaster with return_as_raster: constant rasters on the grid of
// another raster, synthetic surfaces (random values, blobs, sine waves,
// planes, ridges, tilted blocks, a drained diamond-square landscape), channel
// elevations written from a point table, one-cell buffers that leave a basin a
// single outlet, and steady-state landscapes of the stream-power law.
//
// The maker adds no members to QelRaster and works on its float grid only. A
// data cell is one whose value differs from NoDataValue (as a float); the
// value edits change data cells only, so a nodata cell stays nodata (the
// channel impositions and basin buffers, whose purpose is to write into
// nodata, apart). Operations said to replace the grid compute a new grid and
// install it; other holders of the old grid keep the old values.
//
// The cell text dump, the extent, the cell vector, point lookup and clipping
// are QelRaster's own operations, which the maker uses unchanged.
#ifndef QelRasterMaker_HPP
#define QelRasterMaker_HPP

#include <string>
#include <vector>

#include "raster/QelRaster.hpp"
#include "raster/QelRasterInfo.hpp"

class QelSpatialCSVReader;

class QelRasterMaker : public QelRaster
{
  public:
    // ---- Construction and resizing (each replaces the grid) ----

    // 100 x 100 cells of 0 at 10 m, corner (0, 0), nodata -9999, UTM zone 1 N.
    QelRasterMaker() { create(); }
    // rows x columns of 0 at 10 m, corner (0, 0), nodata -9999, UTM zone 1 N.
    QelRasterMaker(int nrows, int ncols) { create(nrows, ncols); }
    // Reads base_name + "." + extension, its nodata label taken as `reading` takes it.
    QelRasterMaker(std::string base_name, std::string extension, const QelRasterReading& reading)
    {
      create(base_name, extension, reading);
    }
    explicit QelRasterMaker(const QelRaster& raster) { create(raster); }
    // The header and georeferencing of the header, every cell 0.
    explicit QelRasterMaker(QelRasterInfo& info) { create(info); }

    void create();
    void create(int nrows, int ncols);
    void create(std::string base_name, std::string extension, const QelRasterReading& reading);
    void create(const QelRaster& raster);
    void create(QelRasterInfo& info);

    // rows x columns of `value` at `cellsize`; the corner and nodata value
    // stay; the georeferencing becomes UTM zone 1 N.
    void resize_and_reset(int nrows, int ncols, float cellsize, float value);
    // The other raster's header, georeferencing and an independent copy of its grid.
    void resize_and_reset(const QelRaster& raster);

    // A new QelRaster with the maker's header, georeferencing and an
    // independent copy of its grid.
    QelRaster return_as_raster() const;

    // ---- Cell editing (in place, data cells only) ----

    void set_to_constant_value(float value);
    void add_value(float value);
    // Rows (rows_flag true) or columns first ... last, both clamped to the grid.
    void add_strip(int first, int last, bool rows_flag, float value);
    // Each data cell above the other raster's cell takes that value; the other
    // raster must have this raster's size.
    void cap_elevations(QelRaster& other);
    // Multiply the data cells of a part of the grid by the factor: the north
    // half (rows 0 ... NRows/2 - 1, needs NRows > 1), the south half (rows
    // NRows/2 ... ), the south quarter (rows NRows - NRows/4 ... ) and the
    // west half (columns 0 ... NCols/2 - 1, needs NCols > 1).
    void increase_north_half_raster_values(int factor);
    void increase_south_half_raster_values(int factor);
    void increase_south_quarter_raster_values(int factor);
    void increase_west_half_raster_values(int factor);

    // ---- Statistics, rescaling and smoothing ----

    // {minimum, maximum} of the data cells; {1e12, -9998} without data cells.
    std::vector<float> minimum_and_maximum_value() const;
    // Maps the data cells linearly onto [new_minimum, new_maximum]; a grid of
    // one value becomes new_minimum.
    void scale_to_new_minimum_and_maximum_value(float new_minimum, float new_maximum);
    // Replaces the grid by a five-point average (the cell twice, its four
    // edge neighbours once each where they hold data); columns wrap around,
    // rows reflect, and a one-row grid has no north or south neighbours. The
    // argument has no effect.
    void smooth(int unused);

    // ---- Synthetic surfaces ----

    // Uniform random values spread over exactly [minimum, maximum] (a single
    // data cell becomes the minimum); the first form seeds from the clock.
    void random_values(float minimum, float maximum);
    void random_values(float minimum, float maximum, long* seed);
    // Adds uniform noise on [-amplitude/2, amplitude/2) to every data cell.
    void add_random_moise(float amplitude, long* seed);
    // n squares of random size and value at random centres (clock seed);
    // each writes its value into the data cells it covers.
    void random_square_blobs(int minimum_size, int maximum_size, float minimum_value, float maximum_value,
                             int n_blobs);
    // Each data cell becomes the sum of east-west waves (k half-periods
    // across the columns for amplitude k) and north-south waves; a single
    // column (row) has no east-west (north-south) wave.
    void sine_waves(std::vector<float> x_amplitudes, std::vector<float> y_amplitudes);
    // Each data cell takes z of the plane a x + b y + c z + d = 0 at its centre.
    void tilted_plane(std::vector<double> plane_coefficients);
    // Adds 4 peak y (L - y) / L^2 to the data cells of the inner rows
    // (y = row x cell size, L = (NRows - 1) x cell size).
    void superimpose_parabolic_surface(float peak_height);
    // Replaces the grid by the old one tilted at `angle` (radians) about the
    // fixed edge "N", "S", "E" or "W"; nodata cells stay nodata.
    void tilted_block(float angle, std::string fixed_edge);
    // Replaces the grid by a diamond-square surface of the feature order
    // (at most floor(log2(min(NRows, NCols)))), a ridge of twice the relief
    // along the middle row and noise, breached and filled with `min_slope`.
    // The fourth argument has no effect.
    void create_diamond_square_surface(int feature_order, float relief, float noise_amplitude, float unused,
                                       float min_slope, long* seed);

    // ---- Channel imposition and basin buffering (replace the grid) ----
    //
    // Points are placed by the library's point-to-cell rule; a point off the
    // grid is skipped with a warning.

    // Writes each point's value of `column` into its cell.
    void impose_channels(QelSpatialCSVReader& points, std::string column);
    // The same with the points at the coordinates of the columns `x_column`
    // and `y_column` (the grid's own), for points that need no latitude.
    void impose_channels_at_XY(const QelSpatialCSVReader& points, const std::string& column,
                               const std::string& x_column, const std::string& y_column);
    // As impose_channels, and every nodata neighbour of each point but the
    // lowest rises to the point's value + cell size x sqrt 2 x slope.
    void impose_channels_with_buffer(QelSpatialCSVReader& points, float slope, std::string column);
    // The same with positions from the columns "X" and "Y".
    void impose_channels_with_buffer_use_XY(QelSpatialCSVReader& points, float slope, std::string column);
    // Walls the data area in: every nodata neighbour of an edge cell (a data
    // cell of the inner grid beside nodata) but the lowest rises to the edge
    // cell's value + cell size x sqrt 2 x slope.
    void buffer_basin_to_single_outlet(float slope);
    // Walls the data area in 10 above the neighbouring data cells, leaving
    // open the nodata neighbours of the cell of the table's lowest point
    // ("elevation(m)"). The float has no effect.
    void buffer_basin_to_single_outlet(QelSpatialCSVReader& points, float unused);

    // ---- Filling and steady-state landscapes ----

    // Replaces the grid by its depression-filled form.
    void fill_raster(float min_slope);
    // Lowers the data cells so the lowest is 0, then fills.
    void raise_and_fill_raster(float min_slope);
    // The K for which the steady-state profile (U / K)^(1/n) chi reaches
    // `relief` at the largest chi above the area threshold A_t (m^2). The
    // maker is unchanged.
    float tune_K_for_relief(float U, float relief, float m, float n, bool carve_before_fill, float min_slope,
                            float A_t);
    // One pass of the steady-state solver: the surface is conditioned (breached
    // if asked, filled) and routed (D8, no flux on every side), then every
    // node, receivers first, is set to its receiver's elevation + the flow
    // step x S_c on hillslopes (A < A_t) or x (U / (K A^m))^(1/n) on channels.
    // Base-level nodes keep their filled elevation.
    void snap_to_steady(float K, float U, float S_c, float m, float n, bool carve_before_fill, float min_slope,
                        float A_t);
    // The same with K, U and S_c read per cell from rasters of this size.
    void snap_to_steady(QelRaster& K, QelRaster& U, QelRaster& S_c, float m, float n, bool carve_before_fill,
                        float min_slope, float A_t);

  private:
    // Installs `grid` (which the caller made for it) as the maker's grid.
    void install_grid(TNT::Array2D<float>& grid);
    // The maker's raster breached (if asked) and filled with `min_slope`.
    QelRaster conditioned_surface(bool carve_before_fill, float min_slope) const;
    // Multiplies the data cells of rows [first_row, end_row) and columns
    // [first_col, end_col) by the factor.
    void multiply_block(int first_row, int end_row, int first_col, int end_col, int factor);
    // Writes the channel points (x, y, value) with or without buffers.
    void impose_points(std::vector<float>& x, std::vector<float>& y, std::vector<float>& values, bool with_buffer,
                       float slope, bool report_points);
};

#endif
