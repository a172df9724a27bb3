/*
 * Collects the parameters a program declares: for each key a default and a help row, and for
 * number keys the limits on their values. An add() overload takes a key object, writes its limits
 * into the guidance text, stores the row and the default, and then passes the limits to the
 * require_ functions. These all reach a key's limits through range_of, so a limit may be set
 * before or after its key is declared. Comparing and printing a bound share one rounding, so a
 * message shows the bound that was applied. The grid functions give limits that depend on the size
 * of the DEM, as numbers and as words.
 */
#include "app/QelParameterTable.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "toolbox/QelFatal.hpp"
#include "toolbox/QelNumberText.hpp"

// ===========================================================================

namespace
{
// A bound as the key's type holds it: a float key's value is a float, so its
// bounds are compared as the floats nearest to them.
double in_key_type(double bound, bool float_key)
{
  // Without the rounding a float key could not take its own bound: 0.1 held as a float is about
  // 0.1000000015, which is above the double 0.1 and would fail "at most 0.1".
  return float_key ? static_cast<double>(static_cast<float>(bound)) : bound;
}

// A bound as the messages print it: a whole number in full (for a float
// key, up to where floats stop holding every whole number), a float key's
// other bounds as the shortest text of their float, anything else with 9
// digits.
std::string bound_text(double bound, bool float_key)
{
  const double value = in_key_type(bound, float_key);
  // 16777216 is 2^24; the next whole number, 16777217, has no float of its own. For the other keys
  // 1e15 lies well within the whole numbers a double holds exactly.
  const double whole_limit = float_key ? 16777216.0 : 1e15;
  // The size test also protects the cast: an infinity equals its own floor, but is stopped here
  // before it reaches long long.
  if (value == std::floor(value) && std::fabs(value) <= whole_limit)
    return std::to_string(static_cast<long long>(value));
  return float_key ? qel_format_shortest(static_cast<float>(bound)) : qel_format_general(bound, 9);
}

// The shared end of the stop's and the help's texts.
std::string range_words(const QelAllowedRange& range, const std::string& upper_bound)
{
  // The parts are joined in a fixed order. A whole number from 1 to 10 reads "a whole number at
  // least 1 and at most 10"; a range without limits gives an empty string, which
  // guidance_with_range relies on.
  std::string text = range.WholeNumber ? "a whole number" : "";
  const auto add = [&text](const std::string& words) { text += (text.empty() ? "" : " ") + words; };
  if (range.HasMinimum)
    add((range.MinimumExcluded ? "greater than " : "at least ") + bound_text(range.Minimum, range.FloatKey));
  std::string maximum;
  if (range.HasMaximum)
    maximum = bound_text(range.Maximum, range.FloatKey);
  // A number and a bound in words can both apply, giving for example "at most 5 and at most the
  // number of cells of the DEM".
  if (!upper_bound.empty())
    maximum += (maximum.empty() ? "" : " and at most ") + upper_bound;
  if (!maximum.empty())
    add((range.HasMinimum ? "and at most " : "at most ") + maximum);
  return text;
}
}  // namespace

// Tests only the limits stored as numbers; GridBound depends on the DEM and is not looked at here.
bool QelAllowedRange::allows(double value) const
{
  // The comparisons are written so that a NaN fails them: NaN == floor(NaN) is false, and so are
  // the tests against the minimum and the maximum. Turning !(value > minimum) into value <=
  // minimum would let a NaN pass.
  if (WholeNumber && !(value == std::floor(value)))
    return false;
  const double minimum = in_key_type(Minimum, FloatKey);
  if (HasMinimum && (MinimumExcluded ? !(value > minimum) : !(value >= minimum)))
    return false;
  return !HasMaximum || value <= in_key_type(Maximum, FloatKey);
}

std::string QelAllowedRange::text() const { return range_words(*this, ""); }

std::string QelAllowedRange::help_text(bool concavity) const
{
  // The reference area's grid bound has two sides, given in words.
  if (GridBound == QelGridBound::ReferenceArea)
    return range_words(*this, "") + ", and " + qel_grid_bound_text(GridBound);
  // Gathers the limits that have no number yet, since the help is written without a DEM.
  // range_words places them after any fixed maximum.
  std::string upper;
  if (GridBound != QelGridBound::None)
    upper = qel_grid_bound_text(GridBound);
  if (concavity)
    upper += (upper.empty() ? "" : " and at most ") + std::string("the m/n at which chi stays a normal float on the "
                                                                  "DEM with this A_0");
  return range_words(*this, upper);
}

double qel_grid_bound_limit(QelGridBound bound, int nrows, int ncols, double cell_size)
{
  // Multiplied as doubles because the product can exceed an int: 50000 by 50000 cells are 2.5e9.
  const double cells = static_cast<double>(nrows) * static_cast<double>(ncols);
  switch (bound)
  {
    case QelGridBound::Cells:
      return cells;
    case QelGridBound::LongerSide:
      return std::max(nrows, ncols);
    case QelGridBound::LongerSideInMetres:
      return static_cast<double>(std::max(nrows, ncols)) * cell_size;
    case QelGridBound::SlopeAcrossGrid:
      return qel_slope_across_grid_limit(nrows, ncols, cell_size);
    case QelGridBound::ReferenceArea:
    case QelGridBound::None:
      break;
  }
  // Infinity means no upper limit, so comparing a finite value with it never refuses one. The
  // reference area ends here too, as its bound has two sides and does not fit one number.
  return HUGE_VAL;
}

// The whole-number form of the limit, for the bounds counted in cells. The others give 0, which
// here means that there is no such count, not a limit of 0.
long long qel_grid_bound_value(QelGridBound bound, int nrows, int ncols)
{
  switch (bound)
  {
    case QelGridBound::Cells:
      // The cast comes before the multiplication, so the product is formed in 64 bits.
      return static_cast<long long>(nrows) * ncols;
    case QelGridBound::LongerSide:
      return std::max(nrows, ncols);
    default:
      break;
  }
  return 0;
}

// Most of these phrases follow "at most" in range_words, so they must read on from it. The one for
// the reference area follows ", and" in help_text instead.
std::string qel_grid_bound_text(QelGridBound bound)
{
  switch (bound)
  {
    case QelGridBound::Cells:
      return "the number of cells of the DEM";
    case QelGridBound::LongerSide:
      return "the longer side of the DEM in cells";
    case QelGridBound::LongerSideInMetres:
      return "the longer side of the DEM in metres; a wider window covers the whole DEM";
    case QelGridBound::SlopeAcrossGrid:
      return qel_slope_across_grid_text("DEM");
    case QelGridBound::ReferenceArea:
      return "so that its quotient by every drainage area of the DEM, from one cell to all of its cells, stays a "
             "normal float";
    case QelGridBound::None:
      break;
  }
  return "";
}

double qel_slope_across_grid_limit(long long nrows, long long ncols, double cell_size)
{
  // Each cell of a chain stands at most one step (a diagonal at most) above
  // the one before it, and a chain holds at most every cell. A rise of at
  // most 1e30 m leaves any finite elevation finite: the largest float moves
  // only for additions above 1e31. Rounded down to two digits, so that the
  // printed bound is the one applied.
  const double cells = static_cast<double>(nrows) * static_cast<double>(ncols);
  // sqrt(2) * cell_size is the length of a diagonal step. A DEM of 1000 by 1000 cells of 10 m
  // gives 1e30 / 1.414e7, about 7.07e22, rounded down to 7.0e22.
  return qel_rounded_bound(1e30 / (std::sqrt(2.0) * cell_size * cells), true, 2);
}

std::string qel_slope_across_grid_text(const std::string& grid)
{
  return "the slope at which a rise across every cell of the " + grid + " stays within 1e+30 m";
}

// Rounds towards the allowed side, so the result is never looser than the bound: with two digits
// 123.4 becomes 120 as an upper bound and 130 as a lower one.
double qel_rounded_bound(double bound, bool upper, int digits)
{
  // Zero and the infinities have no usable logarithm and are returned unchanged, as is a NaN.
  if (!std::isfinite(bound) || bound == 0)
    return bound;
  // The power of ten that leaves `digits` digits before the point. For 123.4 and two digits it is
  // 10^(2 - 1 - 2) = 0.1, and 12.34 is then cut to 12.
  const double scale = std::pow(10.0, digits - 1 - std::floor(std::log10(std::fabs(bound))));
  const double rounded = (upper ? std::floor(bound * scale) : std::ceil(bound * scale)) / scale;
  // The division may land a hair on the wrong side of the bound.
  return upper ? std::min(rounded, bound) : std::max(rounded, bound);
}

// Prints a value by the rules used for bounds, so that both look alike when they stand in one
// message.
std::string qel_range_value_text(double value, bool float_key) { return bound_text(value, float_key); }

QelAllowedRange& QelParameterTable::range_of(const std::string& key)
{
  // Creates an entry without limits on first use. FloatKey is set again on each call, because the
  // key may have been declared since the last one.
  QelAllowedRange& range = Ranges[key];
  range.FloatKey = Defaults.Floats.count(key) != 0;
  return range;
}

void QelParameterTable::require_at_least(const std::string& key, double minimum)
{
  QelAllowedRange& range = range_of(key);
  range.Minimum = minimum;
  // Resets the flag that an earlier require_greater_than may have set. A later minimum replaces
  // the earlier one, even if it is looser.
  range.MinimumExcluded = false;
  range.HasMinimum = true;
}

void QelParameterTable::require_greater_than(const std::string& key, double minimum)
{
  QelAllowedRange& range = range_of(key);
  range.Minimum = minimum;
  range.MinimumExcluded = true;
  range.HasMinimum = true;
}

void QelParameterTable::require_at_most(const std::string& key, double maximum)
{
  QelAllowedRange& range = range_of(key);
  range.Maximum = maximum;
  range.HasMaximum = true;
}

void QelParameterTable::require_within_grid(const std::string& key, QelGridBound bound,
                                            const std::vector<std::string>& read_by)
{
  // A key holds one grid bound; a second call replaces both the bound and its readers.
  QelAllowedRange& range = range_of(key);
  range.GridBound = bound;
  range.GridBoundReaders = read_by;
}

void QelParameterTable::require_whole_number(const std::string& key) { range_of(key).WholeNumber = true; }

void QelParameterTable::require_meaningful_concavity(const std::string& key, const std::vector<std::string>& read_by)
{
  // Sets 0 as the minimum, which a later require_ call on the same key can replace; add_range
  // depends on that.
  require_at_least(key, 0);
  range_of(key).GridBoundReaders = read_by;
  // The key may arrive here more than once, through add_range and through a direct call, but is
  // listed once.
  if (std::find(ConcavityKeys.begin(), ConcavityKeys.end(), key) == ConcavityKeys.end())
    ConcavityKeys.push_back(key);
}

void QelParameterTable::bound_concavity_with_area(const QelFloatKey& concavity, const QelFloatKey& area,
                                                  const std::vector<QelKeyName>& readers, const std::string& role)
{
  // The readers are left empty here and filled in below, since they arrive as QelKeyName and are
  // kept as plain strings.
  ConcavityArea bound{concavity.name(), area.name(), {}, role};
  for (const QelKeyName& reader : readers)
    bound.Readers.push_back(reader.str());
  ConcavityAreas.push_back(bound);
}

void QelParameterTable::add_help(const std::string& key, const std::string& type_text,
                                 const std::string& default_text, const std::string& description,
                                 const std::string& guidance)
{
  // Help is shared by all types, so this also catches a key declared once as a float and once as
  // an int. The add_ functions call add_help before they store the default, so a repeated key
  // stops before it overwrites the first one.
  if (Help.count(key) != 0)
    qel_fatal("\nFATAL ERROR: the parameter \"" + key + "\" is declared twice.");
  // The positions matter: set_help_texts rewrites 0 and 1, the type and the default.
  Help[key] = {type_text, default_text, description, guidance};
  // Keeps the order of declaration, apart from the lookup by key.
  KeyOrder.push_back(key);
}

// Changes only what the help shows; the default in Defaults and the limits stay as they are.
void QelParameterTable::set_help_texts(const std::string& key, const std::string& type_text,
                                       const std::string& default_text)
{
  const auto row = Help.find(key);
  if (row == Help.end())
    qel_fatal("\nFATAL ERROR: the help row of the undeclared parameter \"" + key + "\" cannot be changed.");
  row->second[0] = type_text;
  row->second[1] = default_text;
}

// The default's text comes from the caller and not from the float, so 0.1 can be shown as it was
// written.
void QelParameterTable::add_float(const std::string& key, float value, const std::string& default_text,
                                  const std::string& description, const std::string& guidance)
{
  add_help(key, "float", default_text, description, guidance);
  Defaults.Floats[key] = value;
  // A limit set before this declaration was stored with FloatKey false, and its bounds would be
  // compared as doubles. find leaves a key without limits without an entry.
  const auto range = Ranges.find(key);
  if (range != Ranges.end())
    range->second.FloatKey = true;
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
  // Must come first: it sets the minimum to 0, and a minimum stated in the range has to replace
  // that. In the reverse order a range "greater than 0" would end up as "at least 0".
  if (concavity)
    require_meaningful_concavity(key, range.GridBoundReaders);
  if (range.HasMinimum)
    range.MinimumExcluded ? require_greater_than(key, range.Minimum) : require_at_least(key, range.Minimum);
  if (range.HasMaximum)
    require_at_most(key, range.Maximum);
  if (range.WholeNumber)
    require_whole_number(key);
  // require_within_grid stores the readers itself; the other branch keeps them for a key without a
  // grid bound. With nothing to store neither runs, so a key without limits gets no entry.
  if (range.GridBound != QelGridBound::None)
    require_within_grid(key, range.GridBound, range.GridBoundReaders);
  else if (!range.GridBoundReaders.empty())
    range_of(key).GridBoundReaders = range.GridBoundReaders;
}

namespace
{
// The guidance of a help row followed by the values its key may take.
std::string guidance_with_range(const std::string& guidance, const QelAllowedRange& range, bool concavity)
{
  // With the guidance "Usually 0.45" and a range from 0 to 1 the row reads "Usually 0.45. Allowed:
  // at least 0 and at most 1." The full stop is added only when the guidance lacks one.
  const std::string allowed = range.help_text(concavity);
  if (allowed.empty())
    return guidance;
  std::string text = guidance;
  if (!text.empty() && text.back() != '.')
    text += ".";
  return text + (text.empty() ? "" : " ") + "Allowed: " + allowed + ".";
}
}  // namespace

void QelParameterTable::add(const QelBoolKey& key)
{
  add_bool(key.name(), key.default_value(), key.help().Description, key.help().Guidance);
}

void QelParameterTable::add(const QelIntKey& key)
{
  // The limits go into the help text here and into Ranges by add_range below; both come from
  // key.range().
  add_int(key.name(), key.default_value(), key.help().Description,
          guidance_with_range(key.help().Guidance, key.range(), key.is_concavity()));
  add_range(key.name(), key.range(), key.is_concavity());
}

void QelParameterTable::add(const QelFloatKey& key)
{
  add_float(key.name(), key.default_value(), key.default_text(), key.help().Description,
            guidance_with_range(key.help().Guidance, key.range(), key.is_concavity()));
  // After add_float, so that range_of already finds the key among the floats and marks its limits
  // as float limits.
  add_range(key.name(), key.range(), key.is_concavity());
}

void QelParameterTable::add(const QelStringKey& key)
{
  // Strings, like bools, carry no range, so their guidance is passed on unchanged.
  add_string(key.name(), key.default_value(), key.help().Description, key.help().Guidance);
}
