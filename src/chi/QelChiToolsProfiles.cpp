// Profiles as a function of m/n: one table holding the chi of every node of
// the store at each m/n of a series, for plotting each basin's chi-elevation
// profiles against one another, with the values of up to two further rasters.
#include "chi/QelChiToolsConcavity.hpp"
#include "chi/QelChiToolsInternal.hpp"
#include "toolbox/QelOutputFile.hpp"
#include "toolbox/QelTableSchema.hpp"
#include "toolbox/QelReport.hpp"

using qelchi::number;

// Works in three steps: chi of the whole store is computed at each m/n and held in memory, a
// schema with one column per m/n is built, and the table is written with a row per stored node in
// NodeSequence order. A null raster pointer means that input is not used, which is how the public
// methods below select their variant.
void QelChiTools::run_profiles_by_movern(const QelFlowInfo& flow, const std::string& filename, float start_movern,
                                         float delta_movern, int n_movern, const QelRaster* discharge,
                                         const QelRaster* burned_raster, const QelRaster* secondary_raster,
                                         const std::string& burned_column_name,
                                         const std::string& secondary_column_name)
{
  // The extra rasters are read at the cells of the flow routing's nodes.
  for (const QelRaster* raster : {burned_raster, secondary_raster})
    if (raster != nullptr)
      flow.check_same_grid(*raster);

  const std::vector<float> series = qelchi::movern_series(start_movern, delta_movern, n_movern);
  // The outer index is the place of the m/n in the series and the inner index the node's place in
  // NodeSequence; the column writers rely on both. The full table is held because chi is computed
  // one m/n at a time while a row runs across the series.
  std::vector<std::vector<float>> chi_of_movern;
  // An empty series skips the chi work, and the table still gets its key, elevation and raster
  // columns.
  if (!series.empty())
  {
    SequenceChi chi(flow, NodeSequence, discharge);
    for (float m_over_n : series)
    {
      chi.load(*this, m_over_n, 1.0f, discharge == nullptr);
      qel_notice_stream() << "m/n is: " << m_over_n << std::endl;
      // An entry is pushed even when nothing was loaded, taken then from ChiMap, so that entry k
      // keeps matching series[k]. Skipping one would shift the later columns and run past the end
      // at the last.
      chi_of_movern.push_back(chi.loaded() ? chi.values() : ChiMap.values_at(NodeSequence));
    }
    // Placed after the loop so that the store is left with the chi of the last m/n in the series.
    chi.keep(*this);
  }
  qel_notice_stream() << "Okay, I've got all the chi values in the vecvec." << std::endl;
  qel_notice_stream() << "Running the printing for movern. Filename is: " << filename << std::endl;

  typedef std::size_t Position;
  const int ndv = NoDataValue;
  // A row is just a position in NodeSequence. The same number finds the node for the map lookups
  // and indexes the chi vectors directly.
  QelTableSchema<Position> schema{
      {"source_key", [this](std::ostream& out, Position p) { out << SourceKeysMap[NodeSequence[p]]; }},
      {"basin_key", [this](std::ostream& out, Position p) { out << BaselevelKeysMap[NodeSequence[p]]; }},
      {"elevation",
       [this, ndv](std::ostream& out, Position p) { out << number(ElevationMap[NodeSequence[p]], 5, ndv); }}};
  // The writers run later, in write_row, so k is captured by value while chi_of_movern is captured
  // by reference and must stay unchanged until the last row is out.
  for (std::size_t k = 0; k < series.size(); ++k)
    schema.add("m_over_n = " + qel_format_general(series[k], 6), [&chi_of_movern, k, ndv](std::ostream& out, Position p) {
      out << number(chi_of_movern[k][p], 5, ndv);
    });
  // Builds the writer for one raster column. The pointer is copied into the inner lambda because
  // this parameter is gone by the time rows are written.
  auto raster_column = [&](const QelRaster* raster) {
    return [&flow, raster, ndv, this](std::ostream& out, Position p) {
      const int node = NodeSequence[p];
      out << number(raster->get_data_element(flow.row_of_node(node), flow.col_of_node(node)), 5, ndv);
    };
  };
  // The null test must come before the column is added, since its writer dereferences the pointer
  // on each row.
  if (burned_raster != nullptr)
    schema.add(burned_column_name, raster_column(burned_raster));
  if (secondary_raster != nullptr)
    schema.add(secondary_column_name, raster_column(secondary_raster));

  QelOutputFile output(filename);
  std::ostream& out = output.stream();
  schema.write_header(out);
  for (std::size_t position = 0; position < NodeSequence.size(); ++position)
    schema.write_row(out, position);
  output.commit();
}

// Passes null for the three rasters, so the column names handed over are not read.
void QelChiTools::print_profiles_as_fxn_movern(const QelFlowInfo& flow, std::string filename, float start_movern,
                                               float delta_movern, int n_movern)
{
  run_profiles_by_movern(flow, filename, start_movern, delta_movern, n_movern, nullptr, nullptr, nullptr, "", "");
}

void QelChiTools::print_profiles_as_fxn_movern_with_burned_raster(const QelFlowInfo& flow, std::string filename,
                                                                  float start_movern, float delta_movern,
                                                                  int n_movern, const QelRaster& burned_raster,
                                                                  std::string burned_column_name)
{
  run_profiles_by_movern(flow, filename, start_movern, delta_movern, n_movern, nullptr, &burned_raster, nullptr,
                         burned_column_name, "");
}

void QelChiTools::print_profiles_as_fxn_movern_with_secondary_raster(
    const QelFlowInfo& flow, std::string filename, float start_movern, float delta_movern, int n_movern,
    const QelRaster& burned_raster, const QelRaster& secondary_raster, std::string burned_column_name,
    std::string secondary_column_name)
{
  run_profiles_by_movern(flow, filename, start_movern, delta_movern, n_movern, nullptr, &burned_raster,
                         &secondary_raster, burned_column_name, secondary_column_name);
}

// With a discharge raster, chi is loaded from it and the last argument of load turns false; the
// table's columns stay those of the plain variant.
void QelChiTools::print_profiles_as_fxn_movern_with_discharge(const QelFlowInfo& flow, std::string filename,
                                                              float start_movern, float delta_movern, int n_movern,
                                                              const QelRaster& discharge)
{
  run_profiles_by_movern(flow, filename, start_movern, delta_movern, n_movern, &discharge, nullptr, nullptr, "",
                         "");
}

void QelChiTools::print_profiles_as_fxn_movern_with_discharge_and_burned_raster(
    const QelFlowInfo& flow, std::string filename, float start_movern, float delta_movern, int n_movern,
    const QelRaster& discharge, const QelRaster& burned_raster, std::string burned_column_name)
{
  run_profiles_by_movern(flow, filename, start_movern, delta_movern, n_movern, &discharge, &burned_raster, nullptr,
                         burned_column_name, "");
}

// The burned column precedes the secondary one, as the schema adds them in that order.
void QelChiTools::print_profiles_as_fxn_movern_with_discharge_and_secondary_raster(
    const QelFlowInfo& flow, std::string filename, float start_movern, float delta_movern, int n_movern,
    const QelRaster& discharge, const QelRaster& burned_raster, const QelRaster& secondary_raster, std::string burned_column_name,
    std::string secondary_column_name)
{
  run_profiles_by_movern(flow, filename, start_movern, delta_movern, n_movern, &discharge, &burned_raster,
                         &secondary_raster, burned_column_name, secondary_column_name);
}
