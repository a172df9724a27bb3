// How a surface is made ready for D8 flow routing, and its routing: one rule
// that every fill of the suite follows, whether it fills the run's DEM or a
// surface a step derives from it (a filtered surface, a DEM with a channel
// cut into it).
//
// The rule is a value built from a run's keys (create), which a step that
// fills a surface of its own adjusts where its keys say so; the surface goes
// through fill (which surface is taken as filled, breached first or not, the
// minimum slope), then treat_edges, and is routed by route. condition is the
// first two in one call, fill_and_route all three.
#ifndef QelFillAndRoute_HPP
#define QelFillAndRoute_HPP

#include <string>
#include <vector>

#include "app/QelRunParameters.hpp"
#include "flow/QelFlowInfo.hpp"
#include "raster/QelRaster.hpp"

// What is done at the edges of a filled surface before flow is routed on it.
enum class QelEdgeTreatment
{
    // Left as they are.
    Kept,
    // The outermost rows and columns set to nodata, so that no node of the
    // routing lies on the grid's edge.
    ReplacedWithNodata,
    // The surface first cut inside its nodata margins (RasterTrimmerSpiral),
    // so that the routing's grid may be smaller than the surface's; then as
    // ReplacedWithNodata.
    TrimmedAndReplaced
};

struct QelFillAndRoute
{
    // The surface is used as it is, as already filled (raster_is_filled): not
    // breached, not filled, its grid shared.
    bool TakenAsFilled = false;
    // Breached (Lindsay 2016) before it is filled (carve_before_fill).
    bool BreachedFirst = false;
    // The least slope the fill leaves from a cell down to the cell the flood
    // reached it from (min_slope_for_fill; QelRaster::fill).
    float MinSlope = 0.0f;
    QelEdgeTreatment Edges = QelEdgeTreatment::Kept;
    // Says on the console which surface is taken and the fill's minimum
    // slope; a step filling a surface of its own says nothing.
    bool Announced = false;
    // The routing's boundary conditions (QelFlowInfo): no key sets them, so
    // a run's are the parser's four "n", no flux on any side.
    std::vector<std::string> BoundaryConditions;

    // The rule of a run's DEM, from its keys, each acting only where the
    // program declares it: raster_is_filled, carve_before_fill,
    // min_slope_for_fill, and use_spiral_trimmer_for_edge_influence, which
    // trims the filled DEM and replaces its edges (TrimmedAndReplaced).
    // Announced; the run's boundary conditions.
    static QelFillAndRoute create(const QelRunParameters& parameters);

    // This rule for a surface a step derives from the DEM: never taken as
    // filled (raster_is_filled says so of the DEM alone), its edges kept, and
    // silent; breached first as this rule says.
    QelFillAndRoute of_derived_surface() const;

    // `surface` itself, sharing its grid, where it is taken as filled; else
    // filled with MinSlope, breached first where the rule says. `surface` is
    // not changed.
    QelRaster fill(const QelRaster& surface) const;
    // A filled surface with the rule's edge treatment, on a grid of its own
    // when the edges change: a surface taken as filled shares the DEM's grid,
    // which is never written.
    QelRaster treat_edges(QelRaster filled) const;
    // fill, then treat_edges: the surface flow is routed on.
    QelRaster condition(const QelRaster& surface) const;
    // The D8 routing of a conditioned surface with the rule's boundary
    // conditions.
    QelFlowInfo route(const QelRaster& conditioned) const;
    // condition, then route: the conditioned surface lives only until it is
    // routed.
    QelFlowInfo fill_and_route(const QelRaster& surface) const;
};

#endif
