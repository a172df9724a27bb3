// QelCosmoData: nested basins. The sampled basins of one DEM are ordered into
// nesting levels (level 0 contains no other sample, level L only samples of
// lower levels) and the outer basins are inverted with the erosion rates of
// the inner ones held fixed, carried as a raster of known rates.
#include "cosmo/QelCosmoData.hpp"
#include "cosmo/QelCosmoDataInternal.hpp"

#include <fstream>
#include <set>

#include "raster/QelRasterInfo.hpp"
#include "toolbox/QelStatsTools.hpp"
#include "toolbox/QelReport.hpp"

namespace
{
// The nested analyses work on one DEM; with more rows the first is used
// (by the nesting map and by the builder alike, so that their positions
// refer to the same snapped samples).
void warn_if_several_DEMs(std::size_t rows)
{
  if (rows > 1)
    qel_warning_stream().counting(static_cast<long long>(rows))
        << "Warning: the nested analysis works on one DEM; only the first of the " << rows
        << " DEMs of the raster list is used." << std::endl;
}
}  // namespace

// Finds for each snapped sample the other samples lying upstream of it, then peels the set from
// the headwaters down: basins with nothing left upstream form the next level and are struck from
// the remaining sets. Three samples 0, 1, 2 going down one river have the upstream sets {}, {0}
// and {0, 1} and land on levels 0, 1 and 2; a sample alone on a side valley joins level 0. With an
// empty raster list the map comes back empty.
std::map<int, std::list<int>> QelCosmoData::calculate_nesting_map()
{
  std::map<int, std::list<int>> nesting_map;
  if (RasterFilenames.empty())
  {
    qel_warning_stream() << "There are no DEMs in the raster list, so there is no nesting map." << std::endl;
    return nesting_map;
  }
  warn_if_several_DEMs(RasterFilenames.size());
  const std::string DEM_name = RasterFilenames[0][0];
  qel_notice_stream() << std::endl
                      << std::endl
                      << std::string(48, '=') << std::endl
                      << "I am calculating a nesting map for: " << DEM_name << std::endl
                      << "This only works on a single DEM, you cannot add multiple DEMs" << std::endl
                      << std::endl;
  const PreparedDEM prepared = prepare_DEM(DEM_name, true, false);
  const int N = static_cast<int>(prepared.nodes.size());
  // The map holds positions in this list, not sample numbers, so the list is kept for
  // print_nesting_map_to_screen to turn them back into names.
  NestingSamples = prepared.samples;

  std::vector<std::set<int>> upstream(N);
  for (int j = 0; j < N; ++j)
    for (int k = 0; k < N; ++k)
      if (j != k && prepared.flow.is_node_upstream(prepared.nodes[j], prepared.nodes[k]) == 1)
        upstream[j].insert(k);

  std::set<int> remaining;
  for (int j = 0; j < N; ++j)
    remaining.insert(j);
  for (int level = 0;; ++level)
  {
    // The members are collected before anything is erased. Erasing sample 0 while still scanning
    // would empty the set of sample 1 in the same pass and put both on level 0.
    std::list<int> members;
    for (int j : remaining)
      if (upstream[j].empty())
        members.push_back(j);
    // A pass that goes on places at least one basin, so the loop ends after at most N + 1 passes.
    if (members.empty())
      break;
    for (int j : members)
    {
      remaining.erase(j);
      for (std::set<int>& list : upstream)
        list.erase(j);
    }
    nesting_map[level] = members;
  }
  return nesting_map;
}

// This wrapper and the one after it hand the same inputs to run_full_analysis and differ only in
// the Analysis mode. The raster goes in by address, so the caller's object must outlive the call.
void QelCosmoData::full_shielding_cosmogenic_analysis_nested(std::vector<std::string> raster_row,
                                                             std::vector<double> constants_row,
                                                             QelRaster& known_erosion)
{
  run_full_analysis(raster_row, constants_row, Analysis::Nested, &known_erosion);
}

void QelCosmoData::full_shielding_CRN_concentration_predictor(std::vector<std::string> raster_row,
                                                              std::vector<double> constants_row,
                                                              QelRaster& known_erosion)
{
  run_full_analysis(raster_row, constants_row, Analysis::EveryBasinOverKnown, &known_erosion);
}

// Needs a raster named after each DEM plus "_ERKnown" on the same grid. A DEM without one, or with
// one of another grid, is passed over with a message and the loop goes on to the next.
void QelCosmoData::calculate_nested_erosion_rates()
{
  for (std::size_t i = 0; i < RasterFilenames.size(); ++i)
  {
    const std::string DEM_name = RasterFilenames[i][0];
    const std::string known_name = DEM_name + "_ERKnown";
    {
      // Opened just to see whether the header exists; the inner scope closes it again before the
      // raster is read.
      std::ifstream header((known_name + ".hdr").c_str());
      if (!header)
      {
        qel_notice_stream() << "\nThere is no known erosion rate raster for this DEM." << std::endl;
        continue;
      }
    }
    if (QelRasterInfo(known_name, "bil", RasterReading) != QelRasterInfo(DEM_name, "bil", RasterReading))
    {
      qel_warning_stream() << "Your known erosion rate raster does not have the same dimensions" << std::endl
                           << "as your DEM." << std::endl
                           << "The rasters are:" << std::endl
                           << DEM_name << std::endl
                           << known_name << std::endl;
      continue;
    }
    QelRaster known(known_name, "bil", RasterReading);
    full_shielding_cosmogenic_analysis_nested(RasterFilenames[i], ShieldingDepthConstants[i], known);
  }
}

// Works outwards level by level: analyse, write the rates of the level's basins into the raster of
// known rates, save it, and load it again as the input of the next level. The map must come from
// calculate_nesting_map on the same DEM and samples, since its positions are looked up in a
// freshly prepared DEM. The path is joined to the prefix as it stands, so it must bring its own
// trailing separator.
void QelCosmoData::cosmogenic_analysis_nested_build_erosion_rasters(std::map<int, std::list<int>> nesting_map,
                                                                    std::string path, std::string prefix)
{
  if (RasterFilenames.empty())
  {
    qel_warning_stream() << "There are no DEMs in the raster list, so there are no nested erosion rasters."
                         << std::endl;
    return;
  }
  warn_if_several_DEMs(RasterFilenames.size());
  const std::vector<std::string> raster_row = RasterFilenames[0];
  const std::vector<double> constants_row = ShieldingDepthConstants[0];
  qel_notice_stream() << "I am going to build nested erosion rasters." << std::endl
                      << "I'm afraid I'll need to calculate the flowinfo again" << std::endl
                      << "This might take a little while. " << std::endl;
  const PreparedDEM prepared = prepare_DEM(raster_row[0], true, false);
  qel_notice_stream() << "Thanks for waiting, I've got the locations of the outlets." << std::endl;

  // Unknown rates carry the DEM's own nodata value.
  const QelRaster dem(raster_row[0], "bil", RasterReading);
  TNT::Array2D<float> unknown(dem.get_NRows(), dem.get_NCols(), static_cast<float>(dem.get_NoDataValue()));
  // One raster accumulates over the whole loop; it is not reset between levels, so the file of
  // level 2 also carries what levels 0 and 1 wrote.
  QelRaster known = dem.QelRasterTemplate(unknown);

  qel_notice_stream() << "I'm now going to loop through nesting levels and calculate erosion rasters." << std::endl;
  // The keys must run from 0 without gaps, as calculate_nesting_map makes them. A map with the
  // keys 0 and 2 has size 2, so L would take 0 and 1 and level 2 would be left out.
  const int levels = static_cast<int>(nesting_map.size());
  for (int L = 0; L < levels; ++L)
  {
    qel_notice_stream() << "Nesting level is: " << L << std::endl;
    if (L == 0)
    {
      full_shielding_cosmogenic_analysis(raster_row, constants_row);
    }
    else
    {
      // Reads the file written at the end of the previous pass, so the write below has to stay
      // inside the loop, and path and prefix must be the same in both names.
      QelRaster previous(path + prefix + "_LEVEL_" + itoa(L - 1) + "_KnownER", "bil", RasterReading);
      full_shielding_cosmogenic_analysis_nested(raster_row, constants_row, previous);
    }
    for (int position : nesting_map[L])
    {
      if (position < 0 || position >= static_cast<int>(prepared.samples.size()))
      {
        qel_warning_stream() << "Warning: nesting position " << position << " is not a snapped sample; skipped."
                             << std::endl;
        continue;
      }
      // The position serves for both lists of the prepared DEM: samples gives the row of the
      // results, nodes the outlet whose upstream cells receive the rate. A sample without results
      // leaves the raster as it was.
      const int s = prepared.samples[position];
      if (ErosionRateResults[s].empty())
        continue;
      prepared.flow.replace_upstream_pixels_with_value(known, prepared.nodes[position],
                                                       static_cast<float>(ErosionRateResults[s][0]), false);
    }
    known.write_raster(path + prefix + "_LEVEL_" + itoa(L) + "_KnownER", "bil");
    // The level in the tag gives each pass its own pair of tables; with one fixed tag the passes
    // would share the same file names.
    print_results("_LEVEL_" + itoa(L));
  }
}
