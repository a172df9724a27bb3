// The integer twin of QelRaster: a georeferenced grid of 32-bit signed
// integers for everything that is a label or a count (masks, connected
// components, basin and junction indices, stream orders, direction codes).
//
// As with QelRaster, copying a raster, by construction or by assignment, copies
// its cells; a raster that shares its cells with another is made only by name,
// with QelIndexRaster::sharing. Moving hands the grid over. Every create stores
// an independent grid but create_sharing. Integer grids are written as 32-bit
// floats in "flt" and "bil" files.
#ifndef QelIndexRaster_HPP
#define QelIndexRaster_HPP

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "toolbox/QelTNT.hpp"

#include "raster/QelRaster.hpp"
#include "geodesy/QelShapeTools.hpp"

class QelIndexRaster : public QelGridded
{
  public:
    // ---- Construction, copying and assignment ----

    QelIndexRaster() : QelGridded(QelGridHeader::all_numbers(0)) { create(); }
    // A new NRows x NCols grid with every cell set to `fill_value`.
    QelIndexRaster(int nrows, int ncols, float xmin, float ymin, float cellsize, int ndv,
                   std::map<std::string, std::string> georeferencing, int fill_value)
    {
      create(nrows, ncols, xmin, ymin, cellsize, ndv, georeferencing, fill_value);
    }
    QelIndexRaster(int nrows, int ncols, float xmin, float ymin, float cellsize, int ndv,
                   TNT::Array2D<int> data, std::map<std::string, std::string> georeferencing)
    {
      create(nrows, ncols, xmin, ymin, cellsize, ndv, data, georeferencing);
    }
    // A new grid on `header` (georeferencing included) with every cell `fill_value`.
    QelIndexRaster(const QelGridHeader& header, int fill_value) { create(header, fill_value); }
    // A copy of `data` on `header`.
    QelIndexRaster(const QelGridHeader& header, TNT::Array2D<int> data) { create(header, data); }
    // Reads base_name + "." + extension ("asc", "flt" or "bil"), its nodata
    // label taken as `reading` takes it.
    QelIndexRaster(std::string base_name, std::string extension, const QelRasterReading& reading)
    {
      create(base_name, extension, reading);
    }
    // Conversion from a float raster, rounding each data cell to the nearest integer.
    explicit QelIndexRaster(const QelRaster& raster) { create(raster); }
    // The header of a float raster with every cell set to `fill_value`.
    QelIndexRaster(const QelRaster& raster, int fill_value) { create(raster, fill_value); }
    // An independent copy of the grid (and of UniqueValues): later writes to
    // either raster leave the other as it was.
    QelIndexRaster(const QelIndexRaster& other);
    // Takes the grid over as it is (a grid shared with a third raster stays
    // shared); `other` is left with an empty grid.
    QelIndexRaster(QelIndexRaster&& other) noexcept;
    ~QelIndexRaster() = default;

    // A raster that shares the grid with `other` (no cells copied): writes
    // through either are seen by both.
    static QelIndexRaster sharing(const QelIndexRaster& other);

    // Copies the header and the map and takes an independent copy of the grid;
    // UniqueValues stays as it was.
    QelIndexRaster& operator=(const QelIndexRaster& other);
    // The same from a raster that is going away: a grid that nothing else
    // shares is taken over instead of copied (no one could tell), and `other`
    // is left with an empty grid; a shared grid is copied.
    QelIndexRaster& operator=(QelIndexRaster&& other);

    void create() {}
    void create(int nrows, int ncols, float xmin, float ymin, float cellsize, int ndv,
                TNT::Array2D<int> data);
    void create(int nrows, int ncols, float xmin, float ymin, float cellsize, int ndv,
                TNT::Array2D<int> data, std::map<std::string, std::string> georeferencing);
    // As above, but the raster takes the grid as its own instead of copying
    // it: for a grid that was built to be handed over.
    void create_sharing(int nrows, int ncols, float xmin, float ymin, float cellsize, int ndv,
                        TNT::Array2D<int> data, std::map<std::string, std::string> georeferencing);
    void create(int nrows, int ncols, float xmin, float ymin, float cellsize, int ndv,
                std::map<std::string, std::string> georeferencing, int fill_value);
    void create(const QelGridHeader& header, int fill_value);
    void create(const QelGridHeader& header, TNT::Array2D<int> data);
    // As above, the raster taking the grid as its own.
    void create_sharing(const QelGridHeader& header, TNT::Array2D<int> data);
    void create(std::string base_name, std::string extension, const QelRasterReading& reading);
    void create(const QelRaster& raster);
    void create(const QelRaster& raster, int fill_value);

    // ---- Accessors ----

    // An independent copy of the grid.
    TNT::Array2D<int> get_RasterData() const { return RasterData.copy(); }
    // A handle to the grid itself (no cells copied): writes through it change this raster.
    TNT::Array2D<int> get_RasterData_shared() const { return RasterData; }
    int get_data_element(int row, int col) const { return RasterData[row][col]; }
    void set_data_element(int row, int col, int value) { RasterData[row][col] = value; }
    bool is_nodata(int row, int col) const { return RasterData[row][col] == NoDataValue; }
    // NRows x NCols as a 64-bit count.
    long long get_NCells() const { return static_cast<long long>(NRows) * NCols; }

    // ---- Grids, templates and coordinates ----

    bool does_raster_have_same_dimensions(const QelRaster& other) const;
    bool does_raster_have_same_dimensions(const QelIndexRaster& other) const;
    // In place: cells where `raster` holds this raster's nodata become nodata.
    // `raster` must be at least as large as this raster.
    void NoData_from_another_raster(const QelRaster& raster);
    QelIndexRaster QelRasterTemplate(TNT::Array2D<int> data) const;
    using QelGridHeader::check_if_point_is_in_raster;
    using QelGridHeader::get_x_and_y_locations;
    // The cell that holds the point; each index is NoDataValue when outside.
    using QelGridHeader::get_row_and_col_of_a_point;
    int get_value_of_point(float x_loc, float y_loc) const;

    // ---- Reading and writing ----

    void read_raster(std::string base_name, std::string extension,
                     const QelRasterReading& reading);
    // Returns the name of the data file written (its header, where the
    // layout has one, is base_name + ".hdr").
    std::string write_raster(std::string base_name, std::string extension) const;

    // ---- Georeferencing and UTM information ----

    using QelGridHeader::Find_UTM_central_meridian;
    using QelGridHeader::get_UTM_information;
    using QelGridHeader::impose_georeferencing_UTM;
    // With a corner, see QelGridHeader.
    void Update_GeoReferencingStrings();
    using QelGridHeader::Update_GeoReferencingStrings;
    using QelGridHeader::get_lat_and_long_locations;
    bool does_raster_have_same_dimensions_and_georeferencing(const QelRaster& other) const;
    bool does_raster_have_same_dimensions_and_georeferencing(const QelIndexRaster& other) const;

    // ---- Masks ----

    // `marker` where the cell is data and differs from `ignored_value`, nodata elsewhere.
    QelIndexRaster ConvertToBinary(int marker, int ignored_value) const;

    // ---- Connected components, skeletons and further operations ----

    // Extents, edges and tables: the integer twins of QelRaster's operations.
    //
    // The bounding box of the data cells, without georeferencing texts.
    QelIndexRaster RasterTrimmer() const;
    QelIndexRaster clip_to_smaller_raster(const QelIndexRaster& smaller) const;
    QelIndexRaster clip_to_smaller_raster(const QelRaster& smaller) const;
    // Nearest-neighbour resampling to a coarser cell size, without georeferencing texts.
    QelIndexRaster Resample(float new_resolution) const;
    // In place, n times: every nodata cell beside data takes the value of its
    // data neighbour that comes last in row-major order.
    void PadRaster(int n_pixels);
    // In place: cells where `other` is not this raster's nodata take its value.
    void MergeIndexRasters(const QelIndexRaster& other);
    // base_name + ".csv": "x,y,value,latitude,longitude".
    void FlattenToCSV(std::string base_name) const;
    // base_name + ".csv": "latitude,longitude,value".
    void FlattenToWGS84CSV(std::string base_name) const;

    // Connected components and patches of a binary raster (1 foreground,
    // 0 background, NoDataValue outside the data).
    //
    // 8-connected labels 0 ... K-1 of the cells holding 1; NoDataValue elsewhere.
    QelIndexRaster ConnectedComponents() const;
    // Cells holding 1 stay 1 when their component has at least
    // `minimum_size` cells and become 0 otherwise. With `largest`, the cells
    // of the largest component are counted into it (0 without any).
    QelIndexRaster filter_by_connected_components(int minimum_size, std::int64_t* largest = nullptr) const;
    // Interior cells of values occurring fewer than `minimum_size` times become
    // nodata, in this raster as well as in the returned copy.
    QelIndexRaster RemoveSmallPatches(int minimum_size);
    // 0 cells enclosed by 1 on all eight rays (of the search distance in map
    // units) become 1; 1 and 2 are kept; everything else is 0.
    QelIndexRaster remove_holes_in_patches(float search_distance) const;
    // Nodata cells of a label grid enclosed by one positive label take it.
    QelIndexRaster remove_holes_in_patches_connected_components(float search_distance) const;
    // 0 cells whose four edge neighbours hold 1 become 1.
    QelIndexRaster remove_checkerboard_pattern() const;
    // Sweeps 1 into the 0 cells that have a non-zero interior cell in their
    // window, until none is left or a sweep fills nothing.
    QelIndexRaster alternating_direction_nodata_fill_binary_raster(int window_half_width) const;

    // Skeletons and end points.
    //
    // One sub-iteration (0: first, other: second) of the parallel thinning of
    // a 0/1 grid of this raster's size, in place.
    void thinningIteration(TNT::Array2D<int>& grid, int sub_iteration) const;
    // 1 on the skeleton of the cells holding 1, 0 elsewhere.
    QelIndexRaster thin_to_skeleton() const;
    // 1 at interior cells holding 1 with at most one neighbour of 1; nodata elsewhere.
    QelIndexRaster find_end_points() const;
    // Keeps, per label of `labels`, every end point but the lowest one (by
    // `elevation`); replaces this raster's grid.
    void remove_downstream_endpoints(const QelIndexRaster& labels, const QelRaster& elevation);

    // Further operations.
    //
    // The distinct values in order of first appearance, found once.
    void detect_unique_values() const;
    std::vector<int> get_list_of_values() const;
    // {precision, sensitivity, false-positive rate, specificity, miss rate}
    // of this prediction against a 0/1 reference.
    std::vector<float> AnalysisOfQuality(const QelIndexRaster& reference) const;
    // Cells holding 1 here as a percentage of those in the reference.
    float GetAreaDifference(const QelIndexRaster& reference) const;
    // A random walk of n_steps over nodata cells from (row, col), counting
    // its visits in `visits`.
    void release_random_bot(TNT::Array2D<int>& visits, int row, int col, int n_steps) const;
    // 1 at nodata cells that no walker from the edges reached; nodata elsewhere.
    QelIndexRaster find_holes_with_nodata_bots(int n_steps, int n_sweeps) const;
    // The interior unreached nodata cells as centres and as rows and columns.
    void get_points_in_holes_for_interpolation(int n_steps, int n_sweeps, std::vector<float>& x_locations,
                                               std::vector<float>& y_locations, std::vector<int>& rows,
                                               std::vector<int>& cols) const;
    // second where first is nodata, first where second is, their sum elsewhere.
    QelIndexRaster CombineBinaryNetwork(const QelIndexRaster& first, const QelIndexRaster& second) const;
    // 500 on floodplain-only cells, 1 where both hold data.
    QelIndexRaster MergeChannelWithFloodplain(const QelIndexRaster& floodplain) const;

  protected:
    // The grid's distinct values, empty until first requested; a cache of
    // the grid, so a read-only raster fills it too.
    mutable std::vector<int> UniqueValues;
    TNT::Array2D<int> RasterData;

  private:
    struct SharingTag
    {
    };
    QelIndexRaster(const QelIndexRaster& other, SharingTag);

    // Ends the run when the grid is not NRows x NCols.
    void check_grid_size() const;
};

#endif
