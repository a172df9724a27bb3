// Flow paths across cell faces, driven by aspect: the tracer behind every
// hilltop flow routing of QelFlowInfo and the D-infinity trace to a channel.
//
// A path leaves its start cell from the centre in the direction of the cell's
// aspect and then crosses each cell it enters from the entry point along that
// cell's aspect, so its length is a continuous distance rather than a sum of
// D8 steps. Local coordinates in a cell run from 0 at the west face to 1 at
// the east face (x) and from 0 at the south face to 1 at the north face (y).
// Lengths are in cell widths.
//
// Visit counts live in a byte per cell that is reset after each path over the
// cells the path touched, so a path costs time in proportion to its length
// whatever the size of the grid.
#ifndef QelHillslopeTracer_HPP
#define QelHillslopeTracer_HPP

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "flow/QelFlowInfo.hpp"
#include "raster/QelRasterFormat.hpp"
#include "toolbox/QelOutputFile.hpp"
#include "toolbox/QelTableSchema.hpp"

class QelHillslopeTracer : private QelGridded
{
  public:
    // Where a path ends on the channel network.
    enum class ChannelStop
    {
      OnChannelCell,   // the cell the path is in is a channel cell
      ChannelInBlock,  // a channel cell in the 3 x 3 block around it
    };
    enum class Outcome
    {
      Channel,     // reached the channel network
      Edge,        // entered the outer ring of cells
      Failed,      // could not be routed on, looped, or hit the step cap
      Unstartable  // start off the grid's interior, or without an aspect
    };

    struct Rules
    {
        ChannelStop stop = ChannelStop::OnChannelCell;
        // Whether the cell entered by the first half-step may already end
        // the path on the channel network.
        bool test_first_cell = false;
        // A step into a higher cell is taken back and a step into a cell
        // already visited continues from that cell's centre.
        bool reroute_uphill_and_revisits = false;
        // The routes along the face of entry are chosen by the aspect of the
        // cell crossed before (the first form) rather than by the cell's own.
        bool routes_by_previous_aspect = false;
        // A path ends in a cell visited this many times.
        int visit_limit = 3;
        // Message printed for an aspect that is not a number at the start.
        std::string null_aspect_message = "FATAL ERROR, Kinematic routing algorithm enountered null aspect value";
        // Aspect combinations that cannot be routed end the process (first form).
        bool unroutable_is_fatal = false;
    };

    // One traced path. The position, elevation and distance lists are
    // parallel: one entry per recorded point, the start cell's centre first.
    struct Path
    {
        int start_row = 0, start_col = 0;
        int row = 0, col = 0;  // the cell where the path ended
        float length = 0;      // s, in cell widths
        float xi = 0, yi = 0;  // last crossing, in the local coordinates of the cell it left
        double last_easting = 0, last_northing = 0;  // that crossing in map coordinates
        int steps = 0;         // the first half-step and every loop step
        int divergent = 0, planar = 0;
        float weighted_length = 0;  // bedrock-weighted length, in cell widths
        bool skipped = false;       // an unroutable step or the visit limit
        bool capped = false;        // the step cap was reached
        Outcome outcome = Outcome::Failed;
        std::vector<double> easting, northing;
        std::vector<float> elevation, distance;
    };

    // The paths run over the grid of `flow`; every raster must have its rows
    // and columns (checked). The elevation is read for relief, the uphill
    // test and the profile lists.
    QelHillslopeTracer(const QelFlowInfo& flow, const QelRaster& elevation, const QelRaster& aspect,
                       const QelIndexRaster& channels, const Rules& rules);

    // Counts the path's steps by planform curvature (|c| > 0.001 divergent).
    void set_planform_curvature(const QelRaster& planform);
    // Weights each counted segment by the value of the cell it leads into.
    void set_bedrock(const QelRaster& bedrock);

    // Traces from the cell (row, col). With `record_points` unset only the
    // start and the last crossing are kept.
    const Path& trace(int row, int col, bool record_points);

    // The aspect at a cell is usable: neither nodata nor not a number.
    bool aspect_usable(int row, int col) const;
    bool is_channel(int row, int col) const;
    bool in_interior(int row, int col) const
    {
      return row > 0 && row < NRows - 1 && col > 0 && col < NCols - 1;
    }
    // Cell centres in map coordinates.
    double easting_of(int col) const { return XMinimum + (col + 0.5) * static_cast<double>(DataResolution); }
    double northing_of(int row) const { return YMaximum - (row + 0.5) * static_cast<double>(DataResolution); }

    // The rules of the D-infinity trace to a channel: re-routes, and an end
    // on the first channel cell entered, the first one included.
    static Rules dinf_channel_rules();
    // The rules of the routings from hilltops to a channel cell.
    static Rules hilltop_rules();

    // The most loop steps a path may take (the size of the point store).
    static constexpr int MaxSteps = 999999;

  private:
    enum Face
    {
      East,
      South,
      West,
      North,
      NoFace
    };
    // Where a half-step from a cell centre goes.
    struct HalfStep
    {
        Face face = NoFace;
        float x_exit = 0, y_exit = 0;  // exit point, local to the cell left
        float length = 0;
    };

    HalfStep leave_from_centre(float aspect) const;
    // The exit point from the entry point by the cases of the entry side;
    // NoFace when no face qualifies. `unroutable` is set when no case
    // accepts the aspect.
    Face choose_exit(float aspect, float previous_aspect, float& x_exit, float& y_exit, bool& unroutable) const;
    // Moves the path through `face` of the current cell at (x_exit, y_exit).
    void cross(Face face, float x_exit, float y_exit, bool adjust_entry);
    void record_crossing(float x_exit, float y_exit, bool replace_last);
    bool ends_on_channel(int row, int col) const;
    std::uint8_t visits(int row, int col) const { return Visits[index(row, col)]; }
    void visit(int row, int col);
    std::size_t index(int row, int col) const { return static_cast<std::size_t>(row) * NCols + col; }
    bool in_grid(int row, int col) const { return row >= 0 && row < NRows && col >= 0 && col < NCols; }
    float elevation_at(int row, int col) const { return Elevation[row][col]; }
    void unroutable_message() const;
    void finish();

    double YMaximum;
    float FloatNoData;
    TNT::Array2D<float> Elevation, Aspect, Planform, Bedrock;
    TNT::Array2D<int> Channels;
    bool HasPlanform = false, HasBedrock = false;
    Rules TraceRules;

    std::vector<std::uint8_t> Visits;
    std::vector<std::size_t> Touched;

    // The path being traced and its position.
    Path Current;
    bool Recording = true;
    int Row = 0, Col = 0;  // current cell
    int EntrySide = 0;     // 1 from the west (travelling east), 2 north, 3 east, 4 south
    float Xo = 0, Yo = 0;  // entry point
};

// What a path that reached the channel network measures.
struct QelHillslopeMeasures
{
    float relief = 0;     // elevation at the start minus at the end cell, metres
    float length = 0;     // hillslope length Lh, metres
    float gradient = 0;   // relief over length
    float e_star = 0;     // 2 |curvature| Lh / 0.8
    float r_star = 0;     // relief / (0.8 Lh)
    float euclidean = 0;  // straight distance from the start's centre to the last crossing, metres
};
QelHillslopeMeasures qel_hillslope_measures(const QelHillslopeTracer& tracer, const QelHillslopeTracer::Path& path,
                                            const QelRaster& Elevation, float curvature, float resolution);

// The counters that every hilltop routing prints at its end.
struct QelHilltopCounts
{
    long hilltops = 0, channel = 0, fail = 0, uphill = 0, edge = 0;
    // Hilltops left untraced: no aspect, slope or curvature there, a start
    // off the grid's interior, or a row that a column of the table lacks.
    long skipped = 0;
    void add(QelHillslopeTracer::Outcome outcome);
    void print() const;
};

// A hilltop whose aspect (when a number), slope or curvature is nodata is
// skipped; an aspect that is not a number is left to the tracer's fatal stop.
bool qel_hilltop_lacks_values(float aspect, float slope, float curvature, float nodata);
// Traces a hilltop from (row, col) and counts the outcome; null, counted as
// skipped, when the hilltop lacks values.
const QelHillslopeTracer::Path* qel_trace_counted_hilltop(QelHillslopeTracer& tracer, QelHilltopCounts& counts,
                                                          int row, int col, float aspect, float slope,
                                                          float curvature, float nodata, bool record_points);
// What a row of the hilltop tables is made of: a hilltop cell (i, j) traced
// to the channel cell (a, b) of its path, the values there and the measures
// of the path. Each table takes the columns it lists.
struct QelHilltopTableRow
{
    int i = 0, j = 0, a = 0, b = 0;
    double easting = 0, northing = 0, latitude = 0, longitude = 0;
    float hilltop_value = 0, curvature = 0, slope = 0, bedrock_fraction = 0;
    int basin = 0, stream = 0;
    const QelHillslopeTracer::Path* path = nullptr;
    QelHillslopeMeasures measures;
};
typedef QelTableSchema<QelHilltopTableRow> QelHilltopTableSchema;
// The "S,R,Lh" columns: gradient, relief and hillslope length, 6 digits.
void qel_add_hillslope_measure_columns(QelHilltopTableSchema& schema);
// The "DivergentCount,PlanarCountFlag,E_Star,R_Star,EucDist" columns.
void qel_add_hillslope_count_and_ratio_columns(QelHilltopTableSchema& schema);

// A thinning of paths to write: every n-th hilltop; below 1 is 1.
bool qel_is_selected_hilltop(long hilltop_number, int thinning);

// The hillslope path file "_hillslope_traces.csv", started fresh by each run
// with its header; rows carry points in map and geographic coordinates.
class QelHillslopeTraceFile
{
  public:
    QelHillslopeTraceFile(const std::string& file_name, const QelFlowInfo& flow);
    // One row per recorded point of the path.
    void add_path(long hilltop_id, const QelHillslopeTracer::Path& path);
    void commit() { File.commit(); }

  private:
    struct Point
    {
        long hilltop_id;
        double easting, northing, latitude, longitude, distance, elevation;
    };
    static QelTableSchema<Point> columns();

    QelOutputFile File;
    QelTableSchema<Point> Columns;
    QelCoordinateConverterLLandUTM Converter;
    // The flow grid's zone: without one, or outside its domain, a point has
    // the nodata latitude and longitude.
    QelGridUTMZone Zone;
};

// Prints the grid's corner and top edge, as the table-writing routings do
// before their hilltop loop, and starts the path file when paths are printed.
std::unique_ptr<QelHillslopeTraceFile> qel_start_hilltop_routing(const QelFlowInfo& flow, const std::string& prefix,
                                                                 bool print_paths);

#endif
