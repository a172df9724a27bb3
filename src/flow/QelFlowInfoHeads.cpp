// QelFlowInfo: node tables read back (a header-keyed CSV loader with typed
// columns) and channel heads from tables, rasters and point lists.
//
// Channel heads come from files written by other runs or by hand, so every
// row is checked against the grid before it becomes a node: a row outside the
// grid, on a nodata cell or naming no node is skipped with a warning, and a
// table without any usable column set stops the run.
#include "flow/QelFlowInfo.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <unordered_set>

#include "toolbox/QelFatal.hpp"
#include "raster/QelRasterFormat.hpp"
#include "toolbox/QelTableWriter.hpp"
#include "toolbox/QelReport.hpp"

namespace
{
// Follows the warning about an absent integer column. data_column_to_int also prints it for a
// column that is present but has no values.
const char* const AbsentColumnConversion = "Couldn't read in the data column. Check the column name!";
const char* const CoincidentHead = "\t\t ! removed node from sources list - coincident with another source node";
const char* const HeadsUpstream = "\t\t ! removed node from sources list - other sources upstream";

[[noreturn]] void missing_csv_file(const std::string& file_name)
{
  qel_fatal("\nFATAL ERROR: Trying to load csv file, but the file" + file_name + "doesn't exist; check your filename");
}

// An absent column reads as an empty one. The empty vector is static so that the returned
// reference stays valid after the call; a reference to a column that is present lives only as long
// as the table does.
const std::vector<std::string>& column_texts(const QelFlowInfo::CsvColumns& table, const std::string& name)
{
  static const std::vector<std::string> none;
  const auto column = table.find(name);
  return column == table.end() ? none : column->second;
}

// Where a value came from, for messages: the n-th accepted data line of a file.
std::string data_line(const std::string& file_name, std::size_t index)
{
  return "data line " + std::to_string(index + 1) + " of " + (file_name.empty() ? "the table" : file_name);
}

double column_number(const std::string& text, const std::string& column, std::size_t index,
                     const std::string& file_name)
{
  double value = 0;
  // Text that parses to infinity or NaN is refused along with text that is no number, so callers
  // receive finite values only.
  if (!qel_parse_double(text, value) || !std::isfinite(value))
    qel_fatal("\nFATAL ERROR: the value \"" + text + "\" in the column \"" + column + "\" on " +
              data_line(file_name, index) + " is not a number.");
  return value;
}

std::vector<float> floats_of(const std::vector<std::string>& texts, const std::string& column,
                             const std::string& file_name)
{
  std::vector<float> values;
  values.reserve(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i)
  {
    const float value = static_cast<float>(column_number(texts[i], column, i, file_name));
    // The value was finite as a double but may still be too large for a float, whose maximum is
    // about 3.4e38: 1e39 passes column_number and stops here.
    if (!std::isfinite(value))
      qel_fatal("\nFATAL ERROR: the value \"" + texts[i] + "\" in the column \"" + column + "\" on " +
                data_line(file_name, i) + " is beyond the range of a 32-bit float.");
    values.push_back(value);
  }
  return values;
}

std::vector<int> ints_of(const std::vector<std::string>& texts, const std::string& column,
                         const std::string& file_name)
{
  std::vector<int> values;
  values.reserve(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i)
  {
    // Fractions are cut toward zero, so 12.7 becomes 12 and -3.9 becomes -3. The range test has to
    // come before the cast, because casting a double that does not fit in an int is undefined
    // behaviour.
    const double value = std::trunc(column_number(texts[i], column, i, file_name));
    if (!(value >= -2147483648.0 && value <= 2147483647.0))
      qel_fatal("\nFATAL ERROR: the value \"" + texts[i] + "\" in the column \"" + column + "\" on " +
                data_line(file_name, i) + " is beyond the range of a 32-bit integer.");
    values.push_back(static_cast<int>(value));
  }
  return values;
}

// The messages the typed column access prints for a column the table lacks.
void report_absent_column(const QelFlowInfo::CsvColumns& table, const std::string& name, bool integer_column)
{
  // This only warns. The run is stopped by require_a_channel_head_column_set, and only when the
  // table has no complete set of locating columns.
  if (table.count(name))
    return;
  qel_warning_stream() << "I'm afraid the column " << name << " is not in this dataset" << std::endl;
  if (integer_column)
    qel_warning_stream() << AbsentColumnConversion << std::endl;
}

// One complete set is enough, whichever one the input switch asks for. A table with only x and y
// passes even when nodes are requested, and the node reader then finds an empty column and returns
// no heads. Half a set, such as row without col, does not count.
void require_a_channel_head_column_set(const QelFlowInfo::CsvColumns& table, const std::string& file_name)
{
  const bool by_node = table.count("node") != 0;
  const bool by_cell = table.count("row") != 0 && table.count("col") != 0;
  const bool by_point = table.count("x") != 0 && table.count("y") != 0;
  if (by_node || by_cell || by_point)
    return;
  std::vector<std::string> columns;
  for (const auto& column : table)
    columns.push_back(column.first);
  qel_fatal("\nFATAL ERROR: the channel-head file " + file_name +
            " has none of the columns that locate channel heads: a \"node\" column, \"row\" and \"col\" "
            "columns, or \"x\" and \"y\" columns. Its header holds " + qel_csv_columns_text(columns) + ".");
}

void warn_skipped_head(const std::string& file_name, std::size_t index, const std::string& reason)
{
  qel_warning_stream() << "Warning: the channel head on " << data_line(file_name, index) << " " << reason
                       << "; it is skipped." << std::endl;
}

std::string point_text(double x, double y)
{
  return "(" + qel_format_general(x, 9) + ", " + qel_format_general(y, 9) + ")";
}

// Called before the points are walked in pairs, so that a surplus coordinate stops the run instead
// of being dropped or read past the end of the shorter list.
void check_same_length(std::size_t n_x, std::size_t n_y, const std::string& operation)
{
  if (n_x != n_y)
    qel_fatal("\nFATAL ERROR: QelFlowInfo::" + operation + " was given " + std::to_string(n_x) + " eastings and " +
              std::to_string(n_y) + " northings; every point needs both.");
}
}  // namespace

// ---------------------------------------------------------------------------
// Tables
// ---------------------------------------------------------------------------

QelFlowInfo::CsvColumns QelFlowInfo::load_csv_data(std::string filename)
{
  // Binary mode keeps the stream from translating line ends, so the record reader sees the bytes
  // as they are in the file.
  std::ifstream file(filename, std::ios::binary);
  if (!file.is_open())
    missing_csv_file(filename);

  CsvColumns table;
  QelCsvRecordReader reader(file);
  std::vector<std::string> header;
  reader.next_fields(header);  // an empty file gives an empty header line
  // Two header fields of the same name feed one column (map entries keep
  // their addresses while others are added).
  std::vector<std::vector<std::string>*> column_of_field;
  column_of_field.reserve(header.size());
  // Each header name gets its entry before any data is read, so a file with a header and no data
  // lines still has its columns, only empty. That lets callers tell an absent column from an empty
  // one.
  for (const std::string& name : header)
    column_of_field.push_back(&table[name]);

  std::vector<std::string> fields;
  while (reader.next_fields(fields))
  {
    // The header sets the number of fields. Under a header of three names, a line of two fields is
    // ignored as a whole, so it cannot push the columns out of step, while a line of four keeps
    // its first three.
    if (fields.size() < header.size())
    {
      qel_warning_stream() << "Hey there, I am trying to load your csv data but you seem not to have" << std::endl
                           << "enough columns in your file. I am ignoring a line" << std::endl;
      continue;
    }
    for (std::size_t i = 0; i < header.size(); ++i)
      column_of_field[i]->push_back(fields[i]);
  }
  return table;
}

// Returns a copy. An absent column gives an empty vector, just as a column without data lines
// does; only the warning tells them apart.
std::vector<std::string> QelFlowInfo::get_data_column(std::string column_name, const CsvColumns& data_map)
{
  const auto column = data_map.find(column_name);
  if (column == data_map.end())
  {
    qel_warning_stream() << "I'm afraid the column " << column_name << " is not in this dataset" << std::endl;
    return std::vector<std::string>();
  }
  return column->second;
}

std::vector<float> QelFlowInfo::data_column_to_float(std::string column_name, const CsvColumns& data_map)
{
  // The empty file name makes the error messages speak of the table, as the file it came from is
  // not known here.
  return floats_of(get_data_column(column_name, data_map), column_name, "");
}

std::vector<int> QelFlowInfo::data_column_to_int(std::string column_name, const CsvColumns& data_map)
{
  const std::vector<std::string> texts = get_data_column(column_name, data_map);
  // An absent column has already been reported by get_data_column, so it gets two messages. A
  // column without data lines gets this one alone.
  if (texts.empty())
    qel_warning_stream() << AbsentColumnConversion << std::endl;
  return ints_of(texts, column_name, "");
}

// ---------------------------------------------------------------------------
// Channel heads
// ---------------------------------------------------------------------------

std::vector<int> QelFlowInfo::Ingest_Channel_Heads(std::string filename, std::string extension, int input_switch,
                                                   const QelRasterReading& reading) const
{
  // An extension other than exactly csv is taken as a raster format. The input switch plays no
  // part on that path, and the reading options are used on that path only.
  if (extension != "csv")
    return heads_from_raster(filename, extension, reading);

  // An unsupported switch falls back to the node column here, whereas the overload without an
  // extension returns an empty list for it.
  if (input_switch < 0 || input_switch > 2)
  {
    qel_warning_stream() << "\t Note, you have specified an unsupported value for the input switch.  Note: \n"
                            "\t\t 0=take node index\n\t\t 1=take row and column indices\n"
                            "\t\t 2=take x and y coordinates"
                         << std::endl
                         << "\t ...taking node index by default" << std::endl;
    input_switch = 0;
  }
  const std::string file_name = filename + ".csv";
  const CsvColumns table = load_csv_data(file_name);
  // Every locating column is looked up whatever the switch, so the console
  // names each one the table lacks.
  report_absent_column(table, "node", true);
  report_absent_column(table, "row", true);
  report_absent_column(table, "col", true);
  report_absent_column(table, "x", false);
  report_absent_column(table, "y", false);
  require_a_channel_head_column_set(table, file_name);
  // Heads given as nodes or as rows and columns come back as listed, repeats included. Only x and
  // y points are thinned, first to one per node and then to those with no other head upslope; the
  // two false arguments keep those removals silent.
  switch (input_switch)
  {
    case 1:
      return heads_from_row_and_col_columns(table, file_name);
    case 2:
      return heads_without_heads_upslope(
          candidate_heads(floats_of(column_texts(table, "x"), "x", file_name),
                          floats_of(column_texts(table, "y"), "y", file_name), file_name, false),
          false);
    default:
      return heads_from_node_column(table, file_name);
  }
}

// Looks up and reports only the columns its switch needs. For points the thinning is the same as
// in the overload with an extension, but each removed head is announced.
std::vector<int> QelFlowInfo::Ingest_Channel_Heads(std::string filename, int input_switch) const
{
  const std::string file_name = filename + ".csv";
  const CsvColumns table = load_csv_data(file_name);
  switch (input_switch)
  {
    case 0:
      report_absent_column(table, "node", true);
      require_a_channel_head_column_set(table, file_name);
      return heads_from_node_column(table, file_name);
    case 1:
      report_absent_column(table, "row", true);
      report_absent_column(table, "col", true);
      require_a_channel_head_column_set(table, file_name);
      return heads_from_row_and_col_columns(table, file_name);
    case 2:
      report_absent_column(table, "x", false);
      report_absent_column(table, "y", false);
      require_a_channel_head_column_set(table, file_name);
      return heads_without_heads_upslope(
          candidate_heads(floats_of(column_texts(table, "x"), "x", file_name),
                          floats_of(column_texts(table, "y"), "y", file_name), file_name, true),
          true);
    default:
      // The list comes back empty and the run continues, so a caller has to check for it. The file
      // has been loaded by then, so a missing file stops the run first.
      qel_warning_stream() << "You have not supplied a valid input switch! Please supply either 0, 1, or 2."
                           << std::endl;
      return std::vector<int>();
  }
}

// Points from memory are thinned as table points are, without a message for the removed ones.
// Points off the grid or on nodata cells still give a warning.
std::vector<int> QelFlowInfo::Ingest_Channel_Heads(std::vector<float>& x_coords, std::vector<float>& y_coords) const
{
  check_same_length(x_coords.size(), y_coords.size(), "Ingest_Channel_Heads");
  return heads_without_heads_upslope(candidate_heads(x_coords, y_coords, "", false), false);
}

std::vector<int> QelFlowInfo::Ingest_Channel_Heads_OS(std::string filename) const
{
  const std::string file_name = filename + "." + "csv";
  qel_notice_stream() << "The CSV filename is: " << file_name << std::endl;
  std::ifstream file(file_name, std::ios::binary);
  if (!file.is_open())
    qel_fatal("I can't read the CSV file! Check your filename.");

  // No header: every line is a head, easting and northing in fields 5 and 6.
  std::vector<float> x_coords, y_coords;
  QelCsvRecordReader reader(file);
  std::vector<std::string> fields;
  while (reader.next_fields(fields))
  {
    // A line with fewer than six fields is passed over without a message, but a line that has them
    // and does not hold numbers there stops the run. A header line with names in those two fields
    // would therefore stop it too.
    if (fields.size() < 6)
      continue;
    double x = 0, y = 0;
    if (!qel_parse_double(fields[4], x) || !qel_parse_double(fields[5], y))
      qel_fatal("\nFATAL ERROR: line " + std::to_string(reader.line_number()) + " of " + file_name +
                " has no easting and northing numbers in its fifth and sixth fields.");
    // The cell is later found from these single-precision values, which are coarse for large
    // coordinates: a northing of 6543210.3 is held as 6543210.5.
    x_coords.push_back(static_cast<float>(x));
    y_coords.push_back(static_cast<float>(y));
  }

  const std::vector<int> candidates = candidate_heads(x_coords, y_coords, file_name, true);
  // Applies the same rule as heads_without_heads_upslope, written out here to show progress for
  // each candidate. Coincident points are announced by candidate_heads, while heads dropped for
  // having others upslope go without a message.
  const std::vector<char> has_upslope = has_candidate_upslope(candidates);
  std::vector<int> sources;
  for (std::size_t j = 0; j < candidates.size(); ++j)
  {
    qel_progress_stream() << "\t Source: " << j << " of " << candidates.size() << "\r";
    if (!has_upslope[j])
      sources.push_back(candidates[j]);
  }
  qel_notice_stream() << "Returning sources..." << std::endl;
  return sources;
}

// Entry i of the three outputs belongs to the same accepted line. Lines that lead to no node are
// left out of all three, and neither repeated nodes nor heads upslope of one another are removed.
void QelFlowInfo::get_nodeindices_from_csv(std::string filename, std::vector<int>& nodes,
                                           std::vector<float>& x_coords, std::vector<float>& y_coords) const
{
  std::ifstream file(filename, std::ios::binary);
  if (!file.is_open())
    missing_csv_file(filename);

  std::vector<int> found_nodes;
  std::vector<float> found_x, found_y;
  QelCsvRecordReader reader(file);
  std::vector<std::string> fields;
  reader.next_fields(fields);  // the header
  std::size_t index = 0;
  while (reader.next_fields(fields))
  {
    // Counted before any line can be skipped, so the number in a warning covers each data line
    // read after the header, rejected ones included.
    const std::size_t this_line = index++;
    if (fields.size() < 3)
    {
      warn_skipped_head(filename, this_line, "has no easting and northing in its second and third fields");
      continue;
    }
    double x = 0, y = 0;
    if (!qel_parse_double(fields[1], x) || !qel_parse_double(fields[2], y))
      qel_fatal("\nFATAL ERROR: line " + std::to_string(reader.line_number()) + " of " + filename +
                " has no easting and northing numbers in its second and third fields.");
    // The node is found from the full double values; only the coordinates handed back are narrowed
    // to float.
    const int node = node_of_head_point(x, y, filename, this_line);
    if (node < 0)
      continue;
    found_nodes.push_back(node);
    found_x.push_back(static_cast<float>(x));
    found_y.push_back(static_cast<float>(y));
  }
  // The results are swapped in after the last line has been read, which replaces whatever the
  // caller's vectors held instead of adding to it.
  nodes.swap(found_nodes);
  x_coords.swap(found_x);
  y_coords.swap(found_y);
}

// Turns points into nodes in their input order and keeps repeats and heads upslope of one another.
// A skipped point leaves no gap, so after one the positions in the result no longer match those of
// the coordinates.
std::vector<int> QelFlowInfo::get_sources_from_mapped_channel_heads(std::vector<float>& x_coords,
                                                                    std::vector<float>& y_coords) const
{
  qel_notice_stream() << "N of channel heads: " << x_coords.size() << std::endl;
  check_same_length(x_coords.size(), y_coords.size(), "get_sources_from_mapped_channel_heads");
  std::vector<int> sources;
  for (std::size_t i = 0; i < x_coords.size(); ++i)
  {
    const int node = node_of_head_point(x_coords[i], y_coords[i], "", i);
    if (node >= 0)
      sources.push_back(node);
  }
  return sources;
}

// ---------------------------------------------------------------------------
// Shared steps of the channel-head readers
// ---------------------------------------------------------------------------

// The data cells of the raster (by its own nodata value) that hold a node,
// in row-major order.
std::vector<int> QelFlowInfo::heads_from_raster(const std::string& filename, const std::string& extension,
                                                const QelRasterReading& reading) const
{
  const QelIndexRaster heads(filename, extension, reading);
  // The loop reads the raster at this network's rows and columns, so the grids have to match
  // before it starts.
  check_same_grid(heads);
  // The raster's own nodata value decides, as it may differ from the network's. Other values mark
  // a head, so a raster that fills its background with 0 needs 0 as its nodata value.
  const int heads_nodata = heads.get_NoDataValue();
  std::vector<int> sources;
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
      if (heads.get_data_element(row, col) != heads_nodata && is_node_cell(row, col))
        sources.push_back(node_of_cell(row, col));
  return sources;
}

std::vector<int> QelFlowInfo::heads_from_node_column(const CsvColumns& table, const std::string& file_name) const
{
  const std::vector<int> listed = ints_of(column_texts(table, "node"), "node", file_name);
  std::vector<int> sources;
  sources.reserve(listed.size());
  for (std::size_t i = 0; i < listed.size(); ++i)
  {
    // Valid nodes run from 0 to NDataNodes - 1: with 100 nodes, 99 is kept and 100 is skipped with
    // a warning. Repeated nodes are kept.
    if (listed[i] < 0 || listed[i] >= NDataNodes)
    {
      warn_skipped_head(file_name, i, "names node " + std::to_string(listed[i]) + ", which the network does not have");
      continue;
    }
    sources.push_back(listed[i]);
  }
  return sources;
}

std::vector<int> QelFlowInfo::heads_from_row_and_col_columns(const CsvColumns& table,
                                                             const std::string& file_name) const
{
  const std::vector<int> rows = ints_of(column_texts(table, "row"), "row", file_name);
  const std::vector<int> cols = ints_of(column_texts(table, "col"), "col", file_name);
  // An absent column arrives here as an empty list, so a table with rows but no cols gives no
  // heads instead of reading past the end.
  const std::size_t n_heads = std::min(rows.size(), cols.size());
  std::vector<int> sources;
  sources.reserve(n_heads);
  for (std::size_t i = 0; i < n_heads; ++i)
  {
    const int row = rows[i];
    const int col = cols[i];
    const std::string cell = "row " + std::to_string(row) + ", column " + std::to_string(col);
    // The bounds are tested first, so that is_node_cell and node_of_cell are asked only about
    // cells inside the grid.
    if (row < 0 || row >= NRows || col < 0 || col >= NCols)
      warn_skipped_head(file_name, i, "names " + cell + ", which lies outside the grid");
    else if (!is_node_cell(row, col))
      warn_skipped_head(file_name, i, "names " + cell + ", which is a nodata cell");
    else
      sources.push_back(node_of_cell(row, col));
  }
  return sources;
}

// Returns -1 for a point that leads to no node, after warning about it, so callers only need to
// test for a negative result. The index serves the message alone.
int QelFlowInfo::node_of_head_point(double x, double y, const std::string& file_name, std::size_t index) const
{
  int row = 0, col = 0;
  if (!cell_of_point(x, y, row, col))
  {
    warn_skipped_head(file_name, index, "at " + point_text(x, y) + " lies outside the grid");
    return -1;
  }
  if (!is_node_cell(row, col))
  {
    warn_skipped_head(file_name, index, "at " + point_text(x, y) + " lies on a nodata cell");
    return -1;
  }
  return node_of_cell(row, col);
}

// Gives one node per occupied cell, in the order in which the points first reach it. The set only
// answers whether a node was seen before; the vector keeps the order, which the set would lose.
std::vector<int> QelFlowInfo::candidate_heads(const std::vector<float>& x_coords, const std::vector<float>& y_coords,
                                              const std::string& file_name, bool report_coincident) const
{
  const std::size_t n_points = std::min(x_coords.size(), y_coords.size());
  std::unordered_set<int> seen;
  std::vector<int> candidates;
  for (std::size_t i = 0; i < n_points; ++i)
  {
    const int node = node_of_head_point(x_coords[i], y_coords[i], file_name, i);
    if (node < 0)
      continue;
    // Two points in the same cell name the same node, and the first one stays.
    // has_candidate_upslope looks only at later stack positions, so two copies of a node would not
    // rule each other out and both would be returned.
    if (!seen.insert(node).second)
    {
      if (report_coincident)
        qel_notice_stream() << CoincidentHead << std::endl;
      continue;
    }
    candidates.push_back(node);
  }
  return candidates;
}

// Another candidate lies upslope of c exactly when its stack position falls
// in c's upslope run after c itself, so one sorted list of positions answers
// every candidate by a binary search.
std::vector<char> QelFlowInfo::has_candidate_upslope(const std::vector<int>& candidates) const
{
  std::vector<int> positions;
  positions.reserve(candidates.size());
  for (int node : candidates)
    positions.push_back(stack_positions()[node]);
  // The binary search below needs ascending order. The candidates themselves keep their order, so
  // has_upslope[j] still belongs to candidates[j].
  std::sort(positions.begin(), positions.end());

  std::vector<char> has_upslope(candidates.size(), 0);
  for (std::size_t j = 0; j < candidates.size(); ++j)
  {
    const int first = stack_positions()[candidates[j]];
    const int end = first + NContributingNodes[candidates[j]];
    // Finds the nearest candidate after this one in the stack, and that one settles the answer: if
    // it lies beyond the end of the run, so do the later ones. With a node at position 10 and a
    // count of 5 the run ends before 15, so a next position of 13 counts as upslope and 20 does
    // not.
    const auto next = std::upper_bound(positions.begin(), positions.end(), first);
    has_upslope[j] = next != positions.end() && *next < end;
  }
  return has_upslope;
}

// Of several candidates along one flow path only the uppermost stays. Each is tested against the
// full candidate list, including those that are dropped themselves, so which heads remain does not
// depend on their order. The survivors keep the order of the input.
std::vector<int> QelFlowInfo::heads_without_heads_upslope(const std::vector<int>& candidates,
                                                          bool report_removals) const
{
  const std::vector<char> has_upslope = has_candidate_upslope(candidates);
  std::vector<int> heads;
  heads.reserve(candidates.size());
  for (std::size_t j = 0; j < candidates.size(); ++j)
  {
    if (!has_upslope[j])
      heads.push_back(candidates[j]);
    else if (report_removals)
      qel_notice_stream() << HeadsUpstream << std::endl;
  }
  return heads;
}
