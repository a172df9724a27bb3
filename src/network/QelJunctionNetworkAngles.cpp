// The geometry of confluences and links: the angles between the two
// tributaries and the outflowing channel at each junction (straight lines
// fitted to the three links), their statistics over basins, and the bearing
// and gradient of the link below each junction. Angles are radians in memory
// and degrees in the files; bearings run clockwise from grid north.
#include "network/QelJunctionNetwork.hpp"

#include <algorithm>
#include <cmath>

#include "toolbox/QelOutputFile.hpp"
#include "toolbox/QelTableSchema.hpp"
#include "raster/QelRasterFormat.hpp"
#include "toolbox/QelStatsTools.hpp"
#include "toolbox/QelTableWriter.hpp"
#include "toolbox/QelReport.hpp"

namespace
{
// Junction-angle and segment-bearing tables write 9 significant digits.
constexpr int AngleDigits = 9;

// A number of the angle tables; NaN or infinity is written as the nodata of
// the table's schema.
QelTableCell angle_cell(double value) { return QelTableCell::real(value, AngleDigits); }

// A row of the junction tables: a junction, the latitude and longitude of its
// node, its orders and its measures.
struct AngleRow
{
    // Key of the row; the writers also use it to look up the node whose position fills the next
    // two fields.
    int junction;
    double latitude, longitude;
    // Borrowed, as `values` is: both point into the result maps, so those maps must outlive the
    // row. Null in the simple angle table, which keeps its orders among the values, so that schema
    // must not contain a column from add_order_column.
    const std::vector<int>* orders;
    // Radians for angles and bearings; the conversion to degrees happens only when a column is
    // written.
    const std::vector<float>* values;
};
// Each column is a name plus a function that picks its cell out of an AngleRow, so the header and
// the cells cannot get out of step with each other.
typedef QelTableSchema<AngleRow> AngleSchema;
typedef const AngleRow& R;

// The first columns of a junction table, in a schema that writes `ndv` for
// every number that is not finite.
AngleSchema junction_position_columns(int ndv)
{
  // The two coordinates go through angle_cell and so follow the nodata rule, while the junction
  // number is streamed directly as an integer.
  AngleSchema schema{{"latitude", [](R r) { return angle_cell(r.latitude); }},
                     {"longitude", [](R r) { return angle_cell(r.longitude); }},
                     {"junction_number", [](std::ostream& out, R r) { out << r.junction; }}};
  schema.set_nodata(ndv);
  return schema;
}

// The columns of orders[k] and of values[k] (in degrees when `degrees`).
void add_order_column(AngleSchema& schema, const char* name, std::size_t k)
{
  // `k` is captured by value because the lambda outlives this call inside the schema. The index is
  // not checked, so each row written must have more than `k` orders.
  schema.add(name, [k](std::ostream& out, R r) { out << (*r.orders)[k]; });
}
// The position `k` is the only link between a column name and its number, so a change in the order
// of a result vector needs the same change in the list of names that is passed here.
void add_value_column(AngleSchema& schema, const char* name, std::size_t k, bool degrees)
{
  schema.add_value(name, [k, degrees](R r) {
    const float value = (*r.values)[k];
    // A stored angle of 1.5708 is written as about 90 when `degrees` is set; areas, gradients,
    // distances and R^2 values go out unchanged.
    return angle_cell(degrees ? deg(value) : value);
  });
}
// A full turn in radians: it brings negative differences of bearings back into range and closes
// the circle when the sectors of a junction are worked out.
constexpr double TwoPi = 6.283185307179586;

// The orthogonal fit of a link's cell centres: its R^2 and the bearing of
// its direction away from the first point (after the reversal that the
// direction takes). `y` is reversed in place, as the direction leaves it.
struct LinkFit
{
    // Stays at zero until the regression in fit_link fills it in.
    float r2 = 0;
    // Radians clockwise from north, so that two bearings can be subtracted to give the angle
    // between their links.
    float bearing = 0;
};

// Used for all three arms of a junction. The caller's `y` no longer matches its `x` afterwards, so
// the vectors must not be fitted or read as coordinates again.
LinkFit fit_link(const std::vector<float>& x, std::vector<float>& y)
{
  LinkFit fit;
  float intercept = 0, gradient = 0;
  // The regression has to come before the direction, because it needs each x still paired with its
  // own y and the next call disturbs `y`. Intercept and gradient are needed only as outputs of the
  // call; the fit keeps just the R^2.
  orthogonal_linear_regression(x, y, intercept, gradient, fit.r2);
  const std::vector<float> direction = get_directional_vector_coords_from_dataset(x, y, true);
  // The vector is taken as running from the origin to its own components, so the bearing depends
  // on the direction alone and not on where the link lies.
  fit.bearing = clockwise_angle_between_vector_and_north(0.0f, 0.0f, direction[0], direction[1]);
  return fit;
}

// Drop over length; NoDataValue where the length is zero.
float gradient_of(float drop, float length, float nodata)
{
  // Two nodes at the same flow distance have no gradient, and the division would give infinity or
  // NaN. Otherwise a drop of 12 over a length of 300 gives 0.04.
  if (length == 0.0f)
    return nodata;
  const float gradient = drop / length;
  // Catches a NaN or infinity that came in with the drop or the length, or a quotient too large
  // for a float. A negative gradient is finite and is kept.
  return std::isfinite(gradient) ? gradient : nodata;
}
}  // namespace

// ---------------------------------------------------------------------------
// Junction lists and table numbers
// ---------------------------------------------------------------------------

bool QelJunctionNetwork::junction_is_measurable(int junction, const std::string& fatal_operation) const
{
  // The two kinds of bad number are treated differently: one at or past NJunctions is reported as
  // fatal under the name of the calling operation, while a negative one only costs a warning and a
  // skip. Callers must make this test before they index Receivers or JunctionNodes with the
  // number.
  if (junction >= NJunctions)
    qel_fatal("FATAL ERROR QelJunctionNetwork::" + fatal_operation + "\nYou have called a junction that doesn't exist.");
  if (junction < 0)
  {
    qel_warning_stream() << "Warning, " << junction << " is not a junction of the network; skipping it." << std::endl;
    return false;
  }
  return true;
}

// Works in place and leaves a list with entries exactly as it is, repeats included. An empty list
// therefore means the whole network, never "nothing to do", for the calculations that call this.
void QelJunctionNetwork::expand_empty_junction_list(std::vector<int>& junctions, const std::string& message) const
{
  if (!junctions.empty())
    return;
  qel_notice_stream() << message << std::endl;
  // With NJunctions equal to 4 the list becomes 0, 1, 2, 3.
  for (int j = 0; j < NJunctions; ++j)
    junctions.push_back(j);
}

// ---------------------------------------------------------------------------
// Junction angles, simple form
// ---------------------------------------------------------------------------

std::map<int, std::vector<float>> QelJunctionNetwork::calculate_junction_angles(std::vector<int> JunctionList,
                                                                                const QelFlowInfo& FlowInfo) const
{
  // JunctionList is a copy, so filling it here does not change the list the caller holds.
  expand_empty_junction_list(JunctionList,
                             "You gave me an empty junction list, I am getting angles for all junctions.");
  std::map<int, std::vector<float>> angles;
  for (const int junction : JunctionList)
  {
    // The order of the two tests matters: the range check must come first because the second
    // indexes Receivers. A junction that is its own receiver is the end of its network and has no
    // link below it.
    if (!junction_is_measurable(junction, "calculate_junction_angles") || Receivers[junction] == junction)
      continue;
    const std::vector<int> donors = get_donor_nodes(junction);
    // One donor or none leaves no pair of tributaries to measure, so the junction gets no entry in
    // the map at all.
    if (donors.size() < 2)
      continue;
    // Such a junction is still measured here, whereas junction_angles_complete leaves it out. The
    // two forms can therefore cover different sets of junctions for the same list.
    if (donors.size() > 2)
      qel_warning_stream()
          << "Warning, this junction is a weirdo and has more than two donors. I am going to use the first "
             "two donors."
          << std::endl;
    std::vector<float> x1, y1, x2, y2;
    // Both channels run from the donor's node down to the shared junction node, so the two sets of
    // points end at the same place.
    QelIndexChannel(JunctionNodes[donors[0]], JunctionNodes[junction], FlowInfo).get_coordinates_of_channel_nodes(x1, y1);
    QelIndexChannel(JunctionNodes[donors[1]], JunctionNodes[junction], FlowInfo).get_coordinates_of_channel_nodes(x2, y2);
    // The sign, which would depend on which donor comes first, is dropped; only the size of the
    // angle is kept.
    const float angle = std::fabs(angle_between_two_vector_datasets(x1, y1, x2, y2, true));
    // The positions are relied on by the callers: 0 is the angle in radians, 1 the order of the
    // junction, 2 and 3 the orders of its donors. The map is keyed by junction, so a junction
    // listed twice gives one entry.
    angles[junction] = {angle, static_cast<float>(JunctionOrders[junction]),
                        static_cast<float>(JunctionOrders[donors[0]]), static_cast<float>(JunctionOrders[donors[1]])};
  }
  return angles;
}

void QelJunctionNetwork::print_junction_angles_to_csv(std::vector<int> JunctionList, const QelFlowInfo& FlowInfo,
                                                      std::string csv_name) const
{
  // The angles are worked out before the output file is opened.
  const std::map<int, std::vector<float>> angles = calculate_junction_angles(JunctionList, FlowInfo);
  // The orders are stored among the float values.
  AngleSchema schema = junction_position_columns(NoDataValue);
  // Name k belongs to value k + 1, since value 0 is the angle, which gets its own column after
  // these. The cast back to int makes an order print as 3 and not as a real number.
  const char* const orders[] = {"junction_stream_order", "donor1_stream_order", "donor2_stream_order"};
  for (std::size_t k = 0; k < 3; ++k)
    schema.add(orders[k], [k](std::ostream& out, R r) { out << static_cast<int>((*r.values)[k + 1]); });
  add_value_column(schema, "junction_angle", 0, true);
  QelOutputFile file(csv_name);
  std::ostream& out = file.stream();
  schema.write_header(out);
  QelCoordinateConverterLLandUTM converter;
  // A map is walked in ascending key order, so rows come out by junction number whatever the order
  // of the list.
  for (const auto& entry : angles)
  {
    // No order vector exists for this table; the order columns above read from the values instead.
    AngleRow row{entry.first, 0, 0, nullptr, &entry.second};
    const int node = JunctionNodes[entry.first];
    get_lat_and_long_locations(FlowInfo.get_NodeRow()[node], FlowInfo.get_NodeCol()[node], row.latitude,
                               row.longitude, converter);
    schema.write_row(out, row);
  }
  // Commit comes after the last row, as the final step of the write.
  file.commit();
}

// ---------------------------------------------------------------------------
// Statistics of junction angles
// ---------------------------------------------------------------------------

namespace
{
// Median, 25th and 75th percentiles and median absolute deviation of a set
// of angles; not-a-number for an empty set.
void quartile_statistics(std::vector<float> angles, float& median, float& lower, float& upper, float& mad)
{
  // Handled apart because a median or percentile has no meaning for an empty set. The NaN is later
  // turned into the nodata value if it reaches a table cell.
  if (angles.empty())
  {
    median = lower = upper = mad = std::nanf("");
    return;
  }
  std::vector<float> sorted;
  std::vector<std::size_t> order;
  // Everything below reads the sorted copy, so this has to run first.
  matlab_float_sort(angles, sorted, order);
  median = get_median_sorted(sorted);
  lower = get_percentile(sorted, 25.0f);
  upper = get_percentile(sorted, 75.0f);
  // Needs the median found above, since the deviations are measured from it.
  mad = get_median_absolute_deviation(sorted, median);
}
}  // namespace

// Returns seven values whose positions callers depend on: mean, standard error, count, median,
// 25th percentile, 75th percentile and median absolute deviation. The angles stay in radians.
std::vector<float> QelJunctionNetwork::calculate_junction_angle_statistics_upstream_of_junction(
    int target_junction, const QelFlowInfo& FlowInfo) const
{
  const std::vector<int> upslope = get_upslope_junctions(target_junction);
  qel_notice_stream() << "There are " << upslope.size() << " upslope junctions that I'll analyse" << std::endl;
  // Only upslope junctions that have a receiver and at least two donors come back, so the map can
  // be much smaller than the list.
  const std::map<int, std::vector<float>> angle_map = calculate_junction_angles(upslope, FlowInfo);
  std::vector<float> angles;
  // A single NaN would spread into the mean and every figure derived from it, so such angles are
  // left out here and are not counted either.
  for (const auto& entry : angle_map)
    if (!std::isnan(entry.second[0]))
      angles.push_back(entry.second[0]);
  qel_notice_stream() << "N Junction angles: " << angles.size() << std::endl;

  const float nodata = static_cast<float>(NoDataValue);
  // The mean must be known before the deviation, and the deviation before the standard error; each
  // is an input of the next.
  const float mean = get_mean_ignore_ndv(angles, nodata);
  const float deviation = get_standard_deviation(angles, mean, nodata);
  // The error of a mean divides by a number that depends on the sample size, so an empty set is
  // given NaN instead of being passed on.
  const float standard_error = angles.empty() ? std::nanf("") : get_standard_error(angles, deviation);
  float median = 0, lower = 0, upper = 0, mad = 0;
  quartile_statistics(angles, median, lower, upper, mad);
  // The count travels as a float to share the vector with the other figures;
  // calculate_junction_angle_statistics_for_order casts it back to int.
  return {mean, standard_error, static_cast<float>(angles.size()), median, lower, upper, mad};
}

void QelJunctionNetwork::calculate_junction_angle_statistics_for_order(const QelFlowInfo& FlowInfo, int BasinOrder,
                                                                       std::vector<int>& junction_list,
                                                                       std::vector<float>& junction_angle_averages,
                                                                       std::vector<float>& junction_angle_stderr,
                                                                       std::vector<int>& N_junctions) const
{
  // Each outlet gets one entry in every result, in this order, so entry i of the averages, errors
  // and counts belongs to entry i of the junction list.
  const std::vector<int> outlets = extract_basins_order_outlet_junctions(BasinOrder, FlowInfo);
  std::vector<float> means, errors;
  std::vector<int> counts;
  for (const int outlet : outlets)
  {
    // Basins are analysed one by one from scratch. A basin with no measurable junction still gets
    // its entry, with a count of 0, which keeps the four lists aligned.
    const std::vector<float> statistics = calculate_junction_angle_statistics_upstream_of_junction(outlet, FlowInfo);
    means.push_back(statistics[0]);
    errors.push_back(statistics[1]);
    counts.push_back(static_cast<int>(statistics[2]));
  }
  // The caller's vectors are touched only once all basins are done, and their earlier contents are
  // replaced, not added to.
  junction_list = outlets;
  junction_angle_averages.swap(means);
  junction_angle_stderr.swap(errors);
  N_junctions.swap(counts);
}

void QelJunctionNetwork::print_junction_angles_from_basin_list(std::vector<int> basin_junctions,
                                                               const QelFlowInfo& FlowInfo,
                                                               std::string csv_name) const
{
  // One line of the table: the angles of a single stream order inside a single basin, still in
  // radians.
  struct Row
  {
      int basin, order;
      float median, lower, upper, mad;
  };
  typedef const Row& B;
  QelTableSchema<Row> schema{{"BasinJunction", [](std::ostream& out, B r) { out << r.basin; }},
                             {"StreamOrder", [](std::ostream& out, B r) { out << r.order; }},
                             {"Median", [](B r) { return angle_cell(deg(r.median)); }},
                             {"25th_percentile", [](B r) { return angle_cell(deg(r.lower)); }},
                             {"75th_percentile", [](B r) { return angle_cell(deg(r.upper)); }},
                             {"MAD", [](B r) { return angle_cell(deg(r.mad)); }}};
  // Replaces any figure that is not finite by the nodata number when the row is written.
  schema.set_nodata(NoDataValue);
  QelOutputFile file(csv_name);
  std::ostream& out = file.stream();
  schema.write_header(out);
  // An empty list is not expanded to the whole network here, unlike in the angle calculations: the
  // file then holds the header and no rows.
  for (const int basin : basin_junctions)
  {
    // Checked before the number is used to look up upslope junctions. A bad number is skipped with
    // a warning whether it is negative or too large, and the other basins are still written.
    if (!is_junction(basin))
    {
      qel_warning_stream() << "Warning, " << basin << " is not a junction of the network; skipping it." << std::endl;
      continue;
    }
    const std::vector<int> upslope = get_upslope_junctions(basin);
    qel_notice_stream() << "There are " << upslope.size() << " upslope junctions that I'll analyse" << std::endl;
    const std::map<int, std::vector<float>> angle_map = calculate_junction_angles(upslope, FlowInfo);
    std::vector<float> angles;
    std::vector<int> orders;
    // The two vectors are filled together, so angle k and order k always describe the same
    // junction. Value 1 of an entry is the order of the junction itself, not of a donor.
    for (const auto& entry : angle_map)
      if (!std::isnan(entry.second[0]))
      {
        angles.push_back(entry.second[0]);
        orders.push_back(static_cast<int>(entry.second[1]));
      }
    qel_notice_stream() << "N Junction angles: " << angles.size() << std::endl;
    std::vector<int> sorted_orders;
    std::vector<std::size_t> order_index;
    // Sorting the orders also gives the permutation that did it; applying the same permutation to
    // the angles keeps every angle beside its own order.
    matlab_int_sort(orders, sorted_orders, order_index);
    std::vector<float> sorted_angles;
    matlab_float_reorder(angles, order_index, sorted_angles);

    const int basin_order = get_StreamOrder_of_Junction(basin);
    // Orders run from 2 up to one below that of the basin. A basin of order 4 gives at most two
    // rows, for orders 2 and 3, and a basin of order 2 gives none.
    for (int order = 2; order < basin_order; ++order)
    {
      qel_notice_stream() << "This stream order is: " << order << std::endl;
      std::vector<float> of_order;
      // The whole list is scanned once for each order; the angles picked out need not be sorted,
      // as quartile_statistics sorts its own copy.
      for (std::size_t k = 0; k < sorted_orders.size(); ++k)
      {
        qel_notice_stream() << "This SO is: " << sorted_orders[k] << std::endl;
        if (sorted_orders[k] == order)
          of_order.push_back(sorted_angles[k]);
      }
      // An order without a measured angle has no statistics to write.
      if (of_order.empty())
        continue;
      float median = 0, lower = 0, upper = 0, mad = 0;
      quartile_statistics(of_order, median, lower, upper, mad);
      qel_notice_stream() << "Got the stats, writing to csv" << std::endl;
      schema.write_row(out, Row{basin, order, median, lower, upper, mad});
    }
  }
  file.commit();
}

// ---------------------------------------------------------------------------
// Junction angles, complete forms
// ---------------------------------------------------------------------------

void QelJunctionNetwork::calculate_junction_angles_complete(std::vector<int> JunctionList,
                                                            const QelFlowInfo& FlowInfo,
                                                            std::map<int, std::vector<int>>& JA_int_info,
                                                            std::map<int, std::vector<float>>& JA_float_info) const
{
  // Null rasters switch off everything measured along the channels, so each float vector holds
  // only the twelve planform values.
  junction_angles_complete(JunctionList, FlowInfo, nullptr, nullptr, 0.0f, JA_int_info, JA_float_info);
}

void QelJunctionNetwork::calculate_junction_angles_complete(std::vector<int> JunctionList,
                                                            const QelFlowInfo& FlowInfo, const QelRaster& Elevation,
                                                            const QelRaster& FlowDistance, float vertical_interval,
                                                            std::map<int, std::vector<int>>& JA_int_info,
                                                            std::map<int, std::vector<float>>& JA_float_info) const
{
  qel_notice_stream() << "I'm calculating complete junction angles with elevation and flow distance." << std::endl;
  // The addresses are used only during this call; the rasters are not stored.
  junction_angles_complete(JunctionList, FlowInfo, &Elevation, &FlowDistance, vertical_interval, JA_int_info,
                           JA_float_info);
}

// Does the work for both public forms. A junction is reported only if it has a receiver, exactly
// two donors, three links long enough to fit and three sectors that close the circle; any other is
// left out of both maps, so the maps always share the same keys.
void QelJunctionNetwork::junction_angles_complete(std::vector<int> JunctionList, const QelFlowInfo& FlowInfo,
                                                  const QelRaster* Elevation, const QelRaster* FlowDistance,
                                                  float vertical_interval,
                                                  std::map<int, std::vector<int>>& JA_int_info,
                                                  std::map<int, std::vector<float>>& JA_float_info) const
{
  expand_empty_junction_list(JunctionList,
                             "You gave me an empty junction list, I am getting angles for all junctions.");
  const float nodata = static_cast<float>(NoDataValue);
  const std::vector<int>& receivers = FlowInfo.get_Receivers();
  // This and the next lambda dereference the raster pointers when called, so they may be used only
  // where `with_rasters` is true. Defining them with null pointers does nothing.
  auto z = [&](int node) { return value_of_node(*Elevation, node, FlowInfo); };
  auto f = [&](int node) { return value_of_node(*FlowDistance, node, FlowInfo); };
  const bool with_rasters = Elevation != nullptr && FlowDistance != nullptr;

  // Results gather in local maps and are handed over at the end, so the caller's maps keep their
  // old contents until the loop has finished.
  std::map<int, std::vector<int>> int_info;
  std::map<int, std::vector<float>> float_info;
  for (const int junction : JunctionList)
  {
    if (!junction_is_measurable(junction, "calculate_junction_angles") || Receivers[junction] == junction)
      continue;
    const std::vector<int> donors = get_donor_nodes(junction);
    // The sector arithmetic below is written for three arms, two coming in and one going out. A
    // junction with three donors is skipped here, not reduced to its first two.
    if (donors.size() != 2)
      continue;
    const int receiver_junction = Receivers[junction];
    const int node_J = JunctionNodes[junction];
    const int node_1 = JunctionNodes[donors[0]];
    const int node_2 = JunctionNodes[donors[1]];
    const int node_R = JunctionNodes[receiver_junction];

    std::vector<float> elevation_entries;
    if (with_rasters)
    {
      const float V = vertical_interval;
      // Elevation and flow distance of the junction are the reference for every drop and length
      // that follows.
      const float zJ = z(node_J), fJ = f(node_J);
      // The donor reach: from the highest node of the link within V above
      // the junction down to the junction.
      auto donor_reach = [&](int donor_node, float whole_gradient, int& upper_node, float& reach_gradient) {
        // Both outputs start as the whole link, so each early return below leaves a usable answer:
        // the donor's own node and the gradient of the full reach.
        upper_node = donor_node;
        reach_gradient = whole_gradient;
        // With the junction at 100, the donor at 112 and V of 20, the drop of 12 fits and the
        // whole link is used. With V of 5 the walk below is needed.
        if (V >= z(donor_node) - zJ || donor_node == node_J)
          return;
        int current = donor_node;
        // The step limit, tied to the number of data nodes, ends the walk even if the receivers
        // were to form a loop.
        for (long step = 0; step <= FlowInfo.get_NDataNodes(); ++step)
        {
          const int next = receivers[current];
          // Reaching the junction, or a node that drains to itself, means that no node in between
          // qualified, and the whole link stands.
          if (next == node_J || next == current)
            return;
          // Walking downstream, the first node that fits ends the search. For nodes at 112, 108,
          // 104 and 100 with V of 5, the rise of 8 is refused and the rise of 4 accepted, so the
          // reach starts at 104.
          if (V >= z(next) - zJ)
          {
            upper_node = next;
            reach_gradient = gradient_of(z(next) - zJ, f(next) - fJ, nodata);
            return;
          }
          current = next;
        }
      };
      // Upstream minus downstream for both elevation and flow distance, so a channel that falls
      // towards the junction, with flow distance growing upstream, has a positive gradient. For
      // the receiver link the junction is the upstream end, so the order of the terms is turned
      // round.
      const float S1 = gradient_of(z(node_1) - zJ, f(node_1) - fJ, nodata);
      const float S2 = gradient_of(z(node_2) - zJ, f(node_2) - fJ, nodata);
      const float SR = gradient_of(zJ - z(node_R), fJ - f(node_R), nodata);
      // Whole-link defaults again, kept wherever no shorter reach is found.
      int upper_1 = node_1, upper_2 = node_2, lower_R = node_R;
      float g1 = S1, g2 = S2, gR = SR;
      donor_reach(node_1, S1, upper_1, g1);
      donor_reach(node_2, S2, upper_2, g2);
      // The receiver reach: from the junction down to the first node below
      // it within V below the junction.
      if (!(V >= zJ - z(node_R)) && node_R != node_J)
      {
        int current = node_J;
        for (long step = 0; step <= FlowInfo.get_NDataNodes(); ++step)
        {
          const int next = receivers[current];
          // A node that is its own receiver ends the flow path; going on would visit it again and
          // again.
          if (next == current)
            break;
          if (V >= zJ - z(next))
          {
            lower_R = next;
            gR = gradient_of(zJ - z(next), fJ - f(next), nodata);
            break;
          }
          // Tested after the elevation, so the receiver's node itself may still qualify before the
          // walk stops there.
          if (next == node_R)
            break;
          current = next;
        }
      }
      // The order must match the names in `along_channels` of write_complete_angle_table, where
      // entry 0 here is read as value 12. Nodes are stored as flow distance then elevation:
      // junction, donor 1, donor 2, receiver. The three whole-link gradients follow, then the same
      // pairs for the ends of the interval reaches, then their gradients.
      elevation_entries = {fJ,           zJ,           f(node_1),   z(node_1),   f(node_2),   z(node_2),
                           f(node_R),    z(node_R),    S1,          S2,          SR,          f(upper_1),
                           z(upper_1),   f(upper_2),   z(upper_2),  f(lower_R),  z(lower_R),  g1,
                           g2,           gR,           0.0f};
    }

    // The donor links run down to the junction, but the receiver link starts there. Its points
    // need turning round before they can be treated like the other two.
    const QelIndexChannel link_1(node_1, node_J, FlowInfo);
    const QelIndexChannel link_2(node_2, node_J, FlowInfo);
    const QelIndexChannel link_R(node_J, node_R, FlowInfo);
    std::vector<float> x1, y1, x2, y2, xR, yR;
    link_1.get_coordinates_of_channel_nodes(x1, y1);
    link_2.get_coordinates_of_channel_nodes(x2, y2);
    link_R.get_coordinates_of_channel_nodes(xR, yR);
    // Reversed so that, after the reversal the direction makes, the
    // outflowing channel also starts at the junction.
    std::reverse(xR.begin(), xR.end());
    // Both vectors have to be reversed together, otherwise each x would be paired with the y of
    // another cell.
    std::reverse(yR.begin(), yR.end());
    // Each link needs at least nine cells. If one has eight, the junction is dropped entirely,
    // elevations included, even when the other two links are long.
    if (x1.size() <= 8 || x2.size() <= 8 || xR.size() <= 8)
      continue;

    // The fits change y1, y2 and yR, so the sizes are checked and the reversal is done before this
    // point, and the coordinates are not read after it.
    const LinkFit fit_1 = fit_link(x1, y1);
    const LinkFit fit_2 = fit_link(x2, y2);
    const LinkFit fit_R = fit_link(xR, yR);
    // Clockwise angles from the outflowing channel to each tributary; each
    // angle below is the sector between two rays without the third.
    double theta_1 = static_cast<double>(fit_1.bearing) - fit_R.bearing;
    // Taken relative to the outflowing channel, which becomes the zero direction; the subtraction
    // is done in double.
    double theta_2 = static_cast<double>(fit_2.bearing) - fit_R.bearing;
    // A difference below zero has passed north. For a tributary bearing 0.5 and an outflow bearing
    // 3.5 the result is -3.0, which becomes about 3.283.
    if (theta_1 < 0)
      theta_1 += TwoPi;
    if (theta_2 < 0)
      theta_2 += TwoPi;
    float between, donor1_receiver, donor2_receiver;
    // The tributary with the smaller clockwise angle lies next to the outflow on that side; the
    // other closes the circle. With theta_1 = 2.0 and theta_2 = 4.5, the sectors are 2.5 between
    // the donors, 2.0 for donor 1 and about 1.783 for donor 2.
    if (theta_2 > theta_1)
    {
      between = static_cast<float>(theta_2 - theta_1);
      donor1_receiver = static_cast<float>(theta_1);
      donor2_receiver = static_cast<float>(TwoPi - theta_2);
    }
    else
    {
      // Mirror case, also taken when both angles are equal, where the sector between the donors is
      // 0. With theta_1 = 4.5 and theta_2 = 2.0, donor 1 gets about 1.783 and donor 2 gets 2.0.
      between = static_cast<float>(theta_1 - theta_2);
      donor1_receiver = static_cast<float>(TwoPi - theta_1);
      donor2_receiver = static_cast<float>(theta_2);
    }
    // Fits that gave no number fail this test.
    const double sum = static_cast<double>(between + donor1_receiver + donor2_receiver);
    // The three sectors must add up to a full turn within 0.001, which leaves room for float
    // rounding. The test is written as a negation because every comparison with NaN is false, so a
    // NaN sum is rejected too.
    if (!(sum > 6.282185307179586 && sum < 6.284185307179587))
      continue;

    // Twelve values in the order of `measures` in write_complete_angle_table: three areas, three
    // sectors, three R^2 values, three bearings. The donor areas are read at the node
    // get_penultimate_node_from_stream_link gives for each donor's link, not at the donor
    // junction.
    std::vector<float> values = {FlowInfo.get_DrainageArea_square_m(get_penultimate_node_from_stream_link(donors[0], FlowInfo)),
                                 FlowInfo.get_DrainageArea_square_m(get_penultimate_node_from_stream_link(donors[1], FlowInfo)),
                                 FlowInfo.get_DrainageArea_square_m(node_J),
                                 between,
                                 donor1_receiver,
                                 donor2_receiver,
                                 fit_1.r2,
                                 fit_2.r2,
                                 fit_R.r2,
                                 fit_1.bearing,
                                 fit_2.bearing,
                                 fit_R.bearing};
    // The raster values start at index 12. Without rasters the list is empty and the vector stays
    // at twelve entries.
    values.insert(values.end(), elevation_entries.begin(), elevation_entries.end());
    // Same order as the four order columns of the table: junction, donor 1, donor 2, receiver.
    int_info[junction] = {JunctionOrders[junction], JunctionOrders[donors[0]], JunctionOrders[donors[1]],
                          JunctionOrders[receiver_junction]};
    float_info[junction] = values;
  }
  // Swapping replaces whatever the caller's maps held, so results of successive calls do not pile
  // up.
  JA_int_info.swap(int_info);
  JA_float_info.swap(float_info);
}

void QelJunctionNetwork::print_complete_junction_angles_to_csv(std::vector<int> JunctionList,
                                                               const QelFlowInfo& FlowInfo,
                                                               std::string csv_name) const
{
  std::map<int, std::vector<int>> int_info;
  std::map<int, std::vector<float>> float_info;
  calculate_junction_angles_complete(JunctionList, FlowInfo, int_info, float_info);
  QelOutputFile file(csv_name);
  // `false` goes with the calculation without rasters: it leaves out the columns that would read
  // beyond the twelve stored values.
  write_complete_angle_table(file.stream(), FlowInfo, int_info, float_info, false);
  file.commit();
}

void QelJunctionNetwork::print_complete_junction_angles_to_csv(std::vector<int> JunctionList,
                                                               const QelFlowInfo& FlowInfo,
                                                               const QelRaster& Elevation,
                                                               const QelRaster& FlowDistance,
                                                               float vertical_interval, std::string csv_name) const
{
  qel_notice_stream() << "Let me run the full junction angle code that includes elevations and flow distances."
                      << std::endl;
  // Here the output is opened before the long calculation starts, the reverse of the form without
  // rasters.
  QelOutputFile file(csv_name);
  qel_notice_stream() << "Now I will calculate the complete junction angle information." << std::endl;
  std::map<int, std::vector<int>> int_info;
  std::map<int, std::vector<float>> float_info;
  calculate_junction_angles_complete(JunctionList, FlowInfo, Elevation, FlowDistance, vertical_interval, int_info,
                                     float_info);
  qel_notice_stream() << "csv Header printed, moving on to looping through the junctions" << std::endl;
  // `true` makes the table read values up to index 31, so the map must come from the raster form
  // of the calculation, as it does here.
  write_complete_angle_table(file.stream(), FlowInfo, int_info, float_info, true);
  file.commit();
}

// Shared by both printing forms; the caller opens the stream and commits the file. `with_rasters`
// has to agree with the way `float_info` was calculated, because the columns index the vectors
// without a check.
void QelJunctionNetwork::write_complete_angle_table(std::ostream& out, const QelFlowInfo& FlowInfo,
                                                    const std::map<int, std::vector<int>>& int_info,
                                                    const std::map<int, std::vector<float>>& float_info,
                                                    bool with_rasters) const
{
  AngleSchema schema = junction_position_columns(NoDataValue);
  const char* const orders[] = {"junction_stream_order", "donor1_stream_order", "donor2_stream_order",
                                "receiver_stream_order"};
  // Orders come from the int map, so `k` here is a position in the vector of four and is unrelated
  // to the positions of the measures.
  for (std::size_t k = 0; k < 4; ++k)
    add_order_column(schema, orders[k], k);
  // The table without the rasters has always spelt its second area so.
  const char* const measures[] = {"donor1_drainage_area",
                                  with_rasters ? "donor2_drainage_area" : "donor2_draiange_area",
                                  "this_junction_drainage_area",
                                  "donors_junction_angle",
                                  "donor1_receiver_junction_angle",
                                  "donor2_receiver_junction_angle",
                                  "donor1_R2_on_channel",
                                  "donor2_R2_on_channel",
                                  "receiver_R2_on_channel",
                                  "D1_bearing",
                                  "D2_bearing",
                                  "R_bearing"};
  // Angles (3-5) and bearings (9-11) in degrees.
  for (std::size_t k = 0; k < 12; ++k)
    add_value_column(schema, measures[k], k, (k >= 3 && k <= 5) || k >= 9);
  // Twenty names in the sequence of `elevation_entries`; name k is read from value 12 + k. A new
  // entry has to be put at the same place in both lists.
  const char* const along_channels[] = {
      "FlowDistance_junction", "Elevation_junction", "FlowDistance_donor1", "Elevation_donor1",
      "FlowDistance_donor2", "Elevation_donor2", "FlowDistance_receiver", "Elevation_receiver",
      "gradient_donor1", "gradient_donor2", "gradient_receiver", "FlowDistance_d1_vertical_interval",
      "Elevation_d1_vertical_interval", "FlowDistance_d2_vertical_interval", "Elevation_d2_vertical_interval",
      "FlowDistance_r_vertical_interval", "Elevation_r_vertical_interval", "gradient_d1_vertical_interval",
      "gradient_d2_vertical_interval", "gradient_r_vertical_interval"};
  // Adding these columns to rows without raster values would read past the end of each vector.
  if (with_rasters)
    for (std::size_t k = 0; k < 20; ++k)
      add_value_column(schema, along_channels[k], 12 + k, false);
  schema.write_header(out);
  QelCoordinateConverterLLandUTM converter;
  for (const auto& entry : float_info)
  {
    const int junction = entry.first;
    const std::vector<float>& values = entry.second;
    // `at` throws if the junction has no orders, so the two maps must hold the same keys;
    // junction_angles_complete fills them side by side.
    AngleRow row{junction, 0, 0, &int_info.at(junction), &values};
    const int node = JunctionNodes[junction];
    // The position is that of the junction's own node, found from its row and column in the grid.
    get_lat_and_long_locations(FlowInfo.get_NodeRow()[node], FlowInfo.get_NodeCol()[node], row.latitude,
                               row.longitude, converter);
    schema.write_row(out, row);
  }
}

// ---------------------------------------------------------------------------
// Segment bearings and gradients
// ---------------------------------------------------------------------------

void QelJunctionNetwork::calculate_segment_bearings_and_gradients_complete(
    std::vector<int> JunctionList, const QelFlowInfo& FlowInfo, const QelRaster& Elevation,
    const QelRaster& FlowDistance, float vertical_interval, std::map<int, std::vector<int>>& SBG_int_info,
    std::map<int, std::vector<float>>& SBG_float_info) const
{
  // A segment here is the link below a junction, and its bearings are straight lines between two
  // of its nodes, not fitted lines as for the junction angles. Junctions without a link, or whose
  // link has no second node, get no entry.
  qel_notice_stream()
      << "I'm calculating complete bearings of all channel segments associated with your chosen junctions."
      << std::endl;
  // Tested here as well as in the helper so that the count is announced only when the whole
  // network was asked for.
  if (JunctionList.empty())
  {
    expand_empty_junction_list(
        JunctionList, "You gave me an empty junction list, I am getting bearings and gradients for all segments.");
    qel_notice_stream() << "The number of junctions I will analyse is: " << NJunctions << std::endl;
  }
  const float nodata = static_cast<float>(NoDataValue);
  const std::vector<int>& receivers = FlowInfo.get_Receivers();
  auto z = [&](int node) { return value_of_node(Elevation, node, FlowInfo); };
  auto f = [&](int node) { return value_of_node(FlowDistance, node, FlowInfo); };
  // Gives the grid coordinates of a node through its two reference arguments.
  auto position = [&](int node, float& x, float& y) {
    FlowInfo.get_x_and_y_locations(FlowInfo.get_NodeRow()[node], FlowInfo.get_NodeCol()[node], x, y);
  };

  std::map<int, std::vector<int>> int_info;
  std::map<int, std::vector<float>> float_info;
  for (const int junction : JunctionList)
  {
    // The range check must stay on the left, as the right side indexes Receivers.
    if (!junction_is_measurable(junction, "calculate_segment_bearings_and_gradients_complete") ||
        Receivers[junction] == junction)
      continue;
    const int top = JunctionNodes[junction];
    // The segment ends at the node this call returns for the junction's link, not at the receiver
    // junction.
    const int bottom = get_penultimate_node_from_stream_link(junction, FlowInfo);
    // With both ends on one node there is neither a bearing nor a length to divide by.
    if (bottom == top)
      continue;
    float x_top = 0, y_top = 0, x_bottom = 0, y_bottom = 0;
    position(top, x_top, y_top);
    position(bottom, x_bottom, y_bottom);
    const float z_top = z(top), f_top = f(top);
    // Top minus bottom for both terms, so a segment that falls downstream while flow distance
    // shrinks has a positive gradient.
    const float whole_gradient = gradient_of(z_top - z(bottom), f_top - f(bottom), nodata);

    // The lowest node of the segment within V below the top; the bottom
    // when V covers the whole drop or no node qualifies.
    int vi_node = bottom;
    // Set together with `vi_node`, so that if the walk finds nothing, the node and the gradient
    // still describe the same reach.
    float vi_gradient = whole_gradient;
    // The walk is needed only when the interval is smaller than the whole drop. Written as a
    // negation, the test also lets a NaN drop through to the walk.
    if (!(vertical_interval >= z_top - z(bottom)))
    {
      int current = top;
      // Ends at the bottom node, at a node that drains to itself, or at the step limit, which
      // stops a loop in the receivers.
      for (long step = 0; step <= FlowInfo.get_NDataNodes() && current != bottom; ++step)
      {
        const int next = receivers[current];
        if (next == current)
          break;
        // There is no break here, so the last node that fits wins, even after a deeper one. From a
        // top at 100 with V of 5, nodes at 97, 93, 96 and 88 give 96: its drop of 4 fits, although
        // 93 before it did not. The donor reach of the junction angles stops at its first match
        // instead.
        if (z_top - z(next) <= vertical_interval)
        {
          vi_node = next;
          vi_gradient = gradient_of(z_top - z(next), f_top - f(next), nodata);
        }
        current = next;
      }
    }
    float x_vi = 0, y_vi = 0;
    position(vi_node, x_vi, y_vi);

    // A vector with one entry, so that the order column can be read in the same way as in the
    // angle tables.
    int_info[junction] = {JunctionOrders[junction]};
    // Seventeen values whose positions are used by both writers: the area, two bearings, two
    // gradients, then x, y and z of the top, the bottom and the interval node, then their flow
    // distances. The bearings point from the top downstream.
    float_info[junction] = {FlowInfo.get_DrainageArea_square_m(top),
                            clockwise_angle_between_vector_and_north(x_top, y_top, x_bottom, y_bottom),
                            clockwise_angle_between_vector_and_north(x_top, y_top, x_vi, y_vi),
                            whole_gradient,
                            vi_gradient,
                            x_top,
                            y_top,
                            z_top,
                            x_bottom,
                            y_bottom,
                            z(bottom),
                            x_vi,
                            y_vi,
                            z(vi_node),
                            f_top,
                            f(bottom),
                            f(vi_node)};
  }
  // As with the junction angles, the caller's earlier contents are replaced only after the whole
  // loop.
  SBG_int_info.swap(int_info);
  SBG_float_info.swap(float_info);
}

void QelJunctionNetwork::print_complete_segment_bearings_and_gradients_to_csv(std::vector<int> JunctionList,
                                                                              const QelFlowInfo& FlowInfo,
                                                                              const QelRaster& Elevation,
                                                                              const QelRaster& FlowDistance,
                                                                              float vertical_interval,
                                                                              std::string csv_name) const
{
  QelOutputFile file(csv_name);
  qel_notice_stream() << "Now I will calculate the bearings and segment gradients." << std::endl;
  std::map<int, std::vector<int>> int_info;
  std::map<int, std::vector<float>> float_info;
  calculate_segment_bearings_and_gradients_complete(JunctionList, FlowInfo, Elevation, FlowDistance,
                                                    vertical_interval, int_info, float_info);
  AngleSchema schema = junction_position_columns(NoDataValue);
  // The only order column, since the int vector of a segment has a single entry.
  add_order_column(schema, "junction_stream_order", 0);
  // Listed in the order in which calculate_segment_bearings_and_gradients_complete stores its
  // values; the loop below ties name k to value k.
  const char* const measures[] = {"junction_drainage_area",
                                  "segment_bearing_whole_segment",
                                  " segment_bearing_vertical_interval",
                                  "gradient_whole_segment",
                                  "gradient_vertical_interval",
                                  "x_j",
                                  "y_j",
                                  "z_j",
                                  "x_pu",
                                  "y_pu",
                                  "z_pu",
                                  "x_vi",
                                  "y_pi",
                                  "z_vi",
                                  "FlowDistance_junction",
                                  "FlowDistance_pu",
                                  "FlowDistance_vi"};
  // The two bearings (1, 2) in degrees.
  for (std::size_t k = 0; k < 17; ++k)
    add_value_column(schema, measures[k], k, k == 1 || k == 2);
  std::ostream& out = file.stream();
  schema.write_header(out);
  qel_notice_stream() << "csv Header printed, moving on to looping through the junctions" << std::endl;
  QelCoordinateConverterLLandUTM converter;
  for (const auto& entry : float_info)
  {
    const int junction = entry.first;
    const std::vector<float>& values = entry.second;
    // Points into both maps, which stay alive and unchanged until the loop is over.
    AngleRow row{junction, 0, 0, &int_info.at(junction), &values};
    const int node = JunctionNodes[junction];
    get_lat_and_long_locations(FlowInfo.get_NodeRow()[node], FlowInfo.get_NodeCol()[node], row.latitude,
                               row.longitude, converter);
    schema.write_row(out, row);
  }
  file.commit();
}

void QelJunctionNetwork::print_complete_segment_bearings_and_gradients_to_geojson(std::vector<int> JunctionList,
                                                                                  const QelFlowInfo& FlowInfo,
                                                                                  const QelRaster& Elevation,
                                                                                  const QelRaster& FlowDistance,
                                                                                  float vertical_interval,
                                                                                  std::string geojson_name) const
{
  // Lines whose every coordinate is nodata would draw nothing anywhere.
  if (!QelGridUTMZone(GeoReferencingStrings, NoDataValue).has_zone())
  {
    // The check is made before the writer exists, so in this case no segment is calculated and
    // nothing is written.
    qel_warning_stream().naming("convert_csv_to_geojson")
        << "Warning: " << geojson_name << " is not written: the DEM's georeferencing gives no UTM zone, so "
        << "its segment lines would have no coordinates (convert_csv_to_geojson asks for it)." << std::endl;
    return;
  }
  QelGeoJSONWriter writer(geojson_name, AngleDigits);
  qel_notice_stream() << "Now I will calculate the complete junction angle information." << std::endl;
  std::map<int, std::vector<int>> int_info;
  std::map<int, std::vector<float>> float_info;
  // The same calculation as for the csv, so the positions used below are those of its seventeen
  // values.
  calculate_segment_bearings_and_gradients_complete(JunctionList, FlowInfo, Elevation, FlowDistance,
                                                    vertical_interval, int_info, float_info);
  qel_notice_stream() << "csv Header printed, moving on to looping through the junctions" << std::endl;
  const QelCoordinateConverterLLandUTM converter;
  // Both vectors are reused for each segment. All six properties and both points are overwritten
  // every time, so nothing carries over from the segment before.
  std::vector<QelJsonProperty> properties(6);
  std::vector<std::pair<double, double>> line(2);
  for (const auto& entry : float_info)
  {
    const std::vector<float>& values = entry.second;
    double top_latitude = 0, top_longitude = 0, bottom_latitude = 0, bottom_longitude = 0;
    // Values 5 and 6 are x and y of the top node, 8 and 9 those of the bottom node; the interval
    // node gets no point of its own.
    FlowInfo.get_lat_and_long_locations(static_cast<double>(values[5]), static_cast<double>(values[6]), top_latitude,
                                        top_longitude, converter);
    FlowInfo.get_lat_and_long_locations(static_cast<double>(values[8]), static_cast<double>(values[9]),
                                        bottom_latitude, bottom_longitude, converter);
    // Bearings are converted to degrees here, as in the csv; gradients and area are passed as
    // stored.
    properties[0] = {"full_segment_bearing", qel_json_number(deg(values[1]), AngleDigits)};
    properties[1] = {"vi_segment_bearing", qel_json_number(deg(values[2]), AngleDigits)};
    properties[2] = {"full_segment_gradient", qel_json_number(values[3], AngleDigits)};
    properties[3] = {"vi_gradient", qel_json_number(values[4], AngleDigits)};
    // The order is an integer and is turned into text directly, without the digit limit of the
    // other numbers.
    properties[4] = {"stream_order", std::to_string(int_info.at(entry.first)[0])};
    properties[5] = {"drainage_area", qel_json_number(values[0], AngleDigits)};
    // GeoJSON puts longitude before latitude, the reverse of the order in which the conversion
    // returns them.
    line[0] = {top_longitude, top_latitude};
    line[1] = {bottom_longitude, bottom_latitude};
    writer.add_linestring(properties, line);
  }
  // Reached only after all segments have been added.
  writer.commit();
}
