// The run's readers and the helpers that steps of several files share.
#include "steps.hpp"
#include "raster/QelRasterFormat.hpp"
#include "toolbox/QelReport.hpp"

#include <algorithm>
#include <cctype>
#include <string>

namespace basic_metrics
{
std::string MetricsRun::table_name(const QelStringKey& key, const QelBoolKey& tool, bool in_read_path) const
{
  return Parameters.required_file(key, tool.name() + ": true", QelFileKind::Table, in_read_path);
}

std::string MetricsRun::column(const QelStringKey& key) const
{
  std::string name = Parameters.get(key);
  name.erase(std::remove_if(name.begin(), name.end(),
                            [](unsigned char c) { return std::isspace(c) != 0 || std::iscntrl(c) != 0; }),
             name.end());
  return name;
}

std::vector<double> MetricsRun::double_list(const QelStringKey& key) const
{
  // The list reader adds a key it does not hold, so it reads a copy of the
  // settings.
  QelRunParameters parameters = Parameters;
  return parameters.double_list(key);
}

QelSpatialCSVReader MetricsRun::points_table(const std::string& file_name) const
{
  // The reader takes the header as a mutable reference.
  QelRasterInfo header = Header;
  return QelSpatialCSVReader(header, file_name);
}

QelFillAndRoute MetricsRun::dem_fill_rule() const
{
  QelFillAndRoute rule = QelFillAndRoute::create(Parameters);
  rule.Edges = QelEdgeTreatment::Kept;
  return rule;
}

QelFillAndRoute MetricsRun::cut_surface_fill_rule() const
{
  QelFillAndRoute rule = dem_fill_rule().of_derived_surface();
  rule.BreachedFirst = true;
  return rule;
}

bool any_on(const MetricsRun& run, const SwitchList& switches)
{
  for (const QelBoolKey& key : switches)
    if (run.on(key))
      return true;
  return false;
}

void write_hillshade_of(const MetricsRun& run, const QelRaster& surface, const std::string& suffix)
{
  qel_notice_stream() << "Let me print the hillshade for you. " << std::endl;
  // Written a row at a time: no grid of the shade is made.
  QelRasterRowFile file = surface.raster_row_file(run.prefix() + suffix, run.extension());
  surface.hillshade_rows(45.0f, 315.0f, 1.0f, [&file](int, const float* cells) { file.write_row(cells); });
  file.commit();
}
}  // namespace basic_metrics
