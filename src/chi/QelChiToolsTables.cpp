// The chi data tables: the per-node store written as comma-separated tables
// (chi data maps, segmented channel steepness, keys, chi rasters, segmented
// gradient, receiving channels). Every table goes through the checked,
// atomic writer; latitude and longitude of cell centres carry 9 significant
// digits, per-node values 5, and NaN or infinity is written as NoDataValue.
#include "chi/QelChiTools.hpp"

#include "chi/QelChiToolsInternal.hpp"
#include "toolbox/QelOutputFile.hpp"
#include "toolbox/QelReport.hpp"

using qelchi::number;

using qelchi::begin_node_table;
using qelchi::NodeRow;

// ===========================================================================
// Chi data maps
// ===========================================================================

QelChiTools::NodeColumns QelChiTools::node_columns()
{
  // Entry i of each column belongs to NodeSequence[i]. Row writers rely on this by indexing with
  // the position in the sequence, not with the node index, so the columns are valid only while
  // NodeSequence keeps its order.
  NodeColumns columns;
  columns.chi = ChiMap.values_at(NodeSequence);
  columns.elevation = ElevationMap.values_at(NodeSequence);
  columns.flow_distance = FlowDistanceMap.values_at(NodeSequence);
  columns.drainage_area = DrainageAreaMap.values_at(NodeSequence);
  columns.source_key = SourceKeysMap.values_at(NodeSequence);
  columns.basin_key = BaselevelKeysMap.values_at(NodeSequence);
  return columns;
}

void QelChiTools::write_chi_data_rows(const QelFlowInfo& flow, const std::string& file, bool with_node_index,
                                      const int* only_basin_key)
{
  const NodeColumns columns = node_columns();
  // The order of the add calls is the order of the columns in the file: position, optional node
  // index, node values, then keys.
  QelTableSchema<NodeRow> schema;
  qelchi::add_lat_long_columns(schema, NoDataValue);
  schema.add_if(with_node_index, "NI", [](std::ostream& out, const NodeRow& r) { out << r.node; });
  qelchi::add_node_value_columns(schema, columns, NoDataValue);
  qelchi::add_key_columns(schema, columns);
  QelOutputFile output(file);
  std::ostream& out = output.stream();
  if (begin_node_table(out, schema, !NodeSequence.empty()))
  {
    const qelchi::CellLatLong cells(grid_header());
    for (std::size_t i = 0; i < NodeSequence.size(); ++i)
    {
      // A null pointer means no basin filter. Skipped nodes still advance i, which keeps it in
      // step with the per-node columns for the rows that are written.
      if (only_basin_key && columns.basin_key[i] != *only_basin_key)
        continue;
      schema.write_row(out, cells.node_row(flow, i, NodeSequence[i]));
    }
  }
  output.commit();
}

void QelChiTools::print_chi_data_map_to_csv(const QelFlowInfo& flow, std::string file)
{
  write_chi_data_rows(flow, file, false, nullptr);
}

void QelChiTools::print_chi_data_map_to_csv_with_ni(const QelFlowInfo& flow, std::string file)
{
  write_chi_data_rows(flow, file, true, nullptr);
}

void QelChiTools::print_chi_data_map_to_csv_for_single_basin(const QelFlowInfo& flow, std::string file, int basin_key)
{
  // The address of the parameter is enough here, because the filter is used only during this call.
  write_chi_data_rows(flow, file, false, &basin_key);
}

void QelChiTools::print_chi_data_map_to_csv_with_junction_information(const QelFlowInfo& flow,
                                                                      const QelJunctionNetwork& network, std::string file)
{
  // The junction of the link each channel node lies on, and its order.
  std::vector<int> channel_nodes, junctions, orders;
  // The three lists are parallel: the junction and order at one position belong to the channel
  // node at that position. Turning them into node maps lets the row loop look both up by node.
  network.GetChannelNodesAndJunctions(flow, channel_nodes, junctions, orders);
  QelNodeMap<int> junction_of_node, order_of_node;
  junction_of_node.assign(channel_nodes, junctions);
  order_of_node.assign(channel_nodes, orders);

  // Deriving from NodeRow lets the shared position, value and key columns work on this row as they
  // do on a plain one.
  struct Row : NodeRow
  {
      int receiver = 0, stream_order = 0, receiver_junction = 0;
  };
  typedef const Row& R;
  const NodeColumns columns = node_columns();
  QelTableSchema<Row> schema;
  qelchi::add_lat_long_columns(schema, NoDataValue);
  schema.add("NI", [](std::ostream& out, R r) { out << r.node; });
  schema.add("receiver_NI", [](std::ostream& out, R r) { out << r.receiver; });
  qelchi::add_node_value_columns(schema, columns, NoDataValue);
  qelchi::add_key_columns(schema, columns);
  schema.add("stream_order", [](std::ostream& out, R r) { out << r.stream_order; });
  schema.add("receiver_junction", [](std::ostream& out, R r) { out << r.receiver_junction; });
  // The upstream junction is worked out while the row is being written and not stored in Row, so
  // network and flow must stay alive until the loop ends.
  schema.add("upstream_junction", [&](std::ostream& out, R r) {
    out << network.find_upstream_junction_from_channel_nodeindex(r.node, flow);
  });
  QelOutputFile output(file);
  std::ostream& out = output.stream();
  if (begin_node_table(out, schema, !NodeSequence.empty()))
  {
    const qelchi::CellLatLong cells(grid_header());
    const int network_ndv = network.get_NoDataValue();
    for (std::size_t i = 0; i < NodeSequence.size(); ++i)
    {
      Row r;
      // Assigns only the base part. The three extra fields keep their zero defaults until the
      // lines below fill them.
      static_cast<NodeRow&>(r) = cells.node_row(flow, i, NodeSequence[i]);
      flow.retrieve_receiver_information(r.node, r.receiver);
      // A node on no link of the network has no order and no receiver
      // junction: the network's nodata value, not junction 0's receiver.
      const int* junction = junction_of_node.find(r.node);
      // One lookup decides both fields. Both maps were filled from the same channel_nodes list, so
      // a node with a junction also has an order.
      r.stream_order = junction ? order_of_node.get(r.node) : network_ndv;
      r.receiver_junction = junction ? network.get_Receiver_of_Junction(*junction) : network_ndv;
      schema.write_row(out, r);
    }
  }
  output.commit();
}

// ===========================================================================
// Segmented channel steepness
// ===========================================================================

// The segmented table of the store: its per-node columns and, built on
// them, the one list of its columns that writes the file and gives the rows
// back as a reader of the file would get them.
struct QelChiTools::SegmentedTable
{
    // The vectors below are parallel to NodeSequence and are indexed by the row's i. The schema's
    // functions refer to them in place, so they must live as long as the schema does.
    NodeColumns columns;
    std::vector<float> m_chi, b_chi, segmented, magnitude;
    std::vector<int> segment, sign, length;
    bool with_segment_number = false;
    QelTableSchema<NodeRow> schema;

    // Copying is barred because the schema's functions capture this object and its columns by
    // address. A copied schema would go on reading the vectors of the object it was copied from.
    SegmentedTable(const SegmentedTable&) = delete;
    SegmentedTable& operator=(const SegmentedTable&) = delete;

    // The knickpoint form has no node, row and col and ends with the three
    // knickpoint columns. The optional columns are those whose maps hold
    // exactly one entry per node.
    SegmentedTable(QelChiTools& store, bool knickpoint_form) : columns(store.node_columns())
    {
      const std::vector<int>& nodes = store.NodeSequence;
      // The size test stands for "this step has been run for the current nodes". With 100 nodes
      // and a map of 80 entries the column is left out of the table altogether, rather than
      // padded.
      const bool with_segmented_elevation = store.SegmentedElevationMap.size() == nodes.size();
      with_segment_number = store.SegmentNumberMap.size() == nodes.size();
      m_chi = store.MChiMap.values_at(nodes);
      b_chi = store.BChiMap.values_at(nodes);
      // The vector stays empty when the flag is off. The same flag guards the column added further
      // down, so the empty vector is not indexed. The segment number follows the same pattern.
      if (with_segmented_elevation)
        segmented = store.SegmentedElevationMap.values_at(nodes);
      if (with_segment_number)
        segment = store.SegmentNumberMap.values_at(nodes);
      // These three vectors are filled only for the knickpoint form, and the three columns that
      // read them are added under the same condition. The two conditions must change together.
      if (knickpoint_form)
      {
        magnitude = store.KnickpointMagnitudeMap.values_at(nodes);
        sign = store.KnickpointSignMap.values_at(nodes);
        length = store.SegmentLengthMap.values_at(nodes);
      }

      typedef const NodeRow& R;
      typedef QelTableCell Cell;
      // c refers to the member, not to a local, so the functions that capture it remain valid
      // after the constructor returns.
      const NodeColumns& c = columns;
      // The nodata value is set once on the schema, since the cells built below carry only a value
      // and its number of digits.
      schema.set_nodata(store.NoDataValue);
      schema.add_value_if(!knickpoint_form, "node", [](R r) { return Cell::whole(r.node); });
      schema.add_value_if(!knickpoint_form, "row", [](R r) { return Cell::whole(r.row); });
      schema.add_value_if(!knickpoint_form, "col", [](R r) { return Cell::whole(r.col); });
      // The second argument is the number of significant digits. Coordinates need 9: at 5, a
      // longitude of -118.24368 would become -118.24, a shift of several hundred metres.
      schema.add_value("latitude", [](R r) { return Cell::real(r.latitude, 9); });
      schema.add_value("longitude", [](R r) { return Cell::real(r.longitude, 9); });
      schema.add_value("chi", [&c](R r) { return Cell::real(c.chi[r.i], 5); });
      schema.add_value("elevation", [&c](R r) { return Cell::real(c.elevation[r.i], 5); });
      schema.add_value("flow_distance", [&c](R r) { return Cell::real(c.flow_distance[r.i], 5); });
      schema.add_value("drainage_area", [&c](R r) { return Cell::real(c.drainage_area[r.i], 5); });
      schema.add_value("m_chi", [this](R r) { return Cell::real(m_chi[r.i], 5); });
      schema.add_value("b_chi", [this](R r) { return Cell::real(b_chi[r.i], 5); });
      schema.add_value("source_key", [&c](R r) { return Cell::whole(c.source_key[r.i]); });
      schema.add_value("basin_key", [&c](R r) { return Cell::whole(c.basin_key[r.i]); });
      // The optional columns sit between the keys and the knickpoint columns, so later columns
      // change position with the state of the store. Finding a column by name is more robust than
      // counting.
      schema.add_value_if(with_segmented_elevation, "segmented_elevation",
                          [this](R r) { return Cell::real(segmented[r.i], 5); });
      schema.add_value_if(with_segment_number, "segment_number", [this](R r) { return Cell::whole(segment[r.i]); });
      schema.add_value_if(knickpoint_form, "knickpoints", [this](R r) { return Cell::real(magnitude[r.i], 5); });
      schema.add_value_if(knickpoint_form, "knickpoint_sign", [this](R r) { return Cell::whole(sign[r.i]); });
      schema.add_value_if(knickpoint_form, "segment_length", [this](R r) { return Cell::whole(length[r.i]); });
    }
};

void QelChiTools::write_segmented_rows(const QelFlowInfo& flow, const std::string& file, bool knickpoint_form)
{
  const SegmentedTable table(*this, knickpoint_form);
  // The notice belongs to the plain form only. The knickpoint form also carries the segment number
  // when it is available, but does not announce it.
  if (table.with_segment_number && !knickpoint_form)
    qel_notice_stream() << "I added the segment number in the csv file" << std::endl;

  QelOutputFile output(file);
  std::ostream& out = output.stream();
  // Rows are written only if begin_node_table returns true. It is told whether there are any
  // nodes, so the empty case is decided there and not in the loop.
  if (begin_node_table(out, table.schema, !NodeSequence.empty()))
  {
    const qelchi::CellLatLong cells(grid_header());
    for (std::size_t i = 0; i < NodeSequence.size(); ++i)
      table.schema.write_row(out, cells.node_row(flow, i, NodeSequence[i]));
  }
  output.commit();
}

void QelChiTools::print_data_maps_to_file_full(const QelFlowInfo& flow, std::string file)
{
  write_segmented_rows(flow, file, false);
}

void QelChiTools::visit_segmented_rows(const QelFlowInfo& flow, const std::function<void(const SegmentedRow&)>& visit)
{
  // Builds the same plain-form table that print_data_maps_to_file_full writes, which keeps the
  // visited values and the written file in agreement. A column changed in SegmentedTable changes
  // both.
  const SegmentedTable table(*this, false);
  const QelTableSchema<NodeRow>& schema = table.schema;
  // The column positions are looked up by name once, before the loop, instead of for each node.
  const std::size_t latitude = schema.find("latitude"), longitude = schema.find("longitude"),
                    chi = schema.find("chi"), elevation = schema.find("elevation"),
                    flow_distance = schema.find("flow_distance"), drainage_area = schema.find("drainage_area"),
                    m_chi = schema.find("m_chi"), b_chi = schema.find("b_chi");
  const qelchi::CellLatLong cells(grid_header());
  for (std::size_t i = 0; i < NodeSequence.size(); ++i)
  {
    const NodeRow r = cells.node_row(flow, i, NodeSequence[i]);
    // Values pass through the column's written form, so the visitor sees the rounding of the file:
    // a stored 1234.567 at 5 significant digits arrives as 1234.6. Latitude and longitude skip
    // this helper to stay double.
    auto value = [&](std::size_t column) { return static_cast<float>(schema.read_back(column, r)); };
    SegmentedRow row;
    row.node = r.node;
    row.latitude = schema.read_back(latitude, r);
    row.longitude = schema.read_back(longitude, r);
    row.chi = value(chi);
    row.elevation = value(elevation);
    row.flow_distance = value(flow_distance);
    row.drainage_area = value(drainage_area);
    row.m_chi = value(m_chi);
    row.b_chi = value(b_chi);
    // The keys are whole numbers, which lose nothing when written, so they are taken straight from
    // the columns.
    row.source_key = table.columns.source_key[i];
    row.basin_key = table.columns.basin_key[i];
    visit(row);
  }
}

void QelChiTools::print_data_maps_to_file_full_knickpoints(const QelFlowInfo& flow, std::string file)
{
  write_segmented_rows(flow, file, true);
}

void QelChiTools::print_data_maps_to_file_basic(const QelFlowInfo& flow, std::string file)
{
  // Both vectors are declared before the schema because its functions capture them by reference
  // and read them for each row.
  const std::vector<float> m_chi = MChiMap.values_at(NodeSequence);
  const std::vector<float> b_chi = BChiMap.values_at(NodeSequence);
  QelTableSchema<NodeRow> schema;
  qelchi::add_lat_long_columns(schema, NoDataValue);
  // This table uses 6 digits for the two values where the full table uses 5, so the same node can
  // differ in the last digit between the two files.
  schema.add("m_chi", qelchi::number_column<NodeRow>([&](const NodeRow& r) { return m_chi[r.i]; }, 6, NoDataValue));
  schema.add("b_chi", qelchi::number_column<NodeRow>([&](const NodeRow& r) { return b_chi[r.i]; }, 6, NoDataValue));
  QelOutputFile output(file);
  std::ostream& out = output.stream();
  if (begin_node_table(out, schema, !NodeSequence.empty()))
  {
    const qelchi::CellLatLong cells(grid_header());
    for (std::size_t i = 0; i < NodeSequence.size(); ++i)
      schema.write_row(out, cells.node_row(flow, i, NodeSequence[i]));
  }
  output.commit();
}

// ===========================================================================
// Key tables
// ===========================================================================

namespace
{
// A keyed node of the key tables, with the junction at a base-level node.
struct KeyedNode
{
    // Only the node and its position are meaningful in here. The key tables pass 0 as the sequence
    // index, so a column of these tables must not use at.i to look into per-node vectors.
    NodeRow at;
    int key;
    int junction;
};

// "latitude,longitude" then the node under `node_header`.
QelTableSchema<KeyedNode> keyed_node_columns(const char* node_header, int ndv)
{
  typedef const KeyedNode& R;
  // ndv is captured by value because these functions are called after this function has returned.
  // Only the third header differs between the two key tables, and callers append their own columns
  // after it.
  return {{"latitude", [ndv](std::ostream& out, R r) { out << number(r.at.latitude, 9, ndv); }},
          {"longitude", [ndv](std::ostream& out, R r) { out << number(r.at.longitude, 9, ndv); }},
          {node_header, [](std::ostream& out, R r) { out << r.at.node; }}};
}
}  // namespace

void QelChiTools::print_source_keys(const QelFlowInfo& flow, std::string file)
{
  QelTableSchema<KeyedNode> schema = keyed_node_columns("source_node", NoDataValue);
  schema.add("source_key", [](std::ostream& out, const KeyedNode& r) { out << r.key; });
  QelOutputFile output(file);
  std::ostream& out = output.stream();
  // The header is written without regard to the number of entries, so a store with no source keys
  // still gives a table with its column names.
  schema.write_header(out);
  const qelchi::CellLatLong cells(grid_header());
  // The map's key is the node and its value is the source key. The trailing 0 fills the junction
  // field, which no column of this table writes.
  for (const auto& entry : SourceNodeKeyMap)
    schema.write_row(out, KeyedNode{cells.node_row(flow, 0, entry.first), entry.second, 0});
  output.commit();
}

void QelChiTools::print_baselevel_keys(const QelFlowInfo& flow, const QelJunctionNetwork& network, std::string file)
{
  QelTableSchema<KeyedNode> schema = keyed_node_columns("baselevel_node", NoDataValue);
  schema.add("baselevel_junction", [](std::ostream& out, const KeyedNode& r) { out << r.junction; });
  schema.add("baselevel_key", [](std::ostream& out, const KeyedNode& r) { out << r.key; });
  QelOutputFile output(file);
  std::ostream& out = output.stream();
  schema.write_header(out);
  const qelchi::CellLatLong cells(grid_header());
  // The junction is asked of the network for each base-level node, so the network must have been
  // built on the same flow information as the store.
  for (const auto& entry : BaselevelNodeKeyMap)
    schema.write_row(out, KeyedNode{cells.node_row(flow, 0, entry.first), entry.second,
                                    network.get_Junction_of_Node(entry.first, flow)});
  output.commit();
}

// ===========================================================================
// Chi rasters as tables
// ===========================================================================

void QelChiTools::write_chi_raster_rows(const std::string& file, const QelRaster& chi, const QelIndexRaster* basins,
                                        int chi_digits)
{
  // The store's grid is walked; a smaller raster would be read past its end.
  auto check_covers = [this, &file](int nrows, int ncols) {
    // Only a raster smaller than the grid is refused. A larger one is accepted and read over the
    // grid's own range: with a grid of 100 rows and a raster of 120, rows 0 to 99 are used.
    if (nrows < NRows || ncols < NCols)
      qel_fatal("FATAL ERROR: the raster for " + file + " has " + std::to_string(nrows) + " rows and " +
                std::to_string(ncols) + " columns; the chi analysis grid has " + std::to_string(NRows) +
                " rows and " + std::to_string(NCols) + " columns.");
  };
  check_covers(chi.get_NRows(), chi.get_NCols());
  // The basin raster is optional, but when given it is read at the same row and column as chi, so
  // it must cover the grid too.
  if (basins)
    check_covers(basins->get_NRows(), basins->get_NCols());

  struct Cell
  {
      int row, col;
      float chi;
      double latitude, longitude;
  };
  QelTableSchema<Cell> schema;
  qelchi::add_lat_long_columns(schema, NoDataValue);
  schema.add("chi", qelchi::number_column<Cell>([](const Cell& c) { return c.chi; }, chi_digits, NoDataValue));
  // The column exists only when basins is not null, so the function that dereferences the pointer
  // is not added without a raster.
  schema.add_if(basins != nullptr, "basin_junction", [basins](std::ostream& out, const Cell& c) {
    out << basins->get_data_element(c.row, c.col);
  });
  QelOutputFile output(file);
  std::ostream& out = output.stream();
  schema.write_header(out);
  const qelchi::CellLatLong cells(grid_header());
  // The comparison uses the chi raster's own nodata value, which need not equal the store's. The
  // cast gives it the same type as the cell, so that the equality test below is between two
  // floats.
  const float chi_nodata = static_cast<float>(chi.get_NoDataValue());
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
    {
      Cell cell{row, col, chi.get_data_element(row, col), 0, 0};
      // Cells without chi produce no row, so the table can be much shorter than rows times
      // columns, and its line number does not give the cell.
      if (cell.chi == chi_nodata)
        continue;
      // Fills the two zeros of the initialiser. It comes after the nodata test so that coordinates
      // are computed only for cells that are written.
      cells.of_cell(row, col, cell.latitude, cell.longitude);
      schema.write_row(out, cell);
    }
  output.commit();
}

void QelChiTools::chi_map_to_csv(const QelFlowInfo& flow, std::string file, float A_0, float m_over_n, float area_threshold)
{
  QelRaster chi = flow.get_upslope_chi_from_all_baselevel_nodes(m_over_n, A_0, area_threshold);
  // Chi computed here is written with 9 digits, while the two overloads that take a ready raster
  // write 5.
  write_chi_raster_rows(file, chi, nullptr, 9);
}

void QelChiTools::chi_map_to_csv(const QelFlowInfo&, std::string file, const QelRaster& chi)
{
  write_chi_raster_rows(file, chi, nullptr, 5);
}

void QelChiTools::chi_map_to_csv(const QelFlowInfo&, std::string file, const QelRaster& chi, const QelIndexRaster& basins)
{
  write_chi_raster_rows(file, chi, &basins, 5);
}

// ===========================================================================
// Segmented gradient and receiving channels
// ===========================================================================

void QelChiTools::print_segmented_gradient_to_csv(const QelFlowInfo& flow, std::string file)
{
  qel_notice_stream() << "I am now writing your segmented gradient file:" << std::endl;
  struct Row
  {
      int node;
      float gradient;
      qelchi::CellLatLong::Position at;
  };
  // The position holds both the grid coordinates and latitude and longitude, so a single
  // position_of_node call per row serves the first four columns.
  typedef const Row& R;
  const int ndv = NoDataValue;
  QelTableSchema<Row> schema{
      {"Y", qelchi::number_column<Row>([](R r) { return r.at.y; }, 9, ndv)},
      {"X", qelchi::number_column<Row>([](R r) { return r.at.x; }, 9, ndv)},
      {"latitude", qelchi::number_column<Row>([](R r) { return r.at.latitude; }, 9, ndv)},
      {"longitude", qelchi::number_column<Row>([](R r) { return r.at.longitude; }, 9, ndv)},
      {"elevation", qelchi::number_column<Row>([this](R r) { return ElevationMap[r.node]; }, 5, ndv)},
      {"flow_distance", qelchi::number_column<Row>([this](R r) { return FlowDistanceMap[r.node]; }, 5, ndv)},
      {"drainage_area", qelchi::number_column<Row>([this](R r) { return DrainageAreaMap[r.node]; }, 5, ndv)},
      {"segmented_gradient", qelchi::number_column<Row>([](R r) { return r.gradient; }, 5, ndv)},
      {"source_key", [this](std::ostream& out, R r) { out << SourceKeysMap[r.node]; }},
      {"basin_key", [this](std::ostream& out, R r) { out << BaselevelKeysMap[r.node]; }}};
  QelOutputFile output(file);
  std::ostream& out = output.stream();
  if (begin_node_table(out, schema, !NodeSequence.empty()))
  {
    const qelchi::CellLatLong cells(grid_header());
    // Walks MChiMap instead of NodeSequence, so the rows are the nodes that have an m_chi entry,
    // in the map's order. The value of the entry is what goes out as segmented_gradient.
    for (const auto& entry : MChiMap)
      schema.write_row(out, Row{entry.first, entry.second, cells.position_of_node(flow, entry.first)});
  }
  output.commit();
  qel_notice_stream() << "I am done, your file is:" << std::endl << file << std::endl;
}

void QelChiTools::print_intersources_mchi_map(std::string file)
{
  // The chi of each channel's last own node, the node just above the one
  // that receives it (the channel's nodes are one run of NodeSequence).
  std::map<int, float> last_chi_of_source;
  // Each visit overwrites the channel's entry, so the last one stays. If three nodes of one source
  // come in the order chi 5, 4, 3, the value kept is 3. Nodes with no source key are passed over.
  for (int node : NodeSequence)
  {
    const int* key = SourceKeysMap.find(node);
    if (key)
      last_chi_of_source[*key] = ChiMap.get(node);
  }

  struct Row
  {
      int source_key, receiving_source_key;
      float m_chi, chi;
  };
  typedef const Row& R;
  const QelTableSchema<Row> schema{
      {"source_key", [](std::ostream& out, R r) { out << r.source_key; }},
      {"receiving_source_key", [](std::ostream& out, R r) { out << r.receiving_source_key; }},
      {"m_chi", qelchi::number_column<Row>([](R r) { return r.m_chi; }, 5, NoDataValue)},
      {"chi", qelchi::number_column<Row>([](R r) { return r.chi; }, 5, NoDataValue)}};
  QelOutputFile output(file);
  std::ostream& out = output.stream();
  schema.write_header(out);
  // The rows come from the maps that get_previous_mchi_for_all_sources fills, so it has to run
  // first, and again after the channels change. With an empty map only the header is written.
  for (const auto& entry : ReceivingSourceKeyMap)
  {
    const auto last_chi = last_chi_of_source.find(entry.first);
    // A source with a receiver entry but no node in the current sequence still gets its row, with
    // the nodata value as chi.
    const float chi = last_chi == last_chi_of_source.end() ? static_cast<float>(NoDataValue) : last_chi->second;
    schema.write_row(out, Row{entry.first, entry.second, ReceivingMChiMap[entry.first], chi});
  }
  output.commit();
}
