// Total-variation denoising of long profiles over a fixed series of lambda:
// the segmented elevation, the elevation and the node-to-node drops of every
// channel, the profile rebuilt from the denoised drops, and the table of all
// (lambda, node) results.
#include "chi/QelChiTools.hpp"

#include <cmath>
#include <iostream>

#include "chi/QelChiToolsInternal.hpp"
#include "toolbox/QelOutputFile.hpp"
#include "toolbox/QelStatsTools.hpp"

using qelchi::begin_node_table;
using qelchi::number;

namespace
{
const double SweepLambdas[] = {0,    0.01, 0.02, 0.03, 0.04, 0.05, 0.06, 0.07, 0.08, 0.09, 0.1,
                               0.2,  0.3,  0.4,  0.5,  0.6,  0.7,  0.8,  0.9,  1,    1.5,  2,
                               3,    4,    5,    6,    7,    8,    9,    10,   20};

// Channels of at most this many nodes are not denoised.
const std::size_t SweepMinimumExcluded = 20;
}  // namespace

void QelChiTools::calculate_segmented_elevation(QelFlowInfo&)
{
  if (NodeSequence.empty())
  {
    std::cout << "Cannot calculate segments since you have not calculated channel properties yet." << std::endl;
    SegmentedElevationMap.clear();
    return;
  }
  std::vector<float> segmented;
  segmented.reserve(NodeSequence.size());
  for (int node : NodeSequence)
    segmented.push_back(MChiMap.get(node) * ChiMap.get(node) + BChiMap.get(node));
  SegmentedElevationMap.assign(NodeSequence, segmented);
}

void QelChiTools::TVD_on_segelev(QelFlowInfo& flow)
{
  int counter = 0;
  for (const auto& entry : SourceNodesMap)
  {
    const std::vector<int>& nodes = entry.second;
    const std::size_t n = nodes.size();
    std::cout << "Denoising river #" << counter << " with size " << n << std::endl;
    ++counter;
    if (n <= SweepMinimumExcluded)
      continue;

    std::vector<double> S, Z, D0;
    S.reserve(n);
    Z.reserve(n);
    for (int node : nodes)
    {
      S.push_back(SegmentedElevationMap.get(node));
      Z.push_back(ElevationMap.get(node));
    }
    D0.reserve(n);
    for (std::size_t j = 0; j + 1 < n; ++j)
      D0.push_back(Z[j] - Z[j + 1]);
    const int last = nodes.back();
    int receiver = 0;
    flow.retrieve_receiver_information(last, receiver);
    D0.push_back(ElevationMap.get(last) - ElevationMap.get(receiver));
    const double base = ElevationMap.get(receiver);

    std::vector<double> Q(n), M(n);
    for (double lambda : SweepLambdas)
    {
      const std::vector<double> TS = TV1D_denoise_v2(S, lambda);
      const std::vector<double> TE = TV1D_denoise_v2(Z, lambda);
      const std::vector<double> TD = TV1D_denoise_v2(D0, lambda);
      Q[n - 1] = base + TD[n - 1];
      for (std::size_t k = n - 1; k-- > 0;)
        Q[k] = Q[k + 1] + TD[k];

      QelNodeMap<double>& retrend = TVDRetrendMap[lambda];
      QelNodeMap<double>& segelev = TVDSegelevMap[lambda];
      QelNodeMap<double>& elev = TVDElevMap[lambda];
      QelNodeMap<double>& delev = TVDDelevMap[lambda];
      QelNodeMap<double>& raw_delev = DelevMap[lambda];
      for (std::size_t k = 0; k < n; ++k)
      {
        segelev[nodes[k]] = TS[k];
        elev[nodes[k]] = TE[k];
        delev[nodes[k]] = TD[k];
        raw_delev[nodes[k]] = D0[k];
        retrend[nodes[k]] = Q[k];
      }

      // Drops of the rebuilt profile; the last one to the receiving channel's
      // rebuilt profile when that was denoised at this lambda.
      for (std::size_t k = 0; k + 1 < n; ++k)
        M[k] = std::fabs(Q[k] - Q[k + 1]);
      const double* receiver_retrend = retrend.find(receiver);
      M[n - 1] = std::fabs(Q[n - 1] - (receiver_retrend ? *receiver_retrend : ElevationMap.get(receiver)));
      QelNodeMap<double>& drop = MChiFromRetrendMap[lambda];
      for (std::size_t k = 0; k < n; ++k)
        drop[nodes[k]] = M[k];

      QelNodeMap<double>& drop_change = CChiFromRetrendMap[lambda];
      for (std::size_t k = 0; k + 1 < n; ++k)
        drop_change[nodes[k]] = M[k] - M[k + 1];
      drop_change[last] = M[n - 1] - drop.get(receiver);
    }
  }
}

void QelChiTools::print_mchisegmented_knickpoint_version_test_on_segmented_elevation(QelFlowInfo& flow,
                                                                                     std::string file)
{
  QelOutputFile output(file);
  std::ostream& out = output.stream();
  if (begin_node_table(out,
                       "node,X,Y,row,col,latitude,longitude,chi,elevation,flow_distance,drainage_area,lambda,"
                       "TVD_segelev,TVD_elev,TVD_delev,TVD_retrend,delev,mchi_from_retrend,c_chi_from_retrend,"
                       "source_key,basin_key",
                       !NodeSequence.empty()))
  {
    const qelchi::CellLatLong cells(GeoReferencingStrings, NRows, XMinimum, YMinimum, DataResolution, NoDataValue);
    // The fields before the lambda, the same at every lambda: made once per node.
    QelNodeMap<std::string> leading_fields;
    auto leading_fields_of = [&](int node) -> const std::string& {
      std::string& text = leading_fields[node];
      if (!text.empty())
        return text;
      const qelchi::CellLatLong::Position at = cells.position_of_node(flow, node);
      text = std::to_string(node) + "," + number(at.x, 9, NoDataValue) + "," + number(at.y, 9, NoDataValue) + "," +
             std::to_string(at.row) + "," + std::to_string(at.col) + "," + number(at.latitude, 9, NoDataValue) +
             "," + number(at.longitude, 9, NoDataValue) + "," + number(ChiMap.get(node), 5, NoDataValue) + "," +
             number(ElevationMap.get(node), 5, NoDataValue) + "," + number(FlowDistanceMap.get(node), 5, NoDataValue) +
             "," + number(DrainageAreaMap.get(node), 5, NoDataValue);
      return text;
    };
    static const QelNodeMap<double> none;
    auto at_lambda = [](const LambdaNodeMap& map, double lambda) -> const QelNodeMap<double>& {
      const auto found = map.find(lambda);
      return found == map.end() ? none : found->second;
    };
    for (const auto& lambda_entry : TVDSegelevMap)
    {
      const double lambda = lambda_entry.first;
      const QelNodeMap<double>* values[] = {&lambda_entry.second,
                                            &at_lambda(TVDElevMap, lambda),
                                            &at_lambda(TVDDelevMap, lambda),
                                            &at_lambda(TVDRetrendMap, lambda),
                                            &at_lambda(DelevMap, lambda),
                                            &at_lambda(MChiFromRetrendMap, lambda),
                                            &at_lambda(CChiFromRetrendMap, lambda)};
      for (const auto& entry : lambda_entry.second)
      {
        const int node = entry.first;
        out << leading_fields_of(node) << "," << number(lambda, 5, NoDataValue);
        for (const QelNodeMap<double>* map : values)
          out << "," << number(map->get(node), 5, NoDataValue);
        out << "," << SourceKeysMap.get(node) << "," << BaselevelKeysMap.get(node) << "\n";
      }
    }
  }
  output.commit();
}
