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
#include <iostream>
#include <limits>

#include "toolbox/QelOutputFile.hpp"
#include "raster/QelRasterFormat.hpp"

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

void write_grid(std::ostream& out, const TNT::Array2D<int>& grid)
{
  if (grid.dim1() > 0 && grid.dim2() > 0)
    write_ints(out, &grid[0][0], static_cast<std::size_t>(grid.dim1()) * static_cast<std::size_t>(grid.dim2()));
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
  std::cout << "sizes RC indices: " << NodeRow.size() << " " << NodeCol.size() << std::endl;
  std::cout << "BLNL size: " << BaseLevelNodes.size() << std::endl;
  std::cout << "donors: " << DonorCounts.size() << " Reciev: " << Receivers.size() << std::endl;
  std::cout << "delta: " << DonorDelta.size() << " S: " << SVector.size() << std::endl;
  std::cout << "donorstack: " << DonorStack.size() << " BBasin: " << BaseLevelBasin.size() << std::endl;
  std::cout << "SVectorIndex " << SVectorIndex.size() << " NContrib: " << NContributingNodes.size() << std::endl;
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
  write_grid(out, NodeIndex);
  write_grid(out, FlowDirection);
  // The flow length codes stay in the file (the loader checks them against
  // the directions), derived a row at a time rather than as a whole grid.
  std::vector<int> length_codes(static_cast<std::size_t>(NCols));
  for (int row = 0; row < NRows; ++row)
  {
    derive_flow_length_code_row(FlowDirection, NodeIndex, NodeRow, NodeCol, NoDataValue, row, length_codes.data());
    write_vector(out, length_codes);
  }
  write_vector(out, NodeRow);
  write_vector(out, NodeCol);
  write_vector(out, BaseLevelNodes);
  write_vector(out, DonorCounts);
  write_vector(out, Receivers);
  write_vector(out, DonorDelta);
  write_vector(out, DonorStack);
  write_vector(out, SVector);
  write_vector(out, BaseLevelBasin);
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

  set_numbers(nrows, ncols, static_cast<float>(values[2]), static_cast<float>(values[3]), static_cast<float>(values[4]),
              ndv);
  NDataNodes = n_nodes;
  BoundaryConditions = boundaries;
  NodeIndex = node_index;
  FlowDirection = flow_direction;
  NodeRow.swap(node_row);
  NodeCol.swap(node_col);
  BaseLevelNodes.swap(base_levels);
  DonorCounts.swap(donor_counts);
  Receivers.swap(receivers);
  DonorDelta.swap(donor_delta);
  DonorStack.swap(donor_stack);
  SVector.swap(stack);
  BaseLevelBasin.swap(base_level_basin);
  SVectorIndex.swap(stack_index);
  NContributingNodes.swap(contributing);

  print_size_report();
}

void QelFlowInfo::print_flow_info_vectors(std::string name) const
{
  const std::string file_name = name + ".txt";
  std::cout << "The filename is " << file_name << std::endl;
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
  write_line(DonorCounts);
  write_line(DonorDelta);
  write_line(DonorStack);
  write_line(SVector);
  if (SVectorIndex.size() == static_cast<std::size_t>(NDataNodes))
  {
    write_line(SVectorIndex);
    write_line(NContributingNodes);
  }
  file.commit();
}
