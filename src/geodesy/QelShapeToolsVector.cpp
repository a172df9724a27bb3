// Vector files: point and polyline shapefiles (main .shp file only), the node
// coordinates of channel files, and the byte-order helpers they need.
#include "geodesy/QelShapeTools.hpp"

#include "toolbox/QelFatal.hpp"
#include "toolbox/QelReport.hpp"

#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace
{
// Shapefile layout: a 100-byte file header, then records of an 8-byte header
// (record number and content length, big-endian) and their content. Lengths
// are counted in 16-bit words.
const std::int64_t kFileHeaderBytes = 100;
const std::int64_t kRecordHeaderBytes = 8;
const int kNullShape = 0;

// Point content: shape type, X, Y. Polyline content up to its part indices:
// shape type, bounding box (4 doubles), number of parts, number of points.
const std::int64_t kPointContentBytes = 4 + 16;
// The sum is 44, the offset in the content at which the part indices begin; the point array
// follows them.
const std::int64_t kPolylineFixedContentBytes = 4 + 32 + 4 + 4;

// Multipoint types are left out, so LoadShapefile rejects them instead of reading their bounding
// box as coordinates. The Z and M variants qualify because their content also begins with the
// type, X and Y.
bool is_point_type(int shape_type)
{
    return shape_type == 1 || shape_type == 11 || shape_type == 21;  // Point, PointZ, PointM
}

// Polygons share the polyline layout (their rings are the parts).
bool is_polyline_type(int shape_type)
{
    // All six types share the same layout up to the end of the XY points. The Z and M arrays come
    // after those points and are never read.
    return shape_type == 3 || shape_type == 13 || shape_type == 23 ||  // PolyLine, Z, M
           shape_type == 5 || shape_type == 15 || shape_type == 25;    // Polygon, Z, M
}

// The main file in memory, with readers that never step outside it.
class ShapefileBytes
{
  public:
    // Loads the whole file and checks its header, so a constructed object holds at least 100 bytes
    // and End lies between 100 and the buffer size. The record readers rely on both facts. A
    // failure here ends in qel_fatal, not in a half-filled object.
    explicit ShapefileBytes(const std::string& file_name) : FileName(file_name)
    {
        std::FILE* file = std::fopen(file_name.c_str(), "rb");
        if (file == nullptr)
            qel_fatal("Could not open specified file");
        qel_notice_stream() << "File opened successfully" << std::endl;

        // getFileSize puts the stream position back, which is why the read below can start at the
        // first byte without a rewind.
        const std::int64_t size = getFileSize(file);
        // A failed size query (-1) becomes an empty buffer here. It is reported only after the
        // file has been closed, by the `size < 0` test.
        Bytes.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
        const std::size_t read = Bytes.empty() ? 0 : std::fread(Bytes.data(), 1, Bytes.size(), file);
        std::fclose(file);
        if (size < 0 || read != Bytes.size())
            malformed("it could not be read in full");

        if (static_cast<std::int64_t>(Bytes.size()) < kFileHeaderBytes)
            malformed("it is " + std::to_string(Bytes.size()) + " bytes long, shorter than the 100-byte file header");
        // The length field at byte 24 counts 16-bit words, so a value of 64 means 128 bytes.
        // Doubling in 64 bits keeps large values from overflowing. A field with its top bit set
        // comes out negative and fails the next test.
        const std::int64_t header_bytes = 2 * static_cast<std::int64_t>(big_endian_int(24));
        if (header_bytes < kFileHeaderBytes)
            malformed("its header gives a file length of " + std::to_string(header_bytes) + " bytes");
        if (header_bytes > static_cast<std::int64_t>(Bytes.size()))
            malformed("its header gives a file length of " + std::to_string(header_bytes) + " bytes but the file has " +
                      std::to_string(Bytes.size()) + " (a truncated file?)");
        // Records end where the header says the file ends; anything after is ignored.
        End = header_bytes;
    }

    // A file that is only a header has End equal to 100 and so no records. The loaders test this
    // before they start their loops.
    bool has_records() const { return End > kFileHeaderBytes; }
    std::int64_t end() const { return End; }

    // Checks the record header at `offset` and returns its content length in bytes.
    std::int64_t record_content_bytes(std::int64_t offset) const
    {
        // The header must fit before its length field is read, because big_endian_int does no
        // bounds check of its own.
        if (offset + kRecordHeaderBytes > End)
            malformed("the record header at byte " + std::to_string(offset) + " is cut off");
        const std::int64_t content = 2 * static_cast<std::int64_t>(big_endian_int(offset + 4));
        // The minimum of 4 bytes guarantees that the shape type can be read. It also makes the
        // loaders advance by at least 12 bytes per record, so their loops end. A point record at
        // byte 100 with a length field of 10 has 20 content bytes, and the next record starts at
        // 100 + 8 + 20 = 128.
        if (content < 4 || offset + kRecordHeaderBytes + content > End)
            malformed("the record at byte " + std::to_string(offset) + " gives a content length of " +
                      std::to_string(content) + " bytes, which does not fit in the file");
        return content;
    }

    // Used for the file length and the record lengths, the big-endian fields that are read here.
    // The offset is not checked: the caller must already know that four bytes are present.
    // Building the value from shifts gives the same result on any host byte order.
    int big_endian_int(std::int64_t offset) const
    {
        const unsigned char* b = &Bytes[static_cast<std::size_t>(offset)];
        const std::uint32_t value = (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) |
                                    (std::uint32_t(b[2]) << 8) | std::uint32_t(b[3]);
        return static_cast<int>(value);
    }

    // Used for shape types, counts and part indices, which are little-endian in the same file. The
    // caller must have checked the range, as for big_endian_int. Values above the signed range
    // come out negative, and the callers' range and type tests turn those away.
    int little_endian_int(std::int64_t offset) const
    {
        const unsigned char* b = &Bytes[static_cast<std::size_t>(offset)];
        const std::uint32_t value = (std::uint32_t(b[3]) << 24) | (std::uint32_t(b[2]) << 16) |
                                    (std::uint32_t(b[1]) << 8) | std::uint32_t(b[0]);
        return static_cast<int>(value);
    }

    // The bytes are copied out instead of being read through a cast pointer, since coordinates
    // need not be aligned for a double: the first X of a file sits at byte 112 and a polyline's
    // points can start at any multiple of 4. The swap is needed only on a big-endian host.
    double little_endian_double(std::int64_t offset) const
    {
        unsigned char b[8];
        std::memcpy(b, &Bytes[static_cast<std::size_t>(offset)], 8);
        if (!SystemEndiannessTest())
            ByteSwap(8, b);
        double value;
        std::memcpy(&value, b, 8);
        return value;
    }

    [[noreturn]] void malformed(const std::string& reason) const
    {
        qel_fatal("\nFATAL ERROR: the shapefile " + FileName + " is malformed: " + reason);
    }

  private:
    std::string FileName;
    std::vector<unsigned char> Bytes;
    // Offset just past the last record, taken from the header and never larger than Bytes.size().
    // Bounds checks compare against this and not against the buffer size.
    std::int64_t End = 0;
};

[[noreturn]] void empty_shapefile()
{
    qel_fatal("Empty Shapefile. No Data to read!\n");
}

// Appends the parts of the polyline record whose content starts at `content`
// (the shape type) and is `content_bytes` long: one PointData per part.
void read_polyline_record(const ShapefileBytes& file, std::int64_t record, std::int64_t content,
                          std::int64_t content_bytes, std::vector<PointData>& lines)
{
    if (content_bytes < kPolylineFixedContentBytes)
        file.malformed("the polyline record at byte " + std::to_string(record) + " is only " +
                       std::to_string(content_bytes) + " bytes long");
    // The counts follow the 4-byte type and the 32-byte box, hence offsets 36 and 40. They are
    // widened to 64 bits so that the size arithmetic below cannot overflow, even for the largest
    // 32-bit counts.
    const std::int64_t n_parts = file.little_endian_int(content + 36);
    const std::int64_t n_points = file.little_endian_int(content + 40);
    // A record without points still adds one empty entry, whatever its part count says, so it
    // keeps its place in the result.
    if (n_points < 1)
    {
        lines.push_back(PointData());
        return;
    }
    // Part starts must strictly increase, so each part owns at least one point and there can be no
    // more parts than points.
    if (n_parts < 1 || n_parts > n_points)
        file.malformed("the polyline record at byte " + std::to_string(record) + " has " + std::to_string(n_parts) +
                       " parts for " + std::to_string(n_points) + " points");
    const std::int64_t parts_offset = content + kPolylineFixedContentBytes;
    const std::int64_t points_offset = parts_offset + 4 * n_parts;
    // This check covers all the reads below. Two parts and ten points need 44 + 8 + 160 = 212
    // bytes. Longer content is accepted, because the Z and M variants carry further arrays after
    // the points.
    if (kPolylineFixedContentBytes + 4 * n_parts + 16 * n_points > content_bytes)
        file.malformed("the polyline record at byte " + std::to_string(record) + " is too short for its " +
                       std::to_string(n_parts) + " parts and " + std::to_string(n_points) + " points");

    std::vector<std::int64_t> part_starts;
    for (std::int64_t part = 0; part < n_parts; ++part)
    {
        const std::int64_t start = file.little_endian_int(parts_offset + 4 * part);
        // The first part must start at point 0 and each later one after its predecessor, so the
        // parts cover all points without gaps, overlaps or empty parts. The `part == 0` test also
        // keeps back() from being called on an empty vector.
        const bool in_order = part == 0 ? start == 0 : start > part_starts.back();
        if (!in_order || start >= n_points)
            file.malformed("the polyline record at byte " + std::to_string(record) + " has a bad start index " +
                           std::to_string(start) + " for part " + std::to_string(part));
        part_starts.push_back(start);
    }
    // The closing entry lets the last part end like the others, at part_starts[part + 1]. Starts 0
    // and 4 with ten points become 0, 4, 10, which gives parts of 4 and 6 points.
    part_starts.push_back(n_points);

    for (std::int64_t part = 0; part < n_parts; ++part)
    {
        PointData line;
        for (std::int64_t point = part_starts[part]; point < part_starts[part + 1]; ++point)
        {
            line.X.push_back(file.little_endian_double(points_offset + 16 * point));
            line.Y.push_back(file.little_endian_double(points_offset + 16 * point + 8));
        }
        lines.push_back(line);
    }
}
}  // namespace

// Walks the records from the end of the file header and gathers the X and Y of each point record
// into one PointData. Null shapes add nothing, so a point's index matches its record's position
// only when no null record comes before it. Other shape types are fatal.
PointData LoadShapefile(std::string file_name)
{
    const ShapefileBytes file(file_name);
    if (!file.has_records())
        empty_shapefile();

    PointData points;
    for (std::int64_t record = kFileHeaderBytes; record < file.end();)
    {
        const std::int64_t content_bytes = file.record_content_bytes(record);
        const std::int64_t content = record + kRecordHeaderBytes;
        const int shape_type = file.little_endian_int(content);
        if (shape_type != kNullShape)
        {
            if (!is_point_type(shape_type))
                file.malformed("the record at byte " + std::to_string(record) + " holds shape type " +
                               std::to_string(shape_type) + ", not a point");
            if (content_bytes < kPointContentBytes)
                file.malformed("the point record at byte " + std::to_string(record) + " is only " +
                               std::to_string(content_bytes) + " bytes long");
            points.X.push_back(file.little_endian_double(content + 4));
            points.Y.push_back(file.little_endian_double(content + 12));
        }
        // Stepping by the stated content length, not by the 20 bytes read, skips the Z and M
        // values of the longer point types.
        record = content + content_bytes;
    }
    return points;
}

// Walks the records as LoadShapefile does, but returns one PointData per part. A record with three
// parts adds three entries, so an index in the result is not a record number. Null and pointless
// records add one empty entry each.
std::vector<PointData> LoadPolyline(std::string file_name)
{
    const ShapefileBytes file(file_name);
    if (!file.has_records())
        empty_shapefile();

    std::vector<PointData> lines;
    for (std::int64_t record = kFileHeaderBytes; record < file.end();)
    {
        const std::int64_t content_bytes = file.record_content_bytes(record);
        const std::int64_t content = record + kRecordHeaderBytes;
        const int shape_type = file.little_endian_int(content);
        if (shape_type == kNullShape)
            lines.push_back(PointData());  // keeps its place in the file order, like a record without points
        else if (is_polyline_type(shape_type))
            read_polyline_record(file, record, content, content_bytes, lines);
        else
            file.malformed("the record at byte " + std::to_string(record) + " holds shape type " +
                           std::to_string(shape_type) + ", not a polyline");
        record = content + content_bytes;
    }
    return lines;
}

// ---------------------------------------------------------------------------
// Channel files
// ---------------------------------------------------------------------------

namespace
{
// A word of the channel file with its 1-based line number, which is kept only for the error
// message.
struct Token
{
    std::string text;
    int line;
};

[[noreturn]] void channel_file_number_error(const std::string& file_name, const Token& token)
{
    qel_fatal("\nFATAL ERROR: the channel network file \"" + file_name + "\" has \"" + token.text +
              "\" where a number belongs, on line " + std::to_string(token.line));
}

// Whole-token parsing in the classic locale, whatever the process locale is.
template <typename Number>
Number parse_number(const std::string& file_name, const Token& token)
{
    Number value{};
    const char* first = token.text.data();
    const char* last = first + token.text.size();
    const auto result = std::from_chars(first, last, value);
    // Both tests are needed: the first catches text that is no number or is out of range for the
    // type, the second catches leftovers. "12abc" and, for an int, "3.0" stop before the end of
    // the token and are rejected. from_chars takes no leading plus sign either.
    if (result.ec != std::errc() || result.ptr != last)
        channel_file_number_error(file_name, token);
    return value;
}
}  // namespace

// Reads the file as one stream of tokens, six header values and then nine values per node, and
// returns the cell centres of the nodes the option selects, in file order. channel_number matters
// only for option 2.
PointData LoadChannelTree(std::string file_name, int multistem_option, int channel_number)
{
    // An unknown option is not fatal: it falls back to 0, which keeps only the nodes of channel 0.
    if (multistem_option < 0 || multistem_option > 2)
    {
        qel_warning_stream() << "multistem_option must be 0 (mainstem only), 1 (all tributaries) or 2 (specify channel "
                                "number).  Setting mainstem only default"
                             << std::endl;
        multistem_option = 0;
    }

    std::ifstream input(file_name);
    if (!input.is_open())
        qel_fatal("\nFATAL ERROR: the channel network file \"" + file_name + "\" doesn't exist");

    std::vector<Token> tokens;
    std::string line_text;
    for (int line = 1; std::getline(input, line_text); ++line)
    {
        // Line breaks only separate tokens, so a header or node may be spread over several lines.
        std::istringstream words(line_text);
        std::string word;
        while (words >> word)
            tokens.push_back({word, line});
    }

    const std::size_t header_values = 6;
    const std::size_t node_values = 9;
    if (tokens.size() < header_values)
        qel_fatal("\nFATAL ERROR: the channel network file \"" + file_name + "\" has an incomplete header");
    const int n_rows = parse_number<int>(file_name, tokens[0]);
    parse_number<int>(file_name, tokens[1]);  // NCols: checked, not needed for coordinates
    const float x_minimum = parse_number<float>(file_name, tokens[2]);
    const float y_minimum = parse_number<float>(file_name, tokens[3]);
    const float resolution = parse_number<float>(file_name, tokens[4]);
    parse_number<float>(file_name, tokens[5]);  // nodata value

    // With 24 tokens the loop takes nodes at 6 and 15. With 20 it takes one node and leaves the
    // last five tokens unparsed.
    PointData nodes;
    // A trailing incomplete node line is dropped.
    for (std::size_t first = header_values; first + node_values <= tokens.size(); first += node_values)
    {
        // channel, receiver channel, node on receiver, node index, row, column;
        // then flow distance, elevation and drainage area.
        int integers[6];
        // All nine values are parsed before the channel filter is applied, so a bad number is
        // fatal even in a node that would not be kept.
        for (std::size_t k = 0; k < 6; ++k)
            integers[k] = parse_number<int>(file_name, tokens[first + k]);
        for (std::size_t k = 6; k < node_values; ++k)
            parse_number<float>(file_name, tokens[first + k]);
        const int channel = integers[0];
        const int row = integers[4];
        const int col = integers[5];

        const bool keep = (multistem_option == 1) || (multistem_option == 0 && channel == 0) ||
                          (multistem_option == 2 && channel == channel_number);
        if (!keep)
            continue;

        // Cell centre: the corner sums in single precision as the grids store
        // them, the half cell added in double precision.
        const float x_corner = float(col) * resolution + x_minimum;
        // Rows count down from the top of the grid while Y grows upwards, hence n_rows - row. With
        // 100 rows, a resolution of 10 and a Y minimum of 1000, row 0 has its upper edge at 2000
        // and its centre at 1995.
        const float y_corner = float(n_rows - row) * resolution + y_minimum;
        // Rounding back to float before storing keeps the result at the precision of the grid
        // coordinates, although PointData holds doubles. Dropping the inner cast would change the
        // low digits.
        nodes.X.push_back(static_cast<double>(static_cast<float>(double(x_corner) + 0.5 * double(resolution))));
        nodes.Y.push_back(static_cast<double>(static_cast<float>(double(y_corner) - 0.5 * double(resolution))));
    }
    return nodes;
}

// ---------------------------------------------------------------------------
// Coordinates, byte order and file size
// ---------------------------------------------------------------------------

PointData get_point_data_from_coordinates(const std::vector<double>& x, const std::vector<double>& y)
{
    PointData points;
    points.X = x;
    points.Y = y;
    return points;
}

// Widening to double is exact, so the points keep the rounding of their float source.
PointData get_point_data_from_coordinates(const std::vector<float>& x, const std::vector<float>& y)
{
    PointData points;
    points.X.assign(x.begin(), x.end());
    points.Y.assign(y.begin(), y.end());
    return points;
}

// Returns true on a little-endian host, where the 16-bit value 1 is stored as the bytes 1, 0.
// little_endian_double swaps when this is false.
bool SystemEndiannessTest()
{
    const std::uint16_t one = 1;
    unsigned char first_byte = 0;
    std::memcpy(&first_byte, &one, 1);
    return first_byte == 1;
}

// Reverses n bytes in place by exchanging the two ends and moving inwards. For n = 8 it makes four
// exchanges, bytes 0 and 7 first. An odd n leaves the middle byte alone, and n below 2 changes
// nothing.
void ByteSwap(int n, void* bytes)
{
    unsigned char* b = static_cast<unsigned char*>(bytes);
    for (int i = 0; i < n / 2; ++i)
    {
        const unsigned char kept = b[i];
        b[i] = b[n - 1 - i];
        b[n - 1 - i] = kept;
    }
}

// Finds the size by seeking to the end, so the stream must be seekable. It returns -1 on failure,
// which the ShapefileBytes constructor reports as a file that could not be read.
std::int64_t getFileSize(std::FILE* file)
{
    const off_t position = ftello(file);
    if (position < 0 || fseeko(file, 0, SEEK_END) != 0)
        return -1;
    const off_t size = ftello(file);
    // The constructor reads right after this call, so without the restored position it would start
    // at the end and get no bytes.
    fseeko(file, position, SEEK_SET);
    return static_cast<std::int64_t>(size);
}
