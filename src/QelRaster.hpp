// The single-band raster of 32-bit floats on which almost every analysis of
// the library works: a grid header (size, lower-left corner, cell size, nodata
// value), the georeferencing texts and the grid itself, plus a double and an
// integer grid that only the double-precision and integer readers fill.
//
// Grids are TNT::Array2D handles: the copy constructor shares the cells with
// its source (rasters are returned by value everywhere), while assignment and
// every create that takes a grid store an independent copy.
//
// Coordinates: row 0 is the northern row and column 0 the western column;
// (XMinimum, YMinimum) is the lower-left corner of the grid, in metres.
#ifndef QelRaster_HPP
#define QelRaster_HPP

#include <map>
#include <string>
#include <vector>

// GCC 12 reports a false use-after-free inside TNT's reference counting when
// an Array2D passed by value is destroyed; the counting itself is sound.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuse-after-free"
#include <tnt.h>
#pragma GCC diagnostic pop
#else
#include <tnt.h>
#endif

#include "QelShapeTools.hpp"

class QelIndexRaster;

class QelRaster
{
  public:
    // ---- Construction, copying and assignment ----

    // An empty raster: no grid; the header values are zero.
    QelRaster() { create(); }
    QelRaster(int nrows, int ncols, float xmin, float ymin, float cellsize, float ndv,
              TNT::Array2D<float> data, std::map<std::string, std::string> georeferencing)
    {
      create(nrows, ncols, xmin, ymin, cellsize, ndv, data, georeferencing);
    }
    // Reads base_name + "." + extension ("asc", "flt" or "bil").
    QelRaster(std::string base_name, std::string extension) { create(base_name, extension); }
    // Shares all three grids with `other`.
    QelRaster(const QelRaster& other) = default;
    ~QelRaster() = default;

    // Copies the header and the map and takes an independent copy of the
    // other's float grid; this raster's double and integer grids stay as they are.
    QelRaster& operator=(const QelRaster& other);

    void create() {}
    // A nodata argument given as a float is stored truncated toward zero.
    void create(int nrows, int ncols, float xmin, float ymin, float cellsize, float ndv,
                TNT::Array2D<float> data);
    // With copy false the raster shares the caller's grid.
    void create(int nrows, int ncols, float xmin, float ymin, float cellsize, float ndv,
                TNT::Array2D<float>& data, bool copy);
    void create(int nrows, int ncols, float xmin, float ymin, float cellsize, float ndv,
                TNT::Array2D<float> data, std::map<std::string, std::string> georeferencing);
    // Fills RasterDataDouble only; RasterData and the map are left as they were.
    void create(int nrows, int ncols, double xmin, double ymin, double cellsize, int ndv,
                TNT::Array2D<double> data);
    void create(std::string base_name, std::string extension);
    // Converts an integer raster cell by cell; its nodata cells become nodata.
    void create(const QelIndexRaster& index_raster);

    // ---- Accessors ----

    int get_NRows() const { return NRows; }
    int get_NCols() const { return NCols; }
    float get_XMinimum() const { return XMinimum; }
    float get_YMinimum() const { return YMinimum; }
    float get_DataResolution() const { return DataResolution; }
    int get_NoDataValue() const { return NoDataValue; }
    std::map<std::string, std::string> get_GeoReferencingStrings() const { return GeoReferencingStrings; }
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
    void get_x_and_y_locations(int row, int col, float& x_loc, float& y_loc) const;
    void get_x_and_y_locations(int row, int col, double& x_loc, double& y_loc) const;
    void get_easting_and_northing_vectors(std::vector<float>& eastings, std::vector<float>& northings) const;
    // {XMinimum, YMinimum, XMaximum, YMaximum}.
    std::vector<float> get_XY_MinMax() const;
    // The cell that holds the point; each index is NoDataValue when outside.
    void get_row_and_col_of_a_point(float x_loc, float y_loc, int& row, int& col) const;
    void get_row_and_col_of_a_point(double x_loc, double y_loc, int& row, int& col) const;
    bool check_if_point_is_in_raster(float x_loc, float y_loc) const;
    float get_value_of_point(float x_loc, float y_loc) const;
    void snap_to_row_col_with_greatest_value_in_window(int row, int col, int& out_row, int& out_col,
                                                       int window_width) const;
    std::vector<float> get_RasterData_vector() const;
    std::vector<float> get_RasterData_vector_No_NDVs() const;

    // ---- Reading and writing ----

    void read_raster(std::string base_name, std::string extension);
    void write_raster(std::string base_name, std::string extension) const;
    void write_double_raster(std::string base_name, std::string extension) const;
    void write_double_asc_raster(std::string file_name) const;
    void write_double_flt_raster(std::string base_name, std::string data_file_name) const;
    void write_double_bil_raster(std::string base_name, std::string data_file_name) const;
    // Fill the header and RasterDataDouble / RasterDataInt from an ESRI ASCII grid.
    void read_ascii_raster(std::string file_name);
    void read_ascii_raster_integers(std::string file_name);

    // ---- Georeferencing and UTM information ----

    // Zone NoDataValue and isNorth false when the raster has no usable map info.
    void get_UTM_information(int& UTM_zone, bool& is_North) const;
    int Find_UTM_central_meridian(int UTM_zone) const;
    // Writes both georeferencing texts for the zone; hemisphere "N" or "S".
    void impose_georeferencing_UTM(int zone, std::string NorthMarker);
    // Rewrites the corner and cell size of this raster's map info from its members.
    void Update_GeoReferencingStrings();
    // The georeferencing map with the corner of the map info set to the given
    // western easting and northern northing, for a new raster; this raster's
    // own map is not changed.
    std::map<std::string, std::string> Update_GeoReferencingStrings(float NewXmin, float NewYmax) const;
    void get_lat_and_long_locations(int row, int col, double& lat, double& longitude,
                                    QelCoordinateConverterLLandUTM Converter) const;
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
    void MaskRaster(QelIndexRaster mask);
    QelRaster apply_mask(const QelIndexRaster& mask) const;
    QelRaster ExtractByMask(QelIndexRaster mask) const;
    QelRaster mask_to_nodata_with_mask_raster(const QelIndexRaster& mask, int mask_value) const;
    QelRaster isolate_to_smaller_raster(const QelRaster& other) const;
    QelRaster CookieCutRaster(QelRaster cutter) const;
    QelRaster mask_to_nodata_using_threshold_using_other_raster(float threshold, bool below_flag,
                                                                const QelRaster& other) const;
    QelRaster mask_to_nodata_using_threshold_using_other_raster_expunge_nodata_in_mask(
        float threshold, bool below_flag, const QelRaster& other) const;

    // ---- Surface fitting, filters and shading ----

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

    // ---- Extents, edges, map algebra, tables and nodata filling ----

    // ---- Shapefile rasterisation ----

  protected:
    int NRows = 0;
    int NCols = 0;
    float XMinimum = 0;
    float YMinimum = 0;
    float DataResolution = 0;
    int NoDataValue = 0;
    std::map<std::string, std::string> GeoReferencingStrings;
    TNT::Array2D<float> RasterData;
    TNT::Array2D<double> RasterDataDouble;
    TNT::Array2D<int> RasterDataInt;

  private:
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

#include "QelIndexRaster.hpp"

#endif
