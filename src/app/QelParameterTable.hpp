// A program's key table: the defaults of its keys (one map per type), their
// help rows, and the ranges a run's values must lie in.
#ifndef QelParameterTable_HPP
#define QelParameterTable_HPP

#include <map>
#include <string>
#include <vector>

#include "app/QelParameterKey.hpp"
#include "app/QelParameterParser.hpp"

// The grid bound's value for a DEM of nrows x ncols cells of `cell_size`
// metres (a count for the bounds in cells), and how the stop names it.
double qel_grid_bound_limit(QelGridBound bound, int nrows, int ncols, double cell_size);
long long qel_grid_bound_value(QelGridBound bound, int nrows, int ncols);
std::string qel_grid_bound_text(QelGridBound bound);
// The SlopeAcrossGrid bound of a grid of nrows x ncols cells of `cell_size`
// metres, and how the stop names it for the grid called `grid` ("DEM").
double qel_slope_across_grid_limit(long long nrows, long long ncols, double cell_size);
std::string qel_slope_across_grid_text(const std::string& grid);
// A bound computed from the data, rounded to `digits` significant digits
// toward the allowed side (down for an upper bound), so that the bound a
// stop prints is the one applied.
double qel_rounded_bound(double bound, bool upper, int digits);
// A value or bound as the range stops print it (see QelAllowedRange).
std::string qel_range_value_text(double value, bool float_key);

// The default table (one map per type) and the help table of a program. Each
// key lives in exactly one default map and has one help entry holding the type
// text, the default text, the short description and the guidance.
class QelParameterTable
{
  public:
    // A declared key with its default, its range and its help texts.
    void add(const QelBoolKey& key);
    void add(const QelIntKey& key);
    void add(const QelFloatKey& key);
    void add(const QelStringKey& key);

    const std::map<std::string, QelAllowedRange>& ranges() const { return Ranges; }
    const std::vector<std::string>& concavity_keys() const { return ConcavityKeys; }
    // A concavity key that the analyses `readers` read with a reference area
    // of their own, the key `area` in place of A_0 (`role` says whose it
    // is): while one of them is on, the concavity must keep chi meaningful
    // with that area too, and a stop names the smaller of the bounds.
    struct ConcavityArea
    {
        std::string Concavity, Area;
        std::vector<std::string> Readers;
        std::string Role;
    };
    void bound_concavity_with_area(const QelFloatKey& concavity, const QelFloatKey& area,
                                   const std::vector<QelKeyName>& readers, const std::string& role);
    const std::vector<ConcavityArea>& concavity_areas() const { return ConcavityAreas; }

    // The defaults, typed: what a run holds for a key its file leaves out.
    const QelTypedParameters& defaults() const { return Defaults; }
    const std::map<std::string, float>& floats() const { return Defaults.Floats; }
    const std::map<std::string, int>& ints() const { return Defaults.Ints; }
    const std::map<std::string, bool>& bools() const { return Defaults.Bools; }
    const std::map<std::string, std::string>& strings() const { return Defaults.Strings; }
    const std::map<std::string, std::vector<std::string>>& help() const { return Help; }
    // True when the key is declared in one of the default maps.
    bool declares(const std::string& key) const { return Help.count(key) != 0; }
    template <typename T>
    bool declares(const QelKey<T>& key) const
    {
      return declares(key.name());
    }
    // Replaces the type and default texts of a declared key's help row, for
    // rows whose printed texts differ from the stored default.
    template <typename T>
    void set_help_texts(const QelKey<T>& key, const std::string& type_text, const std::string& default_text)
    {
      set_help_texts(key.name(), type_text, default_text);
    }
    // Keys in the order they were declared.
    const std::vector<std::string>& keys() const { return KeyOrder; }

  private:
    // The table is filled from key constants only (add); these by-name forms
    // are its own.
    // Floats carry their default text, because the help files show the default
    // as the program writes it ("0.0", "0.0001"), not as a float prints.
    void add_float(const std::string& key, float value, const std::string& default_text,
                   const std::string& description, const std::string& guidance);
    void add_int(const std::string& key, int value, const std::string& description, const std::string& guidance);
    void add_bool(const std::string& key, bool value, const std::string& description, const std::string& guidance);
    void add_string(const std::string& key, const std::string& value, const std::string& description,
                    const std::string& guidance);
    // Counts, thresholds and window sizes that only make sense above a bound;
    // a value outside it is fatal when the parameters are read.
    void require_at_least(const std::string& key, double minimum);
    void require_greater_than(const std::string& key, double minimum);
    // An upper bound of its own (kept with any lower bound of the key).
    void require_at_most(const std::string& key, double maximum);
    // At most the grid's cells or longer side: checked once the DEM header
    // is read (check_grid_ranges), when one of the switches `read_by` (the
    // analyses that read the key) is on; with none, in every run.
    void require_within_grid(const std::string& key, QelGridBound bound,
                             const std::vector<std::string>& read_by = {});
    // A concavity key (m/n): at least 0, and at most the m/n at which chi
    // stays meaningful on the DEM with the run's A_0 (checked with the grid,
    // when one of the switches `read_by` is on; with none, in every run).
    void require_meaningful_concavity(const std::string& key, const std::vector<std::string>& read_by = {});
    // Only whole numbers: a count that a float key holds.
    void require_whole_number(const std::string& key);
    void set_help_texts(const std::string& key, const std::string& type_text, const std::string& default_text);
    // Declaring a key twice is a programming error that would silently drop a
    // default; it stops the program.
    void add_help(const std::string& key, const std::string& type_text, const std::string& default_text,
                  const std::string& description, const std::string& guidance);
    // The range of a declared key, from its constant.
    void add_range(const std::string& key, const QelAllowedRange& range, bool concavity);
    // The range of `key`, made when it has none, marked as a float key's
    // when the key is declared a float.
    QelAllowedRange& range_of(const std::string& key);

    QelTypedParameters Defaults;
    std::map<std::string, std::vector<std::string>> Help;
    std::map<std::string, QelAllowedRange> Ranges;
    std::vector<std::string> ConcavityKeys;
    std::vector<ConcavityArea> ConcavityAreas;
    std::vector<std::string> KeyOrder;
};

#endif
