/*
 * Holds program steps that settle thresholds, match rasters to the routing grid, explain a run
 * without channels, and prepare flow and burn rasters. The functions keep no state between calls:
 * settings arrive in a QelRunParameters object, and results go back by value or, for the chi
 * threshold, into that object. The checks on sources and heads return quietly when their list has
 * entries; otherwise they build a reason from the run's counts and settings and pass it to one
 * shared fatal stop. Burn rasters are settled primary first, because the secondary one depends on
 * the outcome.
 */
#include "app/QelSharedSteps.hpp"
#include "app/QelSharedKeys.hpp"

#include <algorithm>
#include <fstream>

#include "toolbox/QelFatal.hpp"
#include "toolbox/QelNumberText.hpp"
#include "toolbox/QelReport.hpp"

// Equal dimensions are taken as the sign that no clipping is needed, so the clip is done just for
// a raster whose size differs from the flow surface.
QelRaster qel_on_flow_grid(const QelRaster& raster, const QelRaster& flow_surface)
{
  if (raster.does_raster_have_same_dimensions(flow_surface))
    return QelRaster::sharing(raster);
  return raster.clip_to_smaller_raster(flow_surface);
}

void qel_hold_chi_threshold_to_channel_threshold(QelRunParameters& parameters)
{
  // Equality is allowed. With a channel threshold of 1000, a chi threshold of 1000 or 400 stays as
  // it is, while 5000 is reported and lowered to 1000.
  const int channel_threshold = parameters.get(qel_keys::threshold_contributing_pixels);
  if (parameters.get(qel_keys::threshold_pixels_for_chi) <= channel_threshold)
    return;
  qel_warning_stream()
          .naming(qel_keys::threshold_pixels_for_chi.name())
          .naming(qel_keys::threshold_contributing_pixels.name())
      << "WARNING: you have chosen a threshold pixels for chi which is greater" << std::endl
      << "   the threshold contributing pixels. Defaulting so these are equal." << std::endl;
  parameters.set(qel_keys::threshold_pixels_for_chi, channel_threshold);
}

namespace
{
// Tests by opening for reading, so a file that exists but cannot be read counts as missing. The
// stream closes itself on return, and the content is not looked at.
bool can_open(const std::string& file_name)
{
  std::ifstream file(file_name);
  return file.is_open();
}
}  // namespace

// Does not return, as its declaration promises. The checks below rely on this: they run on from
// one stop to the next test without an else.
void qel_stop_without_channel_heads(const std::string& reason)
{
  qel_fatal("\nFATAL ERROR: there are no sources. \n" + reason);
}

// Only a count of exactly 1 takes the singular, so zero reads as "0 channel cells".
std::string qel_counted(long long count, const std::string& one, const std::string& many)
{
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

void qel_require_threshold_sources(const std::vector<int>& sources, const QelFlowInfo& flow_info,
                                   const QelRunParameters& parameters, const QelIntKey& key)
{
  if (!sources.empty())
    return;
  const std::vector<int>& contributing = flow_info.get_NContributingNodes();
  // max_element returns the end iterator for an empty range, which must not be dereferenced, hence
  // the explicit 0.
  const long long most_cells =
      contributing.empty() ? 0 : *std::max_element(contributing.begin(), contributing.end());
  const double most_area = qel_area_of_cells(static_cast<double>(most_cells), flow_info.get_DataResolution());
  const std::string threshold = std::to_string(parameters.get(key));
  const std::string most = std::to_string(most_cells);
  // The largest count doubles as the advice. With a threshold of 1000 cells and a largest count of
  // 250, the message tells the user to set the key to at most 250.
  qel_stop_without_channel_heads("No cell of the DEM drains " + key.name() + ": " + threshold +
                                 " cells: the most any cell drains is " + most + " cells (" +
                                 qel_format_general(most_area, 6) + " m^2, each cell counting itself). Set " +
                                 key.name() + " to at most " + most + " to get a channel.");
}

namespace
{
// "key: value" as the run holds it.
std::string key_and_value(const QelRunParameters& parameters, const QelKeyName& key)
{
  // value_text writes the setting into the string as text, which lets one helper serve every key
  // the messages quote.
  std::string value;
  parameters.value_text(key, value);
  return key.str() + ": " + value;
}
}  // namespace

// The tests follow the order in which the method narrows its cells: curvature, drained area, patch
// size, skeleton tips. Keep that order, since a step that received nothing would otherwise be
// blamed for an earlier one's loss.
void qel_require_skeleton_heads(const std::vector<int>& heads, const std::string& method,
                                const QelSkeletonCounts& counts, const QelRunParameters& parameters)
{
  if (!heads.empty())
    return;
  const std::string the_method = "The " + method + " method ";
  const QelChannelIsolationCounts& isolation = counts.Isolation;
  if (isolation.CurvatureCells == 0)
    qel_stop_without_channel_heads(
        the_method + "found no channel cell: no cell of the filtered DEM has a tangential curvature (fitted within " +
        key_and_value(parameters, qel_keys::surface_fitting_radius) +
        " m) above the quantile-quantile threshold, which the curvatures themselves set.");
  if (isolation.ChannelCells == 0)
  {
    // D-infinity can split a cell's flow between neighbours, so this figure need not be a whole
    // number and is formatted as such, unlike the integer counts.
    const std::string most = qel_format_shortest(isolation.MostContributingCells);
    const std::string pruning = key_and_value(parameters, qel_keys::pruning_drainage_area) + " cells: ";
    const std::string passing = " whose tangential curvature passes the quantile-quantile threshold ";
    // The area test wants strictly more than the pruning value, so the advice is "below" the
    // largest figure and not "at most". If the best cell drains 800 and the key is 1000, a setting
    // of 800 would still drop it.
    qel_stop_without_channel_heads(
        the_method + "found no channel cell: " +
        (isolation.CurvatureCells == 1
             ? "the one cell" + passing + "drains no more than " + pruning + "it drains " + most
             : "none of the " + std::to_string(isolation.CurvatureCells) + " cells" + passing + "drains more than " +
                   pruning + "the most any of them drains is " + most) +
        " cells (D-infinity, the cell counting itself). Set " + qel_keys::pruning_drainage_area.name() + " below " +
        most + " to keep a channel cell.");
  }
  const int patch_threshold = parameters.get(qel_keys::connected_components_threshold);
  // A patch exactly as large as the threshold is kept, so here the advice is "at most". A largest
  // patch of 40 cells against a threshold of 100 fails, and a setting of 40 would keep it.
  if (counts.LargestPatch < patch_threshold)
  {
    const std::string largest = std::to_string(counts.LargestPatch);
    qel_stop_without_channel_heads(
        the_method + "found no channel patch: no connected patch of its " +
        qel_counted(isolation.ChannelCells, "channel cell", "channel cells") + " holds " +
        key_and_value(parameters, qel_keys::connected_components_threshold) + " cells: the largest holds " +
        largest + ". Set " + qel_keys::connected_components_threshold.name() + " to at most " + largest +
        " to keep a patch.");
  }
  // Reached when cells passed both tests and a patch was large enough, so no single setting can be
  // named as the cure. The patch size and its threshold are given as facts instead.
  qel_stop_without_channel_heads(the_method + "found no channel head: the skeletons of its channel patches have no "
                                 "tip on the flow routing (the largest patch holds " +
                                 qel_counted(counts.LargestPatch, "cell", "cells") + "; " +
                                 key_and_value(parameters, qel_keys::connected_components_threshold) + ").");
}

// `before` affects the wording alone; the decision rests on `heads`. The case of no skeleton heads
// to begin with belongs to qel_require_skeleton_heads, which should come first.
void qel_require_heads_beside_single_pixel_channels(const std::vector<int>& heads, std::size_t before,
                                                    const std::string& method)
{
  if (!heads.empty())
    return;
  qel_stop_without_channel_heads("The " + method + " method found no channel head: " +
                                 (before == 1 ? std::string("its one skeleton head starts")
                                              : "each of its " + std::to_string(before) + " skeleton heads starts") +
                                 " a channel of one cell, and such channels are dropped.");
}

// Each raster is derived directly from the flow routing, not from the one before it. Each notice
// is written ahead of its calculation, so the log shows which one is under way.
QelFlowRasters qel_flow_rasters(const QelFlowInfo& flow_info)
{
  QelFlowRasters rasters;
  qel_notice_stream() << "\t Calculating flow accumulation (in pixels)..." << std::endl;
  rasters.ContributingPixels = flow_info.write_NContributingNodes_to_QelIndexRaster();
  qel_notice_stream() << "\t Converting to flow area..." << std::endl;
  rasters.DrainageArea = flow_info.write_DrainageArea_to_QelRaster();
  qel_notice_stream() << "\t Calculating flow distance..." << std::endl;
  rasters.FlowDistance = flow_info.distance_from_outlet();
  return rasters;
}

QelBurnRasters qel_load_burn_rasters(const QelRunParameters& parameters, const std::string& burn_name,
                                     const std::string& secondary_name, const std::string& burn_key,
                                     const std::string& secondary_key)
{
  QelBurnRasters rasters;
  // The flags start as the user's request and can only be switched off from here on, never on.
  rasters.Burns = parameters.get(qel_keys::burn_raster_to_csv);
  rasters.BurnsSecondary = parameters.get(qel_keys::secondary_burn_raster_to_csv);
  const std::string& extension = parameters.DEMReadExtension;
  const std::string burn_header = burn_name + ".hdr";
  const std::string secondary_header = secondary_name + ".hdr";
  if (rasters.Burns)
    qel_notice_stream() << "I am going to burn a raster to all your csv files. The header name for this raster is: "
                        << std::endl
                        << burn_header << std::endl;
  // The header is looked for even when burning was not requested; the request decides how loudly a
  // missing one is reported. The flag must therefore be cleared after the message has picked its
  // channel.
  if (!can_open(burn_header))
  {
    // A warning where the burning was asked for; most runs ask for none.
    QelReportStream(rasters.Burns ? QelReportChannel::Warning : QelReportChannel::Notice)
            .naming(qel_keys::burn_raster_to_csv.name())
        << "The burn raster doesn't exist! I am turning off the  burn flag" << std::endl;
    rasters.Burns = false;
  }
  else
  {
    qel_notice_stream() << "The burn raster exists. It has a prefix of: " << std::endl << burn_name << std::endl;
    // Checked before the read, so that a bad file stops the run with the key's name. Without a key
    // there is nothing to name, and the check is skipped.
    if (!burn_key.empty())
      qel_require_regular_raster_files(burn_key, burn_name, extension);
    // Read whenever the header opens, even with Burns false. Callers have to go by the flag and
    // not by whether the raster holds data.
    rasters.Burn = QelRaster(burn_name, extension, parameters.RasterReading);
  }

  // Leaves before the secondary header is tested, so SecondaryBurn stays empty here even if its
  // file exists.
  if (!rasters.Burns)
  {
    QelReportStream(rasters.BurnsSecondary ? QelReportChannel::Warning : QelReportChannel::Notice)
            .naming(qel_keys::secondary_burn_raster_to_csv.name())
        << "Cannot burn a secondary raster if there isn't already a raster being burned to csv." << std::endl
        << "I am turning off secondary raster burning!" << std::endl;
    rasters.BurnsSecondary = false;
    return rasters;
  }
  if (rasters.BurnsSecondary)
    qel_notice_stream() << "I am going to burn a secondary raster to all your csv files. The header name for this "
                           "raster is: "
                        << std::endl
                        << secondary_header << std::endl;
  // An empty name (no secondary raster) never opens.
  if (secondary_name.empty() || !can_open(secondary_header))
  {
    QelReportStream(rasters.BurnsSecondary ? QelReportChannel::Warning : QelReportChannel::Notice)
            .naming(qel_keys::secondary_burn_raster_to_csv.name())
        << "The secondary burn raster doesn't exist! I am turning off the  burn flag" << std::endl;
    rasters.BurnsSecondary = false;
  }
  else
  {
    qel_notice_stream() << "The secondary burn raster exists. It has a prefix of: " << std::endl
                        << secondary_name << std::endl;
    if (!secondary_key.empty())
      qel_require_regular_raster_files(secondary_key, secondary_name, extension);
    // As with the primary raster, this is loaded on the strength of its header, and BurnsSecondary
    // may still be false.
    rasters.SecondaryBurn = QelRaster(secondary_name, extension, parameters.RasterReading);
  }
  return rasters;
}

// The prefixes are appended to ReadPath with nothing in between, so the path has to bring its own
// trailing separator. Passing the key names turns on the regular-file check for both rasters.
QelBurnRasters qel_load_burn_rasters_from_read_path(const QelRunParameters& parameters)
{
  return qel_load_burn_rasters(parameters, parameters.ReadPath + parameters.get(qel_keys::burn_raster_prefix),
                               parameters.ReadPath + parameters.get(qel_keys::secondary_burn_raster_prefix),
                               qel_keys::burn_raster_prefix.name(), qel_keys::secondary_burn_raster_prefix.name());
}

// The option's name is spelled out inside both texts, not taken from a key object, so renaming the
// option means editing it here too.
std::string qel_channel_extension_note(bool extend)
{
  if (extend)
    return "  These channels extend below the junction to the channel that stops\n"
           "  just before the receiver junction. This option is used to remain\n"
           "  consitent with basin ordering, since a 2nd order basin will begin\n"
           "  at the channel one node upslope of the most upstream 3rd order junction.\n"
           "  If you simply want the channel starting from the selcted junction, \n"
           "  set the option:\n"
           "    extend_channel_to_node_before_receiver_junction\n"
           "  to false.\n";
  return "  These channels will start from the baselevel junctions selected. \n"
         "  If you want them to extend to below the junction to the channel that stops\n"
         "  just before the receiver junction, then set the option:\n"
         "    extend_channel_to_node_before_receiver_junction\n"
         "  to true.\n";
}
