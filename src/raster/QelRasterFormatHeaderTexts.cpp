// The texts of the ENVI and ESRI headers that the writers write.
#include "raster/QelRasterFormat.hpp"

#include "toolbox/QelReport.hpp"

// ===========================================================================
// Header texts
// ===========================================================================

std::string qel_envi_header_text(const std::string& data_file_name, int nrows, int ncols, int ndv,
                                 const QelGeoReferencing& georeferencing)
{
  // Keeps what follows the last slash, so "out/dem.bil" is described as "dem.bil"; a name without
  // a slash is used whole.
  const std::size_t slash = data_file_name.find_last_of('/');
  const std::string short_name = slash == std::string::npos ? data_file_name : data_file_name.substr(slash + 1);
  std::string text = "ENVI\ndescription = {\n" + short_name + "}\n";
  text += "samples = " + std::to_string(ncols) + "\n";
  text += "lines = " + std::to_string(nrows) + "\n";
  // These values are fixed because they must describe the cells as this program writes them: one
  // band of 32-bit floats (ENVI data type 4), starting at byte 0, least significant byte first
  // (byte order 0).
  text += "bands = 1\nheader offset = 0\nfile type = ENVI Standard\ndata type = 4\n";
  text += "interleave = bsq\nbyte order = 0\n";
  // A missing georeferencing string is not fatal: its line is left out, a warning is given and the
  // rest of the header is still built.
  const auto map_info = georeferencing.find(QelMapInfoKey);
  if (map_info != georeferencing.end())
    text += "map info = {" + map_info->second + "}\n";
  else
    qel_warning_stream() << "Warning, writing ENVI file but no map info string" << std::endl;
  const auto coordinate_system = georeferencing.find(QelCoordinateSystemKey);
  if (coordinate_system != georeferencing.end())
    text += "coordinate system string = {" + coordinate_system->second + "}\n";
  else
    qel_warning_stream() << "Warning, writing ENVI file but no coordinate system string" << std::endl;
  text += "data ignore value = " + std::to_string(ndv) + "\n";
  return text;
}

// Adds the byte order to the six shared lines; LSBFIRST must agree with the little-endian cells of
// the binary writers.
std::string qel_esri_float_header_text(int nrows, int ncols, float xmin, float ymin, float cellsize, int ndv)
{
  return qel_esri_ascii_header_text(nrows, ncols, xmin, ymin, cellsize, ndv, true) + "byteorder     LSBFIRST\n";
}

std::string qel_esri_ascii_header_text(int nrows, int ncols, float xmin, float ymin, float cellsize, int ndv,
                                       bool padded_keys)
{
  // Padded keys are 14 characters wide, the ESRI float-grid convention.
  const char* const padded[] = {"ncols         ", "nrows         ", "xllcorner     ",
                                "yllcorner     ", "cellsize      ", "NODATA_value  "};
  const char* const tabbed[] = {"ncols\t", "nrows\t", "xllcorner\t", "yllcorner\t", "cellsize\t", "NODATA_value\t"};
  // Both tables list the keys in the same order, so the indices below fit either. With 300 columns
  // the first line is "ncols", nine blanks and 300 when padded, or "ncols", a tab and 300
  // otherwise.
  const char* const* keys = padded_keys ? padded : tabbed;
  std::string text;
  text += keys[0] + std::to_string(ncols) + "\n";
  text += keys[1] + std::to_string(nrows) + "\n";
  text += keys[2] + qel_format_header_number(xmin) + "\n";
  text += keys[3] + qel_format_header_number(ymin) + "\n";
  text += keys[4] + qel_format_header_number(cellsize) + "\n";
  text += keys[5] + std::to_string(ndv) + "\n";
  return text;
}
