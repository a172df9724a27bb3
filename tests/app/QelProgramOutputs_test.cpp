// The shared writers of the programs return the names of the files they
// wrote, and those are the files the run's list of its outputs gained.
#include "app/QelProgramOutputs.hpp"
#include "app/QelSharedKeys.hpp"
#include "TestRasters.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "toolbox/QelOutputFile.hpp"

using qeltest::ScratchDir;

namespace
{
// What the run's list of its outputs gained since it held `before` names.
std::vector<std::string> outputs_since(std::size_t before)
{
  const std::vector<std::string> all = qel_run_outputs();
  if (all.size() < before)
    return {};
  return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
}

// A raster's data file and its header.
std::vector<std::string> raster_pair(const std::string& data_file)
{
  return {data_file, data_file.substr(0, data_file.size() - 4) + ".hdr"};
}
}  // namespace

TEST(QelProgramOutputs, GeoJsonCopyReturnsTheFileItWroteAndNothingWhenTheGridHasNoZone)
{
  ScratchDir dir;
  qeltest::write_file(dir.file("points.csv"), "latitude,longitude,id\n36.1,-84.2,1\n36.2,-84.3,2\n");
  QelGridHeader utm;
  utm.set_numbers(3, 4, 730920, 4069080, 60, -9999);
  utm.impose_georeferencing_UTM(16, "N");
  QelGridHeader albers = utm;
  albers.GeoReferencingStrings["ENVI_map_info"] = "Albers Conical Equal Area, 1, 1, 730920, 4069260, 60, 60";
  // Asked for on a grid without a zone first: nothing that asks later is
  // told otherwise.
  std::size_t before = qel_run_outputs().size();
  for (const QelGridHeader& grid : {albers, utm.without_georeferencing()})
  {
    QelRecordedReport report;
    EXPECT_EQ(qel_write_geojson_copy(grid, dir.file("points.csv"), dir.file("skipped.geojson")), "");
    EXPECT_TRUE(report.has(QelReportChannel::Warning, "skipped.geojson is not written"));
  }
  EXPECT_FALSE(qeltest::file_exists(dir.file("skipped.geojson")));
  EXPECT_TRUE(outputs_since(before).empty());

  before = qel_run_outputs().size();
  EXPECT_EQ(qel_write_geojson_copy(utm, dir.file("points.csv"), dir.file("points.geojson")),
            dir.file("points.geojson"));
  EXPECT_TRUE(qeltest::is_valid_json(dir.file("points.geojson")));
  EXPECT_EQ(outputs_since(before), std::vector<std::string>{dir.file("points.geojson")});
}

TEST(QelProgramOutputs, NetworkWritersReturnWhatTheyWroteUnderTheirSwitches)
{
  // The order-4 H-tree: eight sources, one outlet.
  QelRaster dem(qeltest::test_data_path("tree_htree_order4"), "asc", QelRasterReading());
  std::vector<std::string> boundaries(4, "n");
  const QelFlowInfo flow(boundaries, dem);
  const QelJunctionNetwork network(qeltest::drawn_sources(dem, flow, 999), flow);
  ScratchDir dir;
  QelRunParameters parameters;
  parameters.DEMReadExtension = "bil";
  const struct
  {
      bool stream_order, junction_index;
  } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
  for (const auto& c : cases)
  {
    parameters.set(qel_keys::print_stream_order_raster, c.stream_order);
    parameters.set(qel_keys::print_junction_index_raster, c.junction_index);
    const std::string name = dir.file("net_" + std::to_string(c.stream_order) + std::to_string(c.junction_index));
    const std::size_t before = qel_run_outputs().size();
    const std::vector<std::string> written = qel_write_network_rasters(network, name, parameters);
    std::vector<std::string> expected, listed;
    if (c.stream_order)
      expected.push_back(name + "_SO.bil");
    if (c.junction_index)
      expected.push_back(name + "_JI.bil");
    EXPECT_EQ(written, expected) << name;
    for (const std::string& data_file : expected)
      for (const std::string& file : raster_pair(data_file))
      {
        listed.push_back(file);
        EXPECT_TRUE(qeltest::file_exists(file)) << file;
      }
    EXPECT_EQ(outputs_since(before), listed) << name;
  }

  // A program whose table lacks the junction-index switch writes the
  // stream orders alone.
  {
    QelRunParameters without_index;
    without_index.DEMReadExtension = "bil";
    without_index.set(qel_keys::print_stream_order_raster, true);
    const std::string name = dir.file("net_no_index");
    EXPECT_EQ(qel_write_network_rasters(network, name, without_index), std::vector<std::string>{name + "_SO.bil"});
  }

  // The tables, with the GeoJSON twins asked for but not written for a DEM
  // without a UTM zone (the ASCII grid has no map info).
  parameters.set(qel_keys::use_extended_channel_data, false);
  parameters.set(qel_keys::convert_csv_to_geojson, true);
  ASSERT_FALSE(flow.has_utm_zone());
  std::size_t before = qel_run_outputs().size();
  EXPECT_EQ(qel_write_junction_table(network, flow, dir.file("JN"), parameters),
            std::vector<std::string>{dir.file("JN.csv")});
  EXPECT_EQ(qel_write_channel_network_table(network, flow, dir.file("CN"), dem, parameters),
            std::vector<std::string>{dir.file("CN.csv")});
  EXPECT_EQ(outputs_since(before), (std::vector<std::string>{dir.file("JN.csv"), dir.file("CN.csv")}));
}

TEST(QelProgramOutputs, RasterWritersReturnTheirDataFile)
{
  ScratchDir dir;
  qeltest::write_utm_bil(dir.file("dem"), 3, 4, std::vector<float>(12, 5.0f));
  const QelRaster dem(dir.file("dem"), "bil", QelRasterReading());
  for (const char* extension : {"bil", "flt", "asc"})
  {
    const std::size_t before = qel_run_outputs().size();
    // Each under its own name: a header written again is listed only once.
    const std::string base = dir.file(std::string("copy_") + extension);
    const std::string written = dem.write_raster(base, extension);
    EXPECT_EQ(written, base + "." + extension);
    std::vector<std::string> listed{written};
    if (std::string(extension) != "asc")
      listed = raster_pair(written);
    EXPECT_EQ(outputs_since(before), listed) << extension;
  }
}
