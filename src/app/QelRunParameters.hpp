// The settings of one run as the steps read them, and the checks that an
// analysis makes of them where it runs (range stops naming the parameter file).
#ifndef QelRunParameters_HPP
#define QelRunParameters_HPP

#include <map>
#include <string>
#include <vector>

#include "app/QelParameterKey.hpp"
#include "app/QelParameterParser.hpp"
#include "raster/QelRasterReading.hpp"

// True for the texts that name no file: "NULL", "Null" and "null".
bool qel_names_no_file(const std::string& name);
// True when the value of a file key names a file: it is neither empty nor a
// text that names no file. Every test of whether a file key is set is this one.
bool qel_file_is_set(const std::string& value);

// What a file key names, as the stop on an unset one words it: a file or a
// CSV table read from the read path, a raster (without extension), or a
// file the run writes in the write path.
enum class QelFileKind
{
    File,
    Table,
    Raster,
    Output
};

// The settings of a run: the typed parameters, taken over from the parser
// (the run's only typed copy), and the parser's file keys. A program changes
// the typed values only in its fix-ups, once, where it settles them
// (QelProgramStartup::settle); a read of a key that the program's table does
// not declare stops, naming the key and the program.
struct QelRunParameters : QelTypedParameters
{
    std::string ReadPath;
    std::string ReadFname;
    // False when the parameter file has no "read fname" line.
    bool ReadFnameGiven = true;
    std::string WritePath;
    std::string WriteFname;
    std::string DEMReadExtension;
    std::string CHeadsFile;
    std::vector<std::string> BoundaryConditions;
    // Path + name of the parameter file, as its messages name it.
    std::string ParameterFile;
    // The values of the declared keys that the parameter file gives, as it
    // gives them: the messages print a number as it was written.
    std::map<std::string, std::string> GivenTexts;
    // How every raster of the run is read: each label as -9999, each header
    // with another label named once in the run (the start-up sets it once
    // the DEM's name is known). Steps pass it to every raster reader.
    QelRasterReading RasterReading;

    // A list-valued string parameter as numbers; an item that is not one is
    // fatal, naming the parameter file.
    std::vector<double> double_list(const QelStringKey& key)
    {
      return QelTypedParameters::double_list(key, ParameterFile);
    }

    // The typed value of a numeric key and its text as a range stop prints
    // it (a float as the parameter file gives it, or as the shortest text of
    // the float); false for a key that is neither an int nor a float of the
    // run.
    bool numeric_value(const QelKeyName& key, double& value, std::string& value_text) const
    {
      return numeric_value(key.str(), value, value_text);
    }
    // True for a float key of the run (its bounds are compared in float).
    bool holds_float(const QelKeyName& key) const { return Floats.count(key.str()) != 0; }
    // The value of a key as a message prints it; false when the run holds no
    // such key. "channel heads fname" gives the parser's channel-heads file.
    bool value_text(const QelKeyName& key, std::string& text) const;

    // True when the file key names a file (qel_file_is_set).
    bool is_set(const QelStringKey& key) const { return qel_file_is_set(get(key)); }
    // The same for the parser's channel-heads file key ("channel heads fname").
    bool channel_heads_file_is_set() const { return qel_file_is_set(CHeadsFile); }
    // The value of a file key that `needed_for` needs: the switch or setting
    // that makes the run read or write the file ("column_mode: full_transient").
    // Unset, it is fatal: the stop names the parameter file, the key, its
    // value, the program and `needed_for`, and where the file is looked for:
    // the read path (the write path for an output) or, without `in_folder`,
    // under its name alone.
    std::string required_file(const QelStringKey& key, const std::string& needed_for,
                              QelFileKind kind = QelFileKind::File, bool in_folder = true) const;

    // Write path + write file name: the start of every output name.
    std::string output_prefix() const { return WritePath + WriteFname; }
    // Read path + read file name: the DEM without its extension.
    std::string dem_name() const { return ReadPath + ReadFname; }

    // `path` (the read path unless given) + the value of `key`: the raster
    // the run is about to read for `needed_for` (as required_file), without
    // its extension. Fatal, naming the key, when the value is unset (the stop
    // of required_file) or when a file of the raster is there but is no
    // regular file (qel_require_regular_raster_files).
    std::string raster_path_of(const QelStringKey& key, const std::string& needed_for) const
    {
      return raster_path_of(key, ReadPath, needed_for);
    }
    std::string raster_path_of(const QelStringKey& key, const std::string& path, const std::string& needed_for) const;

  private:
    // The reads by the names of a table's keys are the start-up's.
    friend class QelProgramStartup;
    bool numeric_value(const std::string& key, double& value, std::string& value_text) const;
    // The text of a float key's value, as numeric_value gives it.
    std::string float_text(const std::string& key) const;
    // The text of a numeric key's value in a stop on `range`: as
    // numeric_value gives it, followed, where the number written meets the
    // range but the float that holds it does not, by that float
    // ("1e-320, which is 0 as a 32-bit float").
    std::string range_stop_text(const std::string& key, const QelAllowedRange& range) const;
    // The stop on an unset file key; `place` says where the file is looked
    // for (" in the read path \"./\"").
    [[noreturn]] void stop_on_unset_file(const QelStringKey& key, const std::string& needed_for, QelFileKind kind,
                                         const std::string& place) const;
};

// Fatal, naming `key`, when the header or data file of the raster
// `base_name` (without extension) in `extension` is there but is a directory
// or another file that is not a regular file. Missing files are left to the
// raster reader, which names them.
void qel_require_regular_raster_files(const std::string& key, const std::string& base_name,
                                      const std::string& extension);

// One line naming the keys that decided an outcome (no basins, no sources)
// and their values in this run, to follow the message of a run that stops
// for lack of them. "channel heads fname" names the parser's file key.
std::string qel_deciding_keys_line(const QelRunParameters& parameters, const std::vector<QelKeyName>& keys);

// True when `name`, appended to a folder, would leave it: it has a ".."
// component (between "/" or "\\" separators, or at either end).
bool qel_climbs_out_of_folder(const std::string& name);

// The range stop of a parameter file (QelProgramStartup::stop_on_parameter),
// for the checks that an analysis makes where it runs.
[[noreturn]] void qel_stop_on_parameter(const std::string& parameter_file, const std::string& key,
                                        const std::string& value_text, const std::string& requirement);
// Fatal unless the slope of the numeric key, carried from cell to cell across
// every cell of a grid of nrows x ncols cells of `cell_size` metres (the
// grid called `grid`), rises at most 1e30 m (QelGridBound::SlopeAcrossGrid),
// for the grids a program makes of its own.
void qel_require_slope_across_grid(const QelRunParameters& parameters, const QelKeyName& key, long long nrows,
                                   long long ncols, double cell_size, const std::string& grid);
// Fatal unless the step of the numeric key crosses `span` from `start` in at
// most `cells` steps, each advancing a float (as require_steps_within_grid).
void qel_require_steps_within_grid(const QelRunParameters& parameters, const QelKeyName& key, double start,
                                   double span, long long cells);
// Fatal unless the numeric key, taken as an integer (a seed), fits 32 bits.
void qel_require_integer_value(const QelRunParameters& parameters, const QelKeyName& key);

#endif
