/*
 * Derives, compares and queries grid headers, handing most of the geometry and georeferencing to
 * shared qel_ functions so that gridded classes follow the same rules. Deriving a header copies it
 * and changes the copy; only set_numbers and impose_georeferencing_UTM alter the object itself.
 * Rows count from the north while YMinimum is the southern edge, so turning a row into a y needs
 * NRows as well. Nothing is cached: each lookup reads the current fields, which must therefore be
 * set first.
 */
#include "raster/QelGridHeader.hpp"

#include "raster/QelRasterFormat.hpp"
#include "toolbox/QelNumberText.hpp"

// The value also becomes the row and column counts, so with -9999 a loop from 0 to NRows does not
// run at all.
QelGridHeader QelGridHeader::all_numbers(int value)
{
  QelGridHeader header;
  header.set_numbers(value, value, static_cast<float>(value), static_cast<float>(value), static_cast<float>(value),
                     value);
  return header;
}

QelGridHeader QelGridHeader::window(int first_row, int first_col, int nrows, int ncols) const
{
  QelGridHeader header(*this);
  header.NRows = nrows;
  header.NCols = ncols;
  // Rows count from the north, the corner is the south-west one.
  header.XMinimum = XMinimum + static_cast<float>(first_col) * DataResolution;
  // NRows is still the source grid's count here, and the bracket counts the rows south of the
  // block. With 10 rows of 10 m, YMinimum 100 and a block of 3 rows from row 2, 5 rows lie below
  // and the corner is at 150. A block reaching past the southern edge gives a negative count and a
  // corner further south.
  header.YMinimum = YMinimum + static_cast<float>(NRows - first_row - nrows) * DataResolution;
  return header;
}

QelGridHeader QelGridHeader::with_cells(int nrows, int ncols, float cellsize) const
{
  QelGridHeader header(*this);
  // The corner stays south-west, so added rows come in at the north and shift the indices: growing
  // from 10 to 12 rows turns the old row 0 into row 2.
  header.NRows = nrows;
  header.NCols = ncols;
  header.DataResolution = cellsize;
  return header;
}

void QelGridHeader::set_numbers(int nrows, int ncols, float xmin, float ymin, float cellsize, int ndv)
{
  NRows = nrows;
  NCols = ncols;
  XMinimum = xmin;
  YMinimum = ymin;
  DataResolution = cellsize;
  NoDataValue = ndv;
}

void QelGridHeader::set_numbers(const QelGridHeader& other)
{
  set_numbers(other.NRows, other.NCols, other.XMinimum, other.YMinimum, other.DataResolution, other.NoDataValue);
}

bool QelGridHeader::same_grid(const QelGridHeader& other) const
{
  // The floats are compared exactly, with no tolerance: corners that differ in the last bit make
  // two different grids.
  return NRows == other.NRows && NCols == other.NCols && XMinimum == other.XMinimum && YMinimum == other.YMinimum &&
         DataResolution == other.DataResolution && NoDataValue == other.NoDataValue;
}

std::string QelGridHeader::grid_differences(const QelGridHeader& other, const std::string& other_name) const
{
  std::string text;
  // Ints and floats both convert to double exactly, so a difference is reported just where
  // same_grid finds one. Nine significant digits are enough to tell any two different floats apart
  // in the text.
  auto compare = [&](const char* what, double mine, double theirs) {
    if (mine == theirs)
      return;
    if (!text.empty())
      text += "; ";
    text += std::string("its ") + what + " is " + qel_format_general(mine, 9) + " where " + other_name + " has " +
            qel_format_general(theirs, 9);
  };
  compare("number of rows", NRows, other.NRows);
  compare("number of columns", NCols, other.NCols);
  compare("x minimum", XMinimum, other.XMinimum);
  compare("y minimum", YMinimum, other.YMinimum);
  compare("cell size", DataResolution, other.DataResolution);
  compare("nodata value", NoDataValue, other.NoDataValue);
  return text;
}

bool QelGridHeader::operator==(const QelGridHeader& other) const
{
  return same_grid(other) && qel_same_georeferencing(GeoReferencingStrings, other.GeoReferencingStrings);
}

void QelGridHeader::get_x_and_y_locations(int row, int col, double& x, double& y) const
{
  qel_cell_centre(NRows, XMinimum, YMinimum, DataResolution, row, col, x, y);
}

void QelGridHeader::get_x_and_y_locations(int row, int col, float& x, float& y) const
{
  qel_cell_centre(NRows, XMinimum, YMinimum, DataResolution, row, col, x, y);
}

bool QelGridHeader::cell_of_point(double x, double y, int& row, int& col) const
{
  return qel_cell_of_point(NRows, NCols, XMinimum, YMinimum, DataResolution, x, y, row, col);
}

bool QelGridHeader::check_if_point_is_in_raster(float x, float y) const
{
  int row = 0, col = 0;
  return cell_of_point(x, y, row, col);
}

void QelGridHeader::get_row_and_col_of_a_point(double x, double y, int& row, int& col) const
{
  int point_row = 0, point_col = 0;
  cell_of_point(x, y, point_row, point_col);
  // Each index is judged on its own: a point beside the grid keeps its row.
  row = (point_row >= 0 && point_row < NRows) ? point_row : NoDataValue;
  // On a grid of 10 x 10 cells, a point in row 4 and column 12 gives row 4 and column NoDataValue.
  // Callers can recognise this only while the nodata value is not itself an index of the grid, so
  // a negative one such as -9999 works.
  col = (point_col >= 0 && point_col < NCols) ? point_col : NoDataValue;
}

void QelGridHeader::get_row_and_col_of_a_point(float x, float y, int& row, int& col) const
{
  get_row_and_col_of_a_point(static_cast<double>(x), static_cast<double>(y), row, col);
}

bool QelGridHeader::has_utm_zone() const
{
  int zone = 0;
  bool is_north = false;
  return qel_read_UTM_zone(GeoReferencingStrings, zone, is_north);
}

void QelGridHeader::get_UTM_information(int& UTM_zone, bool& is_North) const
{
  // Gives an answer even without a zone, so ask has_utm_zone before computing with the result.
  qel_UTM_information(GeoReferencingStrings, NoDataValue, UTM_zone, is_North);
}

void QelGridHeader::get_lat_and_long_locations(int row, int col, double& lat, double& longitude,
                                               QelCoordinateConverterLLandUTM Converter) const
{
  qel_cell_lat_long(NRows, XMinimum, YMinimum, DataResolution, GeoReferencingStrings, NoDataValue, row, col, Converter,
                    lat, longitude);
}

int QelGridHeader::Find_UTM_central_meridian(int UTM_zone) const { return qel_UTM_central_meridian(UTM_zone); }

void QelGridHeader::impose_georeferencing_UTM(int zone, std::string NorthMarker)
{
  // The texts are made from the size, corner and cell size held at this moment, so set those
  // first; a later set_numbers leaves the texts unchanged.
  qel_impose_georeferencing_UTM(GeoReferencingStrings, NRows, XMinimum, YMinimum, DataResolution, zone, NorthMarker);
}

std::map<std::string, std::string> QelGridHeader::Update_GeoReferencingStrings(float NewXmin, float NewYmax) const
{
  // NewYmax is the northern edge, not YMinimum: for a window of 3 rows of 10 m with its corner at
  // 150 it is 180.
  return qel_georeferencing_with_corner(GeoReferencingStrings, NewXmin, NewYmax);
}

void QelGridHeader::get_lat_and_long_of_point(double x, double y, double& lat, double& longitude,
                                              const QelCoordinateConverterLLandUTM& Converter) const
{
  qel_UTM_to_lat_long(GeoReferencingStrings, NoDataValue, x, y, Converter, lat, longitude);
}
