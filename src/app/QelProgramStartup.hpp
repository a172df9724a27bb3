// The start-up sequence that every program of the suite runs before its first
// analysis: banner, command line, the citation, version and help answers, the
// typed parameter file, reading and checking the DEM's header, loading and
// sea-masking the DEM, the only_check_parameters stop, and the "_Fill" and
// hillshade rasters of the conditioned DEM (QelFillAndRoute conditions and
// routes it; QelConditionedTerrain holds the result).
//
// A program describes itself (QelProgramIdentity), declares its keys
// (QelParameterTable) and calls the steps of the sequence in order
// (read_settings, read_dem_header, load_dem, stop_if_only_checking_parameters,
// write_fill_and_hillshade), with its own work between them. Its fix-ups of
// the settings (switches that other switches imply, thresholds held to
// others) run once, at the one place where the program settles them
// (settle); the start-up hands out the settings read-only, so that no step
// can change one. Switches that only some programs declare
// (carve_before_fill, use_spiral_trimmer_for_edge_influence,
// only_check_parameters) act only where the program declares them: an
// undeclared switch is off.
#ifndef QelProgramStartup_HPP
#define QelProgramStartup_HPP

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/QelFillAndRoute.hpp"
#include "app/QelParameterParser.hpp"
#include "app/QelParameterTable.hpp"
#include "app/QelProgramIdentity.hpp"
#include "app/QelRunParameters.hpp"
#include "flow/QelFlowInfo.hpp"
#include "raster/QelRaster.hpp"
#include "raster/QelRasterInfo.hpp"

// Where the programs differ inside the conditioning steps.
struct QelStartupVariations
{
    // Progress lines printed just before the "_Fill" and hillshade writes
    // (none when empty).
    std::string FillWriteMessage;
    std::string HillshadeWriteMessage;
    // The "Read filename is: " and "Write filename is: " lines: printed by
    // read_parameters (false), or left to the program, which prints them with
    // print_file_names after the help answer (true).
    bool FileNamesAfterHelp = false;
    // What this run needs latitudes and longitudes for, each as the stop names
    // it (qel_points_by_latitude, qel_latitude_of_every_cell): the files of
    // points given by latitude and longitude that it reads and the steps that
    // need the latitude of every cell. A DEM whose map info gives no UTM zone
    // stops the run at start for them (read_dem_header); everything else runs
    // on the grid's own coordinates.
    std::function<std::vector<std::string>(const QelRunParameters&)> LatitudeNeeds;
};

// A need of QelStartupVariations::LatitudeNeeds: the file `file` of `what`
// ("channel heads"), named by `key`, whose points are given by latitude and
// longitude.
std::string qel_points_by_latitude(const std::string& what, const std::string& file, const std::string& key);
// The same as a list: none when the file's header names x and y columns, by
// which the table is placed on a grid without a UTM zone
// (qel_point_table_has_x_and_y).
std::vector<std::string> qel_point_table_latitude_need(const std::string& what, const std::string& file,
                                                       const std::string& key);
// A need of QelStartupVariations::LatitudeNeeds: the step `what` ("the
// production scaling") of the switch `key`, which needs the latitude of every
// cell.
std::string qel_latitude_of_every_cell(const std::string& what, const std::string& key);
// The need of the channel-heads file the run names (channel heads fname),
// read by latitude and longitude; none when it names none, or names one with
// x and y columns (qel_point_table_latitude_need).
std::vector<std::string> qel_channel_heads_latitude_need(const QelRunParameters& parameters);
// The need of the table that qel_burn_raster_to_point_table burns, where it
// is read (burn_raster_to_csv on and a burn raster named); none when its
// header names x and y columns.
std::vector<std::string> qel_burn_table_latitude_need(const QelRunParameters& parameters);

// The grids that span a whole run. The rasters share their grids with the
// ones given; the flow routing is built in place, because a network of 10^8
// nodes is gigabytes that must not be copied.
struct QelConditionedTerrain
{
    // `filled_surface` is the DEM conditioned by `rule`, which routes it.
    QelConditionedTerrain(const QelRasterInfo& dem_header, const QelRaster& dem, const QelRaster& filled_surface,
                          const QelFillAndRoute& rule);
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

// A program's fix-ups of its settings once they are read: each changes what
// other settings imply, with its message.
using QelSettingsFixUps = std::function<void(QelRunParameters&)>;

class QelProgramStartup
{
  public:
    QelProgramStartup(QelProgramIdentity identity, QelParameterTable table,
                      QelStartupVariations variations = QelStartupVariations());

    // The first steps of every program, up to the help answer: banner,
    // command line, citation and version answers, parameters and help, and
    // the test of the write path. Ends the process (status 0) for the
    // citation, version and help answers. With `fix_ups` the settings are
    // settled (settle) before the help answer, so that a help run prints
    // their messages too.
    void read_settings(int argc, char* argv[], const QelSettingsFixUps& fix_ups = nullptr);
    // Runs the program's fix-ups on its settings: once in a run, before its
    // first step; calling it again is a fault of the program
    // (std::logic_error).
    void settle(const QelSettingsFixUps& fix_ups);

    // Runs a program's main function and returns its status. A fatal stop
    // anywhere in it ends the run with its message and status 1, and so does
    // memory that cannot be allocated, with the out-of-memory stop (the step
    // and the grid size); the temporaries of the outputs being written are
    // removed. A run whose console could not be written ends with status 2
    // where it would have ended with 0 (qel_console_exit_status).
    static int run_guarded(int (*program_main)(int argc, char* argv[]), int argc, char* argv[]);

    // ---- The steps of the sequence, in order ----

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
    // Whether an analysis that reads `key` runs: one of the switches its
    // range names as its readers is on, or it names none.
    bool read_in_this_run(const QelKeyName& key) const;
    // The range stop: "\nFATAL ERROR: in the parameter file \"<file>\" the
    // parameter \"<key>\" is <value>; it must be <requirement>."
    [[noreturn]] void stop_on_parameter(const std::string& key, const std::string& value_text,
                                        const std::string& requirement) const;
    // Fatal unless the spacing or bin width of `key` crosses the range from
    // `start` over `span` in at most one step per cell of the DEM, each step
    // advancing a float at the range's far end.
    void require_steps_within_grid(const QelKeyName& key, double start, double span,
                                   const QelRasterInfo& header) const;
    // Also checks the grid ranges, and warns, once, when the georeferencing
    // gives no UTM zone, so that every latitude and longitude written will be
    // the nodata value, or stops when the run needs them
    // (QelStartupVariations::LatitudeNeeds); warns, once, when the map info
    // names a datum other than WGS 84. The DEM's header is read as every raster of the run
    // is (QelRunParameters::RasterReading): its nodata value is -9999,
    // whatever its label (the label, when it is another, named in one line).
    QelRasterInfo read_dem_header() const;
    // The DEM (its nodata -9999, as read_dem_header says), sea-masked when
    // remove_seas is on, and written over the output prefix when
    // print_raster_without_seas is also on (or as output prefix + "_RSEAS"
    // where the program declares overwrite_raster_without_seas and it is off).
    QelRaster load_dem() const;
    // Fatal when the loaded (and sea-masked) DEM has no data cell left
    // (`data_cells`), naming what removed them: the DEM itself or, when it
    // had data cells before the masking (`unmasked_data_cells`), remove_seas
    // and its elevation bounds.
    void require_data_cells(const QelRaster& dem, long long data_cells, long long unmasked_data_cells) const;
    // Ends the process with status 0 when the program declares
    // only_check_parameters and it is on.
    void stop_if_only_checking_parameters();
    // "_Fill" and the hillshade of the unfilled DEM, each under its switch.
    void write_fill_and_hillshade(const QelRaster& dem, const QelRaster& filled) const;

    // ---- State ----

    const QelProgramIdentity& identity() const { return Identity; }
    const QelParameterTable& table() const { return Table; }
    // The typed settings, read-only: a program changes them through settle
    // alone.
    const QelRunParameters& parameters() const { return Parameters; }
    // Valid once read_parameters has run.
    QelParameterParser& parser() { return *Parser; }
    const std::string& command_line_path() const { return CommandLinePath; }
    const std::string& parameter_file_name() const { return ParameterFileName; }

  private:
    void answer_citation() const;
    bool reads_key(const std::string& key) const;
    bool any_switch_on(const std::vector<std::string>& switches) const;
    // A switch of the shared sequence that acts only where the program
    // declares it: off when it does not.
    bool switch_on(const QelBoolKey& key) const;
    // Fatal unless the write fname is a name that keeps the outputs in the
    // write path: no ".." component, no "/" or "\\", and not ".".
    void require_write_fname_is_a_name() const;
    // Fatal for a numeric key whose typed value lies outside its range.
    void check_parameter_ranges() const;
    void answer_version() const;

    QelProgramIdentity Identity;
    QelParameterTable Table;
    QelStartupVariations Variations;
    // Built in read_parameters: the parser's empty form would print a notice.
    std::optional<QelParameterParser> Parser;
    QelRunParameters Parameters;
    bool Settled = false;
    std::string CommandLinePath;
    std::string ParameterFileName;
};

#endif
