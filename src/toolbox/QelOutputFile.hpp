// Checked, atomic output files and the fatal stop shared by the whole library.
//
// Every writer of the suite (rasters, CSV and GeoJSON tables, text reports, help
// files) goes through QelOutputFile: the data are written to a temporary file
// beside the target and renamed over it only when everything was written, so a
// failed or interrupted run never leaves an output that looks complete.
#ifndef QelOutputFile_HPP
#define QelOutputFile_HPP

#include <fstream>
#include <string>

// Prints the message on standard output and ends the process with status 1.
[[noreturn]] void qel_fatal(const std::string& message);

class QelOutputFile
{
  public:
    // Opens a temporary file beside `target_path`; a file that cannot be opened
    // is fatal ("\nFATAL ERROR: unable to write to " + target_path).
    explicit QelOutputFile(const std::string& target_path, bool binary = false);
    ~QelOutputFile();

    QelOutputFile(const QelOutputFile&) = delete;
    QelOutputFile& operator=(const QelOutputFile&) = delete;

    std::ostream& stream() { return Stream; }
    const std::string& path() const { return TargetPath; }

    // Flushes, closes and renames the temporary file over the target. Any
    // failure along the way is fatal with the same message as above.
    void commit();

  private:
    std::string TargetPath;
    std::string TemporaryPath;
    std::ofstream Stream;
    bool Committed = false;
};

// Writes `contents` to `path` through a QelOutputFile.
void qel_write_text_file(const std::string& path, const std::string& contents);

#endif
