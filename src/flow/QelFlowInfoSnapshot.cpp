// QelFlowInfo: flow snapshot files (a text header and the network's grids and
// node vectors as raw integers) and the text dump of the node vectors.
//
// The data file is little-endian 32-bit signed integers on every host, so a
// snapshot written on one machine reads on any other.
#include "flow/QelFlowInfo.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <utility>

#include "toolbox/QelOutputFile.hpp"
#include "raster/QelRasterFormat.hpp"
#include "toolbox/QelReport.hpp"

namespace
{
bool host_is_little_endian()
{
  const std::uint32_t probe = 1;
  unsigned char first_byte = 0;
  std::memcpy(&first_byte, &probe, 1);
  return first_byte == 1;
}

std::uint32_t swap_bytes(std::uint32_t value)
{
  return ((value & 0xffu) << 24) | ((value & 0xff00u) << 8) | ((value >> 8) & 0xff00u) | (value >> 24);
}

// Writes `count` ints as little-endian 32-bit integers.
void write_ints(std::ostream& out, const int* values, std::size_t count)
{
  if (count == 0)
    return;
  if (host_is_little_endian())
  {
    out.write(reinterpret_cast<const char*>(values), static_cast<std::streamsize>(count * sizeof(std::int32_t)));
    return;
  }
  std::vector<std::uint32_t> buffer;
  const std::size_t chunk = 1 << 16;
  for (std::size_t first = 0; first < count; first += chunk)
  {
    const std::size_t n = std::min(chunk, count - first);
    buffer.resize(n);
    for (std::size_t i = 0; i < n; ++i)
    {
      std::uint32_t raw = 0;
      std::memcpy(&raw, values + first + i, sizeof raw);
      buffer[i] = swap_bytes(raw);
    }
    out.write(reinterpret_cast<const char*>(buffer.data()), static_cast<std::streamsize>(n * sizeof(std::uint32_t)));
  }
}

// Reads `count` little-endian 32-bit integers; the caller has checked the file size.
void read_ints(std::istream& in, int* values, std::size_t count)
{
  if (count == 0)
    return;
  in.read(reinterpret_cast<char*>(values), static_cast<std::streamsize>(count * sizeof(std::int32_t)));
  if (!host_is_little_endian())
    for (std::size_t i = 0; i < count; ++i)
    {
      std::uint32_t raw = 0;
      std::memcpy(&raw, values + i, sizeof raw);
      raw = swap_bytes(raw);
      std::memcpy(values + i, &raw, sizeof raw);
    }
}

void read_grid(std::istream& in, TNT::Array2D<int>& grid)
{
  if (grid.dim1() > 0 && grid.dim2() > 0)
    read_ints(in, &grid[0][0], static_cast<std::size_t>(grid.dim1()) * static_cast<std::size_t>(grid.dim2()));
}

void write_vector(std::ostream& out, const std::vector<int>& values)
{
  write_ints(out, values.data(), values.size());
}

void read_vector(std::istream& in, std::vector<int>& values)
{
  read_ints(in, values.data(), values.size());
}

// A boundary string as one header word: white space inside it becomes "_"
// and an empty string is written as "_", so the four words read back as four
// strings with the same first character, hence the same edge rule.
std::string boundary_word(const std::string& boundary)
{
  if (boundary.empty())
    return "_";
  std::string word = boundary;
  for (char& c : word)
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f')
      c = '_';
  return word;
}

[[noreturn]] void malformed_header(const std::string& header_name, const std::string& detail)
{
  qel_fatal("\nFATAL ERROR: the flow snapshot header \"" + header_name + "\" is malformed: " + detail);
}

[[noreturn]] void invalid_data(const std::string& data_name, const std::string& detail)
{
  qel_fatal("\nFATAL ERROR: the data file \"" + data_name + "\" does not hold a valid flow network: " + detail);
}

// Values written as they are produced, a block at a time, so that a vector
// the network derives is never held whole.
class ChunkedWriter
{
  public:
    explicit ChunkedWriter(std::ostream& out) : Out(out) { Buffer.reserve(Chunk); }
    ~ChunkedWriter() { flush(); }
    void put(int value)
    {
      Buffer.push_back(value);
      if (Buffer.size() == Chunk)
        flush();
    }
    void flush()
    {
      write_ints(Out, Buffer.data(), Buffer.size());
      Buffer.clear();
    }

  private:
    static constexpr std::size_t Chunk = 1 << 16;
    std::ostream& Out;
    std::vector<int> Buffer;
};

// True when every entry lies in [low, high).
bool all_within(const std::vector<int>& values, int low, int high)
{
  for (int value : values)
    if (value < low || value >= high)
      return false;
  return true;
}
}  // namespace

void QelFlowInfo::create(std::string prefix)
{
  unpickle(prefix);
}

void QelFlowInfo::print_size_report() const
{
  qel_notice_stream() << "sizes RC indices: " << NodeRow.size() << " " << NodeCol.size() << std::endl;
  qel_notice_stream() << "BLNL size: " << BaseLevelNodes.size() << std::endl;
  // The derived vectors by the sizes their getters give.
  const std::size_t n = Receivers.size();
  const std::size_t offsets = NRows > 0 || n > 0 ? n + 1 : 0;
  qel_notice_stream() << "donors: " << n << " Reciev: " << Receivers.size() << std::endl;
  qel_notice_stream() << "delta: " << offsets << " S: " << SVector.size() << std::endl;
  qel_notice_stream() << "donorstack: " << n << " BBasin: " << n << std::endl;
  qel_notice_stream() << "SVectorIndex " << SVectorIndex.size() << " NContrib: " << NContributingNodes.size()
                      << std::endl;
}

void QelFlowInfo::pickle(std::string prefix) const
{
  {
    QelOutputFile header(prefix + ".FIpickle.hdr");
    std::ostream& out = header.stream();
    out << "ncols             " << NCols << "\n";
    out << "nrows             " << NRows << "\n";
    out << "xllcorner         " << qel_format_header_number(XMinimum) << "\n";
    out << "yllcorner         " << qel_format_header_number(YMinimum) << "\n";
    out << "cellsize          " << qel_format_header_number(DataResolution) << "\n";
    out << "NODATA_value      " << NoDataValue << "\n";
    out << "NDataNodes        " << NDataNodes << "\n";
    out << "NBaseLevelNodes    " << BaseLevelNodes.size() << "\n";
    out << "NContributingNodes " << NContributingNodes.size() << "\n";
    out << "BoundaryConditions ";
    for (std::size_t side = 0; side < 4; ++side)
      out << " " << boundary_word(side < BoundaryConditions.size() ? BoundaryConditions[side] : std::string());
    out << "\n";
    header.commit();
  }

  print_size_report();

  QelOutputFile data(prefix + ".FIpickle", true);
  std::ostream& out = data.stream();
  // The node grid, the directions, the flow length codes, the donor lists and the base
  // levels of the stack stay in the file (the loader checks them against one
  // another), derived a row or a block at a time rather than as a whole.
  std::vector<int> row_values(static_cast<std::size_t>(NCols));
  for (int row = 0; row < NRows; ++row)
  {
    node_index_row(row, row_values.data());
    write_vector(out, row_values);
  }
  for (int row = 0; row < NRows; ++row)
  {
    flow_direction_row(row, row_values.data());
    write_vector(out, row_values);
  }
  for (int row = 0; row < NRows; ++row)
  {
    flow_length_code_row(row, row_values.data());
    write_vector(out, row_values);
  }
  write_vector(out, NodeRow);
  write_vector(out, NodeCol);
  write_vector(out, BaseLevelNodes);
  {
    ChunkedWriter counts(out);
    for (int node = 0; node < NDataNodes; ++node)
      counts.put(donor_count_of_node(node));
  }
  write_vector(out, Receivers);
  {
    ChunkedWriter offsets(out);
    int offset = 0;
    for (int node = 0; node < NDataNodes; ++node)
    {
      offsets.put(offset);
      offset += donor_count_of_node(node);
    }
    offsets.put(offset);
  }
  {
    ChunkedWriter lists(out);
    for (int node = 0; node < NDataNodes; ++node)
      for (const int donor : donor_list_of_node(node))
        lists.put(donor);
  }
  write_vector(out, SVector);
  {
    ChunkedWriter basins(out);
    for (std::size_t i = 0; i < BaseLevelNodes.size(); ++i)
    {
      const int first = SVectorIndex[BaseLevelNodes[i]];
      const int end = i + 1 < BaseLevelNodes.size() ? SVectorIndex[BaseLevelNodes[i + 1]] : NDataNodes;
      for (int position = first; position < end; ++position)
        basins.put(BaseLevelNodes[i]);
    }
  }
  write_vector(out, SVectorIndex);
  write_vector(out, NContributingNodes);
  data.commit();
}

void QelFlowInfo::unpickle(std::string prefix)
{
  const std::string header_name = prefix + ".FIpickle.hdr";
  const std::string data_name = prefix + ".FIpickle";

  // ---- Header: keyword and value pairs, then the four boundary words ----
  std::ifstream header(header_name);
  if (!header.is_open())
    qel_fatal("\nFATAL ERROR: the header file \"" + header_name + "\" doesn't exist");
  static const char* const Keywords[9] = {"ncols",        "nrows",      "xllcorner",
                                          "yllcorner",    "cellsize",   "NODATA_value",
                                          "NDataNodes",   "NBaseLevelNodes", "NContributingNodes"};
  double values[9] = {0};
  for (int i = 0; i < 9; ++i)
  {
    std::string keyword, value;
    if (!(header >> keyword >> value) || !qel_parse_double(value, values[i]))
      malformed_header(header_name, std::string("no number for ") + Keywords[i]);
  }
  std::string keyword;
  std::vector<std::string> boundaries(4);
  if (!(header >> keyword >> boundaries[0] >> boundaries[1] >> boundaries[2] >> boundaries[3]))
    malformed_header(header_name, "fewer than four boundary conditions");

  auto as_count = [&](int i, double high) {
    const double value = values[i];
    if (!(value >= 0) || value > high || value != static_cast<double>(static_cast<std::int64_t>(value)))
      malformed_header(header_name, std::string(Keywords[i]) + " is not a count the network can hold");
    return static_cast<std::int64_t>(value);
  };
  const double int_max = std::numeric_limits<int>::max();
  const int ncols = static_cast<int>(as_count(0, int_max));
  const int nrows = static_cast<int>(as_count(1, int_max));
  const std::int64_t ncells = static_cast<std::int64_t>(nrows) * ncols;
  if (ncells > std::numeric_limits<int>::max())
    malformed_header(header_name, "the grid has more cells than the network can hold");
  const double ndv_value = values[5];
  if (!(ndv_value >= -int_max - 1) || ndv_value > int_max || ndv_value != static_cast<double>(static_cast<int>(ndv_value)))
    malformed_header(header_name, "NODATA_value is not a 32-bit integer");
  const int n_nodes = static_cast<int>(as_count(6, static_cast<double>(ncells)));
  const std::int64_t n_base_levels = as_count(7, n_nodes);
  const std::int64_t n_contributing = as_count(8, n_nodes);
  if (n_contributing != n_nodes)
    malformed_header(header_name, "NContributingNodes differs from NDataNodes");

  // ---- Data file: its size must be the one the header describes ----
  std::ifstream data(data_name, std::ios::binary);
  if (!data.is_open())
    qel_fatal("\nFATAL ERROR: the data file \"" + data_name + "\" doesn't exist");
  const std::int64_t expected_bytes = 4 * (3 * ncells + 9 * static_cast<std::int64_t>(n_nodes) + 1 + n_base_levels +
                                           n_contributing);
  const std::int64_t actual_bytes = qel_file_size(data_name);
  if (actual_bytes != expected_bytes)
    qel_fatal("\nFATAL ERROR: the data file \"" + data_name + "\" holds " + std::to_string(actual_bytes) +
              " bytes, but its header \"" + header_name + "\" describes " + std::to_string(expected_bytes) + " bytes");

  const int ndv = static_cast<int>(ndv_value);
  TNT::Array2D<int> node_index(nrows, ncols, ndv), flow_direction(nrows, ncols, ndv), flow_length(nrows, ncols, ndv);
  std::vector<int> node_row(n_nodes, ndv), node_col(n_nodes, ndv), base_levels(n_base_levels, ndv),
      donor_counts(n_nodes, ndv), receivers(n_nodes, ndv), donor_delta(static_cast<std::size_t>(n_nodes) + 1, ndv),
      donor_stack(n_nodes, ndv), stack(n_nodes, ndv), base_level_basin(n_nodes, ndv), stack_index(n_nodes, ndv),
      contributing(n_contributing, ndv);
  read_grid(data, node_index);
  read_grid(data, flow_direction);
  read_grid(data, flow_length);
  read_vector(data, node_row);
  read_vector(data, node_col);
  read_vector(data, base_levels);
  read_vector(data, donor_counts);
  read_vector(data, receivers);
  read_vector(data, donor_delta);
  read_vector(data, donor_stack);
  read_vector(data, stack);
  read_vector(data, base_level_basin);
  read_vector(data, stack_index);
  read_vector(data, contributing);
  if (!data)
    qel_fatal("\nFATAL ERROR: unable to read the data file \"" + data_name + "\"");

  // ---- Every index the queries follow must be in range ----
  if (!all_within(node_row, 0, nrows) || !all_within(node_col, 0, ncols))
    invalid_data(data_name, "a node lies outside the grid");
  for (int node = 0; node < n_nodes; ++node)
    if (node_index[node_row[node]][node_col[node]] != node)
      invalid_data(data_name, "the node grid disagrees with the node rows and columns");
  // The network finds the node of a cell from the nodes' rows and columns:
  // they must number the data cells row by row, and every other cell of the
  // node grid must hold the nodata value.
  for (int node = 1; node < n_nodes; ++node)
    if (node_row[node] < node_row[node - 1] ||
        (node_row[node] == node_row[node - 1] && node_col[node] <= node_col[node - 1]))
      invalid_data(data_name, "the node grid disagrees with the node rows and columns");
  {
    std::int64_t nodata_cells = 0;
    for (int row = 0; row < nrows; ++row)
      for (int col = 0; col < ncols; ++col)
        nodata_cells += node_index[row][col] == ndv;
    // Node cells hold their own node; a node that is the nodata value counts once more.
    const std::int64_t node_cells_at_ndv = ndv >= 0 && ndv < n_nodes ? 1 : 0;
    if (nodata_cells != ncells - n_nodes + node_cells_at_ndv)
      invalid_data(data_name, "the node grid disagrees with the node rows and columns");
  }
  if (!all_within(base_levels, 0, n_nodes) || !all_within(receivers, 0, n_nodes) ||
      !all_within(donor_stack, 0, n_nodes) || !all_within(stack, 0, n_nodes) ||
      !all_within(base_level_basin, 0, n_nodes) || !all_within(stack_index, 0, n_nodes) ||
      !all_within(contributing, 1, n_nodes + 1))
    invalid_data(data_name, "a node index is out of range");
  if (donor_delta[0] != 0 || donor_delta[n_nodes] != n_nodes)
    invalid_data(data_name, "the donor offsets do not span the donor lists");
  for (int node = 0; node < n_nodes; ++node)
    if (donor_delta[node + 1] < donor_delta[node] || donor_delta[node + 1] - donor_delta[node] != donor_counts[node])
      invalid_data(data_name, "the donor offsets disagree with the donor counts");
  for (int node = 0; node < n_nodes; ++node)
    if (stack[stack_index[node]] != node ||
        static_cast<std::int64_t>(stack_index[node]) + contributing[node] > n_nodes)
      invalid_data(data_name, "the node stack disagrees with its index");
  // The codes stored beside the directions must be the ones derived from them.
  for (int node = 0; node < n_nodes; ++node)
    if (flow_length[node_row[node]][node_col[node]] !=
        flow_length_code_of_direction(flow_direction[node_row[node]][node_col[node]]))
      invalid_data(data_name, "the flow length codes disagree with the flow directions");
  std::vector<int> derived_codes(static_cast<std::size_t>(ncols));
  for (int row = 0; row < nrows; ++row)
  {
    derive_flow_length_code_row(flow_direction, node_index, node_row, node_col, ndv, row, derived_codes.data());
    if (ncols > 0 && !std::equal(derived_codes.begin(), derived_codes.end(), flow_length[row]))
      invalid_data(data_name, "the flow length codes disagree with the flow directions");
  }

  // The network keeps one byte per direction; a node's must be a D8 code
  // and every other cell must hold the nodata value.
  for (int node = 0; node < n_nodes; ++node)
  {
    const int direction = flow_direction[node_row[node]][node_col[node]];
    if (direction < -1 || direction > 7)
      invalid_data(data_name, "a flow direction is not a D8 code");
  }
  TNT::Array2D<std::int8_t> narrowed_directions(nrows, ncols, NoDirection);
  for (int node = 0; node < n_nodes; ++node)
    narrowed_directions[node_row[node]][node_col[node]] =
        static_cast<std::int8_t>(flow_direction[node_row[node]][node_col[node]]);
  for (int row = 0; row < nrows; ++row)
    for (int col = 0; col < ncols; ++col)
      if (narrowed_directions[row][col] == NoDirection && flow_direction[row][col] != ndv)
        invalid_data(data_name, "a cell without a node has a flow direction");
  flow_direction = TNT::Array2D<int>();

  // What the network derives instead of storing is checked against the file.
  QelFlowInfo loaded;
  loaded.NCols = ncols;
  loaded.NRows = nrows;
  loaded.NoDataValue = ndv;
  loaded.NDataNodes = n_nodes;
  loaded.BoundaryConditions = boundaries;
  loaded.PeriodicSides = periodic_sides_of(boundaries);
  node_index = TNT::Array2D<int>();
  loaded.FlowDirection = narrowed_directions;
  loaded.NodeRow.swap(node_row);
  loaded.NodeCol.swap(node_col);
  loaded.index_rows();
  loaded.BaseLevelNodes.swap(base_levels);
  loaded.Receivers.swap(receivers);
  loaded.SVector.swap(stack);
  loaded.SVectorIndex.swap(stack_index);
  loaded.NContributingNodes.swap(contributing);
  loaded.check_derived_members(data_name, donor_stack, base_level_basin);

  loaded.XMinimum = static_cast<float>(values[2]);
  loaded.YMinimum = static_cast<float>(values[3]);
  loaded.DataResolution = static_cast<float>(values[4]);
  loaded.GeoReferencingStrings.clear();
  *this = std::move(loaded);

  print_size_report();
}

// The receivers must follow the directions (a base level drains to itself);
// then the donor lists and the base levels of the stack derived from them
// must be the ones in the file. The donor counts and offsets were checked
// against the lists before.
void QelFlowInfo::check_derived_members(const std::string& data_name, const std::vector<int>& donor_stack,
                                        const std::vector<int>& base_level_basin) const
{
  for (int node = 0; node < NDataNodes; ++node)
  {
    const int row = NodeRow[node], col = NodeCol[node];
    const int direction = FlowDirection[row][col];
    int receiver_row = row, receiver_col = col;
    if (direction >= 0 && (!neighbour_cell(row, col, direction, receiver_row, receiver_col) ||
                           FlowDirection[receiver_row][receiver_col] == NoDirection))
      invalid_data(data_name, "the receivers disagree with the flow directions");
    if (node_of_cell(receiver_row, receiver_col) != Receivers[node] || (direction >= 0 && Receivers[node] == node))
      invalid_data(data_name, "the receivers disagree with the flow directions");
  }
  std::size_t d = 0;
  for (int node = 0; node < NDataNodes; ++node)
    for (const int donor : donor_list_of_node(node))
      if (d >= donor_stack.size() || donor_stack[d++] != donor)
        invalid_data(data_name, "the donor lists disagree with the flow directions");
  if (d != donor_stack.size())
    invalid_data(data_name, "the donor lists disagree with the flow directions");

  int previous_first = -1;
  for (int base_level : BaseLevelNodes)
  {
    if (Receivers[base_level] != base_level || SVectorIndex[base_level] <= previous_first)
      invalid_data(data_name, "the base levels disagree with the node stack");
    previous_first = SVectorIndex[base_level];
  }
  if (NDataNodes > 0 && (BaseLevelNodes.empty() || SVectorIndex[BaseLevelNodes[0]] != 0))
    invalid_data(data_name, "the base levels disagree with the node stack");
  for (int position = 0; position < NDataNodes; ++position)
    if (base_level_basin[position] != base_level_of_stack_position(position))
      invalid_data(data_name, "the base levels disagree with the node stack");
}

void QelFlowInfo::print_flow_info_vectors(std::string name) const
{
  const std::string file_name = name + ".txt";
  qel_notice_stream() << "The filename is " << file_name << std::endl;
  QelOutputFile file(file_name);
  std::ostream& out = file.stream();
  auto write_line = [&](const std::vector<int>& values) {
    for (int value : values)
      out << value << " ";
    out << "\n";
  };
  for (int node = 0; node < NDataNodes; ++node)
    out << node << " ";
  out << "\n";
  write_line(Receivers);
  write_line(get_DonorCounts());
  write_line(get_DonorDelta());
  write_line(get_DonorStack());
  write_line(SVector);
  if (SVectorIndex.size() == static_cast<std::size_t>(NDataNodes))
  {
    write_line(SVectorIndex);
    write_line(NContributingNodes);
  }
  file.commit();
}
