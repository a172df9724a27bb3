// The four tables of the knickpoint chain, written from straight channels
// whose raw knickpoints fall at known places (lambda 0).
#include "ChiDesignedChannels.hpp"
#include "TestSupport.hpp"
#include "chi/QelChiTools.hpp"
#include "raster/QelRasterFormat.hpp"
#include "toolbox/QelReport.hpp"

#include <gtest/gtest.h>

#include <cmath>

using chitest::DesignedChannels;
using Designs = std::vector<chitest::DesignedChannel>;
using qeltest::fields_of;
using qeltest::file_lines;

namespace
{
// Header lines are compared as whole strings, while the tests below pick fields by number. A
// column that moves therefore needs both the header here and those numbers changed. Longitude
// comes before latitude in this table, but after it in the node and final tables.
const std::string RawHeader =
    "longitude,latitude,elevation,flow_distance,chi,drainage_area,delta_ksn,dksn/dchi,KDE,basin_key,out_MZS,Cx,"
    "source_key";
const std::string ChannelHeader = "source_key,basin_key,length,chi";
const std::string NodeHeader =
    "node,X,Y,row,col,latitude,longitude,chi,elevation,flow_distance,drainage_area,m_chi,lumped_ksn,TVD_ksn,"
    "TVD_segelev_diff,b_chi,ksnkp,segelevkp,source_key,basin_key,segmented_elevation,mean_segdiff,std_segdiff,"
    "segdiff";
const std::string FinalHeader =
    "node,X,Y,latitude,longitude,elevation,flow_distance,chi,drainage_area,delta_ksn,delta_segelev,sharpness,sign,"
    "out,Cx,basin_key,source_key";

// Two 24-node channels in two basins: the grouping design (seven raw
// knickpoints, five composites) and a straight one.
struct KnickpointRun
{
    // Declared before the store, which is constructed from designed.flow; members are initialised
    // in declaration order, so swapping the two would hand the store an unbuilt flow object.
    DesignedChannels designed{Designs{{0, chitest::GroupingDesign}, {0, std::vector<float>(24, 5.0f)}}};
    QelChiTools store{designed.flow};
    qeltest::ScratchDir dir;
    std::string printed;

    explicit KnickpointRun(bool with_segments = false)
    {
      designed.fill(store);
      QelRecordedReport quiet;
      // Has to run before the chain, whose stepped knickpoints come from the drops of this
      // segmented elevation.
      store.calculate_segmented_elevation(designed.flow);
      // Segment numbers must exist before the chain runs, because the chain writes the node table
      // itself and adds the extra column at that moment.
      if (with_segments)
        store.segment_counter(designed.flow, 1000.0f);
      // Stepped window 10, so that the straight channel's equal drops give
      // stepped knickpoints; grouping window 3.
      store.ksn_knickpoint_automator(designed.flow, dir.path() + "/", "kp", 0.5f, 0.0f, 10, 10, 4.0f, 3);
      // Keeps the Notice channel alone, so text reported as Warning or Progress cannot be searched
      // for in printed.
      printed = quiet.text(QelReportChannel::Notice);
    }
    // The "kp" here has to match the prefix given to the chain above: "_ksnkp.csv" becomes
    // kp_ksnkp.csv in the scratch directory.
    std::string file(const std::string& suffix) const { return dir.file("kp" + suffix); }
};

// Lets fields be compared as numbers, whatever digits they were written with. std::stod throws on
// a field that doesn't start with a number, which fails the test.
double parsed(const std::string& field) { return std::stod(field); }

// X and Y of a cell centre with no digit lost (9 significant digits, no
// exponent for a 7-digit northing).
void expect_cell_centre(const std::string& x_field, const std::string& y_field, const DesignedChannels& designed,
                        int node)
{
  EXPECT_EQ(x_field.find('e'), std::string::npos) << x_field;
  EXPECT_EQ(y_field.find('e'), std::string::npos) << y_field;
  const int row = designed.flow.get_NodeRow()[node], col = designed.flow.get_NodeCol()[node];
  EXPECT_EQ(parsed(x_field), 500000.0 + col * 10.0 + 5.0) << "node " << node;
  // Rows count down from the top edge while northings grow upwards, hence NRows - row. With 28
  // rows, row 0 is centred at 4000000 + 280 - 5 = 4000275.
  EXPECT_EQ(parsed(y_field), 4000000.0 + (designed.NRows - row) * 10.0 - 5.0) << "node " << node;
  // ... and the point falls back in the node's cell.
  int back_row = 0, back_col = 0;
  // The corner and cell size repeat those used in the two checks above. A failed ASSERT leaves
  // this helper only; the calling test carries on with its next row.
  ASSERT_TRUE(qel_cell_of_point(designed.NRows, 5, 500000.0f, 4000000.0f, 10.0f, parsed(x_field), parsed(y_field),
                                back_row, back_col));
  EXPECT_EQ(back_row, row);
  EXPECT_EQ(back_col, col);
}
}  // namespace

TEST(QelChiToolsKnickpointTables, TheChainWritesFourTablesAndAnnouncesEach)
{
  KnickpointRun run;
  // The list holds one string with all the announcements, so their order is checked too, and that
  // nothing else is reported between them.
  for (const char* announcement :
       {"Printing data into csv files ...\nRaw...\nSK...\nmchi/ksn...\nknickpoints...\n OK\n"})
    EXPECT_TRUE(qeltest::contains(run.printed, announcement)) << run.printed;
  EXPECT_EQ(file_lines(run.file("_ksnkp_raw.csv"))[0], RawHeader);
  EXPECT_EQ(file_lines(run.file("_ksnkp_SK.csv"))[0], ChannelHeader);
  EXPECT_EQ(file_lines(run.file("_ksnkp_mchi.csv"))[0], NodeHeader);
  EXPECT_EQ(file_lines(run.file("_ksnkp.csv"))[0], FinalHeader);
}

TEST(QelChiToolsKnickpointTables, RawTableHasOneRowPerRawKnickpointInNodeOrder)
{
  KnickpointRun run;
  const std::vector<std::string> lines = file_lines(run.file("_ksnkp_raw.csv"));
  // Positions in this list run downstream: position 0 has chi 26 and position 23 has chi 3.
  const std::vector<int>& L = run.designed.nodes[0];
  const std::vector<std::size_t> positions = {5, 8, 12, 16, 17, 20, 23};
  // A jump is the m_chi of the node above minus that of the node itself, so the -2 at position 16
  // is a rise of 2 going downstream.
  const std::vector<float> jumps = {1, 1, 1, -2, 1, 1, 1};
  // The straight channel adds no rows, its m_chi being constant. Stopping here on a wrong count
  // also protects the indexing in the loop.
  ASSERT_EQ(lines.size(), positions.size() + 1);
  for (std::size_t k = 0; k < positions.size(); ++k)
  {
    const std::vector<std::string> f = fields_of(lines[k + 1]);
    ASSERT_EQ(f.size(), 13u) << lines[k + 1];
    const int node = L[positions[k]];
    double latitude = 0, longitude = 0;
    // The expected coordinates come from the store's own conversion, so this checks that the right
    // cell is written and not the conversion itself.
    run.store.get_lat_and_long_locations(run.designed.flow.get_NodeRow()[node], run.designed.flow.get_NodeCol()[node],
                                         latitude, longitude, QelCoordinateConverterLLandUTM());
    EXPECT_NEAR(parsed(f[0]), longitude, 1e-6);
    EXPECT_NEAR(parsed(f[1]), latitude, 1e-6);
    // Position 5 gives 10 x 21 = 210 m and chi 21. The subtraction is unsigned, so a position
    // above 26 would wrap round.
    EXPECT_EQ(parsed(f[3]), 10.0 * (26 - positions[k])) << "flow distance";
    EXPECT_EQ(parsed(f[4]), 26.0 - positions[k]) << "chi";
    EXPECT_EQ(parsed(f[6]), jumps[k]) << "delta_ksn";
    // Chi changes by exactly 1 per node, so the derivative has the same value as the jump; Cx
    // divides by the downstream change of -1 and has the opposite sign.
    EXPECT_EQ(parsed(f[7]), jumps[k]) << "dksn/dchi";
    EXPECT_EQ(f[9], "0") << "basin_key";
    // Entry 3 is position 16, the one value of -2 among six of 1. The median is 1 and the
    // deviation 0, so just the value off the median is marked.
    EXPECT_EQ(f[10], k == 3 ? "1" : "0") << "out_MZS";
    EXPECT_EQ(parsed(f[11]), -jumps[k]) << "Cx";
    EXPECT_EQ(f[12], "0") << "source_key";
  }
}

TEST(QelChiToolsKnickpointTables, ChannelTableHasTheSpanOfEveryChannel)
{
  KnickpointRun run;
  // 24 nodes have 23 gaps between them, each 10 m long and 1 unit of chi: 230 and 23 for both
  // channels.
  EXPECT_EQ(file_lines(run.file("_ksnkp_SK.csv")),
            (std::vector<std::string>{ChannelHeader, "0,0,230,23", "1,1,230,23"}));
}

TEST(QelChiToolsKnickpointTables, NodeTableListsEveryNodeAtItsCellCentre)
{
  KnickpointRun run;
  const std::vector<std::string> lines = file_lines(run.file("_ksnkp_mchi.csv"));
  const std::vector<int>& sequence = run.store.get_NodeSequence();
  ASSERT_EQ(lines.size(), sequence.size() + 1);
  for (std::size_t i = 0; i < sequence.size(); ++i)
  {
    const std::vector<std::string> f = fields_of(lines[i + 1]);
    ASSERT_EQ(f.size(), 24u) << lines[i + 1];
    const int node = sequence[i];
    EXPECT_EQ(f[0], std::to_string(node));
    expect_cell_centre(f[1], f[2], run.designed, node);
    EXPECT_EQ(f[3], std::to_string(run.designed.flow.get_NodeRow()[node]));
    EXPECT_EQ(f[4], std::to_string(run.designed.flow.get_NodeCol()[node]));
    // Lambda 0: the denoised m_chi is m_chi.
    EXPECT_EQ(f[11], f[13]) << lines[i + 1];
    const float* jump = run.store.get_RawKsnKnickpointMap().find(node);
    // The column holds the sign of the jump and not its size: the -2 at position 16 is written as
    // -1. A null pointer means the node is no raw knickpoint.
    EXPECT_EQ(f[16], jump ? (*jump > 0 ? "1" : "-1") : "0") << "ksnkp";
    if (!jump)
    {
      EXPECT_EQ(f[17], "0") << "segelevkp of a node that is no raw knickpoint";
    }
    EXPECT_EQ(f[18], std::to_string(run.store.get_SourceKeysMap().get(node)));
  }
}

TEST(QelChiToolsKnickpointTables, NodeTableTakesTheSegmentNumberWhenEveryNodeHasOne)
{
  KnickpointRun run(true);
  EXPECT_TRUE(qeltest::contains(run.printed, "I added the segment number in the csv file\n"));
  const std::vector<std::string> lines = file_lines(run.file("_ksnkp_mchi.csv"));
  // The extra column goes last, so the field numbers of the other 24 stay the same with or without
  // segment numbers.
  EXPECT_EQ(lines[0], NodeHeader + ",segment_number");
  EXPECT_EQ(fields_of(lines[1]).size(), 25u);
}

TEST(QelChiToolsKnickpointTables, FinalTableListsCompositesThenUnreportedSteppedKnickpoints)
{
  KnickpointRun run;
  const QelChiTools& store = run.store;
  const std::vector<std::string> lines = file_lines(run.file("_ksnkp.csv"));
  const std::vector<int>& L = run.designed.nodes[0];
  // First members of the groups {5, 8}, {12}, {16}, {17, 20} and {23}. Position 12 is four nodes
  // from 8, beyond the window of 3; 16 and 17 differ in sign; 23 is the channel's last position
  // and stays alone.
  const std::vector<int> composites = {L[5], L[12], L[16], L[17], L[23]};
  const std::vector<float> sums = {2, 1, -2, 2, 1};
  // Without any stepped knickpoint the checks on drops and stepped rows below would pass while
  // testing nothing.
  ASSERT_FALSE(store.get_FinalSegelevKnickpointMap().empty());

  // Stepped knickpoints that composite rows report, through their centroid.
  std::vector<int> reported;
  for (int key : composites)
    if (store.get_FinalSegelevKnickpointMap().contains(store.get_KnickpointCentroidNodeMap().get(key)))
      reported.push_back(store.get_KnickpointCentroidNodeMap().get(key));
  std::vector<int> stepped_rows;
  // Rows are expected in this map's iteration order, leaving out nodes at chi 0 and those a
  // composite row already reports.
  for (const auto& entry : store.get_FinalSegelevKnickpointMap())
    if (std::find(reported.begin(), reported.end(), entry.first) == reported.end() &&
        store.get_ChiMap().get(entry.first) != 0.0f)
      stepped_rows.push_back(entry.first);
  ASSERT_EQ(lines.size(), 1 + composites.size() + stepped_rows.size());

  for (std::size_t k = 0; k < composites.size(); ++k)
  {
    const std::vector<std::string> f = fields_of(lines[k + 1]);
    ASSERT_EQ(f.size(), 17u) << lines[k + 1];
    // A composite row mixes two nodes: the number in its first field is the first member's, but
    // place and profile values are the centroid's. For the group {5, 8} these are positions 5 and
    // 7.
    const int centroid = store.get_KnickpointCentroidNodeMap().get(composites[k]);
    EXPECT_EQ(f[0], std::to_string(composites[k])) << "keyed by its first member";
    expect_cell_centre(f[1], f[2], run.designed, centroid);
    EXPECT_EQ(parsed(f[7]), store.get_ChiMap().get(centroid)) << "profile values of the centroid";
    EXPECT_EQ(parsed(f[9]), sums[k]);
    // A drop is reported only if the centroid itself is a stepped knickpoint; otherwise the
    // expected value is 0.
    const float* drop = store.get_FinalSegelevKnickpointMap().find(centroid);
    EXPECT_NEAR(parsed(f[10]), drop ? *drop : 0.0f, 1e-3);
    EXPECT_EQ(f[12], sums[k] > 0 ? "1" : "-1");
  }
  for (std::size_t k = 0; k < stepped_rows.size(); ++k)
  {
    const std::vector<std::string> f = fields_of(lines[1 + composites.size() + k]);
    ASSERT_EQ(f.size(), 17u);
    EXPECT_EQ(f[0], std::to_string(stepped_rows[k]));
    expect_cell_centre(f[1], f[2], run.designed, stepped_rows[k]);
    // A row for a stepped knickpoint alone has no steepness change, yet its sign field is 1. Its
    // coordinates are those of its own node, as there is no centroid.
    EXPECT_EQ(f[9], "0");
    EXPECT_NEAR(parsed(f[10]), store.get_FinalSegelevKnickpointMap().get(stepped_rows[k]), 1e-3);
    EXPECT_EQ(f[12], "1");
  }
}

TEST(QelChiToolsKnickpointTables, AnEmptyStoreWritesHeadersOnly)
{
  DesignedChannels designed(Designs{{0, {5}}});
  QelChiTools store(designed.flow);
  qeltest::ScratchDir dir;
  QelRecordedReport report;
  store.print_raw_ksn_knickpoint(designed.flow, dir.file("raw.csv"));
  store.print_bandwidth_ksn_knickpoint(dir.file("sk.csv"));
  store.print_mchisegmented_knickpoint_version(designed.flow, dir.file("mchi.csv"));
  store.print_final_ksn_knickpoint(designed.flow, dir.file("final.csv"));
  // No node lacks a segment number, so the node table announces the column.
  const std::string refusal = "Cannot print since you have not calculated channel properties yet.\n";
  const std::string added = "I added the segment number in the csv file\n";
  // The joined text keeps the order of the calls. Four writers give three refusals: one of the
  // first two stays silent, and the node table announces its column before refusing.
  EXPECT_EQ(report.text(), refusal + added + refusal + refusal);
  EXPECT_EQ(report.text(QelReportChannel::Warning), refusal + refusal + refusal);
  EXPECT_EQ(report.text(QelReportChannel::Notice), added);
  EXPECT_EQ(file_lines(dir.file("raw.csv")), std::vector<std::string>{RawHeader});
  EXPECT_EQ(file_lines(dir.file("sk.csv")), std::vector<std::string>{ChannelHeader});
  EXPECT_EQ(file_lines(dir.file("mchi.csv")), std::vector<std::string>{NodeHeader + ",segment_number"});
  EXPECT_EQ(file_lines(dir.file("final.csv")), std::vector<std::string>{FinalHeader});
}

TEST(QelChiToolsKnickpointTables, WithoutAUTMZoneLatitudeAndLongitudeAreNodata)
{
  // The empty GeoMap leaves the grid without a UTM zone, so there is nothing to convert from, and
  // the chain must still finish and write its rows.
  DesignedChannels designed(Designs{{0, chitest::GroupingDesign}}, qeltest::GeoMap{});
  QelChiTools store(designed.flow);
  designed.fill(store);
  qeltest::ScratchDir dir;
  {
    QelRecordedReport quiet;
    store.calculate_segmented_elevation(designed.flow);
    store.ksn_knickpoint_automator(designed.flow, dir.path() + "/", "n", 0.5f, 0.0f, 10, 100, 4.0f, 3);
  }
  const std::vector<std::string> raw = file_lines(dir.file("n_ksnkp_raw.csv"));
  ASSERT_GE(raw.size(), 2u);
  EXPECT_EQ(fields_of(raw[1])[0], "-9999");
  EXPECT_EQ(fields_of(raw[1])[1], "-9999");
  const std::vector<std::string> final_rows = file_lines(dir.file("n_ksnkp.csv"));
  ASSERT_GE(final_rows.size(), 2u);
  // Field 3 is latitude in the final table, whereas the raw table has its two angles in fields 0
  // and 1.
  EXPECT_EQ(fields_of(final_rows[1])[3], "-9999");
}

TEST(QelChiToolsKnickpointTables, AnUnwritableTableIsFatal)
{
  KnickpointRun run;
  // The fatal error ends the process, so the write runs in a child and its exit status can be
  // examined. The directory "missing" was not created, which makes opening the file fail.
  const qeltest::CommandResult result = qeltest::run_in_child(
      [&] { run.store.print_final_ksn_knickpoint(run.designed.flow, run.dir.file("missing/kp.csv")); });
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_TRUE(qeltest::contains(result.standard_output, "FATAL ERROR: unable to write to "));
}
