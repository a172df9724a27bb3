// The point table of the library: points located by latitude and longitude,
// read from a CSV file, with every other column kept as text under its header
// name, and the grid header and georeferencing texts of the raster the points
// belong to. Outlets, channel heads, sample, burn and swath points enter the
// programs through it, and every CSV table a program writes can be read back
// and written again as GeoJSON.
//
// Reading a CSV file:
//  - the file is read by the library's one CSV rule (QelCsvRecordReader): a
//    leading UTF-8 byte-order mark is skipped, LF, CR LF and CR alone end a
//    line, blank lines are skipped, fields are split at commas with RFC 4180
//    quoting (a quoted field may hold commas, doubled quotes and line ends),
//    and every blank and control character is removed from unquoted fields,
//    so "Junction Index" reads as "JunctionIndex";
//  - the latitude column is the one named "latitude", "Latitude", "lat" or
//    "Lat", the longitude column "longitude", "Longitude", "long" or "Lon";
//  - a data line whose latitude or longitude is not a number (or a latitude
//    beyond +-90), or whose number of fields differs from the header's, is
//    skipped with a warning naming the line, so every column stays aligned
//    with the points;
//  - latitudes and longitudes keep double precision, so that a table written
//    with nine significant digits reads back, and is written again (as CSV or
//    GeoJSON), with the same coordinates.
// Columns are kept in a map ordered by name; every writer and every walk over
// the columns uses that order.
//
// Points are placed on the grid by the library's one point-to-cell rule
// (qel_cell_of_point): a point outside the grid is flagged as outside and
// gets no cell, node or value; it is never moved onto the edge.
//
// A table read against a raster's grid whose map info gives no UTM zone has
// no latitude to place its points by. When its header has an "x" (or "X") and
// a "y" (or "Y") column, the grid's own easting and northing that the node
// tables of the programs write, its points are placed by those instead: every
// data line whose x and y are numbers is a point (its latitude and longitude,
// whatever the file holds, are -9999, as every latitude of such a grid is),
// and the position operations below give the x and y. On a grid with a UTM
// zone, and for a table without those columns, the points are placed by
// their latitude and longitude.
#ifndef QelSpatialCSVReader_HPP
#define QelSpatialCSVReader_HPP

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "raster/QelGridHeader.hpp"

class QelRasterInfo;
class QelRaster;
class QelIndexRaster;
class QelFlowInfo;

class QelSpatialCSVReader : public QelGridded
{
  public:
    // ------------------------------------------------------------------
    // Construction
    // ------------------------------------------------------------------

    // Every header number -9999 and no georeferencing; no points.
    QelSpatialCSVReader() { create(); }
    // A table read from a file alone (every header number -9999).
    QelSpatialCSVReader(std::string csv_fname) { create(csv_fname); }
    // A table read against a raster's header.
    QelSpatialCSVReader(QelRasterInfo& ThisRasterInfo, std::string csv_fname) { create(ThisRasterInfo, csv_fname); }
    QelSpatialCSVReader(QelRaster& ThisRaster, std::string csv_fname) { create(ThisRaster, csv_fname); }
    QelSpatialCSVReader(int nrows, int ncols, float xmin, float ymin, float cellsize, float ndv,
                        std::map<std::string, std::string> temp_GRS, std::vector<double> temp_lat,
                        std::vector<double> temp_long, std::vector<bool> temp_is_point_in_raster,
                        std::map<std::string, std::vector<std::string>> temp_data_map)
    {
      create(nrows, ncols, xmin, ymin, cellsize, ndv, temp_GRS, temp_lat, temp_long, temp_is_point_in_raster,
             temp_data_map);
    }

    // A table this run has just written, read back against `grid` with every
    // row a point: a row holding the nodata latitude and longitude (a cell
    // without a latitude) is kept, as a point without a position, rather than
    // left out, so that the points stay in the order of the cells written.
    static QelSpatialCSVReader rows_as_written(const QelGridHeader& grid, const std::string& csv_fname);

    // Sets the header numbers to -9999 and empties the georeferencing; points,
    // flags and columns stay as they are.
    void create();
    void create(std::string csv_fname);
    void create(QelRasterInfo& ThisRasterInfo, std::string csv_fname);
    void create(QelRaster& ThisRaster, std::string csv_fname);
    // Copies the header and georeferencing only; reads no file.
    void create(QelRasterInfo& ThisRasterInfo);
    // Sets every member; the nodata value is truncated toward zero.
    void create(int nrows, int ncols, float xmin, float ymin, float cellsize, float ndv,
                std::map<std::string, std::string> temp_GRS, std::vector<double> temp_lat,
                std::vector<double> temp_long, std::vector<bool> temp_is_point_in_raster,
                std::map<std::string, std::vector<std::string>> temp_data_map);

    // ------------------------------------------------------------------
    // The table (reading, columns, UTM zone)
    // ------------------------------------------------------------------

    // Replaces the points and columns by those of the file; a file that cannot
    // be opened is fatal.
    void load_csv_data(std::string filename);

    // Zone and hemisphere of the "ENVI_map_info" text; zone NoDataValue and
    // south when there is no usable map info.
    using QelGridHeader::get_UTM_information;
    // Writes WGS 84 UTM georeferencing texts for the zone and hemisphere.
    void set_UTM_information(int UTM_zone, bool is_North);

    // For a table whose points a run needs (`what` names it in messages, as
    // "channel heads"): fatal, naming the file, when it has no latitude or no
    // longitude column (and is not placed by x and y) or no usable point, and
    // with `every_line_a_point` when any data line was skipped (naming that
    // line).
    void require_points(const std::string& what, bool every_line_a_point) const;
    // The same for the coordinate columns alone: fatal, naming the file and
    // the columns of its header, without a latitude or a longitude column.
    void require_coordinate_columns(const std::string& what) const;
    // For a column a run needs (`what` names the table as require_points
    // does, `column_key` the key that names the column, if one does): fatal,
    // naming the file and the columns of its header, when the table has no
    // column of that name.
    void require_column(const std::string& column_name, const std::string& what,
                        const std::string& column_key = "") const;

    // True when there are latitudes and as many longitudes.
    bool check_if_latitude_and_longitude_exist() const;
    // Prints each column's length; true when every column is as long as the latitudes.
    bool check_if_all_data_columns_same_length() const;

    std::map<std::string, std::vector<std::string>> get_data_map() const { return data_map; }
    // False, with a message, when the table has no such column.
    bool is_column_in_csv(std::string column_name) const;
    // The column's texts; empty, with a message, when there is no such column.
    std::vector<std::string> get_data_column(std::string column_name) const;
    void print_data_map_keys_to_screen() const;
    // Sets the column when it has one text per point; otherwise refuses it with a message.
    void add_data_column(std::string column_name, std::vector<std::string> column_data);

    // The column as numbers. The text "NaN" and an empty cell give NoDataValue
    // (data_column_to_float) and the words for not-a-number and infinity their
    // values; any other text that is not a number is fatal, naming the file,
    // the column and the row. The int form drops the decimal part.
    std::vector<float> data_column_to_float(std::string column_name) const;
    std::vector<double> data_column_to_double(std::string column_name) const;
    std::vector<int> data_column_to_int(std::string column_name) const;

    // ------------------------------------------------------------------
    // Coordinates and node lookup
    // ------------------------------------------------------------------

    // UTM easting and northing of every point in the table's zone; the x
    // and y of a table placed by them (places_by_x_and_y).
    void get_x_and_y_from_latlong(std::vector<float>& UTME, std::vector<float>& UTMN) const;
    // Whether the points are placed by the table's x and y columns, on a grid
    // without a UTM zone (see the top of this file).
    bool places_by_x_and_y() const { return !XColumn.empty(); }
    void get_x_and_y_from_latlong_specify_columns(std::string lat_column_name, std::string long_column_name,
                                                  std::vector<float>& UTME, std::vector<float>& UTMN) const;
    // Replaces the latitudes and longitudes by the positions of two UTM columns.
    void get_latlong_from_x_and_y(std::string X_column_name, std::string Y_column_name);

    void check_if_points_are_in_raster();
    std::vector<bool> get_if_points_are_in_raster_vector() const { return is_point_in_raster; }

    // The cell of a point; each index is NoDataValue when it lies off the grid.
    using QelGridHeader::get_row_and_col_of_a_point;

    // The node of every point on a data node, in point order; the others are
    // reported and left out.
    std::vector<int> get_nodeindices_from_lat_long(const QelFlowInfo& FlowInfo) const;
    // The same for the columns "X" and "Y"; the coordinates are returned whole.
    void get_nodeindices_from_x_and_y_coords(QelFlowInfo& FlowInfo, std::vector<float>& X_coords,
                                             std::vector<float>& Y_coords, std::vector<int>& NodeIndices) const;
    // The column "nodeindex": every point's node, NoDataValue off the data.
    void add_nodeindex_vector_to_data_map_using_lat_long(QelFlowInfo& FlowInfo);
    // The column "nodeindex", else "node", else "id", as ints.
    std::vector<int> get_nodeindex_vector() const;

    // A column with the raster's value at every point (nodata off the grid).
    void burn_raster_data_to_csv(const QelRaster& ThisRaster, std::string column_name);
    // The same with the points at the coordinates of the columns `x_column` and
    // `y_column` (the grid's own), one pair per point; other counts are fatal.
    void burn_raster_data_to_csv_at_XY(const QelRaster& ThisRaster, const std::string& column_name,
                                       const std::string& x_column, const std::string& y_column);
    // The same with the points at the centres of the cells of `nodes` of the
    // flow routing, one node per point: for a table written node by node,
    // whose rows need no latitude to be placed. Other counts are fatal.
    void burn_raster_data_to_csv_at_nodes(const QelRaster& ThisRaster, const std::string& column_name,
                                          const QelFlowInfo& FlowInfo, const std::vector<int>& nodes);
    void burn_raster_data_to_csv(const QelIndexRaster& ThisRaster, std::string column_name);

    // Easting, northing and the column's text of every point inside the grid.
    void get_data_in_raster_for_snapping(std::string column_name, std::vector<float>& UTME, std::vector<float>& UTMN,
                                         std::vector<std::string>& data_vector);

    void print_row_and_col_to_csv(std::string csv_fname) const;
    void print_lat_long_to_screen(bool only_print_in_raster);

    // ------------------------------------------------------------------
    // Columns
    // ------------------------------------------------------------------

    // The last column name (in name order) that holds the fragment, or "NULL".
    std::string find_string_in_column_name(std::string fragment) const;
    void append_to_col(std::string colname, std::string val);
    // Arithmetic on a column; the results are stored in fixed notation with six decimals.
    void data_column_add_float(std::string column_name, float add_value);
    void data_column_add_float(std::string column_name, std::vector<float> add_values);
    void data_column_replace(std::string column_name, std::vector<float> new_values);
    void data_column_multiply_float(std::string column_name, float multiply_value);
    // A new column of the category of every value between the breakpoints.
    void data_column_add_categorised(std::string column_name, std::string new_column_name,
                                     std::vector<double> breaks);
    // A new table of the rows whose column text equals one of the texts.
    QelSpatialCSVReader select_data_to_new_csv_object(std::string column_name, std::vector<std::string> data) const;
    // Latitude and longitude 0 for every row of the first column.
    void add_placeholder_latitude_and_longitude();

    // ------------------------------------------------------------------
    // Files
    // ------------------------------------------------------------------

    // ".csv" is appended when the name holds no ".csv".
    // Each returns the name of the file written ("" when none is).
    std::string print_data_to_csv(std::string csv_outname) const;
    std::string print_data_to_geojson(std::string json_outname) const;
    // One two-point line per pair of consecutive points.
    std::string print_data_to_geojson_linestring(std::string json_outname) const;
    void print_UTM_coords_to_csv(std::vector<float> UTME, std::vector<float> UTMN, std::string csv_outname) const;
    void print_lat_long_to_screen() const;

    // ------------------------------------------------------------------
    // Channel points
    // ------------------------------------------------------------------

    // Moves every point to the centre of its cell and recomputes its latitude and longitude.
    void centre_XY_by_row_col(QelRaster& ThisRaster, std::string X_column_name, std::string Y_column_name);
    // Appends a midpoint row for every gap between consecutive points and
    // writes the gaps to "bad_channel_points.csv" in the working directory.
    void interpolate_across_gap(QelRaster& ThisRaster, std::string X_column_name, std::string Y_column_name,
                                std::string fd_column_name);
    // Raises elevations so that they fall downstream by at least the slope.
    void enforce_slope(std::string fd_column_name, std::string elevation_column_name, float minimum_slope);
    // Node index to the column's value.
    std::map<int, float> get_nodeindex_map_float(std::string column_name) const;

    // ------------------------------------------------------------------
    // Members
    // ------------------------------------------------------------------

    std::vector<double> get_latitude() const { return latitude; }
    std::vector<double> get_longitude() const { return longitude; }
    // The line of the file each point was read from (empty for a table not
    // read from a file).
    const std::vector<int>& get_point_lines() const { return PointLines; }

  private:
    // Fatal, naming the file, when the grid gives no UTM zone to place points
    // given by latitude and longitude in: none is put anywhere else.
    void require_utm_zone() const;
    // The numbers of a position column of a table placed by x and y.
    std::vector<float> grid_coordinates(const std::string& column_name) const;
    // Parses one column text as a number (see data_column_to_float); fatal on
    // a text that is not a number.
    double column_number(const std::string& text, const std::string& column_name, std::size_t row,
                         double empty_value) const;
    [[noreturn]] void bad_column_value(const std::string& text, const std::string& column_name, std::size_t row,
                                       const std::string& expected) const;
    // The header as the stops on a missing column name it.
    std::string header_text() const;
    // The node column for the node lookups, printing the checks; "" when none.
    std::string choose_node_column() const;
    // convert(text, row) of every text of a column; a column that is not
    // there gives no values, with a message when warn_if_absent.
    template <typename Value, typename Convert>
    std::vector<Value> converted_column(const std::string& column_name, bool warn_if_absent,
                                        Convert convert) const;
    // Rewrites a column from its numbers: result[i] = f(value[i], i).
    template <typename Operation>
    void rewrite_column(const std::string& column_name, Operation operation);
    // Sets a column to text_at(x, y) of every point, its UTM coordinates
    // taken from its latitude and longitude.
    template <typename TextAtPoint>
    void burn_column(const std::string& column_name, TextAtPoint text_at);

    std::vector<double> latitude;
    std::vector<double> longitude;
    std::vector<int> PointLines;
    std::vector<bool> is_point_in_raster;
    std::map<std::string, std::vector<std::string>> data_map;
    // The file the points were read from, for messages about its values.
    std::string SourceFileName;
    // What reading the file found, for require_points.
    bool HasLatitudeColumn = false;
    bool HasLongitudeColumn = false;
    std::size_t SkippedLines = 0;
    std::string FirstSkippedLine;
    // The header as read (blanks removed), in file order, and its line (0 for
    // a file without one).
    std::vector<std::string> HeaderColumns;
    long HeaderLine = 0;
    // rows_as_written: rows with the nodata latitude and longitude are points.
    bool KeepsPointsWithoutPosition = false;
    // The header is a raster's (not the placeholder of a table read alone).
    bool ReadOnRastersGrid = false;
    // The columns the points are placed by; empty when by latitude and longitude.
    std::string XColumn;
    std::string YColumn;
};

// Whether the header line of the CSV file `file_name` names the x and y
// columns by which a table is placed on a grid without a UTM zone (false for
// a file that cannot be opened).
bool qel_point_table_has_x_and_y(const std::string& file_name);

// The nodes of the channel heads of a table read against `header` (the grid of
// `flow_info`), located by latitude and longitude, or by x and y on a grid
// without a UTM zone. Fatal, naming the file (and the column or line): no
// latitude or longitude column, a data line that cannot be read, or no head on
// a data node of the routing.
std::vector<int> qel_read_channel_heads(QelRasterInfo& header, const std::string& file_name,
                                        const QelFlowInfo& flow_info);

#endif
