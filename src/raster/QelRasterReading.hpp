// The reading rule that travels with every header and raster read, rather
// than with the process.
#ifndef QelRasterReading_HPP
#define QelRasterReading_HPP

#include <memory>
#include <set>
#include <string>

struct QelNoDataRule;
enum class QelLabelType;

// The nodata value of every grid a program reads and writes.
constexpr int QelRunNoDataValue = -9999;

// How the readings of one run take their headers' nodata labels, and what
// they have said once. A reading is passed to every header and raster reader;
// its copies share what has been said, so a run that hands the same reading
// to each of its readers says each thing once however often a header is read,
// and two readings (two runs, two tests) know nothing of each other.
class QelRasterReading
{
  public:
    // The class library's own reading: a header's label that fits an int is
    // its grid's nodata value (a grid labelled 0 keeps 0); each reading says
    // what it finds.
    QelRasterReading() = default;
    // A program's reading, the DEM being `dem_base_name`.`extension`: every
    // header gives its grid the nodata value -9999 whatever its label; the
    // cells that hold the label (any NaN, for a label of NaN) read as -9999,
    // as do cells of -9999 itself, so that no result depends on the label.
    // Each header whose label is not -9999 is named once: "the DEM's nodata
    // value <label> is read as -9999" for the DEM's, "the nodata value
    // <label> of <header file> is read as -9999" for any other, the label as
    // the header writes it.
    static QelRasterReading labels_as_run_value(const std::string& dem_base_name, const std::string& extension);
    // A reading that reads as this one does and knows what it has said, but
    // keeps what it says from now on to itself: for a read whose messages go
    // unseen (a quiet check before the run), after which the run's own read
    // still says each thing.
    QelRasterReading apart() const;

    // The rule of the nodata label `text` (parsed as `value`) of the header
    // file `header_file_name`, for cells of `type`: qel_nodata_rule for the
    // library's reading, the rule above for a program's.
    QelNoDataRule header_rule(double value, const std::string& text, const std::string& header_file_name,
                              QelLabelType type) const;
    // Whether `what` about `header_file_name` is said for the first time by
    // this reading and its copies (always, for the library's reading): a run
    // reads a header more than once (its checks, then its cells).
    bool first_time(const std::string& what, const std::string& header_file_name) const;

  private:
    bool AsRunValue = false;
    // The DEM's header as an absolute, normalised path.
    std::string DemHeaderFile;
    // What has been said, each as its topic and the header's normalised path;
    // null for the library's reading.
    std::shared_ptr<std::set<std::string>> Said;
};

#endif
