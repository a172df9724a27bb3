/*
 * Turns run keys into a rule and passes a surface through it in a fixed order: fill, edge
 * treatment, then D8 routing. The rule's fields are the only state, and the methods that process a
 * surface are const, so one rule can serve several surfaces. What fill returns may share its grid
 * with the input, and the edge step relies on TakenAsFilled to know when it must copy before
 * writing.
 */
#include "app/QelFillAndRoute.hpp"
#include "app/QelSharedKeys.hpp"

#include <utility>

#include "toolbox/QelReport.hpp"

QelFillAndRoute QelFillAndRoute::create(const QelRunParameters& parameters)
{
  QelFillAndRoute rule;
  rule.TakenAsFilled = parameters.switch_on(qel_keys::raster_is_filled);
  rule.BreachedFirst = parameters.switch_on(qel_keys::carve_before_fill);
  rule.MinSlope = parameters.get(qel_keys::min_slope_for_fill);
  rule.Edges = parameters.switch_on(qel_keys::use_spiral_trimmer_for_edge_influence)
                   ? QelEdgeTreatment::TrimmedAndReplaced
                   : QelEdgeTreatment::Kept;
  rule.Announced = true;
  rule.BoundaryConditions = parameters.BoundaryConditions;
  return rule;
}

QelFillAndRoute QelFillAndRoute::of_derived_surface() const
{
  // Starting from a copy carries BreachedFirst, MinSlope and BoundaryConditions over unchanged;
  // only the three fields below are reset.
  QelFillAndRoute rule = *this;
  rule.TakenAsFilled = false;
  rule.Edges = QelEdgeTreatment::Kept;
  rule.Announced = false;
  return rule;
}

QelRaster QelFillAndRoute::fill(const QelRaster& surface) const
{
  if (TakenAsFilled)
  {
    if (Announced)
      qel_notice_stream() << "You have chosen to use a filled raster." << std::endl;
    // No cells are copied here, so a write to the result would reach the caller's surface too;
    // treat_edges makes its own copy for that reason.
    return QelRaster::sharing(surface);
  }
  // The fill takes its slope by reference.
  float min_slope = MinSlope;
  if (Announced)
    qel_notice_stream() << "Let me fill that raster for you, the min slope is: " << static_cast<double>(min_slope)
                        << std::endl;
  if (BreachedFirst)
  {
    const QelRaster breached = surface.Breaching_Lindsay2016();
    return breached.fill(min_slope);
  }
  return surface.fill(min_slope);
}

QelRaster QelFillAndRoute::treat_edges(QelRaster filled) const
{
  if (Edges == QelEdgeTreatment::Kept)
    return filled;
  // The untrimmed case copies only when the grid may be shared with the DEM; a freshly filled
  // raster belongs to this call alone and is moved, which saves duplicating a large grid.
  QelRaster edged = Edges == QelEdgeTreatment::TrimmedAndReplaced ? filled.RasterTrimmerSpiral()
                    : TakenAsFilled                                 ? QelRaster(filled)
                                                                    : std::move(filled);
  qel_warning_stream() << "Warning, I have replaced the edges of your DEM with nodata" << std::endl
                       << "This usually means I am trying to remove nodes influence by the edge" << std::endl;
  edged.replace_edges_with_nodata();
  return edged;
}

QelRaster QelFillAndRoute::condition(const QelRaster& surface) const { return treat_edges(fill(surface)); }

QelFlowInfo QelFillAndRoute::route(const QelRaster& conditioned) const
{
  return QelFlowInfo(BoundaryConditions, conditioned);
}

QelFlowInfo QelFillAndRoute::fill_and_route(const QelRaster& surface) const { return route(condition(surface)); }
