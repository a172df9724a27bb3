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

struct QelRasterHeader;

class QelRasterInfo
{
  public:
    QelRasterInfo() { create(); }
    QelRasterInfo(std::string base_name, std::string extension) { create(base_name, extension); }
    QelRasterInfo(const QelRaster& raster) { create(raster); }
    QelRasterInfo(const QelIndexRaster& raster) { create(raster); }

    void create() {}
    void create(std::string base_name, std::string extension) { read_header(base_name, extension); }
    void create(const QelRaster& raster);
    void create(const QelIndexRaster& raster);

    // Reads the header members and, for "bil", the georeferencing texts. An
    // ENVI header without a "data ignore value" line gets one (-9999) appended.
    void read_header(std::string base_name, std::string extension);
    void print_raster_information() const;

    // Same header members and the same two georeferencing texts (a missing
    // text counts as empty).
    bool operator==(const QelRasterInfo& other) const;
    bool operator!=(const QelRasterInfo& other) const { return !(*this == other); }

    bool check_if_point_is_in_raster(float x_loc, float y_loc) const;
    void get_UTM_information(int& UTM_zone, bool& is_North) const;

    int get_NRows() const { return NRows; }
    int get_NCols() const { return NCols; }
    float get_XMinimum() const { return XMinimum; }
    float get_YMinimum() const { return YMinimum; }
    float get_DataResolution() const { return DataResolution; }
    int get_NoDataValue() const { return NoDataValue; }
    std::map<std::string, std::string> get_GeoReferencingStrings() const { return GeoReferencingStrings; }

  protected:
    int NRows = 0;
    int NCols = 0;
    float XMinimum = 0;
    float YMinimum = 0;
    float DataResolution = 0;
    int NoDataValue = 0;
    std::map<std::string, std::string> GeoReferencingStrings;

  private:
    // The six header members of a file's or a raster's header.
    void set_header(const QelRasterHeader& header);
};

#endif
