// Raster tables and text files: the data cells of a raster flattened to CSV
// (map coordinates, latitude and longitude), bare value lists, row-column
// listings and sampled vector pairs; the point table that overwrites cells;
// and bilinear sampling of a raster at points.
//
// Every file is written through QelOutputFile, so an output that cannot be
// written is fatal and a half-written one never appears under its name.
#include "raster/QelIndexRaster.hpp"
#include "raster/QelRaster.hpp"

#include <algorithm>
#include <fstream>

#include "geodesy/QelShapeTools.hpp"
#include "raster/QelRasterFormat.hpp"
#include "toolbox/QelOutputFile.hpp"
#include "toolbox/QelReport.hpp"
#include "toolbox/QelStatsTools.hpp"
#include "toolbox/QelTableSchema.hpp"
#include "toolbox/QelTableWriter.hpp"

namespace
{
std::string general(double value, int digits)
{
  return qel_format_general(value, digits);
}

// Chooses the columns and their order. Both layouts need the map centre, since latitude and
// longitude are derived from it, but LatLongValue leaves it out of the file.
enum class CsvLayout
{
  XYValueLatLong,
  LatLongValue
};

// A data cell of a flattened raster: its centre, latitude and longitude and
// its value as text.
struct FlatCell
{
    double x = 0, y = 0, latitude = 0, longitude = 0;
    std::string value;
};

// The header and the rows are both written from the schema returned here, so a column's name and
// its value cannot drift apart. Column order is the order of the returned list, not that of the
// definitions.
QelTableSchema<FlatCell> flat_cell_columns(CsvLayout layout)
{
  typedef const FlatCell& C;
  const QelTableSchema<FlatCell>::Column x{"x", [](std::ostream& out, C c) { out << general(c.x, 8); }};
  const QelTableSchema<FlatCell>::Column y{"y", [](std::ostream& out, C c) { out << general(c.y, 8); }};
  const QelTableSchema<FlatCell>::Column value{"value", [](std::ostream& out, C c) { out << c.value; }};
  const QelTableSchema<FlatCell>::Column latitude{"latitude",
                                                  [](std::ostream& out, C c) { out << general(c.latitude, 8); }};
  const QelTableSchema<FlatCell>::Column longitude{"longitude",
                                                   [](std::ostream& out, C c) { out << general(c.longitude, 8); }};
  if (layout == CsvLayout::XYValueLatLong)
    return {x, y, value, latitude, longitude};
  return {latitude, longitude, value};
}

// The data cells of `raster` in row-major order as CSV lines; `value_text`
// writes a cell's value and `narrow_xy` writes the centres as 32-bit floats.
template <typename Raster, typename ValueText>
void write_flattened_csv(const Raster& raster, const std::string& base_name, CsvLayout layout, bool narrow_xy,
                         ValueText value_text)
{
  const QelTableSchema<FlatCell> schema = flat_cell_columns(layout);
  QelOutputFile file(base_name + ".csv");
  std::ostream& out = file.stream();
  schema.write_header(out);
  // One cell is reused for the whole raster, so each pass of the loop has to set every field the
  // schema may print.
  FlatCell cell;
  // The UTM zone is read once per file.
  const QelGridUTMZone zone(raster.get_GeoReferencingStrings(), raster.get_NoDataValue());
  const QelCoordinateConverterLLandUTM converter;
  for (int row = 0; row < raster.get_NRows(); ++row)
    for (int col = 0; col < raster.get_NCols(); ++col)
    {
      // Nodata cells leave no line at all; a raster holding nothing else gives a file with just
      // the header.
      if (raster.is_nodata(row, col))
        continue;
      // Cleared because the cell is reused: should a lookup below leave an output unset, the line
      // shows 0 rather than the coordinates of the cell before it.
      cell.x = cell.y = cell.latitude = cell.longitude = 0;
      raster.get_x_and_y_locations(row, col, cell.x, cell.y);
      zone.lat_long(cell.x, cell.y, converter, cell.latitude, cell.longitude);
      // Narrowing comes after the conversion, so latitude and longitude are always worked out from
      // the full-precision centre. It can shift the printed centre: floats near 4500000 lie 0.5
      // apart, so a northing of 4500000.3 becomes 4500000.5.
      if (narrow_xy)
      {
        cell.x = static_cast<float>(cell.x);
        cell.y = static_cast<float>(cell.y);
      }
      cell.value = value_text(raster.get_data_element(row, col));
      schema.write_row(out, cell);
    }
  file.commit();
}

std::string float_value_text(float value)
{
  return general(value, 8);
}

std::string int_value_text(int value)
{
  return std::to_string(value);
}
}  // namespace

// ===========================================================================
// QelRaster
// ===========================================================================

void QelRaster::FlattenToCSV(std::string base_name) const
{
  write_flattened_csv(*this, base_name, CsvLayout::XYValueLatLong, false, float_value_text);
}

void QelRaster::FlattenToWGS84CSV(std::string base_name) const
{
  // The narrowing flag has no effect in this layout, which prints neither x nor y.
  write_flattened_csv(*this, base_name, CsvLayout::LatLongValue, false, float_value_text);
}

void QelRaster::FlattenToFile(std::string file_name) const
{
  QelOutputFile file(file_name);
  // The nodata value is brought to the cells' own type, so the comparison below is float against
  // float.
  const float ndv = static_cast<float>(NoDataValue);
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
      if (RasterData[row][col] != ndv)
        file.stream() << general(RasterData[row][col], 6) << '\n';
  file.commit();
}

void QelRaster::write_RasterData_to_text_file(std::string base_name) const
{
  const std::string file_name = base_name + "." + "txt";
  qel_notice_stream() << "The filename is " << file_name << std::endl;
  QelOutputFile file(file_name);
  std::ostream& out = file.stream();
  // Row and col are zero-based array indices, not map coordinates, and the columns are separated
  // by spaces.
  out << "row col raster_data\n";
  const float ndv = static_cast<float>(NoDataValue);
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
      if (RasterData[row][col] != ndv)
        out << row << ' ' << col << ' ' << general(RasterData[row][col], 6) << '\n';
  file.commit();
}

// This raster supplies the grid size and the nodata value; its own cells are not read. The output
// pairs the two arguments cell by cell.
void QelRaster::GetVectors(QelRaster magnitude, QelRaster direction, std::string file_name, int step) const
{
  // A step of 0 would never advance the loops, and a negative one would run the indices below 0.
  if (step < 1)
    qel_fatal("\nFATAL ERROR: GetVectors needs a step of at least 1, not " + std::to_string(step));
  // Both arguments are indexed below with this raster's bounds, so their sizes are checked before
  // any cell is read and before the output is opened.
  check_same_size("GetVectors (magnitude raster)", NRows, NCols, magnitude.NRows, magnitude.NCols);
  check_same_size("GetVectors (direction raster)", NRows, NCols, direction.NRows, direction.NCols);
  // The argument rasters are judged against this raster's nodata value.
  const float ndv = static_cast<float>(NoDataValue);
  QelOutputFile file(file_name);
  std::ostream& out = file.stream();
  out << "i j Magnitude Direction\n";
  // Cells are picked, not averaged: with a step of 3, seven columns give columns 0, 3 and 6. Row 0
  // and column 0 are always the starting point.
  for (int row = 0; row < NRows; row += step)
    for (int col = 0; col < NCols; col += step)
    {
      // A pair is written only when both halves hold data, so one nodata value drops the cell.
      const float m = magnitude.RasterData[row][col];
      const float d = direction.RasterData[row][col];
      if (m != ndv && d != ndv)
        out << row << ' ' << col << ' ' << general(m, 6) << ' ' << general(d, 6) << '\n';
    }
  file.commit();
}

// Changes the raster in memory, one record at a time in file order, so when several points fall in
// the same cell the last one wins.
void QelRaster::replace_pixels(std::string csv_file_name)
{
  std::ifstream input(csv_file_name, std::ios::binary);
  if (!input.is_open())
    qel_fatal("\nFATAL ERROR: Trying to load csv data file, but the file" + csv_file_name +
              " doesn't exist;  LQelRaster::replace_points");
  qel_notice_stream() << "I have opened the csv file." << std::endl;
  QelCsvRecordReader reader(input);
  std::vector<std::string> fields;
  reader.next_fields(fields);  // the header line, whatever it holds
  while (reader.next_fields(fields))
  {
    const long line = reader.line_number();
    // Fields after the third are ignored. A short record is skipped with a warning, whereas a
    // field that is not a number is fatal.
    if (fields.size() < 3)
    {
      qel_warning_stream() << "Warning, line " << line << " of " << csv_file_name
                           << " has fewer than three fields (x, y, value); skipping it" << std::endl;
      continue;
    }
    // All three fields are parsed before the position is tested, so a bad number is fatal even on
    // a line whose point lies outside the raster.
    double numbers[3] = {0, 0, 0};
    for (int k = 0; k < 3; ++k)
      if (!qel_parse_double(fields[static_cast<std::size_t>(k)], numbers[k]))
        qel_fatal("\nFATAL ERROR: the field \"" + fields[static_cast<std::size_t>(k)] + "\" on line " +
                  std::to_string(line) + " of " + csv_file_name + " is not a number");
    // The bounds test and the cell lookup both use these narrowed coordinates, so they judge the
    // same point.
    const float x = static_cast<float>(numbers[0]);
    const float y = static_cast<float>(numbers[1]);
    if (!check_if_point_is_in_raster(x, y))
    {
      qel_warning_stream() << "Warning, the point on line " << line << " of " << csv_file_name
                           << " lies outside the raster; skipping it" << std::endl;
      continue;
    }
    int row = 0, col = 0;
    get_row_and_col_of_a_point(x, y, row, col);
    // The old value is not looked at, so a nodata cell can be given data, and a record carrying
    // the nodata value blanks its cell.
    RasterData[row][col] = static_cast<float>(numbers[2]);
  }
}

// Returns one value per x location, in the order given.
std::vector<float> QelRaster::interpolate_points_bilinear(std::vector<float> x_locations,
                                                          std::vector<float> y_locations) const
{
  std::vector<float> eastings, northings;
  get_easting_and_northing_vectors(eastings, northings);
  // Turned round to match the flipped rows of by_column below; both must be flipped together, or
  // values would be paired with the wrong northings.
  std::reverse(northings.begin(), northings.end());
  // Unequal lengths do not stop the call: the loop runs over the x values, and surplus y values
  // are ignored.
  if (x_locations.size() != y_locations.size())
    qel_warning_stream()
        << "QelRaster::interpolate_points_bilinear you x and y vecs are not the same size, prepare for segmentation."
        << std::endl;
  // Indexed [column][row counted from the south], as the interpolation wants.
  TNT::Array2D<float> by_column(NCols, NRows);
  // With three rows, i = 0 reads row 2, i = 1 row 1 and i = 2 row 0.
  for (int i = 0; i < NRows; ++i)
    for (int j = 0; j < NCols; ++j)
      by_column[j][i] = RasterData[NRows - 1 - i][j];
  std::vector<float> values;
  values.reserve(x_locations.size());
  for (std::size_t k = 0; k < x_locations.size(); ++k)
  {
    // A point without a northing lies nowhere: the outside value.
    if (k >= y_locations.size())
      values.push_back(-9999.0f);
    else
      values.push_back(interp2D_bilinear(eastings, northings, by_column, x_locations[k], y_locations[k]));
  }
  return values;
}

// ===========================================================================
// QelIndexRaster
// ===========================================================================

void QelIndexRaster::FlattenToCSV(std::string base_name) const
{
  // Here the printed centres are narrowed to 32-bit floats, unlike those of
  // QelRaster::FlattenToCSV, so the two files can differ in x and y for the same grid.
  write_flattened_csv(*this, base_name, CsvLayout::XYValueLatLong, true, int_value_text);
}

void QelIndexRaster::FlattenToWGS84CSV(std::string base_name) const
{
  write_flattened_csv(*this, base_name, CsvLayout::LatLongValue, false, int_value_text);
}
