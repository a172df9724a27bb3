// The header of a raster without its cells: grid size, lower-left corner, cell
// size, nodata value and georeferencing texts, read from a raster's header
// file alone or copied from a raster in memory. Programs read their DEM's
// header first and compare headers to make sure rasters share one grid.
#ifndef QelRasterInfo_HPP
#define QelRasterInfo_HPP

#include <map>
#include <string>

#include "raster/QelIndexRaster.hpp"
#include "raster/QelRaster.hpp"

class QelRasterInfo : public QelGridded
{
  public:
    QelRasterInfo() : QelGridded(QelGridHeader::all_numbers(0)) { create(); }
    // Reads the header of base_name + "." + extension, its nodata label taken
    // as `reading` takes it.
    QelRasterInfo(std::string base_name, std::string extension, const QelRasterReading& reading)
    {
      create(base_name, extension, reading);
    }
    QelRasterInfo(const QelRaster& raster) { create(raster); }
    QelRasterInfo(const QelIndexRaster& raster) { create(raster); }

    void create() {}
    void create(std::string base_name, std::string extension, const QelRasterReading& reading)
    {
      read_header(base_name, extension, reading);
    }
    void create(const QelRaster& raster);
    void create(const QelIndexRaster& raster);

    // Reads the header members and, for "bil", the georeferencing texts. An
    // ENVI header without a "data ignore value" line gets one (-9999) appended.
    void read_header(std::string base_name, std::string extension,
                     const QelRasterReading& reading);
    void print_raster_information() const;

    // Same header members and the same two georeferencing texts (a missing
    // text counts as empty).
    bool operator==(const QelRasterInfo& other) const;
    bool operator!=(const QelRasterInfo& other) const { return !(*this == other); }

    using QelGridHeader::check_if_point_is_in_raster;
    using QelGridHeader::get_UTM_information;
};

#endif
