// Steps that several programs run the same way: a step named for the
// out-of-memory stop (switched, or giving a value), the fix-up of the chi
// threshold, the stops of a threshold or a channel-head method that gives no
// channel, the flow rasters every channel analysis starts from, the burn
// rasters of the point tables, and rasters put on the flow routing's grid.
#ifndef QelSharedSteps_HPP
#define QelSharedSteps_HPP

#include <string>
#include <utility>
#include <vector>

#include "app/QelRunParameters.hpp"
#include "flow/QelFlowInfo.hpp"
#include "network/QelSkeletonChannelHeads.hpp"
#include "raster/QelIndexRaster.hpp"
#include "raster/QelRaster.hpp"
#include "toolbox/QelReport.hpp"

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

// Runs `analysis(args...)` as the step of the run and gives what it returns:
//   const std::vector<int> basins = qel_run_step("selecting the basins", select_basins, ...);
template <typename Analysis, typename... Args>
auto qel_run_step(const char* step, Analysis analysis, Args&&... args)
    -> decltype(analysis(std::forward<Args>(args)...))
{
  qel_set_run_step(step);
  return analysis(std::forward<Args>(args)...);
}

// Chi is computed only where channels start, so its threshold cannot exceed
// the channel threshold: a threshold_pixels_for_chi above
// threshold_contributing_pixels is lowered to it, with a warning naming both.
// A fix-up of the settings, made where a program settles them.
void qel_hold_chi_threshold_to_channel_threshold(QelRunParameters& parameters);

// What the channels of the selected basins are, for a run with or without
// extend_channel_to_node_before_receiver_junction, and how to get the other
// kind: indented lines, each ending in a line break.
std::string qel_channel_extension_note(bool extend);

// `raster` on the grid of the flow routing's surface. The spiral trimmer may
// cut the filled surface (and so the routing) smaller than the DEM; a raster
// of the DEM's grid is then cut to the same extent, so that each node reads
// the value of its own place and not of the cell with its row and column.
QelRaster qel_on_flow_grid(const QelRaster& raster, const QelRaster& flow_surface);

// The sources that a contributing-area threshold gave (`key`, at its value in
// this run). With none, no cell drains that many cells: the run stops with
// "there are no sources.", naming the key, its value and the most cells any
// cell of the DEM drains (also in m^2), the largest threshold that gives a
// channel.
void qel_require_threshold_sources(const std::vector<int>& sources, const QelFlowInfo& flow_info,
                                   const QelRunParameters& parameters, const QelIntKey& key);

// The stop of a channel-head method that found no channel head, in the form
// of the threshold's: "there are no sources." and `reason`, which names the
// method, the step that kept nothing, the key that decides it with its value
// in this run and the figure that would give a head.
[[noreturn]] void qel_stop_without_channel_heads(const std::string& reason);
// "1 channel cell", "23 channel cells": a count and its noun for the stops.
std::string qel_counted(long long count, const std::string& one, const std::string& many);

// The skeleton heads of a method ("dreich", "Wiener", "Perona-Malik"), which
// counts tells how each skeleton step ended. With none the run stops
// (qel_stop_without_channel_heads), naming the first step that kept nothing:
// the curvature threshold (surface_fitting_radius), the area test
// (pruning_drainage_area, and the most any curvature-selected cell drains),
// the patch size (connected_components_threshold, and the largest patch) or
// the skeleton's tips.
void qel_require_skeleton_heads(const std::vector<int>& heads, const std::string& method,
                                const QelSkeletonCounts& counts, const QelRunParameters& parameters);
// The heads left when the one-cell channels of the `before` skeleton heads
// of `method` are dropped; with none the run stops, saying so.
void qel_require_heads_beside_single_pixel_channels(const std::vector<int>& heads, std::size_t before,
                                                    const std::string& method);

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
// secondary_burn_raster_to_csv, each empty unless its header was found, and
// whether each is burned.
struct QelBurnRasters
{
    QelRaster Burn;
    QelRaster SecondaryBurn;
    // burn_raster_to_csv, off when the burn raster's header is missing.
    bool Burns = false;
    // secondary_burn_raster_to_csv, off when the secondary raster's header
    // is missing or the burn raster is not burned.
    bool BurnsSecondary = false;
};
// Tests the headers of `burn_name` and `secondary_name` (names without
// extension) and reads the rasters found. A missing header turns its burning
// off with a message; the secondary burning is turned off whenever the
// primary one ends off. A raster named by a key (`burn_key`, `secondary_key`;
// none when empty) whose header is there but no regular file is fatal,
// naming the key.
QelBurnRasters qel_load_burn_rasters(const QelRunParameters& parameters, const std::string& burn_name,
                                     const std::string& secondary_name, const std::string& burn_key = "",
                                     const std::string& secondary_key = "");
// The same for the rasters named by burn_raster_prefix and
// secondary_burn_raster_prefix in the read path.
QelBurnRasters qel_load_burn_rasters_from_read_path(const QelRunParameters& parameters);

#endif
