/*
 * Holds the description of a raster without its cells: dimensions, corner, cell size, nodata value
 * and georeferencing strings. It is copied from a raster in memory or read from a header, where
 * the extension selects the reader and the result passes through a QelRasterHeader into the
 * object's own fields. Reading can also change the disk: an ENVI header without a nodata line gets
 * the default one appended. Comparison and printing work on the stored fields and touch no file.
 */
#include "raster/QelRasterInfo.hpp"

#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

#include "raster/QelRasterFormat.hpp"
#include "toolbox/QelOutputFile.hpp"
#include "toolbox/QelReport.hpp"

void QelRasterInfo::create(const QelRaster& raster) { copy_grid_header(raster); }

void QelRasterInfo::create(const QelIndexRaster& raster) { copy_grid_header(raster); }

bool QelRasterInfo::operator==(const QelRasterInfo& other) const { return grid_header() == grid_header(other); }

namespace
{
const std::string NoDataLine = "data ignore value = -9999";

// Adds the default nodata line to an ENVI header that lacks one, on a line of
// its own, keeping the file's permissions. A header that cannot be rewritten
// is left alone with a warning.
void append_default_nodata_line(const std::string& header_file)
{
  // Binary mode keeps the existing line endings byte for byte when the text is written back.
  std::ifstream in(header_file, std::ios::binary);
  std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const bool read_ok = !in.bad();
  in.close();

  const std::size_t slash = header_file.find_last_of('/');
  // The slash is kept, so "/dem.hdr" gives "/" and not an empty name; a bare file name stands for
  // the current directory.
  const std::string directory = slash == std::string::npos ? "." : header_file.substr(0, slash + 1);
  struct stat info;
  // Everything is tested before the file is touched, and stat also supplies the permissions
  // restored at the end.
  const bool writable = read_ok && stat(header_file.c_str(), &info) == 0 && access(header_file.c_str(), W_OK) == 0 &&
                        access(directory.c_str(), W_OK | X_OK) == 0;
  if (!writable)
  {
    qel_warning_stream() << "Warning, unable to add \"" << NoDataLine << "\" to " << header_file
                         << "; reading goes on with a nodata value of -9999" << std::endl;
    return;
  }
  // Without this newline the addition would run into an unfinished last line, as in "byte order =
  // 0data ignore value = -9999".
  if (!contents.empty() && contents.back() != '\n')
    contents += '\n';
  contents += NoDataLine + "\n";
  qel_write_text_file(header_file, contents);
  // The mask drops the file-type bits of st_mode and leaves the permission bits as they were
  // before the rewrite.
  chmod(header_file.c_str(), info.st_mode & 07777);
}
}  // namespace

// The extension is given without its dot: "dem" and "asc" name the file "dem.asc", which holds
// header and cells together. The two binary layouts look for a separate header named after the
// base.
void QelRasterInfo::read_header(std::string base_name, std::string extension, const QelRasterReading& reading)
{
  QelRasterHeader header;
  switch (qel_raster_layout(extension))
  {
    case QelRasterLayout::Asc:
      header = qel_read_esri_ascii_header(base_name + "." + extension, QelHeaderFileMissing, reading);
      qel_notice_stream() << "NCols: " << header.NCols << " str: " << std::endl;
      break;
    case QelRasterLayout::Flt:
      header = qel_read_esri_header_file(qel_header_file_name(base_name), reading);
      break;
    case QelRasterLayout::Bil:
    {
      const std::string header_file = qel_header_file_name(base_name);
      header = qel_read_envi_header_file(header_file, reading);
      if (header.HasDataTypeLine)
        qel_notice_stream() << "Data Type = " << header.DataType << std::endl;
      // Merges by key: a string from the file replaces one already held, while keys absent from
      // the file keep their earlier value.
      for (const auto& entry : header.GeoReferencingStrings)
        GeoReferencingStrings[entry.first] = entry.second;
      // The header has already been read, so the appended line affects later readings of the file
      // and not the values stored below.
      if (!header.HasNoDataLine)
        append_default_nodata_line(header_file);
      break;
    }
    case QelRasterLayout::Unknown:
      qel_bad_extension("You did not enter and approprate extension!", extension, " options are .flt, .asc and .bil");
  }
  // Shared by the three layouts, so their numbers are stored in one way whichever reader supplied
  // them.
  set_numbers(header.grid());
}

void QelRasterInfo::print_raster_information() const
{
  qel_notice_stream() << "NRows: " << NRows << std::endl;
  qel_notice_stream() << "NCols: " << NCols << std::endl;
  qel_notice_stream() << "XMinimum: " << XMinimum << std::endl;
  qel_notice_stream() << "YMinimum: " << YMinimum << std::endl;
  qel_notice_stream() << "DataResolution: " << DataResolution << std::endl;
  qel_notice_stream() << "NoDataValue: " << NoDataValue << std::endl;
  qel_notice_stream() << "ENVI_map_info: " << qel_georeferencing_text(GeoReferencingStrings, QelMapInfoKey)
                      << std::endl;
  qel_notice_stream() << "ENVI_coordinate_system: "
                      << qel_georeferencing_text(GeoReferencingStrings, QelCoordinateSystemKey)
                      << std::endl;
}
