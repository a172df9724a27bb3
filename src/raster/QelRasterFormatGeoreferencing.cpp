// Georeferencing texts: the elements of an ENVI map info, the UTM zone, units
// and datum it gives, and the texts written for a grid.
#include "raster/QelRasterFormat.hpp"
#include "raster/QelRasterFormatInternal.hpp"

#include <set>

#include "toolbox/QelReport.hpp"
#include "toolbox/QelStatsTools.hpp"

using qel_raster_format::is_blank;
using qel_raster_format::lower_case;
using qel_raster_format::map_info_setting;
using qel_raster_format::trim;

// ===========================================================================
// Georeferencing texts
// ===========================================================================

namespace qel_raster_format
{
// Takes the first element whose part before '=' matches, so later duplicates are ignored. That
// part is trimmed and lower-cased but `name` is not, so callers must pass `name` in lower case.
// The element " units = Meters" gives "Meters" for "units". `value` is left untouched when nothing
// matches.
bool map_info_setting(const std::vector<std::string>& elements, const std::string& name, std::string& value)
{
  for (const std::string& element : elements)
  {
    const std::size_t equals = element.find('=');
    if (equals != std::string::npos && lower_case(trim(element.substr(0, equals))) == name)
    {
      value = trim(element.substr(equals + 1));
      return true;
    }
  }
  return false;
}
}  // namespace qel_raster_format

// Blanks and empty elements are kept, so positions stay fixed: "UTM, 1,,5" gives "UTM", " 1", ""
// and "5". The result holds at least one element even for an empty text, which lets callers read
// element 0 unchecked.
std::vector<std::string> qel_split_map_info(const std::string& text)
{
  std::vector<std::string> elements;
  std::size_t start = 0;
  for (;;)
  {
    const std::size_t comma = text.find(',', start);
    if (comma == std::string::npos)
    {
      elements.push_back(text.substr(start));
      return elements;
    }
    elements.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
}

// A missing key and an empty text give the same result, so callers cannot tell them apart.
std::string qel_georeferencing_text(const QelGeoReferencing& georeferencing, const std::string& key)
{
  const auto entry = georeferencing.find(key);
  return entry == georeferencing.end() ? std::string() : entry->second;
}

namespace
{
// Leading blanks, an optional sign and the digits that follow; 0 without digits.
int leading_integer(const std::string& text)
{
  // The scan stops at the first character that is not a digit, so " 33N" passes only "33" to the
  // parser.
  std::size_t i = 0;
  while (i < text.size() && is_blank(text[i]))
    ++i;
  const std::size_t start = i;
  if (i < text.size() && (text[i] == '-' || text[i] == '+'))
    ++i;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
    ++i;
  int value = 0;
  qel_parse_int(text.substr(start, i - start), value);
  return value;
}
}  // namespace

// Counting from 0, the zone is element 7 and the hemisphere element 8. In a geographic map info
// element 7 may be a datum such as "WGS-84", which yields zone 0 and so false. The outputs are
// untouched on the two early returns but already written when the zone is out of range, so use
// them only after a true result.
bool qel_read_UTM_zone(const QelGeoReferencing& georeferencing, int& zone, bool& is_north)
{
  const auto map_info = georeferencing.find(QelMapInfoKey);
  if (map_info == georeferencing.end())
    return false;
  const std::vector<std::string> elements = qel_split_map_info(map_info->second);
  if (elements.size() < 9)
    return false;
  zone = leading_integer(elements[7]);
  // The hemisphere word starts with N or S ("North", "South").
  const std::string hemisphere = trim(elements[8]);
  is_north = !hemisphere.empty() && (hemisphere[0] == 'N' || hemisphere[0] == 'n');
  return zone >= 1 && zone <= 60;
}

bool qel_map_info_in_degrees(const QelGeoReferencing& georeferencing)
{
  const auto map_info = georeferencing.find(QelMapInfoKey);
  if (map_info == georeferencing.end())
    return false;
  const std::vector<std::string> elements = qel_split_map_info(map_info->second);
  std::string units;
  // An explicit units setting decides alone; the projection name is consulted only without one.
  if (map_info_setting(elements, "units", units))
    return lower_case(units) == "degrees";
  // A prefix test: "Geographic Lat/Lon" passes, and a name with the word further on does not.
  return lower_case(trim(elements[0])).rfind("geographic", 0) == 0;
}

// Returns the unit as spelt in the map info, such as "Feet", when it is neither metres nor
// degrees. An empty result covers a missing map info, a missing setting and a known unit alike.
std::string qel_map_info_other_unit(const QelGeoReferencing& georeferencing)
{
  const auto map_info = georeferencing.find(QelMapInfoKey);
  std::string units;
  if (map_info == georeferencing.end() || !map_info_setting(qel_split_map_info(map_info->second), "units", units))
    return "";
  static const std::set<std::string> known = {"meters", "metres", "meter", "metre", "m", "degrees"};
  return known.count(lower_case(units)) != 0 ? "" : units;
}

std::string qel_georeferencing_datum(const QelGeoReferencing& georeferencing)
{
  const std::vector<std::string> elements = qel_split_map_info(qel_georeferencing_text(georeferencing, QelMapInfoKey));
  // Element 9 may hold a setting such as "units=Meters" in place of a datum, so an element with
  // '=' is passed over and the coordinate system text is searched instead.
  if (elements.size() > 9 && !trim(elements[9]).empty() && trim(elements[9]).find('=') == std::string::npos)
    return trim(elements[9]);
  const std::string system = qel_georeferencing_text(georeferencing, QelCoordinateSystemKey);
  const std::size_t datum = system.find("DATUM[\"");
  if (datum == std::string::npos)
    return "";
  // 7 is the length of DATUM[" with its quote, so the name runs from there to the next quote;
  // DATUM["D_WGS_1984" gives D_WGS_1984.
  const std::size_t start = datum + 7;
  const std::size_t end = system.find('"', start);
  return end == std::string::npos ? "" : system.substr(start, end - start);
}

// "D_WGS_1984" is reduced to "dwgs1984", which contains "wgs1984" and gives None. A datum that
// matches no pattern, an empty one included, falls into the largest class.
QelDatumShift qel_datum_shift(const std::string& datum)
{
  // Compared by letters and digits alone: "WGS-84", "WGS_1984", "D_WGS_1984".
  std::string key;
  for (char c : datum)
    if (std::isalnum(static_cast<unsigned char>(c)))
      key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto has = [&key](const char* part) { return key.find(part) != std::string::npos; };
  if (has("wgs84") || has("wgs1984") || has("worldgeodeticsystem1984"))
    return QelDatumShift::None;
  // The year alone is not enough: "D_North_American_1983" matches through "1983" and "northameric"
  // together.
  const bool nad83 = has("nad83") || (has("1983") && (has("northameric") || has("nad")));
  if (nad83 || has("etrs") || has("europeanterrestrialreferencesystem") || has("gda94") || has("gda1994") ||
      has("gda2020") || has("geocentricdatumofaustralia") || has("nzgd2000"))
    return QelDatumShift::MetreOrTwo;
  return QelDatumShift::TensToHundredsOfMetres;
}

std::string qel_reprojection_to_utm(double longitude, double latitude)
{
  const std::string start = "gdalwarp -of ENVI -t_srs EPSG:";
  const std::string end = " <raster> <name>.bil";
  // Written as a negated range test so that NaN, which fails every comparison, also gets the text
  // without a zone.
  if (!(longitude >= -180.0 && longitude <= 180.0 && latitude >= -90.0 && latitude <= 90.0))
    return start + "<a UTM zone in metres>" + end;
  // Longitude 15 gives floor(195 / 6) = 32 and so zone 33. Longitude 180 would give 61, hence the
  // cap at 60.
  const int zone = std::min(60, 1 + static_cast<int>(std::floor((longitude + 180.0) / 6.0)));
  const bool north = latitude >= 0;
  // EPSG codes for WGS 84 / UTM are 32600 plus the zone in the north and 32700 plus the zone in
  // the south: zone 33 gives 32633 or 32733. The equator counts as north.
  return start + std::to_string((north ? 32600 : 32700) + zone) + end + " (WGS 84 / UTM zone " +
         std::to_string(zone) + (north ? "N" : "S") + ", the zone of its centre)";
}

int qel_UTM_central_meridian(int zone)
{
  // Zone 1 gives -177, zone 33 gives 15 and zone 60 gives 177. No valid zone yields 0, the
  // fallback below.
  if (zone >= 1 && zone <= 60)
    return 6 * zone - 183;
  qel_warning_stream() << "Trying to assign central meridian but you have chosen an invalid UTM zone" << std::endl
                       << "defaulting to central meridian of 0";
  return 0;
}

void qel_impose_georeferencing_UTM(QelGeoReferencing& georeferencing, int nrows, float xmin, float ymin,
                                   float cellsize, int zone, const std::string& north_marker)
{
  std::string letter = "N", word = "North", false_northing = "0";
  const char first = north_marker.empty() ? '\0' : north_marker[0];
  // This empty branch keeps the northern defaults and stops a valid N from reaching the warning.
  if (first == 'N' || first == 'n')
  {
  }
  else if (first == 'S' || first == 's')
  {
    letter = "S";
    word = "South";
    // Southern UTM zones add 10,000,000 metres so that northings stay positive.
    false_northing = "10000000";
  }
  else
    qel_warning_stream() << "imposing georeferencing, but I didn't understand N or S, defaulting to North."
                         << std::endl;

  // The map info ties the grid to its upper edge, while the caller gives the lower one: 100 rows
  // of 30 above 4000000 give 4003000.
  const float north_edge = static_cast<float>(nrows) * cellsize + ymin;
  const std::string res = qel_format_header_number(cellsize);
  // The order matters: the zone, hemisphere and datum must land at elements 7, 8 and 9, where
  // qel_read_UTM_zone and qel_georeferencing_datum look for them.
  const std::string map_info = "UTM, 1, 1, " + qel_format_header_number(xmin) + ", " +
                               qel_format_header_number(north_edge) + ", " + res + ", " + res + ", " + itoa(zone) +
                               ", " + word + ", WGS-84";
  const int central_meridian = qel_UTM_central_meridian(zone);
  const std::string coordinate_system =
      "PROJCS[\"WGS_1984_UTM_Zone_" + itoa(zone) + letter +
      "\",GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\",SPHEROID[\"WGS_1984\",6378137,298.257223563]],"
      "PRIMEM[\"Greenwich\",0],UNIT[\"Degree\",0.017453292519943295]],PROJECTION[\"Transverse_Mercator\"],"
      "PARAMETER[\"latitude_of_origin\",0],PARAMETER[\"central_meridian\"," +
      itoa(central_meridian) +
      "],PARAMETER[\"scale_factor\",0.9996],PARAMETER[\"false_easting\",500000],PARAMETER[\"false_northing\"," +
      false_northing + "],UNIT[\"Meter\",1]]";
  georeferencing[QelMapInfoKey] = map_info;
  georeferencing[QelCoordinateSystemKey] = coordinate_system;
}

// `elements` must hold at least three entries, as the first three are read unchecked.
// `end_element` is exclusive: 9 keeps the zone and hemisphere but drops the datum and what
// follows, and 7 or less keeps none of the tail.
std::string qel_map_info_for_grid(const std::vector<std::string>& elements, float xmin, float ymax, float cellsize,
                                  std::size_t end_element)
{
  // Elements 1, 2 and 7 on keep their own leading blanks; the cell sizes
  // follow a bare comma.
  const std::string res = qel_format_header_number(cellsize);
  std::string text = elements[0] + "," + elements[1] + "," + elements[2] + ", " + qel_format_header_number(xmin) +
                     ", " + qel_format_header_number(ymax) + "," + res + "," + res;
  for (std::size_t i = 7; i < end_element && i < elements.size(); ++i)
    text += "," + elements[i];
  return text;
}

// Works on a copy and leaves the other entries alone. Unlike qel_map_info_for_grid, it keeps the
// cell sizes as they were written.
QelGeoReferencing qel_georeferencing_with_corner(const QelGeoReferencing& georeferencing, float new_xmin,
                                                 float new_ymax)
{
  QelGeoReferencing updated = georeferencing;
  const auto map_info = georeferencing.find(QelMapInfoKey);
  if (map_info == georeferencing.end())
    return updated;
  const std::vector<std::string> e = qel_split_map_info(map_info->second);
  // Elements up to 9 are read below, so a shorter map info is returned unchanged.
  if (e.size() < 10)
    return updated;
  updated[QelMapInfoKey] = e[0] + "," + e[1] + "," + e[2] + ", " + qel_format_header_number(new_xmin) + ", " +
                           qel_format_header_number(new_ymax) + "," + e[5] + "," + e[6] + "," + e[7] + "," + e[8] +
                           "," + e[9];
  return updated;
}

// Compares the two texts exactly, so a difference in blanks or case counts as different. A missing
// entry equals an empty one, and other keys are ignored.
bool qel_same_georeferencing(const QelGeoReferencing& a, const QelGeoReferencing& b)
{
  return qel_georeferencing_text(a, QelMapInfoKey) == qel_georeferencing_text(b, QelMapInfoKey) &&
         qel_georeferencing_text(a, QelCoordinateSystemKey) == qel_georeferencing_text(b, QelCoordinateSystemKey);
}
