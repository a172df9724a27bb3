// The columns of a point table: checks and access, numbers read from their
// texts, and columns added, rewritten and selected.
#include "points/QelSpatialCSVReader.hpp"

#include "toolbox/QelFatal.hpp"
#include "toolbox/QelNumberText.hpp"
#include "toolbox/QelStatsTools.hpp"
#include "toolbox/QelTableWriter.hpp"
#include "toolbox/QelReport.hpp"

#include <algorithm>
#include <cmath>

namespace
{
// Used by converted_column and data_column_replace, so that both report an absent column in the
// same words.
const std::string kAbsentColumnMessage = "Couldn't read in the data column. Check the column name!";
}  // namespace

// ===========================================================================
// Checks and column access
// ===========================================================================

bool QelSpatialCSVReader::check_if_latitude_and_longitude_exist() const
{
  // An empty table counts as having no coordinates, even though its two lists are equally long.
  return !latitude.empty() && latitude.size() == longitude.size();
}

// Latitude sets the expected length. The loop does not stop at the first mismatch, so the size of
// each column is reported. A table without data columns passes.
bool QelSpatialCSVReader::check_if_all_data_columns_same_length() const
{
  bool same = true;
  for (const auto& column : data_map)
  {
    qel_notice_stream() << "The size of this data column is: " << column.second.size() << std::endl;
    if (column.second.size() != latitude.size())
      same = false;
  }
  return same;
}

bool QelSpatialCSVReader::is_column_in_csv(std::string column_name) const
{
  if (data_map.count(column_name))
    return true;
  qel_notice_stream() << "I'm afraid the column " << column_name << " is not in this dataset" << std::endl;
  return false;
}

// Returns a copy, so changing the result leaves the table as it is. An absent column gives an
// empty list, which a caller cannot tell from a column with no rows except by the warning.
std::vector<std::string> QelSpatialCSVReader::get_data_column(std::string column_name) const
{
  const auto column = data_map.find(column_name);
  if (column == data_map.end())
  {
    qel_warning_stream() << "I'm afraid the column " << column_name << " is not in this dataset" << std::endl;
    return std::vector<std::string>();
  }
  return column->second;
}

void QelSpatialCSVReader::print_data_map_keys_to_screen() const
{
  qel_notice_stream() << "These are the keys: " << std::endl;
  for (const auto& column : data_map)
    qel_notice_stream() << "Key is: " << column.first << std::endl;
}

// The number of latitudes decides which lengths are accepted. A table that has no points yet takes
// only empty columns; add_placeholder_latitude_and_longitude can give it a length first. A refused
// column leaves the table unchanged.
void QelSpatialCSVReader::add_data_column(std::string column_name, std::vector<std::string> column_data)
{
  if (column_data.size() != latitude.size())
  {
    qel_warning_stream() << "The data column is not the same size as the other columns. The addition of this column "
                            "has failed"
                         << std::endl;
    return;
  }
  data_map[column_name] = column_data;
}

// Ends the conversion of a column with a message that locates the bad text. Rows are counted from
// 1 over the data, so index 0 is reported as data row 1. Callers rely on qel_fatal not returning,
// as they would otherwise carry on with the bad value.
void QelSpatialCSVReader::bad_column_value(const std::string& text, const std::string& column_name, std::size_t row,
                                           const std::string& expected) const
{
  const std::string source = SourceFileName.empty() ? "the point table" : "\"" + SourceFileName + "\"";
  qel_fatal("\nFATAL ERROR: the value \"" + text + "\" in data row " + std::to_string(row + 1) + " of the column \"" +
            column_name + "\" of " + source + " is not " + expected + ".");
}

// An empty text is a missing value and not an error; it becomes empty_value, which the column
// readers set to NoDataValue. Other text must parse as a number or the column is rejected.
double QelSpatialCSVReader::column_number(const std::string& text, const std::string& column_name, std::size_t row,
                                          double empty_value) const
{
  if (text.empty())
    return empty_value;
  double value = 0.0;
  if (!qel_parse_double(text, value))
    bad_column_value(text, column_name, row, "a number");
  return value;
}

// Common loop of the numeric column readers. convert receives the row index as well as the text so
// that an error can name the row. The result has one value per text, in the same order, and is
// empty for an absent column.
template <typename Value, typename Convert>
std::vector<Value> QelSpatialCSVReader::converted_column(const std::string& column_name, bool warn_if_absent,
                                                         Convert convert) const
{
  const std::vector<std::string> texts = get_data_column(column_name);
  if (warn_if_absent && texts.empty())
    qel_warning_stream() << kAbsentColumnMessage << std::endl;
  std::vector<Value> values;
  values.reserve(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i)
    values.push_back(convert(texts[i], i));
  return values;
}

std::vector<float> QelSpatialCSVReader::data_column_to_float(std::string column_name) const
{
  const double nodata = static_cast<double>(NoDataValue);
  return converted_column<float>(column_name, false, [&](const std::string& text, std::size_t i) {
    // The exact spelling NaN is treated like an empty text and becomes NoDataValue, before the
    // parser sees it.
    const double value = (text == "NaN") ? nodata : column_number(text, column_name, i, nodata);
    return static_cast<float>(value);
  });
}

std::vector<double> QelSpatialCSVReader::data_column_to_double(std::string column_name) const
{
  return converted_column<double>(column_name, true, [&](const std::string& text, std::size_t i) {
    return column_number(text, column_name, i, static_cast<double>(NoDataValue));
  });
}

std::vector<int> QelSpatialCSVReader::data_column_to_int(std::string column_name) const
{
  return converted_column<int>(column_name, true, [&](const std::string& text, std::size_t i) {
    // Decimals are cut towards zero, not rounded: 3.9 becomes 3 and -3.9 becomes -3.
    const double value = std::trunc(column_number(text, column_name, i, static_cast<double>(NoDataValue)));
    // Tested before the cast, because converting a double outside the range of int is undefined in
    // C++. Written as a negated range so that a NaN, for which both comparisons are false, is
    // rejected as well.
    if (!(value >= -2147483648.0 && value <= 2147483647.0))
      bad_column_value(text, column_name, i, "a number within the range of a 32-bit integer");
    return static_cast<int>(value);
  });
}

// ===========================================================================
// Columns
// ===========================================================================

std::string QelSpatialCSVReader::find_string_in_column_name(std::string fragment) const
{
  // The text NULL stands for no match, so callers must compare with it and not test for an empty
  // name. With several matches the last in the map's sorted order is returned: the fragment elev
  // with columns elevation and elevation_raw gives elevation_raw.
  std::string found = "NULL";
  int count = 0;
  for (const auto& column : data_map)
  {
    if (column.first.find(fragment) != std::string::npos)
    {
      found = column.first;
      ++count;
    }
  }
  if (count == 0)
    qel_warning_stream() << "I didn't find the string fragment. Returning a null column name." << std::endl
                         << "Check if the fragment has a matching case." << std::endl;
  else if (count > 1)
    qel_warning_stream() << "I found more than one column names with that string fragment!" << std::endl;
  return found;
}

// Creates the column if it does not exist and checks no lengths. A caller adding a row has to
// append to each column, and extend the coordinates, to keep the table aligned.
void QelSpatialCSVReader::append_to_col(std::string colname, std::string val) { data_map[colname].push_back(val); }

// Applies operation to each value and its row index, then stores the column as text again. The
// values are read in full before the column is replaced, so a text that is not a number stops the
// work with the old column still in place.
template <typename Operation>
void QelSpatialCSVReader::rewrite_column(const std::string& column_name, Operation operation)
{
  const std::vector<double> values = data_column_to_double(column_name);
  std::vector<std::string> texts;
  texts.reserve(values.size());
  // The arithmetic runs in double precision and is narrowed to float only for the text.
  for (std::size_t i = 0; i < values.size(); ++i)
    texts.push_back(qel_format_fixed(static_cast<float>(operation(values[i], i))));
  data_map[column_name] = texts;
}

void QelSpatialCSVReader::data_column_add_float(std::string column_name, float add_value)
{
  rewrite_column(column_name, [add_value](double value, std::size_t) { return value + add_value; });
}

void QelSpatialCSVReader::data_column_add_float(std::string column_name, std::vector<float> add_values)
{
  // Checked before rewriting, because the lambda below indexes add_values by row and would read
  // past its end if the list were shorter than the column.
  if (get_data_column(column_name).size() != add_values.size())
    qel_fatal("Can't add vectors of different size to csv object");
  rewrite_column(column_name, [&add_values](double value, std::size_t i) { return value + add_values[i]; });
}

// Overwrites an existing column without parsing its old texts, so a column of words can be
// replaced too. Only the number of rows must match; otherwise the table is left alone.
void QelSpatialCSVReader::data_column_replace(std::string column_name, std::vector<float> new_values)
{
  const std::vector<std::string> old_texts = get_data_column(column_name);
  if (old_texts.empty())
    qel_warning_stream() << kAbsentColumnMessage << std::endl;
  if (old_texts.size() != new_values.size())
  {
    qel_warning_stream() << "You are trying to replace a data column using a column that is a different size. "
                         << std::endl
                         << "I'm afraid I can't do that." << std::endl
                         << "Aborting replace." << std::endl;
    return;
  }
  std::vector<std::string> texts;
  texts.reserve(new_values.size());
  for (float value : new_values)
    texts.push_back(qel_format_fixed(value));
  data_map[column_name] = texts;
}

void QelSpatialCSVReader::data_column_multiply_float(std::string column_name, float multiply_value)
{
  rewrite_column(column_name, [multiply_value](double value, std::size_t) { return value * multiply_value; });
}

// The categories go through add_data_column, so they are stored only if the source column is as
// long as the list of latitudes. The source column stays unchanged unless both names are the same.
void QelSpatialCSVReader::data_column_add_categorised(std::string column_name, std::string new_column_name,
                                                      std::vector<double> breaks)
{
  const std::vector<int> categories = categorise(data_column_to_double(column_name), breaks);
  std::vector<std::string> texts;
  texts.reserve(categories.size());
  for (int category : categories)
    texts.push_back(itoa(category));
  add_data_column(new_column_name, texts);
}

// Rows are matched by their exact text, not by number: asking for 1 does not select a row holding
// 1.0. Selected rows keep their order, and duplicates in data have no effect.
QelSpatialCSVReader QelSpatialCSVReader::select_data_to_new_csv_object(std::string column_name,
                                                                       std::vector<std::string> data) const
{
  const std::vector<std::string> column = get_data_column(column_name);
  std::vector<std::string> wanted = data;
  // binary_search needs a sorted range. Sorting a separate list keeps each row's lookup short when
  // many values are wanted.
  std::sort(wanted.begin(), wanted.end());

  std::vector<double> new_latitude, new_longitude;
  std::map<std::string, std::vector<std::string>> new_columns;
  // Naming the key is enough to create an empty column, so the new table has the same columns even
  // when no row matches.
  for (const auto& entry : data_map)
    new_columns[entry.first];
  for (std::size_t i = 0; i < column.size(); ++i)
  {
    if (!std::binary_search(wanted.begin(), wanted.end(), column[i]))
      continue;
    // A row is taken only where every list has it, so the new table stays aligned.
    bool complete = i < latitude.size() && i < longitude.size();
    for (const auto& entry : data_map)
      complete = complete && i < entry.second.size();
    if (!complete)
    {
      qel_warning_stream().counting(1) << "Warning: row " << (i + 1) << " of the column " << column_name
                                       << " has no point or no value in every column; it is not selected." << std::endl;
      continue;
    }
    new_latitude.push_back(latitude[i]);
    new_longitude.push_back(longitude[i]);
    for (const auto& entry : data_map)
      new_columns[entry.first].push_back(entry.second[i]);
  }
  QelSpatialCSVReader selected;
  // The grid description goes along with the rows, so the selection can still relate its points to
  // raster cells.
  selected.copy_grid_header(grid_header());
  selected.latitude = std::move(new_latitude);
  selected.longitude = std::move(new_longitude);
  selected.data_map = std::move(new_columns);
  selected.ReadOnRastersGrid = ReadOnRastersGrid;
  selected.XColumn = XColumn;
  selected.YColumn = YColumn;
  return selected;
}

void QelSpatialCSVReader::add_placeholder_latitude_and_longitude()
{
  qel_notice_stream() << "I am going to make some placeholder latitude and longitude columns." << std::endl
                      << "You should only do this if you have x,y information but no latitude and longitude. "
                      << std::endl;
  // The length comes from the first column in name order, so the columns should already be equally
  // long. Without columns both lists end up empty.
  const std::size_t n_rows = data_map.empty() ? 0 : data_map.begin()->second.size();
  // The zeros only give the table a length that add_data_column and the size checks accept; they
  // are not positions. Existing coordinates are overwritten.
  latitude = std::vector<double>(n_rows, 0.0);
  longitude = std::vector<double>(n_rows, 0.0);
}
