// Channel points of a table: moved to the centres of their cells, gaps
// between them filled, a minimum slope enforced along them, and their values
// by node.
#include "points/QelSpatialCSVReader.hpp"
#include "points/QelSpatialCSVReaderInternal.hpp"

#include "raster/QelRaster.hpp"
#include "toolbox/QelOutputFile.hpp"
#include "toolbox/QelReport.hpp"

#include <algorithm>
#include <cmath>

using qel_point_tables::NumberedPoint;
using qel_point_tables::numbered_point_columns;
using qel_point_tables::point_number;

// ===========================================================================
// Channel points
// ===========================================================================

void QelSpatialCSVReader::centre_XY_by_row_col(QelRaster& ThisRaster, std::string X_column_name,
                                               std::string Y_column_name)
{
  // Works on coordinates already in the table. The row and column of a point come from this
  // reader's own grid, while the centre comes from ThisRaster, so both must describe the same grid
  // or points move to the wrong cells.
  const std::vector<float> x = data_column_to_float(X_column_name);
  const std::vector<float> y = data_column_to_float(Y_column_name);
  qel_notice_stream() << "I am comparing your channel node coordinates with the centre coordinates of the "
                         "corresponding raster pixel and collecting the raster coordinates."
                      << std::endl;
  // The original texts are kept beside the parsed numbers so that a point left in place gets back
  // exactly the text it had, without a round trip through single precision.
  const std::vector<std::string> old_x = get_data_column(X_column_name);
  const std::vector<std::string> old_y = get_data_column(Y_column_name);
  std::vector<std::string> new_x, new_y;
  for (std::size_t i = 0; i < x.size() && i < y.size(); ++i)
  {
    int row = 0, col = 0;
    get_row_and_col_of_a_point(x[i], y[i], row, col);
    // NoDataValue in either index marks a point for which no cell was found. The entry is still
    // written, as dropping it would shift all later rows against the other columns.
    if (row == NoDataValue || col == NoDataValue)
    {
      // A point off the grid has no cell centre; it keeps its coordinates.
      qel_warning_stream().counting(1) << "Warning: channel point " << (i + 1) << " (X " << point_number(x[i])
                                       << ", Y " << point_number(y[i]) << ") is outside the raster; it is not moved."
                                       << std::endl;
      new_x.push_back(old_x[i]);
      new_y.push_back(old_y[i]);
      continue;
    }
    float centre_x = 0.0f, centre_y = 0.0f;
    ThisRaster.get_x_and_y_locations(row, col, centre_x, centre_y);
    new_x.push_back(point_number(centre_x));
    new_y.push_back(point_number(centre_y));
  }
  qel_notice_stream() << "New channel X coordinate vector stores " << new_x.size() << " X coordinates." << std::endl
                      << "I will try to add the new coordinates to your data now. \nWARNING: This will fail if you do "
                         "not have a latitude column in your data set!"
                      << std::endl
                      << "We must all bow to our lord and saviour lat-long. \nThis will also overwrite your old XY "
                         "coordinates."
                      << std::endl;
  // add_data_column refuses a list whose length differs from that of latitude, so the table needs
  // its points before this method is called.
  add_data_column(X_column_name, new_x);
  add_data_column(Y_column_name, new_y);
  qel_notice_stream() << "Updating lat-long from the new XY coordinates. This will overwrite any old lat-long "
                         "coordinates."
                      << std::endl;
  // Has to come after both columns are stored, since it is given only their names and reads the
  // moved coordinates from the table.
  get_latlong_from_x_and_y(X_column_name, Y_column_name);
}

void QelSpatialCSVReader::interpolate_across_gap(QelRaster& ThisRaster, std::string X_column_name,
                                                 std::string Y_column_name, std::string fd_column_name)
{
  qel_notice_stream() << "Let's find some gaps!" << std::endl
                      << "WARNING: This will only work if your data is SORTED BY FLOW DISTANCE. \nOtherwise your "
                         "interpolated channel will be a pretzel."
                      << std::endl;
  // Consecutive rows are compared, so the order of the table decides what counts as a gap. The
  // next point is matched against cell centres, so points should first be moved there with
  // centre_XY_by_row_col; one lying off its centre looks like a gap even in a neighbouring cell.
  const std::vector<float> flow_distance = data_column_to_float(fd_column_name);
  const std::vector<float> x = data_column_to_float(X_column_name);
  const std::vector<float> y = data_column_to_float(Y_column_name);
  const std::size_t n_points = std::min({flow_distance.size(), x.size(), y.size()});
  // The rows as they were read; the midpoints are appended after them.
  const std::map<std::string, std::vector<std::string>> original = data_map;

  int n_gaps = 0;
  std::vector<std::pair<float, float>> filled_gap_starts;
  // Starts at 1 because each pass looks at the pair p = i - 1 and q = i. A table with no points or
  // a single one has no pair and gains no rows.
  for (std::size_t i = 1; i < n_points; ++i)
  {
    const std::size_t p = i - 1, q = i;
    int row = 0, col = 0;
    get_row_and_col_of_a_point(x[p], y[p], row, col);
    if (row == NoDataValue || col == NoDataValue)
    {
      qel_warning_stream().counting(1) << "Warning: channel point " << (p + 1)
                                       << " is outside the raster; the step to the next point is "
                                       << "not checked for a gap." << std::endl;
      continue;
    }
    // Compares q with the centres of the eight cells around p and stops at the first match. Single
    // precision numbers around 500000 are 0.03125 apart, so at such coordinates the tolerance of
    // 0.0001 amounts to exact equality.
    bool adjacent = false;
    for (int dr = -1; dr <= 1 && !adjacent; ++dr)
      for (int dc = -1; dc <= 1 && !adjacent; ++dc)
      {
        // The cell of p itself is not a neighbour, so two rows in the same cell are not adjacent.
        // If their flow distances also agree, the small-jump test below discards the pair.
        if (dr == 0 && dc == 0)
          continue;
        float centre_x = 0.0f, centre_y = 0.0f;
        ThisRaster.get_x_and_y_locations(row + dr, col + dc, centre_x, centre_y);
        adjacent = std::fabs(x[q] - centre_x) < 0.0001f && std::fabs(y[q] - centre_y) < 0.0001f;
      }
    if (adjacent)
      continue;

    ++n_gaps;
    // Positive where flow distance falls along the table. The tests below use its absolute value,
    // so a table sorted either way is handled alike.
    const float jump = flow_distance[p] - flow_distance[q];
    qel_notice_stream() << "There seems to be a gap." << std::endl
                        << "Flow distance is " << qel_format_general(flow_distance[p], 12) << std::endl
                        << "Next flow distance is " << qel_format_general(flow_distance[q], 12) << std::endl
                        << "Flow distance jump is: " << qel_format_general(jump, 12) << std::endl;
    // A long jump is taken as the change from one channel to the next, where a midpoint would join
    // unrelated points. A jump of 35 goes on to be filled, while one of 1500 is skipped.
    if (std::fabs(jump) > 200.0f)
    {
      qel_notice_stream() << "I think we are at the head of a channel, let's ignore this point." << std::endl;
      continue;
    }
    if (std::fabs(jump) < 0.0001f)
    {
      qel_notice_stream() << "The flowdistance difference is really small. I am ignoring this gap." << std::endl;
      continue;
    }
    filled_gap_starts.emplace_back(x[p], y[p]);
    // Adds one midpoint row per gap, reading from the untouched copy and appending to data_map.
    // Rows p and q therefore keep their meaning through the loop, and new rows are never compared
    // themselves. They stand at the end of the table, out of flow distance order.
    for (const auto& column : original)
    {
      if (p >= column.second.size() || q >= column.second.size())
        continue;
      const std::string& text_p = column.second[p];
      const std::string& text_q = column.second[q];
      double value_p = 0.0, value_q = 0.0;
      // A column of words (an identifier) has no midpoint; the new row takes
      // the upstream point's text.
      if (qel_parse_double(text_p, value_p) && qel_parse_double(text_q, value_q))
      {
        const float vp = static_cast<float>(value_p);
        const float vq = static_cast<float>(value_q);
        // Halfway between the two values: 12 and 8 give 12 + (8 - 12) * 0.5 = 10. X, Y and flow
        // distance are columns like the others, so the new point gets its position in the same
        // way.
        data_map[column.first].push_back(qel_format_fixed(vp + (vq - vp) * 0.5f));
      }
      else
        data_map[column.first].push_back(text_p);
    }
  }
  qel_notice_stream() << "That's the last node, I don't need to check for gaps." << std::endl;

  qel_notice_stream() << "There were " << n_gaps << " gaps, captain. I have filled them." << std::endl;
  for (const auto& column : data_map)
    qel_notice_stream() << "Column " << column.first << " stores " << column.second.size() << " values." << std::endl;

  // Lists the upstream point of each filled gap, numbered from 1 in the order found. The numbers
  // are not row numbers of the table. The file name is fixed, so each run writes to the same name.
  const QelTableSchema<NumberedPoint> schema = numbered_point_columns();
  QelOutputFile file("bad_channel_points.csv");
  schema.write_header(file.stream());
  for (std::size_t k = 0; k < filled_gap_starts.size(); ++k)
    schema.write_row(file.stream(),
                     NumberedPoint{k + 1, filled_gap_starts[k].first, filled_gap_starts[k].second});
  file.commit();

  qel_notice_stream() << "Getting lat-long from the new XY coordinates. This will overwrite any old lat-long "
                         "coordinates."
                      << std::endl;
  // The coordinate columns now include the midpoints, whereas latitude and longitude still
  // describe the rows as read. Rebuilding them from X and Y gives the new rows their points.
  get_latlong_from_x_and_y(X_column_name, Y_column_name);
}

void QelSpatialCSVReader::enforce_slope(std::string fd_column_name, std::string elevation_column_name,
                                        float minimum_slope)
{
  qel_notice_stream() << "I am going to enforce a minimum slope." << std::endl;
  // Rows must run from upstream to downstream, with flow distance falling. Elevations are only
  // ever raised, never lowered, and each raise is carried on to the points upstream.
  const std::vector<double> flow_distance = data_column_to_double(fd_column_name);
  const std::vector<double> elevation = data_column_to_double(elevation_column_name);
  const std::size_t n_points = std::min(flow_distance.size(), elevation.size());
  if (n_points < flow_distance.size())
    qel_warning_stream().counting(static_cast<long long>(flow_distance.size() - n_points))
        << "Warning: the elevation column is shorter than the flow-distance column; only its " << n_points
        << " values are used." << std::endl;

  std::vector<double> enforced(elevation.begin(), elevation.begin() + static_cast<std::ptrdiff_t>(n_points));
  // Walks upstream from the second last row, since each point depends on the enforced elevation of
  // the one after it. With three points k takes the values 2 and 1, so i is 1 and then 0. With
  // none or one the loop does not run, which also keeps i + 1 in range.
  for (std::size_t k = n_points; k-- > 1;)
  {
    const std::size_t i = k - 1;
    const float step = static_cast<float>(flow_distance[i] - flow_distance[i + 1]);
    // A rise in flow distance, or a step longer than any between neighbouring
    // cells, starts a new stretch of channel.
    if (step < 0.0f || std::fabs(step) > 128.0f)
    {
      enforced[i] = elevation[i];
      continue;
    }
    // Kept in double: rounding each raised elevation to single precision lets
    // the rounding error grow point by point down the channel.
    const double lowest_allowed = static_cast<double>(step) * minimum_slope + enforced[i + 1];
    // With flow distances 20, 10, 0, elevations 7, 1, 2 and a minimum slope of 0.25, the last
    // point stays at 2, the middle one is raised to 0.25 * 10 + 2 = 4.5, and the first needs 4.5 +
    // 2.5 = 7, which it already has.
    enforced[i] = (lowest_allowed > elevation[i]) ? lowest_allowed : elevation[i];
  }

  // Starting from the existing texts keeps any elevations beyond n_points as they were and the
  // column at its full length.
  std::vector<std::string> texts = get_data_column(elevation_column_name);
  for (std::size_t i = 0; i < n_points; ++i)
    texts[i] = qel_format_fixed(enforced[i]);
  data_map[elevation_column_name] = texts;
}

std::map<int, float> QelSpatialCSVReader::get_nodeindex_map_float(std::string column_name) const
{
  const std::string node_column = choose_node_column();
  qel_notice_stream() << "The column name is: " << column_name << std::endl;

  std::map<int, float> node_values;
  // A missing data column and a missing node column both end in a warning and an empty map, so
  // callers should test for an empty result.
  if (!is_column_in_csv(column_name))
  {
    qel_warning_stream() << "I can't find your data column" << std::endl;
    return node_values;
  }
  qel_notice_stream() << "I found your data column." << std::endl;
  if (node_column == "id")
    qel_notice_stream() << "I found the code 'id'" << std::endl;
  else if (node_column.empty())
  {
    qel_warning_stream() << "I could not find a nodeindex column. Returning and empty map." << std::endl;
    return node_values;
  }
  qel_notice_stream() << "Grabbing the data from columns " << node_column << " and " << column_name << std::endl;
  const std::vector<int> nodes = data_column_to_int(node_column);
  const std::vector<float> values = data_column_to_float(column_name);
  // Where several rows share a node, the last one wins. Rows with an empty node text are all read
  // as NoDataValue and so share that one key.
  for (std::size_t i = 0; i < nodes.size() && i < values.size(); ++i)
    node_values[nodes[i]] = values[i];
  return node_values;
}
