// Hilltop flow routing from hilltops held in memory, and the rows of its
// table "_HilltopData_TN.csv" handed back as well, so that a program which
// has just made the hilltops, or joins the routing's rows to its channels,
// need not read a table it has just written.
//
// Values kept in memory for such a join are the numbers a reader of the
// written text gets, so that the join gives what a join of the files gives.
#ifndef QelHilltopRouting_HPP
#define QelHilltopRouting_HPP

#include <functional>
#include <string>
#include <vector>

#include "flow/QelFlowInfo.hpp"

// The number a table reader gets back from `value` written with `digits`
// significant digits.
double qel_read_back(double value, int digits);

// The hilltops a routing starts from, in table order, with the values of the
// hilltop table's "row", "col", "basin_id", "slope", "curvature", "latitude"
// and "longitude" columns.
struct QelHilltopStarts
{
    std::vector<int> Rows, Cols, Basins;
    std::vector<float> Slopes, Curvatures;
    std::vector<double> Latitudes, Longitudes;

    std::size_t size() const { return Rows.size(); }
    void add(int row, int col, int basin, float slope, float curvature, double latitude, double longitude);
    // Frees the room that adding left beyond the hilltops held.
    void shrink_to_fit();
};

// One row of "_HilltopData_TN.csv", every number as its text gives it
// (coordinates with 9 significant digits, measures with 6).
struct QelHilltopTextRow
{
    double Latitude = 0, Longitude = 0, Easting = 0, Northing = 0;
    int Row = 0, Col = 0;
    float Cht = 0, S = 0, R = 0, Lh = 0;
    int BasinID = 0, ChannelRow = 0, ChannelCol = 0, StreamID = 0;
    float HilltopSlope = 0;
    int DivergentCount = 0, PlanarCountFlag = 0;
    float EStar = 0, RStar = 0, EucDist = 0;
};
using QelHilltopRowSink = std::function<void(const QelHilltopTextRow&)>;

// The routing of QelFlowInfo::HilltopFlowRouting_TerrifyingRefactored from
// `starts`: `n_table_rows` counts the table's rows, of which those beyond
// the starts (rows that a column lacks) are skipped. Every row written to
// output_prefix + "_HilltopData_TN.csv" also goes to `written` when it is set.
void qel_route_hilltops(const QelFlowInfo& flow, const QelRaster& elevation, const QelRaster& aspect,
                        const QelRaster& planform_curvature, const QelIndexRaster& stream_network,
                        const QelHilltopStarts& starts, std::size_t n_table_rows, const std::string& output_prefix,
                        bool print_traces, int trace_thinning, const QelHilltopRowSink& written);

#endif
