// The keys of a parameter file as typed constants. A key is declared once,
// with its type, its default, the values it may take and its help texts; the
// programs build their tables from these constants and read and set a run's
// settings through them, so that a misspelt key is a compile error instead of
// a silent new entry that reads as 0.
#ifndef QelParameterKey_HPP
#define QelParameterKey_HPP

#include <cfloat>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

// What bounds a key from above once the DEM is known: for counts, windows,
// paddings and sizes the cells of the grid or its longer side in cells; for
// windows in metres the longer side in metres; for a slope imposed from cell
// to cell (the fill's) the largest whose rise across every cell of the grid
// stays within 1e30 m, which leaves any finite elevation finite; for a
// reference drainage area (chi's A_0) the areas from which its quotient by
// every drainage area of the grid, one cell to all of them, stays a normal
// float.
enum class QelGridBound
{
    None,
    Cells,
    LongerSide,
    LongerSideInMetres,
    SlopeAcrossGrid,
    ReferenceArea
};

// The values a numeric key may take: at least Minimum, or (when
// MinimumExcluded) greater than it; with HasMaximum at most Maximum; with
// WholeNumber only whole numbers (a count held by a float key); and at most
// the grid's GridBound once the DEM is read. The bounds of a float key
// (FloatKey) are compared in float, as its value is held, so that a value
// written as the bound is printed is always allowed.
struct QelAllowedRange
{
    double Minimum = 0;
    bool MinimumExcluded = false;
    bool HasMinimum = false;
    double Maximum = 0;
    bool HasMaximum = false;
    bool WholeNumber = false;
    bool FloatKey = false;
    QelGridBound GridBound = QelGridBound::None;
    // The switches of the analyses that read the key: the grid bound (and a
    // concavity key's bound) applies only when one of them is on (always
    // when there are none).
    std::vector<std::string> GridBoundReaders;

    bool allows(double value) const;
    bool bounded() const { return HasMinimum || HasMaximum || WholeNumber || GridBound != QelGridBound::None; }
    // "at least 1", "greater than 0", "at least 0 and at most 100", "a whole
    // number at least 1".
    std::string text() const;
    // text() with the grid bound, for the help files: "at least 1 and at most
    // the number of cells of the DEM"; "" for a key without bounds.
    std::string help_text(bool concavity) const;
};

// A key's help texts in one program's words.
struct QelKeyHelp
{
    std::string Description;
    std::string Guidance;
};

// The type word of a key in the help files and in the messages on a value
// that is not of the key's type.
template <typename T>
struct QelKeyType;
template <>
struct QelKeyType<bool>
{
    static constexpr const char* word = "bool";
};
template <>
struct QelKeyType<int>
{
    static constexpr const char* word = "int";
};
template <>
struct QelKeyType<float>
{
    static constexpr const char* word = "float";
};
template <>
struct QelKeyType<std::string>
{
    static constexpr const char* word = "string";
};

template <typename T>
class QelKey;

// The name of a key of any type, for the lists of keys that a message names.
class QelKeyName
{
  public:
    template <typename T>
    QelKeyName(const QelKey<T>& key) : Name(key.name())
    {
    }
    const std::string& str() const { return Name; }

  private:
    // The parser's file keys, which no table declares, are named by the parser.
    friend class QelParameterParser;
    explicit QelKeyName(std::string name) : Name(std::move(name)) {}
    std::string Name;
};

template <typename T>
class QelKey
{
  public:
    // Bool, int and string keys: the help files show the default as it is.
    template <typename U = T, typename = std::enable_if_t<!std::is_same<U, float>::value>>
    QelKey(std::string name, T default_value, std::string description, std::string guidance)
        : Name(std::move(name)), Default(std::move(default_value)), DefaultText(text_of(Default)),
          Help{std::move(description), std::move(guidance)}
    {
    }
    // Float keys carry their default text, because the help files show the
    // default as the program writes it ("0.0", "0.0001"), not as a float prints.
    template <typename U = T, typename = std::enable_if_t<std::is_same<U, float>::value>>
    QelKey(std::string name, float default_value, std::string default_text, std::string description,
           std::string guidance)
        : Name(std::move(name)), Default(default_value), DefaultText(std::move(default_text)),
          Help{std::move(description), std::move(guidance)}
    {
      Range.FloatKey = true;
    }

    // ---- The values the key may take (each returns the bounded key) ----
    QelKey at_least(double minimum) const { return with_minimum(minimum, false); }
    QelKey greater_than(double minimum) const { return with_minimum(minimum, true); }
    QelKey at_most(double maximum) const
    {
      QelKey key = *this;
      key.Range.Maximum = maximum;
      key.Range.HasMaximum = true;
      return key;
    }
    // Any finite value: a threshold on data of any sign and size.
    QelKey finite() const { return at_least(-FLT_MAX).at_most(FLT_MAX); }
    // Only whole numbers (a count that a float key holds).
    QelKey whole_number() const
    {
      QelKey key = *this;
      key.Range.WholeNumber = true;
      return key;
    }
    // At most the grid's bound, checked once the DEM header is read.
    QelKey within_grid(QelGridBound bound) const
    {
      QelKey key = *this;
      key.Range.GridBound = bound;
      return key;
    }
    // The switches of the analyses that read the key in one program: its grid
    // (or concavity) bound is checked only when one of them is on.
    QelKey read_by(std::initializer_list<QelKeyName> switches) const
    {
      return read_by(std::vector<QelKeyName>(switches));
    }
    QelKey read_by(const std::vector<QelKeyName>& switches) const
    {
      QelKey key = *this;
      key.Range.GridBoundReaders.clear();
      for (const QelKeyName& name : switches)
        key.Range.GridBoundReaders.push_back(name.str());
      return key;
    }
    // A concavity (m/n): at least 0, and at most the m/n at which chi stays
    // meaningful on the DEM with the run's A_0.
    QelKey meaningful_concavity() const
    {
      QelKey key = at_least(0);
      key.Concavity = true;
      return key;
    }

    // ---- A program's own wording or default of a shared key ----
    QelKey described(std::string description, std::string guidance) const
    {
      QelKey key = *this;
      key.Help = {std::move(description), std::move(guidance)};
      return key;
    }
    template <typename U = T, typename = std::enable_if_t<!std::is_same<U, float>::value>>
    QelKey with_default(T value) const
    {
      QelKey key = *this;
      key.Default = std::move(value);
      key.DefaultText = text_of(key.Default);
      return key;
    }
    template <typename U = T, typename = std::enable_if_t<std::is_same<U, float>::value>>
    QelKey with_default(float value, std::string default_text) const
    {
      QelKey key = *this;
      key.Default = value;
      key.DefaultText = std::move(default_text);
      return key;
    }

    const std::string& name() const { return Name; }
    const T& default_value() const { return Default; }
    const std::string& default_text() const { return DefaultText; }
    const QelKeyHelp& help() const { return Help; }
    const QelAllowedRange& range() const { return Range; }
    bool is_concavity() const { return Concavity; }
    static const char* type_word() { return QelKeyType<T>::word; }

  private:
    QelKey with_minimum(double minimum, bool excluded) const
    {
      QelKey key = *this;
      key.Range.Minimum = minimum;
      key.Range.MinimumExcluded = excluded;
      key.Range.HasMinimum = true;
      return key;
    }
    static std::string text_of(bool value) { return value ? "true" : "false"; }
    static std::string text_of(int value) { return std::to_string(value); }
    static std::string text_of(const std::string& value) { return value; }

    std::string Name;
    T Default;
    std::string DefaultText;
    QelKeyHelp Help;
    QelAllowedRange Range;
    bool Concavity = false;
};

using QelBoolKey = QelKey<bool>;
using QelIntKey = QelKey<int>;
using QelFloatKey = QelKey<float>;
using QelStringKey = QelKey<std::string>;

#endif
