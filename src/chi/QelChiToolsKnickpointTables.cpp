// The four tables of the knickpoint chain: raw knickpoints, channels, every
// channel node with its knickpoint columns, and the final knickpoints.
// Easting and northing carry 9 significant digits, as do latitude and
// longitude; the values after them 5 (the channel table 6). NaN or infinity
// is written as NoDataValue.
#include "chi/QelChiTools.hpp"

#include "chi/QelChiToolsInternal.hpp"
#include "toolbox/QelOutputFile.hpp"

using qelchi::begin_node_table;
using qelchi::number;

namespace
{
int sign_of(float value) { return value > 0 ? 1 : (value < 0 ? -1 : 0); }
}  // namespace

void QelChiTools::print_raw_ksn_knickpoint(QelFlowInfo& flow, std::string file)
{
  QelOutputFile output(file);
  std::ostream& out = output.stream();
  if (begin_node_table(out,
                       "longitude,latitude,elevation,flow_distance,chi,drainage_area,delta_ksn,dksn/dchi,KDE,"
                       "basin_key,out_MZS,Cx,source_key",
                       !NodeSequence.empty()))
  {
    const qelchi::CellLatLong cells(GeoReferencingStrings, NRows, XMinimum, YMinimum, DataResolution, NoDataValue);
    for (const auto& entry : RawKsnKnickpointMap)
    {
      const int node = entry.first;
      int row = 0, col = 0;
      flow.retrieve_current_row_and_col(node, row, col);
      double latitude = 0, longitude = 0;
      cells.of_cell(row, col, latitude, longitude);
      out << number(longitude, 9, NoDataValue) << "," << number(latitude, 9, NoDataValue) << ","
          << number(ElevationMap.get(node), 5, NoDataValue) << "," << number(FlowDistanceMap.get(node), 5, NoDataValue)
          << "," << number(ChiMap.get(node), 5, NoDataValue) << "," << number(DrainageAreaMap.get(node), 5, NoDataValue)
          << "," << number(entry.second, 5, NoDataValue) << "," << number(DksnDchiMap.get(node), 5, NoDataValue)
          << "," << number(KDEMap.get(node), 5, NoDataValue) << "," << BaselevelKeysMap.get(node) << ","
          << OutlierMZSMap.get(node) << "," << number(CxMap.get(node), 5, NoDataValue) << ","
          << SourceKeysMap.get(node) << "\n";
    }
  }
  output.commit();
}

void QelChiTools::print_bandwidth_ksn_knickpoint(std::string file)
{
  QelOutputFile output(file);
  std::ostream& out = output.stream();
  out << "source_key,basin_key,length,chi\n";
  for (const auto& entry : SourceNodesMap)
  {
    if (entry.second.empty())
      continue;
    out << entry.first << "," << BaselevelKeysMap.get(entry.second.front()) << ","
        << number(SourceLengthMap.get(entry.first), 6, NoDataValue) << ","
        << number(SourceChiLengthMap.get(entry.first), 6, NoDataValue) << "\n";
  }
  output.commit();
}

void QelChiTools::print_mchisegmented_knickpoint_version(QelFlowInfo& flow, std::string file)
{
  const bool with_segment_number = SegmentNumberMap.size() == NodeSequence.size();
  if (with_segment_number)
    std::cout << "I added the segment number in the csv file" << std::endl;

  QelOutputFile output(file);
  std::ostream& out = output.stream();
  const std::string header =
      std::string("node,X,Y,row,col,latitude,longitude,chi,elevation,flow_distance,drainage_area,m_chi,lumped_ksn,"
                  "TVD_ksn,TVD_segelev_diff,b_chi,ksnkp,segelevkp,source_key,basin_key,segmented_elevation,"
                  "mean_segdiff,std_segdiff,segdiff") +
      (with_segment_number ? ",segment_number" : "");
  if (begin_node_table(out, header, !NodeSequence.empty()))
  {
    const qelchi::CellLatLong cells(GeoReferencingStrings, NRows, XMinimum, YMinimum, DataResolution, NoDataValue);
    const NodeColumns columns = node_columns();
    for (std::size_t i = 0; i < NodeSequence.size(); ++i)
    {
      const int node = NodeSequence[i];
      const qelchi::CellLatLong::Position at = cells.position_of_node(flow, node);
      // The knickpoint marks belong to raw knickpoints only.
      const float* jump = RawKsnKnickpointMap.find(node);
      const int ksn_mark = jump ? sign_of(*jump) : 0;
      const int segelev_mark = jump ? sign_of(SegDiffMap.get(node)) : 0;
      out << node << "," << number(at.x, 9, NoDataValue) << "," << number(at.y, 9, NoDataValue) << "," << at.row
          << "," << at.col << "," << number(at.latitude, 9, NoDataValue) << ","
          << number(at.longitude, 9, NoDataValue) << ","
          << columns.values_text(i, NoDataValue) << "," << number(MChiMap.get(node), 5, NoDataValue) << ","
          << number(LumpedKsnMap.get(node), 5, NoDataValue) << "," << number(TVDKsnMap.get(node), 5, NoDataValue)
          << "," << number(TVDSegelevDiffMap.get(node), 5, NoDataValue) << ","
          << number(BChiMap.get(node), 5, NoDataValue) << "," << ksn_mark << "," << segelev_mark << ","
          << columns.source_key[i] << "," << columns.basin_key[i] << ","
          << number(SegmentedElevationMap.get(node), 5, NoDataValue) << ","
          << number(MeanSegDiffMap.get(node), 5, NoDataValue) << "," << number(StdSegDiffMap.get(node), 5, NoDataValue)
          << "," << number(SegDiffMap.get(node), 5, NoDataValue);
      if (with_segment_number)
        out << "," << SegmentNumberMap.get(node);
      out << "\n";
    }
  }
  output.commit();
}

void QelChiTools::print_final_ksn_knickpoint(QelFlowInfo& flow, std::string file)
{
  QelOutputFile output(file);
  std::ostream& out = output.stream();
  if (begin_node_table(out,
                       "node,X,Y,latitude,longitude,elevation,flow_distance,chi,drainage_area,delta_ksn,"
                       "delta_segelev,sharpness,sign,out,Cx,basin_key,source_key",
                       !NodeSequence.empty()))
  {
    const qelchi::CellLatLong cells(GeoReferencingStrings, NRows, XMinimum, YMinimum, DataResolution, NoDataValue);
    // One row: the position and profile values of `located`, the rest of `keyed`.
    auto write_row = [&](int keyed, int located, float delta_ksn, float delta_segelev, int sign) {
      const qelchi::CellLatLong::Position at = cells.position_of_node(flow, located);
      out << keyed << "," << number(at.x, 9, NoDataValue) << "," << number(at.y, 9, NoDataValue) << ","
          << number(at.latitude, 9, NoDataValue) << "," << number(at.longitude, 9, NoDataValue) << ","
          << number(ElevationMap.get(located), 5, NoDataValue) << ","
          << number(FlowDistanceMap.get(located), 5, NoDataValue) << "," << number(ChiMap.get(located), 5, NoDataValue)
          << "," << number(DrainageAreaMap.get(located), 5, NoDataValue) << "," << number(delta_ksn, 5, NoDataValue)
          << "," << number(delta_segelev, 5, NoDataValue) << ","
          << number(KnickpointSharpnessMap.get(keyed), 5, NoDataValue) << "," << sign << ","
          << FinalKnickpointOutlierMap.get(keyed) << "," << number(CxMap.get(keyed), 5, NoDataValue) << ","
          << BaselevelKeysMap.get(keyed) << "," << SourceKeysMap.get(keyed) << "\n";
    };

    for (const qelchi::KnickpointRow& r :
         qelchi::knickpoint_rows(FinalKsnKnickpointMap, KnickpointCentroidNodeMap, FinalSegelevKnickpointMap, ChiMap))
      write_row(r.keyed, r.located, r.delta_ksn, r.delta_zseg, r.sign);
  }
  output.commit();
}
