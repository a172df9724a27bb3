// Checked, atomic output files, and how a run ends on a fatal stop
// (toolbox/QelFatal.hpp).
//
// Every writer of the suite (rasters, CSV and GeoJSON tables, text reports, help
// files) goes through QelOutputFile: the data are written to a temporary file
// beside the target and renamed over it only when everything was written, so a
// failed or interrupted run never leaves an output that looks complete.
//
// The temporaries that are open at any moment are listed in a registry. The
// end of a fatal stop removes them, and so does every signal whose default
// action ends the process and that can be caught (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT, SIGUSR1 ... and the faults, SIGSEGV among them): the handler
// unlinks them and then ends the process by the signal's default action.
// SIGPIPE ends no run (qel_survive_closed_pipes). SIGKILL cannot be caught: a
// run killed by it may leave files named target + ".qelmo-tmp-" + process id
// (and "-1", "-2", ... after it when that name was taken, and "-old" after it
// for the data file a pair was replacing).
//
// A temporary is always a new file: it is created only where no file, link
// or anything else has the name, so a symbolic link planted at a temporary's
// predictable name is never followed and no existing file is written over.
#ifndef QelOutputFile_HPP
#define QelOutputFile_HPP

#include <fstream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "toolbox/QelFatal.hpp"
#include "toolbox/QelReport.hpp"

// How a run ends on a fatal stop: prints the message on standard output,
// removes the run's temporary files that are still listed and returns the
// status of the stop, 1. A fatal stop that no handler catches (one thrown
// where an exception cannot pass, or from a program that does not guard its
// main) ends the process the same way, with status 1.
int qel_end_fatal_stop(const QelFatalStop& stop);

class QelOutputFile
{
  public:
    // Creates a temporary file beside `target_path`; a file that cannot be
    // created is fatal ("\nFATAL ERROR: unable to write to " + target_path,
    // followed by the cause the system gives, such as " (No space left on
    // device)"; when every name of the temporary is taken, the stop names
    // the first and the last of them). The bytes are written as given:
    // `binary` changes nothing on the systems this runs on.
    explicit QelOutputFile(const std::string& target_path, bool binary = false);
    ~QelOutputFile();

    QelOutputFile(const QelOutputFile&) = delete;
    QelOutputFile& operator=(const QelOutputFile&) = delete;

    std::ostream& stream() { return Stream; }
    const std::string& path() const { return TargetPath; }

    // Flushes and closes the temporary file, checking that every byte was
    // written; a failure removes the temporary and is fatal (message above).
    void finish();
    // finish(), then renames the temporary over the target; fatal on failure.
    // Returns the target's name.
    const std::string& commit();

    // Replaces a data file and its header as a pair: both are finished first,
    // then the data file is renamed into place and then the header, with the
    // sent signals held back between the two renames. The data file being
    // replaced is kept under a second name until the header is in place, so
    // that a header that cannot be renamed puts it back. On any failure both
    // temporaries are removed and the old pair (or no pair, when there was
    // none) is left as it was.
    static void commit_pair(QelOutputFile& data, QelOutputFile& header);

  private:
    // A buffer over a file that it creates itself, which keeps the system's
    // error (errno) of its first write that failed, which a stream does not
    // keep.
    class RecordingBuffer : public std::streambuf
    {
      public:
        RecordingBuffer() = default;
        ~RecordingBuffer() override;
        RecordingBuffer(const RecordingBuffer&) = delete;
        RecordingBuffer& operator=(const RecordingBuffer&) = delete;

        // Creates `path` for writing, where nothing has that name yet (never
        // through a symbolic link); false, with errno set, when it cannot.
        bool create(const std::string& path);
        bool is_open() const { return Descriptor >= 0; }
        // Writes out what is buffered and closes the file; false when either
        // fails (the error is recorded).
        bool close();

        int error() const { return Error; }
        // The error of a failure outside the writes (creating, closing).
        void record(int error)
        {
          if (Error == 0)
            Error = error;
        }

      protected:
        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char* text, std::streamsize count) override;
        int sync() override;

      private:
        // Writes all of `size` bytes to the file; false (recorded) on failure.
        bool write_all(const char* data, std::size_t size);
        bool write_buffered();

        int Descriptor = -1;
        std::vector<char> Space;
        int Error = 0;
    };

    void rename_into_place();
    // Fatal with the write message and the cause: the buffer's error, or
    // `error` when the buffer has none.
    [[noreturn]] void fail(int error = 0);

    std::string TargetPath;
    std::string TemporaryPath;
    RecordingBuffer Buffer;
    std::ostream Stream{&Buffer};
    int RegistrySlot = -1;
    bool Finished = false;
    bool Committed = false;
};

// Writes `contents` to `path` through a QelOutputFile; returns `path`.
std::string qel_write_text_file(const std::string& path, const std::string& contents);

// The files this run has committed, each once, in the order it first committed
// them, named as the writers named them. When the environment variable
// QELMO_OUTPUTS_LIST names a file, the list is also written there, one name a
// line, when the process ends (what a test compares with the documentation).
std::vector<std::string> qel_run_outputs();

#endif
