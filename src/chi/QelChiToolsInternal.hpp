// Pieces shared by the topic files of QelChiTools: latitude and longitude of
// cell centres with the UTM zone read once per table, the number texts and
// the header of the chi tables, and the rows of the final knickpoints.
#ifndef QelChiToolsInternal_HPP
#define QelChiToolsInternal_HPP

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "chi/QelNodeMap.hpp"
#include "flow/QelFlowInfo.hpp"
#include "geodesy/QelShapeTools.hpp"
#include "raster/QelRasterFormat.hpp"
#include "toolbox/QelNumberText.hpp"
#include "toolbox/QelTableSchema.hpp"
#include "toolbox/QelReport.hpp"

namespace qelchi
{
// The segmented elevation of each node, m_chi x chi + b_chi in single
// precision; nodata where any of the three is (a node without a fitted
// segment), with one warning giving how many.
inline std::vector<float> segmented_elevations(const std::vector<float>& m_chi, const std::vector<float>& chi,
                                               const std::vector<float>& b_chi, int ndv)
{
  const float nodata = static_cast<float>(ndv);
  std::vector<float> segmented(m_chi.size());
  long long from_nodata = 0;
  for (std::size_t i = 0; i < m_chi.size(); ++i)
  {
    if (m_chi[i] == nodata || chi[i] == nodata || b_chi[i] == nodata)
    {
      segmented[i] = nodata;
      ++from_nodata;
      continue;
    }
    segmented[i] = m_chi[i] * chi[i] + b_chi[i];
  }
  if (from_nodata > 0)
    qel_warning_stream().counting(static_cast<long long>(from_nodata))
        << "Warning: " << from_nodata << " of " << m_chi.size()
        << " channel nodes have no fitted segment (m_chi, b_chi or chi is nodata), so their segmented_elevation is "
           "nodata."
        << std::endl;
  return segmented;
}

// A value with `digits` significant digits (the shorter of fixed and
// exponent notation); NaN or infinity is written as the nodata value.
inline std::string number(double value, int digits, int ndv)
{
  if (!std::isfinite(value))
    return std::to_string(ndv);
  return qel_format_general(value, digits);
}

// The header line of a per-node table, then the refusal when the store has
// no channel data; true when rows may follow.
template <class Row>
bool begin_node_table(std::ostream& out, const QelTableSchema<Row>& schema, bool has_nodes)
{
  schema.write_header(out);
  if (!has_nodes)
    qel_warning_stream() << "Cannot print since you have not calculated channel properties yet." << std::endl;
  return has_nodes;
}

// The "latitude" and "longitude" columns (9 significant digits) of rows that
// carry them.
template <class Row>
void add_lat_long_columns(QelTableSchema<Row>& schema, int ndv)
{
  schema.add("latitude", [ndv](std::ostream& out, const Row& r) { out << number(r.latitude, 9, ndv); });
  schema.add("longitude", [ndv](std::ostream& out, const Row& r) { out << number(r.longitude, 9, ndv); });
}

// A column of a value with `digits` significant digits, nodata for NaN or
// infinity.
template <class Row, class Value>
typename QelTableSchema<Row>::Formatter number_column(Value value, int digits, int ndv)
{
  return [value, digits, ndv](std::ostream& out, const Row& r) { out << number(value(r), digits, ndv); };
}

// The "chi,elevation,flow_distance,drainage_area" columns (5 digits) of the
// per-node columns, for rows that carry their position `i` in them.
template <class Row, class Columns>
void add_node_value_columns(QelTableSchema<Row>& schema, const Columns& c, int ndv)
{
  schema.add("chi", number_column<Row>([&c](const Row& r) { return c.chi[r.i]; }, 5, ndv));
  schema.add("elevation", number_column<Row>([&c](const Row& r) { return c.elevation[r.i]; }, 5, ndv));
  schema.add("flow_distance", number_column<Row>([&c](const Row& r) { return c.flow_distance[r.i]; }, 5, ndv));
  schema.add("drainage_area", number_column<Row>([&c](const Row& r) { return c.drainage_area[r.i]; }, 5, ndv));
}

// The "source_key,basin_key" columns of the per-node columns.
template <class Row, class Columns>
void add_key_columns(QelTableSchema<Row>& schema, const Columns& c)
{
  schema.add("source_key", [&c](std::ostream& out, const Row& r) { out << c.source_key[r.i]; });
  schema.add("basin_key", [&c](std::ostream& out, const Row& r) { out << c.basin_key[r.i]; });
}

// A row of a per-node table: position i of the node sequence, the node, its
// grid position and the latitude and longitude of its cell centre.
struct NodeRow
{
    std::size_t i = 0;
    int node = 0, row = 0, col = 0;
    double latitude = 0, longitude = 0;
};

// A run table, one row per basin: "basin_key,outlet_jn" then, for each label
// and each m/n, a column headed by the label and the m/n (4 significant
// digits) holding value(basin, label, m/n position) with 9 digits.
inline void write_run_table(std::ostream& out, const std::vector<float>& series, const std::vector<std::string>& labels,
                     const std::vector<int>& junctions, int n_basins,
                     const std::function<double(std::size_t, std::size_t, std::size_t)>& value, int ndv)
{
  typedef std::size_t Basin;
  QelTableSchema<Basin> schema{
      {"basin_key", [](std::ostream& o, Basin basin) { o << basin; }},
      {"outlet_jn", [&junctions](std::ostream& o, Basin basin) { o << junctions[basin]; }}};
  for (std::size_t label = 0; label < labels.size(); ++label)
    for (std::size_t i = 0; i < series.size(); ++i)
      schema.add(labels[label] + qel_format_general(series[i], 4), [&value, label, i, ndv](std::ostream& o, Basin basin) {
        o << number(value(basin, label, i), 9, ndv);
      });
  schema.write_header(out);
  for (int basin = 0; basin < n_basins; ++basin)
    schema.write_row(out, static_cast<Basin>(basin));
}

// WGS 84 latitude and longitude of the cell centres of one grid (the UTM
// zone read once); without a usable zone both are the nodata value.
class CellLatLong
{
  public:
    explicit CellLatLong(const QelGridHeader& header) : Grid(header), NoDataValue(header.NoDataValue) {}

    void of_point(double easting, double northing, double& latitude, double& longitude) const
    {
      Grid.point(easting, northing, latitude, longitude);
    }

    void of_cell(int row, int col, double& latitude, double& longitude) const
    {
      Grid.cell(row, col, latitude, longitude);
    }

    // A node's grid position, the easting and northing of its cell centre,
    // and the latitude and longitude there.
    struct Position
    {
        int row = 0, col = 0;
        double x = 0, y = 0, latitude = 0, longitude = 0;
    };
    Position position_of_node(const QelFlowInfo& flow, int node) const
    {
      Position at;
      flow.retrieve_current_row_and_col(node, at.row, at.col);
      Grid.centre(at.row, at.col, at.x, at.y);
      Grid.cell(at.row, at.col, at.latitude, at.longitude);
      return at;
    }

    // The row of node sequence position i.
    NodeRow node_row(const QelFlowInfo& flow, std::size_t i, int node) const
    {
      NodeRow r;
      r.i = i;
      r.node = node;
      flow.retrieve_current_row_and_col(node, r.row, r.col);
      of_cell(r.row, r.col, r.latitude, r.longitude);
      return r;
    }

    // "latitude,longitude" of the node's cell centre with 9 significant digits.
    std::string fields_of_node(const QelFlowInfo& flow, int node) const
    {
      int row = 0, col = 0;
      flow.retrieve_current_row_and_col(node, row, col);
      double latitude = 0, longitude = 0;
      of_cell(row, col, latitude, longitude);
      return number(latitude, 9, NoDataValue) + "," + number(longitude, 9, NoDataValue);
    }

  private:
    QelGridLatLong Grid;
    int NoDataValue;
};

// One row of the final knickpoints: the composite knickpoints in node order,
// each described by its centroid node (`located`; the stepped drop is that
// of the centroid when it is a stepped knickpoint, which then counts as
// reported), then every stepped knickpoint not reported whose chi is not 0.
struct KnickpointRow
{
    int keyed;
    int located;
    float delta_ksn;
    float delta_zseg;
    int sign;
};

inline std::vector<KnickpointRow> knickpoint_rows(const QelNodeMap<float>& final_ksn,
                                                  const QelNodeMap<int>& centroids,
                                                  const QelNodeMap<float>& final_segelev,
                                                  const QelNodeMap<float>& chi)
{
  std::vector<KnickpointRow> rows;
  QelNodeMap<bool> reported;
  for (const auto& entry : final_ksn)
  {
    const int centroid = centroids.get(entry.first);
    const float* drop = final_segelev.find(centroid);
    if (drop)
      reported[centroid] = true;
    rows.push_back({entry.first, centroid, entry.second, drop ? *drop : 0.0f, entry.second > 0 ? 1 : -1});
  }
  for (const auto& entry : final_segelev)
    if (!reported.contains(entry.first) && chi.get(entry.first) != 0.0f)
      rows.push_back({entry.first, entry.first, 0.0f, entry.second, 1});
  return rows;
}

}  // namespace qelchi

#endif
