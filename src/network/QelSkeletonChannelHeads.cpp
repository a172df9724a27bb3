/*
 * Turns a surface into channel heads through a chain of rasters: channel pixels from a spectral
 * filter, the patches large enough to keep, their skeleton, and its end points, which the flow
 * routing converts to heads. Figures from the steps are gathered in a local record on the way. The
 * second function takes heads already found, grows a network from them and uses its stream orders
 * to drop some.
 */
#include "network/QelSkeletonChannelHeads.hpp"

#include <cstdint>

#include "network/QelJunctionNetwork.hpp"
#include "raster/QelIndexRaster.hpp"
#include "spectral/QelRasterSpectral.hpp"
#include "toolbox/QelReport.hpp"

std::vector<int> qel_skeleton_channel_heads(const QelRaster& surface, const QelFlowInfo& flow_info,
                                            const QelSkeletonSettings& settings, const QelSkeletonMessages& messages,
                                            QelSkeletonCounts* counts)
{
  QelSkeletonCounts counted;
  QelRasterSpectral spectral(surface);
  qel_notice_stream() << "I am am getting the connected components using a weiner QQ filter." << std::endl;
  if (messages.ReportThresholds)
    qel_notice_stream() << "Area threshold is: " << static_cast<double>(settings.AreaThreshold)
                        << " window is: " << static_cast<double>(settings.WindowRadius) << std::endl;
  const QelIndexRaster channel_pixels =
      settings.Filter == QelCurvatureFilter::Wiener
          ? spectral.IsolateChannelsWienerQQ(settings.AreaThreshold, settings.WindowRadius, settings.QQFileName,
                                             &counted.Isolation)
          : spectral.IsolateChannelsPeronaMalikQQ(settings.AreaThreshold, settings.WindowRadius, settings.QQFileName,
                                                  &counted.Isolation);

  qel_notice_stream() << messages.Filtering << std::endl;
  // The patch size goes through a local because std::int64_t and the field's long long can be
  // distinct types, whose pointers do not convert.
  std::int64_t largest_patch = 0;
  const QelIndexRaster channels =
      channel_pixels.filter_by_connected_components(settings.ConnectedComponentsThreshold, &largest_patch);
  counted.LargestPatch = largest_patch;
  // The patches are labelled before thinning, so tips are compared within whole patches and not
  // within pieces of skeleton.
  const QelIndexRaster components = channels.ConnectedComponents();
  qel_notice_stream() << messages.Thinning << std::endl;
  const QelIndexRaster skeleton = channels.thin_to_skeleton();
  qel_notice_stream() << messages.EndPoints << std::endl;
  QelIndexRaster end_points = skeleton.find_end_points();
  // This edits `end_points` in place, so it has to come before the tips are converted to heads.
  end_points.remove_downstream_endpoints(components, spectral);

  for (const char* line : messages.Heads)
    qel_notice_stream() << line << std::endl;
  std::vector<int> heads = flow_info.ProcessEndPointsToChannelHeads(end_points);
  counted.Heads = heads.size();
  // The caller's record is written once, at the end; an exception in an earlier step leaves it as
  // it was.
  if (counts)
    *counts = counted;
  return heads;
}

std::vector<int> qel_without_single_pixel_channels(const QelFlowInfo& flow_info, const std::vector<int>& heads)
{
  const QelJunctionNetwork head_network(heads, flow_info);
  const QelIndexRaster stream_orders = head_network.StreamOrderArray_to_QelIndexRaster();
  qel_notice_stream() << "removing single px channels" << std::endl;
  return flow_info.RemoveSinglePxChannels(stream_orders, heads);
}
