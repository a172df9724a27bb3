#include "app/QelParameterTable.hpp"

#include <algorithm>

#include "toolbox/QelNumberText.hpp"
#include "toolbox/QelOutputFile.hpp"

// ===========================================================================

std::string QelAllowedRange::text() const
{
  std::string text;
  if (HasMinimum)
    text = (MinimumExcluded ? "greater than " : "at least ") + qel_format_general(Minimum, 9);
  if (HasMaximum)
    text += (text.empty() ? "at most " : " and at most ") + qel_format_general(Maximum, 9);
  return text;
}

long long qel_grid_bound_value(QelGridBound bound, int nrows, int ncols)
{
  switch (bound)
  {
    case QelGridBound::Cells:
      return static_cast<long long>(nrows) * ncols;
    case QelGridBound::LongerSide:
      return std::max(nrows, ncols);
    case QelGridBound::None:
      break;
  }
  return 0;
}

std::string qel_grid_bound_text(QelGridBound bound)
{
  return bound == QelGridBound::Cells ? "the number of cells of the DEM" : "the longer side of the DEM in cells";
}

void QelParameterTable::require_at_least(const std::string& key, double minimum)
{
  QelAllowedRange& range = Ranges[key];
  range.Minimum = minimum;
  range.MinimumExcluded = false;
  range.HasMinimum = true;
}

void QelParameterTable::require_greater_than(const std::string& key, double minimum)
{
  QelAllowedRange& range = Ranges[key];
  range.Minimum = minimum;
  range.MinimumExcluded = true;
  range.HasMinimum = true;
}

void QelParameterTable::require_at_most(const std::string& key, double maximum)
{
  QelAllowedRange& range = Ranges[key];
  range.Maximum = maximum;
  range.HasMaximum = true;
}

void QelParameterTable::require_within_grid(const std::string& key, QelGridBound bound,
                                            const std::vector<std::string>& read_by)
{
  Ranges[key].GridBound = bound;
  Ranges[key].GridBoundReaders = read_by;
}

void QelParameterTable::require_meaningful_concavity(const std::string& key)
{
  require_at_least(key, 0);
  if (std::find(ConcavityKeys.begin(), ConcavityKeys.end(), key) == ConcavityKeys.end())
    ConcavityKeys.push_back(key);
}

void QelParameterTable::add_help(const std::string& key, const std::string& type_text,
                                 const std::string& default_text, const std::string& description,
                                 const std::string& guidance)
{
  if (Help.count(key) != 0)
    qel_fatal("\nFATAL ERROR: the parameter \"" + key + "\" is declared twice.");
  Help[key] = {type_text, default_text, description, guidance};
  KeyOrder.push_back(key);
}

void QelParameterTable::set_help_texts(const std::string& key, const std::string& type_text,
                                       const std::string& default_text)
{
  const auto row = Help.find(key);
  if (row == Help.end())
    qel_fatal("\nFATAL ERROR: the help row of the undeclared parameter \"" + key + "\" cannot be changed.");
  row->second[0] = type_text;
  row->second[1] = default_text;
}

void QelParameterTable::add_float(const std::string& key, float value, const std::string& default_text,
                                  const std::string& description, const std::string& guidance)
{
  add_help(key, "float", default_text, description, guidance);
  Defaults.Floats[key] = value;
}

void QelParameterTable::add_int(const std::string& key, int value, const std::string& description,
                                const std::string& guidance)
{
  add_help(key, "int", std::to_string(value), description, guidance);
  Defaults.Ints[key] = value;
}

void QelParameterTable::add_bool(const std::string& key, bool value, const std::string& description,
                                 const std::string& guidance)
{
  add_help(key, "bool", value ? "true" : "false", description, guidance);
  Defaults.Bools[key] = value;
}

void QelParameterTable::add_string(const std::string& key, const std::string& value,
                                   const std::string& description, const std::string& guidance)
{
  add_help(key, "string", value, description, guidance);
  Defaults.Strings[key] = value;
}

void QelParameterTable::add_range(const std::string& key, const QelAllowedRange& range, bool concavity)
{
  if (concavity)
    require_meaningful_concavity(key);
  else if (range.HasMinimum)
    range.MinimumExcluded ? require_greater_than(key, range.Minimum) : require_at_least(key, range.Minimum);
  if (range.HasMaximum)
    require_at_most(key, range.Maximum);
  if (range.GridBound != QelGridBound::None)
    require_within_grid(key, range.GridBound, range.GridBoundReaders);
}

void QelParameterTable::add(const QelBoolKey& key)
{
  add_bool(key.name(), key.default_value(), key.help().Description, key.help().Guidance);
}

void QelParameterTable::add(const QelIntKey& key)
{
  add_int(key.name(), key.default_value(), key.help().Description, key.help().Guidance);
  add_range(key.name(), key.range(), key.is_concavity());
}

void QelParameterTable::add(const QelFloatKey& key)
{
  add_float(key.name(), key.default_value(), key.default_text(), key.help().Description, key.help().Guidance);
  add_range(key.name(), key.range(), key.is_concavity());
}

void QelParameterTable::add(const QelStringKey& key)
{
  add_string(key.name(), key.default_value(), key.help().Description, key.help().Guidance);
}
