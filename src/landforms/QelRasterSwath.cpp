// Swath profiles of QelRaster: every data cell is attached to its nearest
// point of a baseline; cells nearer than half the swath width are binned by
// that point's value (its distance along the baseline) into elevation
// statistics.
#include "raster/QelIndexRaster.hpp"
#include "raster/QelRaster.hpp"

#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "toolbox/QelOutputFile.hpp"
#include "toolbox/QelTableSchema.hpp"
#include "toolbox/QelStatsTools.hpp"
#include "toolbox/QelReport.hpp"

namespace
{
// The distance a cell keeps before any point is nearer.
constexpr float FarAway = 1e10f;

// For every cell, the nearest baseline point found so far (strictly nearer
// replaces, so of equally near points the first in baseline order is kept)
// and its distance.
struct NearestPoint
{
    std::vector<float> Distance;
    std::vector<int> Point;
    explicit NearestPoint(std::size_t ncells) : Distance(ncells, FarAway), Point(ncells, -1) {}
};

// The rows and columns of a raster whose cell centres may lie within
// `radius` of (x, y), widened by one cell so that rounding never leaves a
// cell out. False when the square misses the grid.
bool cell_range_around(const QelRaster& raster, double x, double y, double radius, int& first_row, int& last_row,
                       int& first_col, int& last_col)
{
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(radius))
    return false;
  const double res = raster.get_DataResolution();
  const double west = raster.get_XMinimum();
  const double north = raster.get_YMinimum() + static_cast<double>(raster.get_NRows()) * res;
  const double col_lo = std::floor((x - radius - west) / res) - 1;
  const double col_hi = std::floor((x + radius - west) / res) + 1;
  const double row_lo = std::floor((north - (y + radius)) / res) - 1;
  const double row_hi = std::floor((north - (y - radius)) / res) + 1;
  if (col_hi < 0 || row_hi < 0 || col_lo >= raster.get_NCols() || row_lo >= raster.get_NRows())
    return false;
  first_col = static_cast<int>(std::max(col_lo, 0.0));
  last_col = static_cast<int>(std::min(col_hi, raster.get_NCols() - 1.0));
  first_row = static_cast<int>(std::max(row_lo, 0.0));
  last_row = static_cast<int>(std::min(row_hi, raster.get_NRows() - 1.0));
  return true;
}

// Offers point `index` to the data cells of the given rows and columns.
void offer_point(const QelRaster& raster, const std::vector<float>& eastings, const std::vector<float>& northings,
                 float px, float py, int index, int first_row, int last_row, int first_col, int last_col,
                 NearestPoint& nearest)
{
  const int ncols = raster.get_NCols();
  for (int row = first_row; row <= last_row; ++row)
    for (int col = first_col; col <= last_col; ++col)
    {
      if (raster.is_nodata(row, col))
        continue;
      const std::size_t cell = static_cast<std::size_t>(row) * static_cast<std::size_t>(ncols) + col;
      const float distance = distance_between_two_points(eastings[col], northings[row], px, py);
      if (distance < nearest.Distance[cell])
      {
        nearest.Distance[cell] = distance;
        nearest.Point[cell] = index;
      }
    }
}

QelRaster raster_like(const QelRaster& dem, const TNT::Array2D<float>& grid)
{
  return QelRaster(dem.grid_header(), grid);
}

bool inside_swath(float distance, float swath_width)
{
  return static_cast<double>(distance) < static_cast<double>(swath_width) * 0.5;
}

void check_baseline(const std::vector<float>& x, const std::vector<float>& y, const std::vector<float>& values)
{
  if (x.size() != y.size() || x.size() != values.size())
    qel_fatal("\nFATAL ERROR: the baseline's eastings, northings and values differ in length (" +
              std::to_string(x.size()) + ", " + std::to_string(y.size()) + ", " + std::to_string(values.size()) +
              ")");
}

// One row per bin of the distances D and elevations Z that bin_data returns,
// except the last; with `skip_empty` only bins holding cells. A category
// (when not null) closes each row.
// One distance bin of a swath profile, and its category when the profile
// is split by category.
struct SwathBin
{
    const std::vector<float>* mid_points;
    const std::vector<float>* statistics[6];  // mean, minimum, quartiles, median, maximum
    const std::vector<int>* counts;
    std::size_t b;
    int category;
};

QelTableSchema<SwathBin> swath_columns(bool with_category)
{
  typedef const SwathBin& R;
  QelTableSchema<SwathBin> schema{{"distance", [](std::ostream& out, R r) { out << (*r.mid_points)[r.b]; }}};
  const char* const statistics[] = {"mean_elevation", "minimum_z",        "first_quartile_z",
                                    "median_z",       "third_quartile_z", "max_z"};
  for (std::size_t k = 0; k < 6; ++k)
    schema.add(statistics[k], [k](std::ostream& out, R r) { out << (*r.statistics[k])[r.b]; });
  schema.add("n_samples", [](std::ostream& out, R r) { out << (*r.counts)[r.b]; });
  schema.add_if(with_category, "category", [](std::ostream& out, R r) { out << r.category; });
  return schema;
}

void write_swath_rows(std::ostream& out, const QelTableSchema<SwathBin>& schema, const std::vector<float>& distances,
                      const std::vector<float>& elevations, float bin_width, float ndv, bool skip_empty,
                      const int* category)
{
  // bin_data needs two samples that it keeps (a distance other than 0).
  std::size_t kept = 0;
  for (std::size_t i = 0; i < distances.size() && kept < 2; ++i)
    if (distances[i] != 0.0f && elevations[i] != ndv)
      ++kept;
  if (kept < 2)
  {
    const std::string which = category ? " for category " + std::to_string(*category) : std::string();
    qel_warning_stream() << "WARNING: fewer than two cells lie in the swath" << which << "; no rows are written for it"
                         << std::endl;
    return;
  }
  std::vector<float> mid_points, mean_x, median_x, sd_x, se_x, mad_x, mean_y, min_y, q1_y, median_y, q3_y, max_y,
      sd_y, se_y, mad_y;
  std::vector<int> counts;
  bin_data(distances, elevations, bin_width, mid_points, mean_x, median_x, sd_x, se_x, mad_x, mean_y, min_y, q1_y,
           median_y, q3_y, max_y, sd_y, se_y, mad_y, counts, ndv);
  for (std::size_t b = 0; b + 1 < mid_points.size(); ++b)
  {
    if (skip_empty && counts[b] <= 0)
      continue;
    schema.write_row(out, SwathBin{&mid_points, {&mean_y, &min_y, &q1_y, &median_y, &q3_y, &max_y}, &counts, b,
                                   category ? *category : 0});
  }
}

}  // namespace

std::vector<QelRaster> QelRaster::find_nearest_point_from_list_of_points(std::vector<float> x_locs,
                                                                         std::vector<float> y_locs,
                                                                         std::vector<float> values,
                                                                         float swath_width) const
{
  check_baseline(x_locs, y_locs, values);
  const float ndv = static_cast<float>(NoDataValue);
  std::vector<float> eastings, northings;
  get_easting_and_northing_vectors(eastings, northings);
  qel_notice_stream() << "I am going to find the closest point in a list of points to every pixel in your raster."
                      << std::endl;
  qel_notice_stream() << "This has not been programmed in an efficient way," << std::endl;
  qel_notice_stream() << "so if this is a big DEM it will take a while" << std::endl;

  // Only a point nearer than half the width is ever kept, so each point is
  // offered only to the cells around it; the nearest within the swath is
  // the same as over the whole baseline.
  const std::size_t ncells = static_cast<std::size_t>(NRows) * static_cast<std::size_t>(NCols);
  NearestPoint nearest(ncells);
  const double reach = static_cast<double>(swath_width) * 0.5 + DataResolution;
  for (std::size_t i = 0; i < x_locs.size(); ++i)
  {
    int first_row = 0, last_row = 0, first_col = 0, last_col = 0;
    if (cell_range_around(*this, x_locs[i], y_locs[i], reach, first_row, last_row, first_col, last_col))
      offer_point(*this, eastings, northings, x_locs[i], y_locs[i], static_cast<int>(i), first_row, last_row,
                  first_col, last_col, nearest);
  }

  TNT::Array2D<float> distance(NRows, NCols, ndv), value(NRows, NCols, ndv), index(NRows, NCols, ndv);
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
    {
      const std::size_t cell = static_cast<std::size_t>(row) * static_cast<std::size_t>(NCols) + col;
      if (is_nodata(row, col) || !inside_swath(nearest.Distance[cell], swath_width))
        continue;
      // Without any point a swath wider than twice the starting distance
      // keeps that distance, with no point to name.
      distance[row][col] = nearest.Distance[cell];
      const int point = nearest.Point[cell];
      if (point >= 0)
      {
        value[row][col] = values[static_cast<std::size_t>(point)];
        index[row][col] = static_cast<float>(point);
      }
    }
  return qel_raster_vector(raster_like(*this, distance), raster_like(*this, value), raster_like(*this, index));
}

std::vector<QelRaster> QelRaster::find_nearest_point_from_list_of_points_with_relief(std::vector<float> x_locs,
                                                                                     std::vector<float> y_locs,
                                                                                     std::vector<float> values,
                                                                                     float swath_width) const
{
  check_baseline(x_locs, y_locs, values);
  const float ndv = static_cast<float>(NoDataValue);
  std::vector<float> eastings, northings;
  get_easting_and_northing_vectors(eastings, northings);
  // A point takes part for a cell only when the cell holding the point lies
  // within K - 1 rows and columns of it.
  const int K = static_cast<int>(1.4142135623730951 * swath_width * 0.5 / DataResolution + 0.5);
  qel_notice_stream() << "I am going to find the closest point in a list of points to every pixel in your raster."
                      << std::endl;

  const std::size_t ncells = static_cast<std::size_t>(NRows) * static_cast<std::size_t>(NCols);
  NearestPoint nearest(ncells);
  std::vector<int> point_row(x_locs.size(), -1), point_col(x_locs.size(), -1);
  for (std::size_t i = 0; i < x_locs.size() && K > 0; ++i)
  {
    int row = 0, col = 0;
    get_row_and_col_of_a_point(x_locs[i], y_locs[i], row, col);
    if (row < 0 || row >= NRows || col < 0 || col >= NCols)
      continue;
    point_row[i] = row;
    point_col[i] = col;
    offer_point(*this, eastings, northings, x_locs[i], y_locs[i], static_cast<int>(i), std::max(row - K + 1, 0),
                std::min(row + K - 1, NRows - 1), std::max(col - K + 1, 0), std::min(col + K - 1, NCols - 1),
                nearest);
  }

  TNT::Array2D<float> distance(NRows, NCols, ndv), value(NRows, NCols, ndv), index(NRows, NCols, ndv),
      relief(NRows, NCols, ndv);
  for (int row = 0; row < NRows; ++row)
  {
    if (row % 10 == 0)
      qel_progress_stream() << "\tProcessing row " << row << " of " << NRows << "\r";
    for (int col = 0; col < NCols; ++col)
    {
      const std::size_t cell = static_cast<std::size_t>(row) * static_cast<std::size_t>(NCols) + col;
      const int point = nearest.Point[cell];
      if (point < 0 || !inside_swath(nearest.Distance[cell], swath_width))
        continue;
      distance[row][col] = nearest.Distance[cell];
      value[row][col] = values[static_cast<std::size_t>(point)];
      index[row][col] = static_cast<float>(point);
      // A point on a nodata cell has no elevation to measure relief from.
      const float base = RasterData[point_row[static_cast<std::size_t>(point)]][point_col[static_cast<std::size_t>(point)]];
      if (base != ndv)
        relief[row][col] = RasterData[row][col] - base;
    }
  }
  qel_notice_stream() << std::endl << "Done with nearest node computation" << std::endl;
  return qel_raster_vector(raster_like(*this, distance), raster_like(*this, value), raster_like(*this, index),
                           raster_like(*this, relief));
}

void QelRaster::make_swath(std::vector<float> x_locs, std::vector<float> y_locs, std::vector<float> values,
                           float swath_width, float bin_width, std::string file_prefix, bool print_rasters) const
{
  const std::vector<QelRaster> nearest = find_nearest_point_from_list_of_points(x_locs, y_locs, values, swath_width);
  if (print_rasters)
  {
    qel_notice_stream() << "I am now going to print your swath rasters." << std::endl;
    nearest[0].write_raster(file_prefix + "_swathdist", "bil");
    nearest[1].write_raster(file_prefix + "_swathval", "bil");
    nearest[2].write_raster(file_prefix + "_swathnode", "bil");
  }
  const float ndv = static_cast<float>(NoDataValue);
  std::vector<float> distances, elevations;
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
      if (!nearest[1].is_nodata(row, col))
      {
        distances.push_back(nearest[1].get_data_element(row, col));
        elevations.push_back(RasterData[row][col]);
      }
  const QelTableSchema<SwathBin> schema = swath_columns(false);
  QelOutputFile file(file_prefix + "_swath.csv");
  schema.write_header(file.stream());
  write_swath_rows(file.stream(), schema, distances, elevations, bin_width, ndv, false, nullptr);
  file.commit();
}

void QelRaster::make_swaths_from_categorised(std::vector<float> x_locs, std::vector<float> y_locs,
                                             std::vector<float> values, float swath_width, float bin_width,
                                             std::string file_prefix, bool print_rasters,
                                             QelIndexRaster& categories) const
{
  if (categories.get_NRows() < NRows || categories.get_NCols() < NCols)
    qel_fatal("\nFATAL ERROR: make_swaths_from_categorised: the category raster (" +
              std::to_string(categories.get_NRows()) + " x " + std::to_string(categories.get_NCols()) +
              ") is smaller than the DEM (" + std::to_string(NRows) + " x " + std::to_string(NCols) + ")");
  const std::vector<QelRaster> nearest = find_nearest_point_from_list_of_points(x_locs, y_locs, values, swath_width);
  if (print_rasters)
  {
    qel_notice_stream() << "I am now going to print your swath rasters." << std::endl;
    nearest[0].write_raster(file_prefix + "_swathdist", "bil");
    nearest[1].write_raster(file_prefix + "_swathval", "bil");
    nearest[2].write_raster(file_prefix + "_swathnode", "bil");
  }
  const float ndv = static_cast<float>(NoDataValue);
  std::map<int, std::vector<float>> distances, elevations;
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
    {
      const int category = categories.get_data_element(row, col);
      if (nearest[1].is_nodata(row, col) || category == NoDataValue)
        continue;
      distances[category].push_back(nearest[1].get_data_element(row, col));
      elevations[category].push_back(RasterData[row][col]);
    }
  const QelTableSchema<SwathBin> schema = swath_columns(true);
  QelOutputFile file(file_prefix + "_swath.csv");
  schema.write_header(file.stream());
  for (const auto& entry : distances)
    write_swath_rows(file.stream(), schema, entry.second, elevations[entry.first], bin_width, ndv, true,
                     &entry.first);
  file.commit();
}
