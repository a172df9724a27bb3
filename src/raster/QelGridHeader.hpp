// The header of a grid: size, lower-left corner, cell size, nodata value and
// georeferencing texts, with the lookups every gridded class offers over it
// (cell centres, the cell of a point, UTM zone, latitude and longitude).
//
// QelGridHeader is the plain value; QelGridded is the base through which a
// class holds one: it gives the class the header's accessors and leaves the
// member names (NRows, NCols, ...) to its implementation, while the lookups
// stay protected until a class lists them in its own interface.
#ifndef QelGridHeader_HPP
#define QelGridHeader_HPP

#include <map>
#include <string>

#include "geodesy/QelShapeTools.hpp"

struct QelGridHeader
{
    int NRows = 0;
    int NCols = 0;
    float XMinimum = 0;
    float YMinimum = 0;
    float DataResolution = 0;
    // The library's usual nodata until a grid is given.
    int NoDataValue = -9999;
    std::map<std::string, std::string> GeoReferencingStrings;

    // An empty grid whose header numbers are all `value`.
    static QelGridHeader all_numbers(int value);
    // This header without georeferencing texts, for a grid that carries none.
    QelGridHeader without_georeferencing() const
    {
      QelGridHeader header(*this);
      header.GeoReferencingStrings.clear();
      return header;
    }
    // This header with another nodata value.
    QelGridHeader with_nodata(int ndv) const
    {
      QelGridHeader header(*this);
      header.NoDataValue = ndv;
      return header;
    }
    // The header of the block of nrows x ncols cells whose north-west cell is
    // (first_row, first_col) of this grid (the block may reach past it): the
    // lower-left corner moved to the block's, in the header's 32-bit
    // arithmetic; cell size, nodata value and georeferencing texts kept (a
    // caller that moves the map info's corner too does so itself).
    QelGridHeader window(int first_row, int first_col, int nrows, int ncols) const;
    // This header for a grid of nrows x ncols cells of `cellsize` on the same
    // lower-left corner, nodata value and georeferencing texts: a grid
    // resampled from this one, or grown from it to the north and east.
    QelGridHeader with_cells(int nrows, int ncols, float cellsize) const;

    int get_NRows() const { return NRows; }
    int get_NCols() const { return NCols; }
    float get_XMinimum() const { return XMinimum; }
    float get_YMinimum() const { return YMinimum; }
    float get_DataResolution() const { return DataResolution; }
    int get_NoDataValue() const { return NoDataValue; }
    const std::map<std::string, std::string>& get_GeoReferencingStrings() const { return GeoReferencingStrings; }

    // Cells are square: one cell's area in square metres.
    float cell_area() const { return DataResolution * DataResolution; }
    // A count of cells in square metres, in single precision. The two orders
    // of the products round differently (for a whole-metre cell, once cells x
    // cell size passes 2^24), and an area keeps the order of the areas it is
    // compared with or written beside: cells x cell area, or (cells x cell
    // size) x cell size, the order of the flow routing's drainage areas
    // (QelFlowInfo::get_DrainageArea_square_m).
    float area_of_cells(float cells) const { return cells * cell_area(); }
    float area_of_cells_size_by_size(float cells) const { return (cells * DataResolution) * DataResolution; }

    // The six numbers, georeferencing left as it is.
    void set_numbers(int nrows, int ncols, float xmin, float ymin, float cellsize, int ndv);
    void set_numbers(const QelGridHeader& other);

    // The same six numbers.
    bool same_grid(const QelGridHeader& other) const;
    // Which of the six numbers differ, each as "<name> <this> where <other_name>
    // has <other>", joined by "; " (empty for the same grid): for stops that
    // refuse a raster of another grid.
    std::string grid_differences(const QelGridHeader& other, const std::string& other_name) const;
    // The same six numbers and the same two georeferencing texts (a missing
    // text counts as empty).
    bool operator==(const QelGridHeader& other) const;
    bool operator!=(const QelGridHeader& other) const { return !(*this == other); }

    // The library's point-to-cell rule (qel_cell_of_point): whether the point
    // lies in the grid; the indices are set whatever the answer.
    bool cell_of_point(double x, double y, int& row, int& col) const;

    // Cell centre; any row and column give a position.
    void get_x_and_y_locations(int row, int col, double& x, double& y) const;
    void get_x_and_y_locations(int row, int col, float& x, float& y) const;
    bool check_if_point_is_in_raster(float x, float y) const;
    // The cell that holds the point; each index is NoDataValue when outside.
    void get_row_and_col_of_a_point(double x, double y, int& row, int& col) const;
    void get_row_and_col_of_a_point(float x, float y, int& row, int& col) const;

    // Whether the map info gives a UTM zone from 1 to 60 (qel_read_UTM_zone):
    // without one no cell has a latitude and longitude, and no latitude and
    // longitude a place on the grid.
    bool has_utm_zone() const;
    // Zone NoDataValue and southern when the map info gives no usable UTM zone.
    void get_UTM_information(int& UTM_zone, bool& is_North) const;
    // WGS 84 latitude and longitude of the cell centre, or of a position in
    // the grid's zone; NoDataValue for both without a UTM zone.
    void get_lat_and_long_locations(int row, int col, double& lat, double& longitude,
                                    QelCoordinateConverterLLandUTM Converter) const;
    void get_lat_and_long_of_point(double x, double y, double& lat, double& longitude,
                                   const QelCoordinateConverterLLandUTM& Converter) const;
    // 6 x zone - 183 for zones 1 to 60; otherwise two messages and 0.
    int Find_UTM_central_meridian(int UTM_zone) const;
    // Writes both georeferencing texts for the zone; hemisphere "N" or "S".
    void impose_georeferencing_UTM(int zone, std::string NorthMarker);
    // The georeferencing map with the corner of the map info set to the given
    // western easting and northern northing, for a new grid; this header's
    // own map is not changed.
    std::map<std::string, std::string> Update_GeoReferencingStrings(float NewXmin, float NewYmax) const;
};

// A base rather than a member, so that the accessors are declared once here
// and implementations keep reading NRows rather than Header.NRows; protected,
// so that the fields and the lookups do not become part of every interface.
class QelGridded : protected QelGridHeader
{
  public:
    using QelGridHeader::area_of_cells;
    using QelGridHeader::area_of_cells_size_by_size;
    using QelGridHeader::cell_area;
    using QelGridHeader::get_DataResolution;
    using QelGridHeader::get_GeoReferencingStrings;
    using QelGridHeader::get_NCols;
    using QelGridHeader::get_NoDataValue;
    using QelGridHeader::get_NRows;
    using QelGridHeader::get_XMinimum;
    using QelGridHeader::get_YMinimum;
    using QelGridHeader::has_utm_zone;

    // The whole header, for building another grid on it.
    const QelGridHeader& grid_header() const { return *this; }

  protected:
    QelGridded() = default;
    explicit QelGridded(const QelGridHeader& header) : QelGridHeader(header) {}

    // The header of any gridded class.
    static const QelGridHeader& grid_header(const QelGridded& other) { return other; }
    // The whole header, georeferencing included.
    void copy_grid_header(const QelGridded& other) { copy_grid_header(grid_header(other)); }
    void copy_grid_header(const QelGridHeader& header) { static_cast<QelGridHeader&>(*this) = header; }
};

// One cell of `cell_size` metres, and `cells` of them, in square metres in
// double precision, for checks that reason about a grid from its numbers. A
// float cell size squared is exact in double, so below 2^29 cells the area
// rounds once whatever the order of the products.
inline double qel_cell_area(double cell_size) { return cell_size * cell_size; }
inline double qel_area_of_cells(double cells, double cell_size) { return cells * qel_cell_area(cell_size); }

// The six numbers of any gridded class (a raster, the flow routing), as a
// plain header: for comparing grids of different classes.
template <typename Gridded>
QelGridHeader qel_grid_numbers(const Gridded& gridded)
{
  QelGridHeader header;
  header.set_numbers(gridded.get_NRows(), gridded.get_NCols(), gridded.get_XMinimum(), gridded.get_YMinimum(),
                     gridded.get_DataResolution(), gridded.get_NoDataValue());
  return header;
}

#endif
