// Point and polyline shapefiles, channel-file nodes, byte order and file size.
#include "geodesy/QelShapeTools.hpp"
#include "TestSupport.hpp"
#include "toolbox/QelReport.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using qeltest::ScratchDir;

namespace
{
// A minimal shapefile writer for cases ogr2ogr will not produce.
class ShapefileBuilder
{
  public:
    // A point record holds 20 bytes of content: shape type 1, then X and Y as doubles. With the
    // 8-byte record header each point adds 28 bytes to the file, so two points make 156 bytes in
    // all.
    void point(double x, double y)
    {
        std::string content = le32(1) + le64(x) + le64(y);
        record(content);
    }
    // The content is the 4-byte shape type 0 and nothing else.
    void null_record() { record(le32(0)); }
    // Part starts and counts go out unchecked, so a test can write indices that are out of order
    // or past the last point. The content is 44 + 4 * parts + 16 * points bytes; the four zero
    // doubles after the type are the bounding box.
    void polyline(const std::vector<int>& part_starts, const std::vector<std::pair<double, double>>& points)
    {
        std::string content = le32(3) + le64(0) + le64(0) + le64(0) + le64(0);
        content += le32(static_cast<int>(part_starts.size())) + le32(static_cast<int>(points.size()));
        for (int start : part_starts)
            content += le32(start);
        for (const auto& p : points)
            content += le64(p.first) + le64(p.second);
        record(content);
    }
    // Raw content, for records whose counts lie.
    void raw_record(const std::string& content) { record(content); }

    // The file with a header whose length field is `length_words`, or the true length.
    std::string bytes(int shape_type, int length_words = -1) const
    {
        // The header mixes byte orders: the file code at 0 and the length at 24 are big-endian,
        // the version at 28 and the shape type at 32 little-endian. Bytes 36 to 99, the bounding
        // boxes, stay zero.
        std::string header(100, '\0');
        put_be32(header, 0, 9994);
        // Lengths count 16-bit words, header included: two points give (100 + 56) / 2 = 78. A
        // negative argument asks for the true length, while zero is written as given.
        const int words = length_words >= 0 ? length_words : static_cast<int>((100 + Records.size()) / 2);
        put_be32(header, 24, words);
        std::memcpy(&header[28], le32(1000).data(), 4);
        std::memcpy(&header[32], le32(shape_type).data(), 4);
        return header + Records;
    }

    // The cast to unsigned comes before the shift so that negative values split into well-defined
    // bytes. The lowest byte goes first: 1000 becomes e8 03 00 00.
    static std::string le32(int value)
    {
        std::string b(4, '\0');
        for (int i = 0; i < 4; ++i)
            b[i] = static_cast<char>((static_cast<std::uint32_t>(value) >> (8 * i)) & 0xff);
        return b;
    }
    // The bits are copied out with memcpy, which avoids reading a double through an integer
    // pointer. Shifting the integer then gives the same file bytes whatever the byte order of the
    // host.
    static std::string le64(double value)
    {
        std::uint64_t bits;
        std::memcpy(&bits, &value, 8);
        std::string b(8, '\0');
        for (int i = 0; i < 8; ++i)
            b[i] = static_cast<char>((bits >> (8 * i)) & 0xff);
        return b;
    }

  private:
    // Overwrites four bytes in place, highest first, so the string must already reach at + 4. 9994
    // is written as 00 00 27 0a.
    static void put_be32(std::string& s, std::size_t at, int value)
    {
        for (int i = 0; i < 4; ++i)
            s[at + i] = static_cast<char>((static_cast<std::uint32_t>(value) >> (8 * (3 - i))) & 0xff);
    }
    // Both fields of the record header are big-endian. Numbers start at 1 because the counter is
    // raised before it is written, and the length counts words of content without the header
    // itself: a 20-byte point gives 10.
    void record(const std::string& content)
    {
        std::string header(8, '\0');
        put_be32(header, 0, ++RecordNumber);
        put_be32(header, 4, static_cast<int>(content.size() / 2));
        Records += header + content;
    }

    std::string Records;
    int RecordNumber = 0;
};

// Returns the full path so that the call can stand directly inside a loader call.
std::string write_fixture(const ScratchDir& dir, const std::string& name, const std::string& bytes)
{
    qeltest::write_file(dir.file(name), bytes);
    return dir.file(name);
}

// The values must match exactly, with no tolerance. A size mismatch returns from this helper
// before the loop can index past the end, but the calling test carries on.
void expect_points(const PointData& line, const std::vector<std::pair<double, double>>& expected)
{
    ASSERT_EQ(line.X.size(), expected.size());
    ASSERT_EQ(line.Y.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ(line.X[i], expected[i].first) << "point " << i;
        EXPECT_EQ(line.Y[i], expected[i].second) << "point " << i;
    }
}

// The loaders end the process with status 1 on a fatal error, which would take the test runner
// with it. A child process confines that exit and gives back the status and the standard output
// for comparison.
qeltest::CommandResult load_points_in_child(const std::string& path)
{
    return qeltest::run_in_child([path] { LoadShapefile(path); });
}

qeltest::CommandResult load_lines_in_child(const std::string& path)
{
    return qeltest::run_in_child([path] { LoadPolyline(path); });
}
}  // namespace

TEST(LoadShapefile, ReadsThePointsOfAnOgr2ogrFileInOrder)
{
    const PointData points = LoadShapefile(qeltest::test_data_path("shape_points.shp"));
    // All these coordinates are sums of powers of two (.125 is 1/8), so they have exact double
    // values and can be compared for equality.
    expect_points(points, {{512345.25, 4181000.5}, {512400.75, 4180950.125}, {-1.5, 2.25}});

    // A null geometry (ogr2ogr writes a 4-byte null record) is skipped.
    const PointData with_null = LoadShapefile(qeltest::test_data_path("shape_points_null.shp"));
    // The skipped record leaves no gap in the result, so an index into the points need not match a
    // record's position in the file.
    expect_points(with_null, {{1.5, 2.5}, {3.5, 4.5}});

    const auto result = load_points_in_child(qeltest::test_data_path("shape_points.shp"));
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.standard_output, "File opened successfully\n");
}

TEST(LoadShapefile, ManyRecordsIgnoringTheBoundingBox)
{
    ScratchDir dir;
    ShapefileBuilder builder;
    std::vector<std::pair<double, double>> expected;
    // The steps of 0.5 and 20 are exact in binary, so rounding plays no part; the last point, i =
    // 24, is (1012, -480).
    for (int i = 0; i < 25; ++i)
    {
        builder.point(1000.0 + i * 0.5, -20.0 * i);
        expected.push_back({1000.0 + i * 0.5, -20.0 * i});
    }
    // The builder leaves the header's bounding box at zero.
    expect_points(LoadShapefile(write_fixture(dir, "many.shp", builder.bytes(1))), expected);
}

TEST(LoadPolyline, ReadsEveryPartOfOgr2ogrMultiPartLines)
{
    // The result is one flat list with an entry per part, so 1 + 2 + 3 + 1 parts give seven lines.
    // lines[1] and lines[2] come from the same record, and nothing in the list marks where a
    // record ends.
    const std::vector<PointData> lines = LoadPolyline(qeltest::test_data_path("shape_lines.shp"));
    // Records: one part; two parts; three parts; one part.
    ASSERT_EQ(lines.size(), 7u);
    expect_points(lines[0], {{0, 0}, {10, 0}, {10, 20}});
    expect_points(lines[1], {{100, 200}, {110, 210}, {120, 205}});
    expect_points(lines[2], {{300, 400}, {305.5, 410.25}});
    expect_points(lines[3], {{1, 1}, {2, 2}});
    expect_points(lines[4], {{3, 3}, {4, 4}, {5, 5}, {6, 6}});
    expect_points(lines[5], {{7, 7}, {8, 8}});
    expect_points(lines[6], {{-5, -5}, {-6, -7}});

    // A null geometry keeps its place as an empty line.
    const std::vector<PointData> with_null = LoadPolyline(qeltest::test_data_path("shape_lines_null.shp"));
    ASSERT_EQ(with_null.size(), 3u);
    expect_points(with_null[0], {{0, 0}, {1, 1}});
    expect_points(with_null[1], {});
    expect_points(with_null[2], {{2, 2}, {3, 3}});
}

TEST(LoadPolyline, ARecordWithoutPointsGivesAnEmptyLineInPlace)
{
    ScratchDir dir;
    ShapefileBuilder builder;
    builder.polyline({0}, {{1, 2}, {3, 4}});
    // This record has shape type 3 with zero parts and zero points, unlike a null record of type
    // 0. It still has to take up an entry, or the third record would move to index 1.
    builder.polyline({}, {});
    builder.polyline({0}, {{5, 6}});
    const std::vector<PointData> lines = LoadPolyline(write_fixture(dir, "gap.shp", builder.bytes(3)));
    ASSERT_EQ(lines.size(), 3u);
    expect_points(lines[0], {{1, 2}, {3, 4}});
    expect_points(lines[1], {});
    expect_points(lines[2], {{5, 6}});
}

TEST(LoadShapefileErrors, MissingAndHeaderOnlyFilesAreFatal)
{
    ScratchDir dir;
    // A builder without records gives exactly 100 bytes and a matching length of 50 words, so the
    // error comes from the lack of data and not from a wrong length.
    const std::string header_only = write_fixture(dir, "empty.shp", ShapefileBuilder().bytes(1));

    struct Case
    {
        qeltest::CommandResult result;
        std::string output;
    };
    // The children run while this array is built. An absent file fails before the success message
    // is printed, a header-only file after it. The line loader reports the header-only file as
    // empty even though its header names the point type.
    const Case cases[] = {
        {load_points_in_child(dir.file("absent.shp")), "Could not open specified file\n"},
        {load_lines_in_child(dir.file("absent.shp")), "Could not open specified file\n"},
        {load_points_in_child(header_only), "File opened successfully\nEmpty Shapefile. No Data to read!\n\n"},
        {load_lines_in_child(header_only), "File opened successfully\nEmpty Shapefile. No Data to read!\n\n"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.result.exit_status, 1);
        EXPECT_EQ(c.result.standard_output, c.output);
    }
}

TEST(LoadShapefileErrors, TruncatedAndMalformedFilesAreRefused)
{
    ScratchDir dir;
    const std::string points = qeltest::read_file(qeltest::test_data_path("shape_points.shp"));
    const std::string lines = qeltest::read_file(qeltest::test_data_path("shape_lines.shp"));

    // The file really holds 156 bytes, but the table below passes a length of 53 words, or 106
    // bytes. The first record header would span bytes 100 to 107, so it does not fit in the stated
    // length.
    ShapefileBuilder short_header_length;
    short_header_length.point(1, 2);
    short_header_length.point(3, 4);

    ShapefileBuilder too_many_points;
    // The content is 64 bytes with room for one point, while the count asks for 1000000 * 16 bytes
    // of coordinates.
    too_many_points.raw_record(ShapefileBuilder::le32(3) + std::string(32, '\0') + ShapefileBuilder::le32(1) +
                               ShapefileBuilder::le32(1000000) + ShapefileBuilder::le32(0) +
                               ShapefileBuilder::le64(1) + ShapefileBuilder::le64(2));
    ShapefileBuilder too_many_parts;
    // The part indices alone would need 1,600,000,000 bytes against the 48 present, and the points
    // 16 * 400000001, which no longer fits in 32 bits. The expected message names the parts only.
    too_many_parts.raw_record(ShapefileBuilder::le32(3) + std::string(32, '\0') + ShapefileBuilder::le32(400000000) +
                              ShapefileBuilder::le32(400000001) + ShapefileBuilder::le32(0));
    ShapefileBuilder parts_out_of_order;
    // Part 2 starts at 1, before part 1 at 3. Each index lies within the five points, so only
    // their order is wrong.
    parts_out_of_order.polyline({0, 3, 1}, {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}});
    ShapefileBuilder part_past_the_points;
    // With two points the last valid index is 1, so a start of 2 is just past the end.
    part_past_the_points.polyline({0, 2}, {{0, 0}, {1, 1}});
    ShapefileBuilder short_point;
    // Type and X make 12 bytes; the 8 bytes of Y are missing.
    short_point.raw_record(ShapefileBuilder::le32(1) + ShapefileBuilder::le64(5));
    ShapefileBuilder short_polyline;
    // These 12 bytes end inside the bounding box, long before the part and point counts at offsets
    // 36 and 40.
    short_polyline.raw_record(ShapefileBuilder::le32(3) + ShapefileBuilder::le64(5));

    // The record header claims more content than the file holds.
    std::string overlong_record = ShapefileBuilder().bytes(1, 64);
    // The explicit size 8 keeps the zero bytes, at which a plain C string would end. The length
    // 0x40 is 64 words, or 128 bytes, but only 20 follow. The whole file is 100 + 8 + 20 = 128
    // bytes, which matches its header's 64 words, so the record length is the only mismatch.
    overlong_record += std::string("\0\0\0\1\0\0\0\x40", 8) + ShapefileBuilder::le32(1) + std::string(16, '\0');

    struct Case
    {
        const char* name;
        std::string bytes;
        bool polyline;
        const char* message_part;
    };
    // The last two cases swap intact files between the loaders: the shape type in the record is
    // what gives them away.
    const Case cases[] = {
        {"cut_points.shp", points.substr(0, 170), false, "but the file has 170 (a truncated file?)"},
        {"cut_lines.shp", lines.substr(0, 400), true, "but the file has 400 (a truncated file?)"},
        {"stub.shp", points.substr(0, 60), false, "it is 60 bytes long, shorter than the 100-byte file header"},
        {"cut_record_header.shp", short_header_length.bytes(1, 53), false, "the record header at byte 100 is cut off"},
        {"overlong_record.shp", overlong_record, false, "the record at byte 100 gives a content length of 128 bytes"},
        {"too_many_points.shp", too_many_points.bytes(3), true, "is too short for its 1 parts and 1000000 points"},
        {"too_many_parts.shp", too_many_parts.bytes(3), true, "is too short for its 400000000 parts"},
        {"parts_out_of_order.shp", parts_out_of_order.bytes(3), true, "has a bad start index 1 for part 2"},
        {"part_past_points.shp", part_past_the_points.bytes(3), true, "has a bad start index 2 for part 1"},
        {"short_point.shp", short_point.bytes(1), false, "the point record at byte 100 is only 12 bytes long"},
        {"short_polyline.shp", short_polyline.bytes(3), true, "the polyline record at byte 100 is only 12 bytes long"},
        {"lines_as_points.shp", lines, false, "the record at byte 100 holds shape type 3, not a point"},
        {"points_as_lines.shp", points, true, "the record at byte 100 holds shape type 1, not a polyline"},
    };
    for (const Case& c : cases)
    {
        const std::string path = write_fixture(dir, c.name, c.bytes);
        const auto result = c.polyline ? load_lines_in_child(path) : load_points_in_child(path);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(result.exit_status, 1);
        // The contents are checked after the file is opened, so the success line comes before the
        // error. The path is part of the message, and therefore the prefix is built anew for each
        // case.
        const std::string prefix = "File opened successfully\n\nFATAL ERROR: the shapefile " + path + " is malformed: ";
        // substr cuts to what is there, so output shorter than the prefix fails the comparison and
        // does not throw.
        EXPECT_EQ(result.standard_output.substr(0, prefix.size()), prefix);
        EXPECT_NE(result.standard_output.find(c.message_part), std::string::npos) << result.standard_output;
    }
}

namespace
{
// NRows 10, NCols 5, XMinimum 300, YMinimum 200, cell size 30, nodata -9999;
// nodes: channel, receiver channel, node on receiver, node index, row, col,
// flow distance, elevation, drainage area. The last line is incomplete.
const char* kChannelFile =
    "10\n5\n300\n200\n30\n-9999\n"
    "0 0 0 11 0 0 0 105.5 900\n"
    "0 0 0 12 2 3 42.4 101.25 1800\n"
    "1 0 1 13 4 1 0 99 900\n"
    "2 0 1 14 9 4 0 98 900\n"
    "2 0 1 15 8 4 30 97 1800\n"
    "1 0 1 16 5 2\n";
}  // namespace

TEST(LoadChannelTree, SelectsNodesAndGivesCellCentres)
{
    // The incomplete last line, row 5 and column 2, would give (375, 335). That point is missing
    // from the results below, as a line with too few fields is dropped without an error.
    ScratchDir dir;
    qeltest::write_file(dir.file("tree.txt"), kChannelFile);
    const std::string path = dir.file("tree.txt");

    // Row 0, column 0: x = 300 + 15, y = 200 + 10 * 30 - 15.
    expect_points(LoadChannelTree(path, 0, 0), {{315, 485}, {405, 425}});
    // Rows count down from the top edge at 200 + 10 * 30 = 500. Row 9, column 4 gives x = 300 +
    // 120 + 15 = 435 and y = 500 - 270 - 15 = 215.
    expect_points(LoadChannelTree(path, 1, 0), {{315, 485}, {405, 425}, {345, 365}, {435, 215}, {435, 245}});
    expect_points(LoadChannelTree(path, 2, 2), {{435, 215}, {435, 245}});
    // A channel number that is not in the file gives an empty result and is not an error.
    expect_points(LoadChannelTree(path, 2, 7), {});

    // The recorder is created here so that it holds the messages of the next call alone.
    QelRecordedReport report;
    EXPECT_EQ(LoadChannelTree(path, 5, 2).X.size(), 2u);
    EXPECT_EQ(report.text(QelReportChannel::Warning),
              "multistem_option must be 0 (mainstem only), 1 (all tributaries) or 2 (specify channel number).  "
              "Setting mainstem only default\n");
    // The full text equals the warning text, so nothing was reported on another channel.
    EXPECT_EQ(report.text(), report.text(QelReportChannel::Warning));
}

TEST(LoadChannelTree, UnitGridAndSinglePrecisionCorners)
{
    ScratchDir dir;
    // The header stands on one line here and on six in the file above; both layouts are read
    // alike.
    qeltest::write_file(dir.file("unit.txt"), "10 10 0 0 1 -9999\n0 0 0 0 0 0 0 10 1\n");
    expect_points(LoadChannelTree(dir.file("unit.txt"), 0, 0), {{0.5, 9.5}});

    // The corner is summed in 32-bit floats: 1 * 0.1f + 512345.7f is 512345.78125,
    // plus half a cell gives 512345.83125, stored as the float 512345.84375; the
    // northing 7 * 0.1f + 4181000.3f rounds to 4181001 and stays there.
    qeltest::write_file(dir.file("float.txt"), "10 10 512345.7 4181000.3 0.1 -9999\n0 0 0 0 3 1 0 10 1\n");
    // The 7 is 10 rows less row 3. Floats are 0.03125 apart near 512345 and 0.25 apart near
    // 4181000, so the same sums in double would give about 512345.85 and 4181000.95 and fail this
    // exact comparison.
    expect_points(LoadChannelTree(dir.file("float.txt"), 0, 0), {{512345.84375, 4181001.0}});
}

TEST(LoadChannelTree, MissingFilesAndBadNumbersAreFatal)
{
    ScratchDir dir;
    qeltest::write_file(dir.file("bad.txt"), "10 5 300 200 30 -9999\n0 0 0 11 0 0 0 105.5 900\n0 0 0 12 2 x 4 1 1\n");
    // The message quotes the whole token, so 30,5 must be refused as it stands and not read as 30
    // with a remainder.
    qeltest::write_file(dir.file("comma.txt"), "10 5 300 200 30,5 -9999\n");
    qeltest::write_file(dir.file("short.txt"), "10 5 300\n");
    struct Case
    {
        std::string path;
        std::string output;
    };
    const Case cases[] = {
        {dir.file("absent.txt"), "\nFATAL ERROR: the channel network file \"" + dir.file("absent.txt") + "\" doesn't exist\n"},
        {dir.file("bad.txt"), "\nFATAL ERROR: the channel network file \"" + dir.file("bad.txt") +
                                  "\" has \"x\" where a number belongs, on line 3\n"},
        {dir.file("comma.txt"), "\nFATAL ERROR: the channel network file \"" + dir.file("comma.txt") +
                                    "\" has \"30,5\" where a number belongs, on line 1\n"},
        {dir.file("short.txt"), "\nFATAL ERROR: the channel network file \"" + dir.file("short.txt") +
                                    "\" has an incomplete header\n"},
    };
    for (const Case& c : cases)
    {
        const std::string path = c.path;
        const auto result = qeltest::run_in_child([path] { LoadChannelTree(path, 1, 0); });
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.standard_output, c.output);
    }
}

TEST(VectorHelpers, ByteOrderCoordinatesAndFileSize)
{
    unsigned char four[] = {1, 2, 3, 4};
    ByteSwap(4, four);
    EXPECT_EQ(std::vector<unsigned char>(four, four + 4), (std::vector<unsigned char>{4, 3, 2, 1}));
    // With an odd length the middle byte keeps its place; lengths 1 and 0 must leave the buffer
    // unchanged.
    unsigned char three[] = {1, 2, 3};
    ByteSwap(3, three);
    EXPECT_EQ(std::vector<unsigned char>(three, three + 3), (std::vector<unsigned char>{3, 2, 1}));
    unsigned char one[] = {7};
    ByteSwap(1, one);
    ByteSwap(0, one);
    EXPECT_EQ(one[0], 7);

    // The expected value comes from macros that the compiler predefines for the target, so the
    // test holds on either byte order.
    EXPECT_EQ(SystemEndiannessTest(), __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);

    const PointData from_floats = get_point_data_from_coordinates(std::vector<float>{0.1f, 2.5f},
                                                                  std::vector<float>{-3.0f, 1e6f});
    // 0.1f widened to double is not the double 0.1, so the expected value takes the same route
    // through float. The other three values are exact in both types.
    expect_points(from_floats, {{double(0.1f), -3.0}, {2.5, 1e6}});
    const PointData from_doubles = get_point_data_from_coordinates(std::vector<double>{0.1}, std::vector<double>{0.2});
    expect_points(from_doubles, {{0.1, 0.2}});

    ScratchDir dir;
    qeltest::write_file(dir.file("sized.bin"), std::string(1234, 'x'));
    std::FILE* file = std::fopen(dir.file("sized.bin").c_str(), "rb");
    ASSERT_NE(file, nullptr);
    // Moving off the start shows that the size is that of the whole file, not of the rest, and
    // that the caller's position is restored.
    std::fseek(file, 10, SEEK_SET);
    EXPECT_EQ(getFileSize(file), 1234);
    EXPECT_EQ(std::ftell(file), 10);
    std::fclose(file);
}
