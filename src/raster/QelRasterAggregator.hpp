// A set of rasters of one grid (a DEM and rasters of other properties) that a
// list file names by type. The aggregator reads the list, checks that every
// listed raster's header agrees with the first one's, and loads the rasters of
// requested types.
//
// The list file is read path + file prefix + ".rasters": one raster a line,
// "type,base name" (further fields ignored, no header line), with every blank
// and control character removed from each field; a type given twice keeps the
// name of its last line. Base names are relative to the read path, which is
// joined to them as it is (no separator added); every raster is an ENVI "bil"
// raster (base name + ".hdr" and base name + ".bil").
#ifndef QelRasterAggregator_HPP
#define QelRasterAggregator_HPP

#include <map>
#include <string>
#include <vector>

#include "raster/QelRaster.hpp"

class QelRasterAggregator
{
  public:
    QelRasterAggregator() { create(); }
    QelRasterAggregator(std::string read_path, std::string file_prefix, const QelRasterReading& reading)
    {
      create(read_path, file_prefix, reading);
    }

    // Nothing: every field stays empty.
    void create() {}
    // Reads the list file and checks the rasters' headers; every raster is
    // read, header and cells, as `reading` reads it.
    void create(std::string read_path, std::string file_prefix, const QelRasterReading& reading);

    // Fills the raster-name table from a list file; one that cannot be
    // opened is fatal.
    void load_raster_filenames(std::string file_name);
    // Compares every listed raster's header with that of the raster of the
    // smallest type and reports each that differs; the run goes on.
    void check_rasters();
    // True when every type is in the raster-name table (reported type by type).
    bool check_raster_types(std::vector<std::string> types);
    void print_raster_names_and_types_to_screen() const;
    // Checks and loads the rasters of the requested types. No flux model is
    // run: the result is the first raster's grid holding nodata everywhere
    // (an empty raster when nothing was loaded).
    QelRaster create_flux_raster(std::vector<std::string> types);

    // The parameter table (key -> value text) that the routing models read.
    void set_parameter(std::string key, std::string value) { Parameters[key] = value; }
    const std::map<std::string, std::string>& get_raster_names() const { return RasterNames; }

  protected:
    // The steps of create(read_path, file_prefix); `blank_line` ends the last
    // message with an empty line.
    void load_and_check(std::string read_path, std::string file_prefix, const QelRasterReading& reading,
                        bool blank_line);

    std::string ReadPath;
    std::string FilePrefix;
    // Raster type -> base name of its file, ordered by type.
    std::map<std::string, std::string> RasterNames;
    std::map<std::string, std::string> Parameters;
    QelRasterReading Reading;
    // Kept for the flow routing of the models, which no operation runs yet:
    // the minimum slope of filling and the four boundary strings (no flux).
    float MinSlopeForFill = 0.0f;
    std::vector<std::string> BoundaryConditions;
};

#endif
