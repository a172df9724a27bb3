// QelRasterInfo: raster headers read alone or copied from rasters.
#include "raster/QelRasterInfo.hpp"
#include "TestSupport.hpp"
#include "toolbox/QelReport.hpp"

#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using qeltest::ScratchDir;

namespace
{
// Every cell holds 1.0 and nodata is -9999, so two rasters built here can differ in their header
// alone. The map argument becomes the georeferencing strings.
QelRaster raster_of(int rows, int cols, float xmin = 0, float ymin = 0, float res = 10,
                    std::map<std::string, std::string> map = {})
{
  return QelRaster(rows, cols, xmin, ymin, res, -9999, TNT::Array2D<float>(rows, cols, 1.0f), map);
}

// The map info ties the upper left corner to (300, 230). With 3 rows of 10 units the lower edge is
// 230 - 3 * 10 = 200, the YMinimum expected below.
const std::string HeaderWithoutNodata = "ENVI\nsamples = 4\nlines = 3\ndata type = 4\n"
                                        "map info = {UTM, 1, 1, 300, 230, 10, 10, 13, North, WGS-84}\n";
}  // namespace

TEST(QelRasterInfo, EnviHeaderWithoutNodataGetsTheDefaultLineOnce)
{
  ScratchDir dir;
  const std::string header = dir.file("dem.hdr");
  qeltest::write_file(header, HeaderWithoutNodata);
  QelRecordedReport report;
  EXPECT_EQ(QelRasterInfo(dir.file("dem"), "bil", QelRasterReading()).get_NoDataValue(), -9999);
  EXPECT_EQ(report.text(QelReportChannel::Notice), "Data Type = 4\n");
  EXPECT_EQ(report.text(), report.text(QelReportChannel::Notice));
  EXPECT_EQ(qeltest::read_file(header), HeaderWithoutNodata + "data ignore value = -9999\n");
  // A second read finds the nodata line the first one appended. The file must stay as it is, or
  // each read would make the header longer.
  QelRasterInfo again(dir.file("dem"), "bil", QelRasterReading());
  EXPECT_EQ(qeltest::read_file(header), HeaderWithoutNodata + "data ignore value = -9999\n");
  EXPECT_EQ(again.get_NRows(), 3);
  EXPECT_EQ(again.get_NCols(), 4);
  EXPECT_EQ(again.get_XMinimum(), 300.0f);
  EXPECT_EQ(again.get_YMinimum(), 200.0f);
  EXPECT_EQ(again.get_DataResolution(), 10.0f);
}

TEST(QelRasterInfo, DefaultNodataLineStandsOnALineOfItsOwn)
{
  ScratchDir dir;
  // Without the final newline, an appended text would run on from the map info line. The reader
  // has to end that line first and then add its own.
  const std::string without_final_newline = HeaderWithoutNodata.substr(0, HeaderWithoutNodata.size() - 1);
  qeltest::write_file(dir.file("dem.hdr"), without_final_newline);
  // An uncommon mode shows whether the permission bits survive the header's change; a file created
  // anew with default bits would fail the check below.
  chmod(dir.file("dem.hdr").c_str(), 0640);
  QelRasterInfo(dir.file("dem"), "bil", QelRasterReading());
  EXPECT_EQ(qeltest::read_file(dir.file("dem.hdr")), HeaderWithoutNodata + "data ignore value = -9999\n");
  struct stat info;
  ASSERT_EQ(stat(dir.file("dem.hdr").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  // The map info of the joined line is still read correctly afterwards.
  const QelRasterInfo reread(dir.file("dem"), "bil", QelRasterReading());
  EXPECT_EQ(reread.get_NoDataValue(), -9999);
  EXPECT_EQ(reread.get_GeoReferencingStrings().at("ENVI_map_info"), "UTM, 1, 1, 300, 230, 10, 10, 13, North, WGS-84");
}

TEST(QelRasterInfo, UnwritableHeaderIsReadWithAWarning)
{
  ScratchDir dir(qeltest::ScratchAccess::EveryUser);
  qeltest::write_file(dir.file("dem.hdr"), HeaderWithoutNodata);
  // File and directory are both read-only, so the header can neither be written in place nor be
  // replaced by a new file beside it.
  chmod(dir.file("dem.hdr").c_str(), 0444);
  chmod(dir.path().c_str(), 0555);
  // Rights are dropped in a child because that change lasts for the whole process. A superuser
  // would pass the permission checks, and no warning would come. Exit code 2 marks a wrong nodata
  // value, apart from the 1 of a fatal error.
  const auto result = qeltest::run_in_child([&dir] {
    qeltest::drop_superuser_rights();
    std::exit(QelRasterInfo(dir.file("dem"), "bil", QelRasterReading()).get_NoDataValue() == -9999 ? 0 : 2);
  });
  chmod(dir.path().c_str(), 0755);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.standard_output, "Data Type = 4\nWarning, unable to add \"data ignore value = -9999\" to " +
                                        dir.file("dem.hdr") + "; reading goes on with a nodata value of -9999\n");
  EXPECT_EQ(qeltest::read_file(dir.file("dem.hdr")), HeaderWithoutNodata);
}

TEST(QelRasterInfo, EsriHeadersAreReadWithoutChangingAnyFile)
{
  ScratchDir dir;
  // This header names no nodata value either, yet unlike the ENVI one it is left unchanged and
  // -9999 is merely assumed.
  const std::string flt_header = "ncols 4\nnrows 3\nxllcorner 300\nyllcorner 200\ncellsize 10\n";
  const std::string asc = "ncols 4\nnrows 3\nxllcorner 300\nyllcorner 200\ncellsize 10\nNODATA_value -1\n1 2 3 4\n";
  qeltest::write_file(dir.file("f.hdr"), flt_header);
  qeltest::write_file(dir.file("a.asc"), asc);
  const QelRasterInfo flt(dir.file("f"), "flt", QelRasterReading());
  // The recorder starts after the flt header has been read, so the expected text comes from the
  // asc header alone.
  QelRecordedReport report;
  const QelRasterInfo from_asc(dir.file("a"), "asc", QelRasterReading());
  EXPECT_EQ(report.text(QelReportChannel::Notice), "NCols: 4 str: \n");
  EXPECT_EQ(report.text(), report.text(QelReportChannel::Notice));
  EXPECT_EQ(qeltest::read_file(dir.file("f.hdr")), flt_header);
  EXPECT_EQ(qeltest::read_file(dir.file("a.asc")), asc);
  EXPECT_EQ(flt.get_NoDataValue(), -9999);
  EXPECT_EQ(from_asc.get_NoDataValue(), -1);
  EXPECT_TRUE(from_asc.get_GeoReferencingStrings().empty());
  EXPECT_EQ(from_asc.get_YMinimum(), 200.0f);
}

TEST(QelRasterInfo, MissingFilesAndBadExtensionsAreFatal)
{
  ScratchDir dir;
  // The first three messages name the path built from the extension: bil and flt look for x.hdr,
  // asc for x.asc itself. The last case is refused for its extension, before any path is named.
  const struct
  {
    std::string extension;
    std::string message;
  } cases[] = {
      {"bil", "\nFATAL ERROR: the header file \"" + dir.file("x.hdr") + "\" doesn't exist\n"},
      {"flt", "\nFATAL ERROR: the header file \"" + dir.file("x.hdr") + "\" doesn't exist\n"},
      {"asc", "\nFATAL ERROR: the header file \"" + dir.file("x.asc") + "\" doesn't exist\n"},
      {"hdr", "You did not enter and approprate extension!\nYou entered: hdr options are .flt, .asc and .bil\n"},
  };
  for (const auto& c : cases)
  {
    // A fatal error ends the process, so each case runs in a child whose exit status and output
    // can be looked at.
    const auto result = qeltest::run_in_child([&] { QelRasterInfo(dir.file("x"), c.extension, QelRasterReading()); });
    EXPECT_EQ(result.exit_status, 1) << c.extension;
    EXPECT_EQ(result.standard_output, c.message);
  }
}

TEST(QelRasterInfo, HeaderReadAloneEqualsTheRecordOfTheRaster)
{
  ScratchDir dir;
  QelRaster raster = raster_of(3, 4, 300, 200, 10);
  raster.impose_georeferencing_UTM(13, "N");
  raster.write_raster(dir.file("dem"), "bil");
  const QelRasterInfo from_header(dir.file("dem"), "bil", QelRasterReading());
  const QelRaster read_back(dir.file("dem"), "bil", QelRasterReading());
  // The record read from the header must equal the one taken from the raster read back, so either
  // source can serve for comparing grids.
  EXPECT_TRUE(from_header == QelRasterInfo(read_back));
  EXPECT_FALSE(from_header != QelRasterInfo(read_back));
  EXPECT_TRUE(QelRasterInfo(raster_of(3, 4)) == QelRasterInfo(raster_of(3, 4)));
  EXPECT_TRUE(QelRasterInfo(raster_of(3, 4)) != from_header);
  // A georeferencing string under an unrelated key doesn't count in the comparison, whereas a
  // different column count does.
  EXPECT_TRUE(QelRasterInfo(raster_of(3, 4, 0, 0, 10, {{"other", "x"}})) == QelRasterInfo(raster_of(3, 4)));
  EXPECT_TRUE(QelRasterInfo(raster_of(3, 4)) != QelRasterInfo(raster_of(3, 5)));
  EXPECT_TRUE(QelRasterInfo(raster_of(3, 4)) == QelRasterInfo(QelIndexRaster(raster_of(3, 4))));
}

TEST(QelRasterInfo, PrintingShowsTheRecordAndChangesNothing)
{
  const QelRasterInfo info(raster_of(3, 4, 300.5f, 200, 10));
  QelRecordedReport report;
  info.print_raster_information();
  EXPECT_EQ(report.text(QelReportChannel::Notice), "NRows: 3\nNCols: 4\nXMinimum: 300.5\nYMinimum: 200\nDataResolution: 10\n"
                                                   "NoDataValue: -9999\nENVI_map_info: \nENVI_coordinate_system: \n");
  EXPECT_EQ(report.text(), report.text(QelReportChannel::Notice));
  // Printing shows the two ENVI strings as empty. Looking them up must not insert empty entries in
  // the map, as operator[] of std::map would.
  EXPECT_TRUE(info.get_GeoReferencingStrings().empty());
}

TEST(QelRasterInfo, PointsAndZone)
{
  QelRaster raster = raster_of(5, 5);
  raster.impose_georeferencing_UTM(33, "S");
  const QelRasterInfo info(raster);
  // The grid spans 0 to 50 both ways. Its edges are treated differently: x = 0 and y = 50 lie
  // inside, x = 50 outside.
  EXPECT_TRUE(info.check_if_point_is_in_raster(25, 48));
  EXPECT_TRUE(info.check_if_point_is_in_raster(0, 50));
  EXPECT_FALSE(info.check_if_point_is_in_raster(25, -4));
  EXPECT_FALSE(info.check_if_point_is_in_raster(50, 25));
  int zone = 0;
  bool north = true;
  info.get_UTM_information(zone, north);
  EXPECT_EQ(zone, 33);
  EXPECT_FALSE(north);
  // Both variables still hold the answer for zone 33, so the -9999 shows that a raster without map
  // info overwrites the zone.
  QelRasterInfo(raster_of(1, 1)).get_UTM_information(zone, north);
  EXPECT_EQ(zone, -9999);
}

TEST(QelRasterInfo, ExampleDemHeader)
{
  const std::string example = qeltest::examples_path("jacksboro_60m.hdr");
  // The example is a shared file, so its text is kept to show that reading the header adds nothing
  // to it.
  const std::string before = qeltest::read_file(example);
  const QelRasterInfo info(qeltest::examples_path("jacksboro_60m"), "bil", QelRasterReading());
  EXPECT_EQ(qeltest::read_file(example), before);
  EXPECT_EQ(info.get_NRows(), 545);
  EXPECT_EQ(info.get_NCols(), 517);
  EXPECT_EQ(info.get_XMinimum(), 730920.0f);
  EXPECT_EQ(info.get_YMinimum(), 4036560.0f);
  EXPECT_EQ(info.get_NoDataValue(), -9999);
  EXPECT_TRUE(info == QelRasterInfo(QelRaster(qeltest::examples_path("jacksboro_60m"), "bil", QelRasterReading())));
}
