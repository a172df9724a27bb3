/*
 * Turns the settings of a run into paths and message texts, and stops the run with a worded error
 * when a setting cannot be used. The numeric checks go through numeric_value, which gives the
 * number to test and the text to print together; a key that the run does not hold passes them
 * untested. float_text supplies the text of a float and prefers the digits of the parameter file,
 * so a message shows what the user typed. Both path methods test the value with qel_file_is_set
 * and end in stop_on_unset_file, which does not return, when it is unset.
 */
#include "app/QelRunParameters.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/QelChiNumerics.hpp"
#include "app/QelParameterTable.hpp"
#include "raster/QelRasterFormat.hpp"
#include "toolbox/QelFatal.hpp"
#include "toolbox/QelFileKinds.hpp"
#include "toolbox/QelNumberText.hpp"

// Exactly these spellings count, compared as whole texts: "nULL" or "NULL " with a trailing blank
// is taken as a file name.
bool qel_names_no_file(const std::string& name) { return name == "NULL" || name == "Null" || name == "null"; }

bool qel_file_is_set(const std::string& value) { return !value.empty() && !qel_names_no_file(value); }

void qel_require_regular_raster_files(const std::string& key, const std::string& base_name,
                                      const std::string& extension)
{
  std::vector<std::string> files{base_name + "." + extension};
  // An asc raster keeps its header inside the data file, so one file is tested. In the other
  // layouts the header goes first and is therefore the one named when both files are unusable.
  if (qel_raster_layout(extension) != QelRasterLayout::Asc)
    files.insert(files.begin(), qel_header_file_name(base_name));
  for (const std::string& file : files)
  {
    // A missing file is left to the raster reader, which names it.
    struct stat status;
    if (stat(file.c_str(), &status) != 0)
      continue;
    // An empty text stands for a regular file; otherwise the text completes the sentence of the
    // stop below.
    const std::string what = qel_non_regular_file_text(status.st_mode);
    if (what.empty())
      continue;
    qel_fatal("\nFATAL ERROR: the parameter \"" + key + "\" names the raster \"" + base_name + "\", but \"" + file +
              "\" " + what + "; set it to the name of a raster, without extension");
  }
}

void QelRunParameters::stop_on_unset_file(const QelStringKey& key, const std::string& needed_for, QelFileKind kind,
                                          const std::string& place) const
{
  const std::string value = get(key);
  const char* const what = kind == QelFileKind::Table ? "table" : kind == QelFileKind::Raster ? "raster" : "file";
  const std::string fix = kind == QelFileKind::Table    ? "the name of its CSV file"
                          : kind == QelFileKind::Raster ? "the name of a raster"
                          : kind == QelFileKind::Output ? "the name of the file to write"
                                                        : "the name of a file";
  qel_fatal("\nFATAL ERROR: in the parameter file \"" + ParameterFile + "\" the parameter \"" + key.name() +
            "\" names no " + what + " (it is " + (value.empty() ? "empty" : qel_excerpt(value)) + "), but " +
            (program().empty() ? std::string("the program") : program()) + " needs one for " + needed_for +
            "; set it to " + fix + place + (kind == QelFileKind::Raster ? ", without extension" : ""));
}

std::string QelRunParameters::required_file(const QelStringKey& key, const std::string& needed_for,
                                            QelFileKind kind, bool in_folder) const
{
  const std::string value = get(key);
  if (!qel_file_is_set(value))
    stop_on_unset_file(key, needed_for, kind,
                       !in_folder                    ? ""
                       : kind == QelFileKind::Output ? " in the write path \"" + WritePath + "\""
                                                     : " in the read path \"" + ReadPath + "\"");
  return value;
}

std::string QelRunParameters::raster_path_of(const QelStringKey& key, const std::string& path,
                                             const std::string& needed_for) const
{
  const std::string value = get(key);
  if (!qel_file_is_set(value))
  {
    // The path is compared by its text, so a caller that passes the read path explicitly gets the
    // same wording as one that leaves it out.
    const std::string place = path == ReadPath ? " in the read path \"" + ReadPath + "\""
                              : path.empty()   ? ""
                                               : " in \"" + path + "\"";
    stop_on_unset_file(key, needed_for, QelFileKind::Raster, place);
  }
  // Runs before the path is handed out, so a directory with the raster's name stops here under its
  // key rather than as a read error without one.
  qel_require_regular_raster_files(key.name(), path + value, DEMReadExtension);
  return path + value;
}

bool QelRunParameters::value_text(const QelKeyName& key, std::string& text) const
{
  const std::string& name = key.str();
  // This name is tested before the maps because its value lives in CHeadsFile, outside the typed
  // parameters.
  if (name == "channel heads fname")
    text = CHeadsFile;
  else if (Ints.count(name) != 0)
    text = std::to_string(Ints.at(name));
  else if (Floats.count(name) != 0)
    text = float_text(name);
  else if (Bools.count(name) != 0)
    text = Bools.at(name) ? "true" : "false";
  else if (Strings.count(name) != 0)
    text = Strings.at(name);
  else
    return false;
  return true;
}

std::string qel_deciding_keys_line(const QelRunParameters& parameters, const std::vector<QelKeyName>& keys)
{
  std::string line = "The keys that decide this, with their values in this run:";
  for (std::size_t i = 0; i < keys.size(); ++i)
  {
    std::string value;
    // An unknown key becomes a remark in the line, because this text accompanies another stop and
    // must not replace it with one of its own.
    if (!parameters.value_text(keys[i], value))
      value = "(not a key of this program)";
    line += (i == 0 ? " " : ", ") + keys[i].str() + ": " + value;
  }
  return line + ".";
}

bool qel_climbs_out_of_folder(const std::string& name)
{
  std::size_t begin = 0;
  // The test is <= so that an empty last component is still visited; compare accepts a start equal
  // to the size. For "a/.." the components are "a" and "..", which gives true; "a..b/c" gives
  // false because only a whole component counts.
  while (begin <= name.size())
  {
    std::size_t end = name.find_first_of("/\\", begin);
    if (end == std::string::npos)
      end = name.size();
    if (name.compare(begin, end - begin, "..") == 0)
      return true;
    begin = end + 1;
  }
  return false;
}

bool QelRunParameters::numeric_value(const std::string& key, double& value, std::string& value_text) const
{
  if (Ints.count(key) != 0)
  {
    // A 32-bit int fits a double exactly, so the range tests lose nothing by working in double.
    value = Ints.at(key);
    value_text = std::to_string(Ints.at(key));
    return true;
  }
  if (Floats.count(key) != 0)
  {
    value = Floats.at(key);
    value_text = float_text(key);
    return true;
  }
  return false;
}

std::string QelRunParameters::float_text(const std::string& key) const
{
  const float value = Floats.at(key);
  const auto given = GivenTexts.find(key);
  float parsed = 0;
  // A fix-up of the program may have changed the value the file gave.
  if (given != GivenTexts.end())
  {
    // The file's text is used only while it still reads back as the held value: "0.10" is printed
    // as "0.10", but once a fix-up has set the key to 0.2 the shortest text of the float is
    // printed instead.
    const QelNumberReading reading = qel_read_float(given->second, parsed);
    if ((reading == QelNumberReading::Number || reading == QelNumberReading::NearZero) && parsed == value)
      return qel_excerpt(given->second);
  }
  return qel_format_shortest(value);
}

std::string QelRunParameters::range_stop_text(const std::string& key, const QelAllowedRange& range) const
{
  double value = 0;
  std::string text;
  if (!numeric_value(key, value, text))
    return text;
  const auto given = GivenTexts.find(key);
  double written = 0;
  // The remark about rounding concerns floats that came from the file; an int or a default has no
  // second, written value to compare.
  if (Floats.count(key) == 0 || given == GivenTexts.end())
    return text;
  const QelNumberReading reading = qel_read_double(given->second, written);
  // A number nearer 0 than the smallest double stands for itself as the
  // smallest double of its sign: every bound is a float, far from it.
  if (reading == QelNumberReading::NearZero)
    written = std::copysign(std::numeric_limits<double>::denorm_min(), written);
  else if (reading != QelNumberReading::Number)
    return text;
  // Without this remark a stop could seem to contradict itself: under a range above 0, the written
  // 1e-320 is allowed while the float that holds it, 0, is not.
  if (range.allows(written) && !range.allows(value))
    text += ", which is " + qel_format_shortest(Floats.at(key)) + " as a 32-bit float";
  return text;
}

void qel_stop_on_parameter(const std::string& parameter_file, const std::string& key, const std::string& value_text,
                           const std::string& requirement)
{
  qel_fatal("\nFATAL ERROR: in the parameter file \"" + parameter_file + "\" the parameter \"" + key + "\" is " +
            value_text + "; it must be " + requirement + ".");
}

void qel_require_slope_across_grid(const QelRunParameters& parameters, const QelKeyName& key, long long nrows,
                                   long long ncols, double cell_size, const std::string& grid)
{
  double value = 0;
  std::string value_text;
  if (!parameters.numeric_value(key, value, value_text))
    return;
  QelAllowedRange limit;
  // The value arrives widened from a float, so the limit has to know that and compare in float;
  // otherwise the rounding of the bound could decide the outcome.
  limit.FloatKey = parameters.holds_float(key);
  limit.HasMaximum = true;
  limit.Maximum = qel_slope_across_grid_limit(nrows, ncols, cell_size);
  if (!limit.allows(value))
    qel_stop_on_parameter(parameters.ParameterFile, key.str(), value_text,
                          limit.text() + " (" + qel_slope_across_grid_text(grid) + ")");
}

void qel_require_steps_within_grid(const QelRunParameters& parameters, const QelKeyName& key, double start,
                                   double span, long long cells)
{
  double value = 0;
  std::string value_text;
  if (!parameters.numeric_value(key, value, value_text))
    return;
  // The grid's share of this limit is span divided by cells: a span of 100 over 1000 cells needs a
  // step of at least 0.1. A start far from 0 can raise it, since neighbouring floats lie further
  // apart there.
  const double smallest = qel_smallest_meaningful_step(start, span, cells);
  if (value < smallest)
    qel_stop_on_parameter(parameters.ParameterFile, key.str(), value_text,
                          "at least " + qel_format_general(smallest, 6) + " (a range of " +
                              qel_format_general(span, 9) + " from " + qel_format_general(start, 9) +
                              " in steps that advance, at most one per cell of the DEM)");
}

void qel_require_integer_value(const QelRunParameters& parameters, const QelKeyName& key)
{
  double value = 0;
  std::string value_text;
  if (!parameters.numeric_value(key, value, value_text))
    return;
  // Written as a negated "inside" test so that NaN, which fails both comparisons, stops the run
  // too. Both bounds are exact in double.
  if (!(value >= -2147483648.0 && value <= 2147483647.0))
    qel_stop_on_parameter(parameters.ParameterFile, key.str(), value_text,
                          "at least -2147483648 and at most 2147483647 (it is taken as a 32-bit integer)");
}
