/*
 * Turns a header's nodata label into the rule for reading its cells and reports each relabelling
 * once. A program's reading starts in labels_as_run_value, which fixes the DEM's header path and
 * creates the shared record of messages; header_rule then consults both. A default reading has no
 * such record and passes the label's plain rule through.
 */
#include "raster/QelRasterReading.hpp"

#include <cmath>
#include <filesystem>

#include "raster/QelRasterFormat.hpp"
#include "toolbox/QelFatal.hpp"
#include "toolbox/QelReport.hpp"

namespace
{
std::string normalised_path(const std::string& file_name)
{
  // The error-code overload does not throw; on failure the name is normalised as given.
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(file_name, error);
  return (error ? std::filesystem::path(file_name) : absolute).lexically_normal().string();
}

// The file a layout's header is read from: the grid itself for an ASCII grid.
std::string header_source_file(const std::string& base_name, const std::string& extension)
{
  return qel_raster_layout(extension) == QelRasterLayout::Asc ? base_name + "." + extension
                                                              : qel_header_file_name(base_name);
}
}  // namespace

QelRasterReading QelRasterReading::labels_as_run_value(const std::string& dem_base_name, const std::string& extension)
{
  QelRasterReading reading;
  reading.AsRunValue = true;
  reading.DemHeaderFile = normalised_path(header_source_file(dem_base_name, extension));
  reading.Said = std::make_shared<std::set<std::string>>();
  return reading;
}

QelRasterReading QelRasterReading::apart() const
{
  QelRasterReading reading = *this;
  // A plain copy would share the set, so its contents are copied into a new one.
  if (Said)
    reading.Said = std::make_shared<std::set<std::string>>(*Said);
  return reading;
}

bool QelRasterReading::first_time(const std::string& what, const std::string& header_file_name) const
{
  // insert reports true only for a new key. Normalised paths make "./a.hdr" and "a.hdr" one key.
  return !Said || Said->insert(what + " " + normalised_path(header_file_name)).second;
}

QelNoDataRule QelRasterReading::header_rule(double value, const std::string& text,
                                            const std::string& header_file_name, QelLabelType type) const
{
  QelNoDataRule rule = qel_nodata_rule(value, type);
  // A label already equal to the run value needs neither translation nor notice.
  if (!AsRunValue || value == QelRunNoDataValue)
    return rule;
  rule.NoDataValue = QelRunNoDataValue;
  // No cell equals a NaN label; qel_nodata_rule reads the NaN cells as nodata.
  if (!std::isnan(value))
  {
    rule.MatchFileValue = true;
    rule.FileValue = qel_label_in_cell_type(value, type);
  }
  // The rule is complete by now, so repeated reads lose only the notice.
  if (!first_time("label", header_file_name))
    return rule;
  const std::string label = qel_excerpt(text);
  if (normalised_path(header_file_name) == DemHeaderFile)
    qel_notice_stream() << "the DEM's nodata value " << label << " is read as " << QelRunNoDataValue << std::endl;
  else
    qel_notice_stream() << "the nodata value " << label << " of " << header_file_name << " is read as "
                        << QelRunNoDataValue << std::endl;
  return rule;
}

