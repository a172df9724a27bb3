// The start-up sequence that every program of the suite runs before its first
// analysis: banner, command line, the citation, version and help answers, the
// typed parameter file, loading and sea-masking the DEM, filling (and, where a
// program offers them, breaching and edge trimming), the "_Fill" and hillshade
// rasters, and the D8 flow routing of the conditioned surface.
//
// A program describes itself (QelProgramIdentity), declares its keys
// (QelParameterTable) and goes through the one start-up path, start(), up to
// the loaded DEM, with its own work between two steps passed as hooks
// (QelStartupHooks); run() adds the conditioning and the flow routing. Switches
// that only some programs declare (carve_before_fill,
// use_spiral_trimmer_for_edge_influence, only_check_parameters) act only where
// the program declares them: an undeclared key reads as false.
#ifndef QelProgramStartup_HPP
#define QelProgramStartup_HPP

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "flow/QelFlowInfo.hpp"
#include "app/QelParameterKey.hpp"
#include "app/QelParameterParser.hpp"
#include "network/QelJunctionNetwork.hpp"
#include "raster/QelIndexRaster.hpp"
#include "raster/QelRaster.hpp"
#include "raster/QelRasterInfo.hpp"
#include "toolbox/QelOutputFile.hpp"

// Width of every framed banner line: "|| " + 52 characters + "||".
constexpr int kQelBannerWidth = 57;

// "|| " + text padded with blanks to the frame + "||". Text longer than the
// frame is cut, so a framed line is always exactly kQelBannerWidth characters.
std::string qel_framed_line(const std::string& text);
// A rule of `width` "=" characters.
std::string qel_rule(int width = kQelBannerWidth);
// The lines that close every banner: a rule, where the documentation is, a
// rule, the version block and a last rule.
std::vector<std::string> qel_banner_closing_lines(const std::string& version);
// True for the texts that name no file: "NULL", "Null" and "null".
bool qel_names_no_file(const std::string& name);

// What a program says about itself in its banner, answers and help files.
struct QelProgramIdentity
{
    std::string Name;      // e.g. "qelmo-channel-extraction"
    std::string Version;   // "0.9"
    std::string Citation;  // one-line reference to the archived release
    // Every line of the program's banner, printed as given.
    std::vector<std::string> BannerLines;
};

// The suite's version and the reference of its archived release, the same
// for every program.
extern const char* const QelSuiteVersion;   // "0.9"
extern const char* const QelSuiteCitation;  // the release's address
// A program's identity: its name, the suite's version and citation, and a
// banner of the program's own opening lines closed by the common lines.
QelProgramIdentity qel_program_identity(const std::string& name, std::vector<std::string> opening_lines);

// The grid bound's value for a DEM of nrows x ncols, and how the stop names it.
long long qel_grid_bound_value(QelGridBound bound, int nrows, int ncols);
std::string qel_grid_bound_text(QelGridBound bound);

// The largest concavity m/n at which chi stays a normal float on a DEM of
// nrows x ncols cells of `cell_size` metres with the reference area A_0 (m^2):
// beyond it (A_0 / A)^(m/n) underflows to 0 (or overflows) for the largest or
// smallest drainage area the DEM can hold.
double qel_largest_meaningful_concavity(int nrows, int ncols, double cell_size, double A_0);
// The smallest step that crosses `span` from `start` in at most `cells` steps,
// each of which still moves a float at the range's far end.
double qel_smallest_meaningful_step(double start, double span, long long cells);
// "at most <largest> (beyond it chi underflows to 0 or overflows on this DEM with this A_0)".
std::string qel_concavity_requirement(double largest);

// The default table (one map per type) and the help table of a program. Each
// key lives in exactly one default map and has one help entry holding the type
// text, the default text, the short description and the guidance.
class QelParameterTable
{
  public:
    // Floats carry their default text, because the help files show the default
    // as the program writes it ("0.0", "0.0001"), not as a float prints.
    void add_float(const std::string& key, float value, const std::string& default_text,
                   const std::string& description, const std::string& guidance);
    void add_int(const std::string& key, int value, const std::string& description, const std::string& guidance);
    void add_bool(const std::string& key, bool value, const std::string& description, const std::string& guidance);
    void add_string(const std::string& key, const std::string& value, const std::string& description,
                    const std::string& guidance);
    // A declared key with its default, its range and its help texts.
    void add(const QelBoolKey& key);
    void add(const QelIntKey& key);
    void add(const QelFloatKey& key);
    void add(const QelStringKey& key);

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
    // stays meaningful on the DEM with the run's A_0 (checked with the grid).
    void require_meaningful_concavity(const std::string& key);
    const std::map<std::string, QelAllowedRange>& ranges() const { return Ranges; }
    const std::vector<std::string>& concavity_keys() const { return ConcavityKeys; }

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
    void set_help_texts(const std::string& key, const std::string& type_text, const std::string& default_text);
    // Keys in the order they were declared.
    const std::vector<std::string>& keys() const { return KeyOrder; }

  private:
    // Declaring a key twice is a programming error that would silently drop a
    // default; it stops the program.
    void add_help(const std::string& key, const std::string& type_text, const std::string& default_text,
                  const std::string& description, const std::string& guidance);
    // The range of a declared key, from its constant.
    void add_range(const std::string& key, const QelAllowedRange& range, bool concavity);

    QelTypedParameters Defaults;
    std::map<std::string, std::vector<std::string>> Help;
    std::map<std::string, QelAllowedRange> Ranges;
    std::vector<std::string> ConcavityKeys;
    std::vector<std::string> KeyOrder;
};

// The settings of a run: the typed parameters, taken over from the parser
// (the run's only typed copy), and the parser's file keys. Programs may change
// the typed values (parameter fix-ups); a key that the program's table does
// not declare reads as 0, false or "".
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

    // A list-valued string parameter as numbers; an item that is not one is
    // fatal, naming the parameter file.
    std::vector<double> double_list(const std::string& key)
    {
      return QelTypedParameters::double_list(key, ParameterFile);
    }

    // Write path + write file name: the start of every output name.
    std::string output_prefix() const { return WritePath + WriteFname; }
    // Read path + read file name: the DEM without its extension.
    std::string dem_name() const { return ReadPath + ReadFname; }

    // `path` (the read path unless given) + the value of `key`: the raster
    // the run is about to read, without its extension. Fatal, naming the key,
    // when the value is unset ("NULL" or empty) or when a file of the raster
    // is there but is no regular file (qel_require_regular_raster_files).
    std::string raster_path_of(const std::string& key) const { return raster_path_of(key, ReadPath); }
    std::string raster_path_of(const std::string& key, const std::string& path) const;
    std::string raster_path_of(const QelStringKey& key) const { return raster_path_of(key.name(), ReadPath); }
    std::string raster_path_of(const QelStringKey& key, const std::string& path) const
    {
      return raster_path_of(key.name(), path);
    }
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
std::string qel_deciding_keys_line(const QelRunParameters& parameters, const std::vector<std::string>& keys);
std::string qel_deciding_keys_line(const QelRunParameters& parameters, const std::vector<QelKeyName>& keys);

// True when `name`, appended to a folder, would leave it: it has a ".."
// component (between "/" or "\\" separators, or at either end).
bool qel_climbs_out_of_folder(const std::string& name);

// The range stop of a parameter file (QelProgramStartup::stop_on_parameter),
// for the checks that an analysis makes where it runs.
[[noreturn]] void qel_stop_on_parameter(const std::string& parameter_file, const std::string& key,
                                        const std::string& value_text, const std::string& requirement);
// Fatal unless the length (m) of the numeric key is at most the DEM's longer
// side in metres: a wider window or radius covers the whole DEM, and its
// count of cells stops fitting an integer.
void qel_require_length_within_grid(const QelRunParameters& parameters, const std::string& key, int nrows, int ncols,
                                    double cell_size);
// Fatal unless the step of the numeric key crosses `span` from `start` in at
// most `cells` steps, each advancing a float (as require_steps_within_grid).
void qel_require_steps_within_grid(const QelRunParameters& parameters, const std::string& key, double start,
                                   double span, long long cells);
// Fatal unless the numeric key, taken as an integer (a seed), fits 32 bits.
void qel_require_integer_value(const QelRunParameters& parameters, const std::string& key);

// Where the programs differ inside the conditioning steps.
struct QelStartupVariations
{
    // Suffix of the hillshade raster.
    std::string HillshadeSuffix = "_hs";
    // Progress lines printed just before the "_Fill" and hillshade writes
    // (none when empty).
    std::string FillWriteMessage;
    std::string HillshadeWriteMessage;
    // With only_check_parameters: write the echoed parameter file and stop
    // silently (true), or print the two check-only lines and stop (false).
    bool EchoParametersOnCheckOnly = false;
    // The "Read filename is: " and "Write filename is: " lines: printed by
    // read_parameters (false), or left to the program, which prints them with
    // print_file_names after the help answer (true).
    bool FileNamesAfterHelp = false;
    // The start-up path ends with the only_check_parameters stop once the DEM
    // is loaded (false), or leaves it to the program, which runs one-shot
    // tools on the DEM first (true).
    bool ProgramStopsForCheckOnly = false;
};

// What a program does of its own inside the start-up path, each at its place
// (nothing where empty).
struct QelStartupHooks
{
    // Once the parameters are typed, before the help answer: fix-ups whose
    // messages a help run prints too.
    std::function<void(QelRunParameters&)> BeforeHelp;
    // After the help answer, before the DEM header is read.
    std::function<void()> AfterSettings;
    // Once the DEM header is read and checked, before the DEM is loaded.
    std::function<void(const QelRasterInfo&)> WithHeader;
};

// The DEM of a run as the start-up path leaves it: its header, and the DEM
// itself, sea-masked where remove_seas asks for it.
struct QelLoadedDem
{
    QelRasterInfo Header;
    QelRaster DEM;
};

// The grids that span a whole run. The rasters share their grids with the
// ones given; the flow routing is built in place, because a network of 10^8
// nodes is gigabytes that must not be copied.
struct QelConditionedTerrain
{
    // No key sets the boundary conditions, so every program passes the
    // parser's four "n" (no flux on every side).
    QelConditionedTerrain(const QelRasterInfo& dem_header, const QelRaster& dem, const QelRaster& filled_surface,
                          std::vector<std::string> boundary_conditions);
    QelConditionedTerrain(const QelConditionedTerrain&) = delete;
    QelConditionedTerrain& operator=(const QelConditionedTerrain&) = delete;

    QelRasterInfo DEMHeader;
    // As loaded, after sea masking; never filled or trimmed.
    QelRaster DEM;
    // Filled (and possibly breached and trimmed): the surface flow is routed on.
    QelRaster FilledSurface;
    // D8 routing of FilledSurface.
    QelFlowInfo FlowInfo;
};

// `raster` on the grid of the flow routing's surface. The spiral trimmer may
// cut the filled surface (and so the routing) smaller than the DEM; a raster
// of the DEM's grid is then cut to the same extent, so that each node reads
// the value of its own place and not of the cell with its row and column.
QelRaster qel_on_flow_grid(const QelRaster& raster, const QelRaster& flow_surface);

// The raster burning that several programs offer (burn_raster_to_csv): the
// values of the raster read path + burn_raster_prefix at the points of the
// table read path + csv_to_burn_name, read against the DEM header, in the
// column burn_data_csv_column_header, written to output prefix +
// "_burned.csv" (and "_csv_burned.geojson" with convert_csv_to_geojson). A
// prefix of "NULL" burns nothing.
void qel_burn_raster_to_point_table(const QelRunParameters& parameters, QelRasterInfo& dem_header);

// A table name as given, with ".csv" appended when it does not already end
// in it (channel-heads names are accepted with or without the extension).
std::string qel_with_csv_extension(const std::string& name);
// A table's GeoJSON twin: the CSV read back as a point table (from the file
// name alone), written again as GeoJSON. When the run's DEM gives no UTM zone
// nothing is written, with a warning naming the file and the switch.
void qel_write_geojson_copy(const std::string& csv_name, const std::string& geojson_name);

// The base-level junctions file a run names, by its key (`key_value`) or by
// the parser's file key "baselevel junctions fname" (`parser_value`); only
// "NULL" counts as unset here. Neither: "NULL", after `none_message`; one:
// that one, after `one_message` (none when empty); both: the key's, after a
// warning.
std::string qel_choose_baselevel_junctions_file(const std::string& key_value, const std::string& parser_value,
                                                const std::string& none_message,
                                                const std::string& one_message =
                                                    "I am loading a baselevel junctions file.");
// The integers of a base-level junctions file up to its first other word;
// numbers that are no junction of a network of `n_junctions` are skipped
// with a warning. A file that cannot be opened is fatal.
std::vector<int> qel_read_baselevel_junctions(const std::string& name, int n_junctions);
// Fatal when the junctions of a base-level junctions file (`read` of them
// junctions of the network) leave none once pruned (`left`): the stop names
// the file, its key and what removed them.
void qel_require_junctions_left_from_file(const std::string& name, std::size_t read, std::size_t left);

class QelProgramStartup
{
  public:
    QelProgramStartup(QelProgramIdentity identity, QelParameterTable table,
                      QelStartupVariations variations = QelStartupVariations());

    // The start-up path of every program: the settings (read_settings), the
    // DEM header and the loaded DEM, then the only_check_parameters stop, with
    // the program's hooks at their places. Ends the process (status 0) for the
    // citation, version and help answers and for only_check_parameters.
    QelLoadedDem start(int argc, char* argv[], const QelStartupHooks& hooks = QelStartupHooks());

    // start(), then the conditioning of the DEM: filling (and breaching and
    // trimming where offered), the "_Fill" and hillshade rasters, and the flow
    // routing.
    QelConditionedTerrain run(int argc, char* argv[]);

    // The first steps of start(), up to the help answer: banner, command line,
    // citation and version answers, parameters and help. `before_help` (when
    // given) fixes the typed parameters up before the help answer, so that a
    // help run prints its messages too.
    void read_settings(int argc, char* argv[],
                       const std::function<void(QelRunParameters&)>& before_help = nullptr);

    // Runs a program's main function and returns its status. A fatal stop
    // anywhere in it ends the run with its message and status 1, and so does
    // memory that cannot be allocated, with the out-of-memory stop (the step
    // and the grid size); the temporaries of the outputs being written are
    // removed.
    static int run_guarded(int (*program_main)(int argc, char* argv[]), int argc, char* argv[]);

    // ---- The steps of run(), in order ----

    void print_banner() const;
    // DriverIngestor: the path and parameter-file name, or a marker file.
    void read_command_line(int argc, char* argv[]);
    // Ends the process with status 0 when the command line asked for them.
    void answer_citation_or_version() const;
    // Parser, forced "bil" extensions, typing against the default table and
    // the copies of the settings.
    void read_parameters();
    // Writes the README pair and ends the process with status 0 when the
    // command line asked for help.
    void answer_help();
    // "Read filename is: " + read path + read fname, "Write filename is: " +
    // the output prefix.
    void print_file_names() const;
    // Fatal for a key above its grid bound (when an analysis that reads it
    // is on) or a concavity key beyond the largest meaningful m/n of the
    // DEM; read_dem_header runs it.
    void check_grid_ranges(const QelRasterInfo& header) const;
    // The range stop: "\nFATAL ERROR: in the parameter file \"<file>\" the
    // parameter \"<key>\" is <value>; it must be <requirement>."
    [[noreturn]] void stop_on_parameter(const std::string& key, const std::string& value_text,
                                        const std::string& requirement) const;
    // Fatal unless the spacing or bin width of `key` crosses the range from
    // `start` over `span` in at most one step per cell of the DEM, each step
    // advancing a float at the range's far end.
    void require_steps_within_grid(const std::string& key, double start, double span,
                                   const QelRasterInfo& header) const;
    // Also checks the grid ranges, and warns, once, when the georeferencing
    // gives no UTM zone, so that every latitude and longitude written will be
    // the nodata value.
    QelRasterInfo read_dem_header() const;
    // The DEM, sea-masked when remove_seas is on, and written over the output
    // prefix when print_raster_without_seas is also on (or as output prefix +
    // "_RSEAS" where the program declares overwrite_raster_without_seas and
    // it is off).
    QelRaster load_dem() const;
    // Fatal when the loaded (and sea-masked) DEM has no data cell left,
    // naming what removed them: the DEM itself or remove_seas and its
    // elevation bounds.
    void require_data_cells(const QelRaster& dem) const;
    // Ends the process with status 0 when the program declares
    // only_check_parameters and it is on.
    void stop_if_only_checking_parameters();
    // Breaching and filling (unless raster_is_filled), then edge trimming;
    // breaching and trimming only where the program offers them.
    QelRaster condition_surface(const QelRaster& dem) const;
    // The filled (or breached and filled) surface, or the DEM itself when it
    // is declared filled; the first step of condition_surface.
    QelRaster fill_surface(const QelRaster& dem) const;
    // "_Fill" and the hillshade of the unfilled DEM, each under its switch.
    void write_fill_and_hillshade(const QelRaster& dem, const QelRaster& filled) const;

    // ---- State ----

    const QelProgramIdentity& identity() const { return Identity; }
    const QelParameterTable& table() const { return Table; }
    // The typed settings; programs that fix parameters up change these.
    QelRunParameters& parameters() { return Parameters; }
    const QelRunParameters& parameters() const { return Parameters; }
    // Valid once read_parameters has run.
    QelParameterParser& parser() { return *Parser; }
    const std::string& command_line_path() const { return CommandLinePath; }
    const std::string& parameter_file_name() const { return ParameterFileName; }

  private:
    void answer_citation() const;
    // Fatal for a numeric key whose typed value lies outside its range.
    void check_parameter_ranges() const;
    void answer_version() const;
    // The surface cut inside its nodata margins, its outermost cells nodata.
    QelRaster trim_edges(const QelRaster& filled) const;

    QelProgramIdentity Identity;
    QelParameterTable Table;
    QelStartupVariations Variations;
    // Built in read_parameters: the parser's empty form would print a notice.
    std::optional<QelParameterParser> Parser;
    QelRunParameters Parameters;
    std::string CommandLinePath;
    std::string ParameterFileName;
};

// ---------------------------------------------------------------------------
// Helpers of the analyses that several programs share
// ---------------------------------------------------------------------------

// Runs `analysis(args...)` when its switch is on, naming it as the step of the
// run (the out-of-memory stop names the step).
template <typename Analysis, typename... Args>
void qel_run_step(bool switched_on, const char* step, Analysis analysis, Args&&... args)
{
  if (!switched_on)
    return;
  qel_set_run_step(step);
  analysis(std::forward<Args>(args)...);
}

// The channel-network table name + ".csv": the extended form (elevations of
// `elevation`, donor junctions) under use_extended_channel_data, the plain
// form otherwise; with convert_csv_to_geojson also name + ".geojson".
void qel_write_channel_network_table(const QelJunctionNetwork& network, const QelFlowInfo& flow_info,
                                     const std::string& name, const QelRaster& elevation,
                                     const QelRunParameters& parameters);
// The junction table name + ".csv"; with convert_csv_to_geojson also name +
// ".geojson".
void qel_write_junction_table(const QelJunctionNetwork& network, const QelFlowInfo& flow_info,
                              const std::string& name, const QelRunParameters& parameters);
// The stream-order raster name + "_SO" under print_stream_order_raster and the
// junction-index raster name + "_JI" under print_junction_index_raster.
void qel_write_network_rasters(const QelJunctionNetwork& network, const std::string& name,
                               const QelRunParameters& parameters);

// The three rasters every channel analysis starts from, derived once from the
// flow routing with their progress lines.
struct QelFlowRasters
{
    // Cells draining through each cell, the cell itself included.
    QelIndexRaster ContributingPixels;
    // ContributingPixels x cell size^2 (m^2).
    QelRaster DrainageArea;
    // Distance along the receivers to the cell's base-level node (m).
    QelRaster FlowDistance;
};
QelFlowRasters qel_flow_rasters(const QelFlowInfo& flow_info);

// The rasters sampled into the point tables under burn_raster_to_csv and
// secondary_burn_raster_to_csv, each empty unless its header was found.
struct QelBurnRasters
{
    QelRaster Burn;
    QelRaster SecondaryBurn;
    bool BurnLoaded = false;
    // burn_raster_to_csv as it stood after the burn raster's test, cleared
    // when the secondary raster's header is missing.
    bool SecondaryUsable = false;
};
// Tests the headers of `burn_name` and `secondary_name` (names without
// extension) and reads the rasters found. A missing header turns its switch
// off with a message; the secondary switch is turned off whenever the primary
// one ends off. A raster named by a key (`burn_key`, `secondary_key`; none
// when empty) whose header is there but no regular file is fatal, naming the
// key.
QelBurnRasters qel_load_burn_rasters(QelRunParameters& parameters, const std::string& burn_name,
                                     const std::string& secondary_name, const std::string& burn_key = "",
                                     const std::string& secondary_key = "");
// The same for the rasters named by burn_raster_prefix and
// secondary_burn_raster_prefix in the read path.
QelBurnRasters qel_load_burn_rasters_from_read_path(QelRunParameters& parameters);

#endif
