// The integer twin of QelRaster: a georeferenced grid of 32-bit signed
// integers for everything that is a label or a count (masks, connected
// components, basin and junction indices, stream orders, direction codes).
//
// The copy constructor shares the grid with its source; assignment and every
// create store an independent grid. Integer grids are written as 32-bit
// floats in "flt" and "bil" files.
#ifndef QelIndexRaster_HPP
#define QelIndexRaster_HPP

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

#include "QelRaster.hpp"
#include "QelShapeTools.hpp"

class QelIndexRaster
{
  public:
    // ---- Construction, copying and assignment ----

    QelIndexRaster() { create(); }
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
    // Reads base_name + "." + extension ("asc", "flt" or "bil").
    QelIndexRaster(std::string base_name, std::string extension) { create(base_name, extension); }
    // Conversion from a float raster, rounding each data cell to the nearest integer.
    explicit QelIndexRaster(const QelRaster& raster) { create(raster); }
    // The header of a float raster with every cell set to `fill_value`.
    QelIndexRaster(const QelRaster& raster, int fill_value) { create(raster, fill_value); }
    // Shares the grid with `other`.
    QelIndexRaster(const QelIndexRaster& other) = default;
    ~QelIndexRaster() = default;

    // Copies the header and the map and takes an independent copy of the grid;
    // UniqueValues stays as it was.
    QelIndexRaster& operator=(const QelIndexRaster& other);

    void create() {}
    void create(int nrows, int ncols, float xmin, float ymin, float cellsize, int ndv,
                TNT::Array2D<int> data);
    void create(int nrows, int ncols, float xmin, float ymin, float cellsize, int ndv,
                TNT::Array2D<int> data, std::map<std::string, std::string> georeferencing);
    void create(int nrows, int ncols, float xmin, float ymin, float cellsize, int ndv,
                std::map<std::string, std::string> georeferencing, int fill_value);
    void create(std::string base_name, std::string extension);
    void create(const QelRaster& raster);
    void create(const QelRaster& raster, int fill_value);

    // ---- Accessors ----

    int get_NRows() const { return NRows; }
    int get_NCols() const { return NCols; }
    float get_XMinimum() const { return XMinimum; }
    float get_YMinimum() const { return YMinimum; }
    float get_DataResolution() const { return DataResolution; }
    int get_NoDataValue() const { return NoDataValue; }
    std::map<std::string, std::string> get_GeoReferencingStrings() const { return GeoReferencingStrings; }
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
    void get_x_and_y_locations(int row, int col, double& x_loc, double& y_loc) const;
    void get_x_and_y_locations(int row, int col, float& x_loc, float& y_loc) const;
    bool check_if_point_is_in_raster(float x_loc, float y_loc) const;
    // The cell that holds the point; each index is NoDataValue when outside.
    void get_row_and_col_of_a_point(float x_loc, float y_loc, int& row, int& col) const;
    int get_value_of_point(float x_loc, float y_loc) const;

    // ---- Reading and writing ----

    void read_raster(std::string base_name, std::string extension);
    void write_raster(std::string base_name, std::string extension) const;

    // ---- Georeferencing and UTM information ----

    void get_UTM_information(int& UTM_zone, bool& is_North) const;
    int Find_UTM_central_meridian(int UTM_zone) const;
    void impose_georeferencing_UTM(int zone, std::string NorthMarker);
    void Update_GeoReferencingStrings();
    // The georeferencing map with the corner of the map info set to the given
    // western easting and northern northing, for a new raster; this raster's
    // own map is not changed.
    std::map<std::string, std::string> Update_GeoReferencingStrings(float NewXmin, float NewYmax) const;
    void get_lat_and_long_locations(int row, int col, double& lat, double& longitude,
                                    QelCoordinateConverterLLandUTM Converter) const;
    bool does_raster_have_same_dimensions_and_georeferencing(const QelRaster& other) const;
    bool does_raster_have_same_dimensions_and_georeferencing(const QelIndexRaster& other) const;

    // ---- Masks ----

    // `marker` where the cell is data and differs from `ignored_value`, nodata elsewhere.
    QelIndexRaster ConvertToBinary(int marker, int ignored_value) const;

    // ---- Connected components, skeletons and further operations ----

  protected:
    int NRows = 0;
    int NCols = 0;
    float XMinimum = 0;
    float YMinimum = 0;
    float DataResolution = 0;
    int NoDataValue = 0;
    // The grid's distinct values, empty until first requested.
    std::vector<int> UniqueValues;
    std::map<std::string, std::string> GeoReferencingStrings;
    TNT::Array2D<int> RasterData;

  private:
    void set_header(int nrows, int ncols, float xmin, float ymin, float cellsize, int ndv);
    // Ends the run when the grid is not NRows x NCols.
    void check_grid_size() const;
};

#endif
