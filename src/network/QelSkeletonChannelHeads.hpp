// Channel heads from the form of the land surface, shared by the programs
// that offer the Wiener and Perona-Malik channel methods: the cells where a
// filtered surface's tangential curvature passes a quantile-quantile
// threshold, kept in connected patches, thinned to a skeleton whose tips
// (without those downstream of another tip of their patch) become channel
// heads on the flow routing.
#ifndef QelSkeletonChannelHeads_HPP
#define QelSkeletonChannelHeads_HPP

#include <string>
#include <vector>

#include "flow/QelFlowInfo.hpp"
#include "raster/QelRaster.hpp"
#include "spectral/QelRasterSpectral.hpp"

// The filter applied to the surface before its curvature is thresholded.
enum class QelCurvatureFilter
{
  Wiener,
  PeronaMalik
};

// The progress lines of the skeleton steps, which differ between the
// programs' methods.
struct QelSkeletonMessages
{
    // Print "Area threshold is: ... window is: ..." after the first line.
    bool ReportThresholds;
    const char* Filtering;
    const char* Thinning;
    const char* EndPoints;
    // Printed before the tips are turned into channel heads.
    std::vector<const char*> Heads;
};

struct QelSkeletonSettings
{
    QelCurvatureFilter Filter;
    // Cells whose D-infinity contributing area is this many cells or fewer
    // are pruned by the isolation (a count of cells, not m^2).
    float AreaThreshold;
    // Radius (m) of the curvature's fitting window.
    float WindowRadius;
    // Fewest cells of a channel patch.
    int ConnectedComponentsThreshold;
    // The quantile-quantile table written by the isolation.
    std::string QQFileName;
};

// What each skeleton step kept, for the stop of a method left without
// heads: the step that kept none, and the figure its key is compared with.
struct QelSkeletonCounts
{
    // The channel cells of the curvature and area tests.
    QelChannelIsolationCounts Isolation;
    // The cells of the largest connected patch of channel cells.
    long long LargestPatch = 0;
    // The channel heads that the tips of the patches' skeletons gave.
    std::size_t Heads = 0;
};

// The channel heads of `surface`, which must have the flow routing's grid;
// with `counts`, what each step kept is counted into it.
std::vector<int> qel_skeleton_channel_heads(const QelRaster& surface, const QelFlowInfo& flow_info,
                                            const QelSkeletonSettings& settings, const QelSkeletonMessages& messages,
                                            QelSkeletonCounts* counts = nullptr);

// The heads without those of one-cell channels, judged on the stream orders
// of the network grown from them.
std::vector<int> qel_without_single_pixel_channels(const QelFlowInfo& flow_info, const std::vector<int>& heads);

#endif
