// Basin rasters and lithology of the chi analysis: the basins of a junction
// list painted into one raster (each cell showing the smallest listed basin
// that holds it), their table, and lithology counts per basin.
#include "chi/QelChiTools.hpp"

#include <cstdint>

#include "basins/QelBasin.hpp"
#include "chi/QelChiToolsInternal.hpp"
#include "raster/QelRasterFormat.hpp"
#include "toolbox/QelOutputFile.hpp"
#include "toolbox/QelReport.hpp"

using qelchi::number;

namespace
{
// The raster needs a first basin to start from.
void check_junctions_given(const std::vector<int>& junctions)
{
  if (junctions.empty())
    qel_fatal("FATAL ERROR: no basin junctions were given, so there is no basin raster to make.");
}

// Junction -> number of cells of its basin, for every listed junction.
// Basins are built one at a time and dropped, so that nested basins of a
// long list never sit in memory together.
std::map<int, int> basin_sizes(const QelFlowInfo& flow, const QelJunctionNetwork& network, const std::vector<int>& junctions)
{
  std::map<int, int> sizes;
  for (int junction : junctions)
    sizes[junction] = QelBasin(junction, flow, network).get_NumberOfCells();
  return sizes;
}

QelIndexRaster paint_basins(const QelFlowInfo& flow, const QelJunctionNetwork& network, const std::vector<int>& junctions)
{
  check_junctions_given(junctions);
  std::map<int, int> sizes = basin_sizes(flow, network, junctions);
  QelIndexRaster raster = QelBasin(junctions[0], flow, network).write_integer_data_to_QelIndexRaster(junctions[0], flow);
  for (std::size_t i = 1; i < junctions.size(); ++i)
    QelBasin(junctions[i], flow, network).add_basin_to_QelIndexRaster(raster, flow, sizes, junctions[i]);
  return raster;
}

// The painting of paint_basins held as one small slot number per cell (0 for
// none, k for the k-th listed junction), so that writing the raster of a
// large grid does not hold a full integer grid.
template <typename Slot>
std::vector<Slot> paint_basin_slots(const QelFlowInfo& flow, const QelJunctionNetwork& network,
                                    const std::vector<int>& junctions, const std::map<int, int>& sizes)
{
  const std::size_t ncols = static_cast<std::size_t>(flow.get_NCols());
  std::vector<Slot> slots(static_cast<std::size_t>(flow.get_NRows()) * ncols, Slot(0));
  // A later basin replaces a painted cell only when it is smaller than the
  // basin painted there, as add_basin_to_QelIndexRaster decides.
  std::vector<int> slot_size(junctions.size() + 1, 0);
  for (std::size_t k = 0; k < junctions.size(); ++k)
    slot_size[k + 1] = sizes.at(junctions[k]);
  for (std::size_t k = 0; k < junctions.size(); ++k)
  {
    const QelBasin basin(junctions[k], flow, network);
    const int cells = basin.get_NumberOfCells();
    const Slot slot = static_cast<Slot>(k + 1);
    for (const int node : basin.get_BasinNodes())
    {
      Slot& cell = slots[static_cast<std::size_t>(flow.row_of_node(node)) * ncols +
                         static_cast<std::size_t>(flow.col_of_node(node))];
      if (cell == 0 || (k > 0 && cells < slot_size[cell]))
        cell = slot;
    }
  }
  return slots;
}

template <typename Slot>
void write_basin_slots(const QelFlowInfo& flow, const QelJunctionNetwork& network, const std::vector<int>& junctions,
                       const std::map<int, int>& sizes, const QelGridHeader& grid, const std::string& base_name)
{
  const std::vector<Slot> slots = paint_basin_slots<Slot>(flow, network, junctions, sizes);
  std::vector<float> value_of_slot(junctions.size() + 1, static_cast<float>(grid.NoDataValue));
  for (std::size_t k = 0; k < junctions.size(); ++k)
    value_of_slot[k + 1] = static_cast<float>(junctions[k]);
  const std::size_t ncols = static_cast<std::size_t>(grid.NCols);
  const std::string data_file = base_name + ".bil";
  qel_notice_stream() << "The filename is " << data_file << std::endl;
  qel_write_float32_raster(data_file, qel_header_file_name(base_name),
                           qel_envi_header_text(data_file, grid.NRows, grid.NCols, grid.NoDataValue,
                                                grid.GeoReferencingStrings),
                           grid.NRows, grid.NCols, [&](int row, float* out) {
                             const Slot* cells = slots.data() + static_cast<std::size_t>(row) * ncols;
                             for (std::size_t col = 0; col < ncols; ++col)
                               out[col] = value_of_slot[cells[col]];
                           });
}

// The raster of paint_basins written as `base_name`.bil with its header.
void write_painted_basins(const QelFlowInfo& flow, const QelJunctionNetwork& network, const std::vector<int>& junctions,
                          const std::string& base_name)
{
  check_junctions_given(junctions);
  const std::map<int, int> sizes = basin_sizes(flow, network, junctions);
  // The header of the network's grid, which every basin copies.
  const QelGridHeader& grid = network.grid_header();
  if (junctions.size() < 0xFFu)
    write_basin_slots<std::uint8_t>(flow, network, junctions, sizes, grid, base_name);
  else if (junctions.size() < 0xFFFFu)
    write_basin_slots<std::uint16_t>(flow, network, junctions, sizes, grid, base_name);
  else
    write_basin_slots<std::uint32_t>(flow, network, junctions, sizes, grid, base_name);
}
}  // namespace

QelIndexRaster QelChiTools::get_basin_raster(const QelFlowInfo& flow, const QelJunctionNetwork& network, std::vector<int> junctions)
{
  return paint_basins(flow, network, junctions);
}

namespace
{
// The basin key of a listed junction: its position when the store has no
// keys, else the baselevel key of the junction's node, else -9999.
int basin_key_of(const QelNodeMap<int>& baselevel_node_keys, const QelJunctionNetwork& network, int junction,
                 std::size_t position)
{
  if (baselevel_node_keys.empty())
    return static_cast<int>(position);
  return baselevel_node_keys.get(network.get_Node_of_Junction(junction), -9999);
}
}  // namespace

void QelChiTools::print_basins(const QelFlowInfo& flow, const QelJunctionNetwork& network, std::vector<int> junctions,
                               std::string prefix)
{
  check_junctions_given(junctions);
  struct Row
  {
      double latitude, longitude, outlet_latitude, outlet_longitude;
      int junction, basin_key;
  };
  typedef const Row& R;
  const int ndv = NoDataValue;
  const QelTableSchema<Row> schema{
      {"latitude", qelchi::number_column<Row>([](R r) { return r.latitude; }, 9, ndv)},
      {"longitude", qelchi::number_column<Row>([](R r) { return r.longitude; }, 9, ndv)},
      {"outlet_latitude", qelchi::number_column<Row>([](R r) { return r.outlet_latitude; }, 9, ndv)},
      {"outlet_longitude", qelchi::number_column<Row>([](R r) { return r.outlet_longitude; }, 9, ndv)},
      {"outlet_junction", [](std::ostream& out, R r) { out << r.junction; }},
      {"basin_key", [](std::ostream& out, R r) { out << r.basin_key; }}};
  QelOutputFile output(prefix + "_AllBasinsInfo.csv");
  std::ostream& out = output.stream();
  schema.write_header(out);
  const qelchi::CellLatLong cells(grid_header());
  for (std::size_t i = 0; i < junctions.size(); ++i)
  {
    const QelBasin basin(junctions[i], flow, network);
    Row r{0, 0, 0, 0, junctions[i], 0};
    cells.of_cell(basin.get_Centroid_i(), basin.get_Centroid_j(), r.latitude, r.longitude);
    cells.of_cell(basin.get_Outlet_i(), basin.get_Outlet_j(), r.outlet_latitude, r.outlet_longitude);
    r.basin_key = basin_key_of(BaselevelNodeKeyMap, network, junctions[i], i);
    schema.write_row(out, r);
  }
  output.commit();

  write_painted_basins(flow, network, junctions, prefix + "_AllBasins");
  qel_notice_stream() << "Finished with exporting basins!" << std::endl;
}

std::map<int, std::map<int, int>> QelChiTools::get_basin_lithocount(const QelFlowInfo& flow, const QelJunctionNetwork& network,
                                                                    const QelIndexRaster& litho, std::vector<int> junctions)
{
  std::map<int, std::map<int, int>> counts;
  for (std::size_t i = 0; i < junctions.size(); ++i)
  {
    const int key = basin_key_of(BaselevelNodeKeyMap, network, junctions[i], i);
    if (key == -9999)
    {
      qel_warning_stream() << "WARNING: the basin of junction " << junctions[i]
                           << " has no baselevel key in the chi analysis; its lithology is not counted." << std::endl;
      continue;
    }
    counts[key] = QelBasin(junctions[i], flow, network).count_unique_values_from_litho_raster(litho, flow);
  }
  return counts;
}

namespace
{
// The classes of basin 0 (added empty when missing) head the columns.
std::string litho_header(std::map<int, std::map<int, int>>& counts)
{
  std::string header = "basin_id,";
  for (const auto& litho_class : counts[0])
    header += std::to_string(litho_class.first) + ",";
  return header + "total";
}

int total_count(const std::map<int, int>& classes)
{
  int total = 0;
  for (const auto& litho_class : classes)
    total += litho_class.second;
  return total;
}
}  // namespace

void QelChiTools::simple_litho_basin_to_csv(const QelFlowInfo&, std::string file, std::map<int, std::map<int, int>> counts)
{
  qel_notice_stream() << "I am writing a simple basin/litho csv file: " << file << std::endl;
  QelOutputFile output(file);
  std::ostream& out = output.stream();
  out << litho_header(counts) << "\n";
  for (const auto& basin : counts)
  {
    out << basin.first << ",";
    for (const auto& litho_class : basin.second)
      out << litho_class.second << ",";
    out << total_count(basin.second) << "\n";
  }
  output.commit();
  qel_notice_stream() << "I am done writing the simple litho file." << std::endl;
}

void QelChiTools::extended_litho_basin_to_csv(const QelFlowInfo&, std::string file,
                                              std::map<int, std::map<int, int>> counts)
{
  qel_notice_stream() << "I am writing a simple basin/litho csv file: " << file << std::endl;
  QelOutputFile output(file);
  std::ostream& out = output.stream();
  out << "method," << litho_header(counts) << "\n";
  for (const auto& basin : counts)
  {
    const int total = total_count(basin.second);
    out << "count," << basin.first << ",";
    for (const auto& litho_class : basin.second)
      out << litho_class.second << ",";
    out << total << "\n";

    // A basin without nodes has no percentages: nodata, not 0/0.
    out << "percentage," << basin.first << ",";
    float percentage_sum = 0.0f;
    for (const auto& litho_class : basin.second)
    {
      const float percentage = static_cast<float>(litho_class.second) * 100.0f / static_cast<float>(total);
      if (std::isfinite(percentage))
        percentage_sum += percentage;
      out << number(percentage, 6, NoDataValue) << ",";
    }
    out << number(percentage_sum, 6, NoDataValue) << "\n";
  }
  output.commit();
  qel_notice_stream() << "I am done writing the simple litho file." << std::endl;
}
