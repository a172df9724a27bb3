// The configuration of a run: the command line (DriverIngestor and its marker
// files), the parameter file with its file keys, the typed parameters checked
// against a program's default tables, and the help and echo files.
//
// Parameter-file grammar, as this parser reads it:
//  - one "key: value" pair per line; the key may hold inner blanks and is
//    case-sensitive; the value is the first word after the colon (it ends at a
//    blank, a tab or the line end and may itself hold colons), and the words
//    it drops are named in a warning with the key;
//  - values that name paths and files (read/write path and fname, keys ending
//    in "_file", "_fname", " fname", "_prefix" or "_csv") keep their inner
//    blanks; leading and trailing blanks and a trailing comment are removed;
//  - a value holding a control character (other than a tab) is fatal, naming
//    the key; messages quote at most 200 characters of a value;
//  - "#" starts a comment that runs to the line end when it stands at the start
//    of the key or of the value, or right after a blank; a "#" inside a word
//    ("out#1") is an ordinary character. A comment where the value should be
//    leaves the value "NULL", the text for "no file" in file-name keys;
//  - the last line counts whether or not it ends in a line end; CR LF line ends
//    and a leading UTF-8 byte-order mark are accepted;
//  - a later line with the same key replaces the earlier one, with a warning
//    naming both lines when the values differ;
//  - a word of more than 1023 characters is fatal.
// Comment lines, blank lines and lines without a colon are stored under the key
// "NULL", which no program declares.
#ifndef QelParameterParser_HPP
#define QelParameterParser_HPP

#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/QelParameterKey.hpp"
#include "toolbox/QelReport.hpp"

// Reads the command line into {path, parameter-file name}. No argument gives
// {".", "QELMO_parameters.driver"}; one gives {".", name} (an absolute name is
// split into its directory and file name); two give {path, name}; further
// arguments are ignored with a message. A help, citation or version word in
// either place writes its marker file ("cry_for_help.txt", "qelmo_citation.txt"
// or "qelmo_version.txt") into the working directory and returns {"./", marker}:
// help wins over citation and citation over version.
std::vector<std::string> DriverIngestor(int nNumberofArg, char* argv[]);

// Typed parameters, one map per type: the defaults a program declares, and the
// settings of a run typed from its parameter file. The steps read and set them
// through key constants only, so that a misspelt key does not compile; the
// maps and the reads by name are the parser's, the table's and the start-up's,
// which take their key names from a table. A read through a key constant of a
// key that the maps do not hold (one the program's table does not declare) is
// a fault of the program: it stops, naming the key and the program. The reads
// by name give 0, 0.0, false or "" for such a key.
class QelTypedParameters
{
  public:
    // The setting of a declared key.
    bool get(const QelBoolKey& key) const { return get_bool(held(key.name(), Bools)); }
    int get(const QelIntKey& key) const { return get_int(held(key.name(), Ints)); }
    float get(const QelFloatKey& key) const { return get_float(held(key.name(), Floats)); }
    std::string get(const QelStringKey& key) const { return get_string(held(key.name(), Strings)); }
    // Changes the setting of a declared key (a program's parameter fix-ups).
    void set(const QelBoolKey& key, bool value) { Bools[key.name()] = value; }
    void set(const QelIntKey& key, int value) { Ints[key.name()] = value; }
    void set(const QelFloatKey& key, float value) { Floats[key.name()] = value; }
    void set(const QelStringKey& key, std::string value) { Strings[key.name()] = std::move(value); }

    // A string parameter holding a comma-separated list, split into items with
    // every blank and control character removed. Empty items are kept (0 for
    // the number forms); an item that is not a number is fatal, naming
    // `parameter_file`.
    std::vector<std::string> string_list(const QelStringKey& key) { return string_list(held(key.name(), Strings)); }
    std::vector<int> int_list(const QelStringKey& key, const std::string& parameter_file)
    {
      return int_list(held(key.name(), Strings), parameter_file);
    }
    std::vector<float> float_list(const QelStringKey& key, const std::string& parameter_file)
    {
      return float_list(held(key.name(), Strings), parameter_file);
    }
    std::vector<double> double_list(const QelStringKey& key, const std::string& parameter_file)
    {
      return double_list(held(key.name(), Strings), parameter_file);
    }

    // A switch of shared code that acts only where the program declares it:
    // off when the settings do not hold it.
    bool switch_on(const QelBoolKey& key) const
    {
      const auto found = Bools.find(key.name());
      return found != Bools.end() && found->second;
    }

    // The program whose table the settings were typed against, named by the
    // stop on a read of an undeclared key ("" names none).
    const std::string& program() const { return Program; }
    void set_program(std::string name) { Program = std::move(name); }

  protected:
    friend class QelParameterParser;
    friend class QelParameterTable;
    friend class QelProgramStartup;

    float get_float(const std::string& key) const;
    int get_int(const std::string& key) const;
    bool get_bool(const std::string& key) const;
    std::string get_string(const std::string& key) const;
    std::vector<std::string> string_list(const std::string& key);
    std::vector<int> int_list(const std::string& key, const std::string& parameter_file);
    std::vector<float> float_list(const std::string& key, const std::string& parameter_file);
    std::vector<double> double_list(const std::string& key, const std::string& parameter_file);

    std::map<std::string, float> Floats;
    std::map<std::string, int> Ints;
    std::map<std::string, bool> Bools;
    std::map<std::string, std::string> Strings;

  private:
    // `key` when `values` holds it; otherwise the stop on an undeclared key.
    template <typename Value>
    const std::string& held(const std::string& key, const std::map<std::string, Value>& values) const
    {
      if (values.count(key) == 0)
        stop_on_undeclared_key(key);
      return key;
    }
    [[noreturn]] void stop_on_undeclared_key(const std::string& key) const;

    std::string Program;
};

// The declared key nearest to `key` by edit distance (case aside), when it is
// near enough to be a typo of it (at most 1 edit for keys under 8 characters,
// 2 under 16, 3 beyond); "" when none is.
std::string qel_closest_key(const std::string& key, const std::vector<std::string>& candidates);

// A key of the parameter file that the program does not use, and the
// declared key it is most likely a typo of ("" when none is near).
struct QelIgnoredKey
{
    std::string Key;
    std::string Suggestion;
};

// The topic of the warning given for each key of the parameter file that the
// program does not use: the warning names the key and then, when there is
// one, the declared key that it is most likely a typo of.
extern const char* const QelIgnoredKeyTopic;

// The warning that says the ignored-key warnings among `warnings` (those of
// QelIgnoredKeyTopic) again in one line, for the end of a run: "Warning: the
// parameter file <parameter_file> gave 2 keys that this program does not
// use, ignored in this run: "sise" (did you mean size?), "colour"." and a
// line end. It counts the ignored keys and names them; no text (and a count
// of 0) when there are none.
QelReportMessage qel_ignored_keys_summary(const std::string& parameter_file,
                                          const std::vector<QelReportMessage>& warnings);

class QelParameterParser
{
  public:
    // The empty parser; prints that it has no file to read.
    QelParameterParser() { create(); }
    // Reads path + fname (see create).
    QelParameterParser(std::string PathName, std::string FileName) { create(PathName, FileName); }

    // ------------------------------------------------------------------
    // Reading the parameter file
    // ------------------------------------------------------------------

    // The empty form: prints that it has no file and leaves every member empty.
    void create();

    // Reads path + fname into the raw map, takes the file keys and completes
    // paths, prefixes and extensions. Anything that is not a regular file that
    // can be opened (a directory, a device, an empty name) is fatal.
    void create(std::string PathName, std::string FileName);

    // Reads the whole file into RawParameters (replacing it).
    void QelPP_parse_file_into_parameter_map(std::string FullName);

    // Reads one line of an open stream by the rules of the whole-file parse.
    // A stream that ends before any word was completed gives "NULL" twice.
    // No control character is removed.
    void QelPP_parse_line(std::ifstream& infile, std::string& parameter, std::string& value);

    // Takes the parser's own file keys from RawParameters.
    void parse_file_IO();

    // Makes sure there are four boundary-condition strings ("n" each by default).
    void check_boundary_conditions();

    // Reconciles the raster extensions and fills in missing paths and prefixes.
    void check_file_extensions_and_paths();

    // The text before the last "."; the whole text when there is none.
    std::string get_string_before_dot(std::string this_string);

    // Sets both raster extensions to "bil", with a printed warning.
    void force_bil_extension();

    // "NULL" for "NULL", "null" or "Null"; a name without "/" gets the read
    // path in front; a name with a path is returned unchanged.
    std::string check_for_path_and_add_read_path_if_required(std::string this_string);

    // ------------------------------------------------------------------
    // Typed parameters
    // ------------------------------------------------------------------

    // Types every declared key: the file's text, converted, or the default.
    // A text that is not of the key's type is fatal, naming key, value and
    // type. Keys of the file that no table declares (other than the file keys)
    // are ignored, each with a warning (QelIgnoredKeyTopic).
    void parse_all_parameters(const QelTypedParameters& defaults);
    void parse_all_parameters(const std::map<std::string, float>& default_map_f,
                              const std::map<std::string, int>& default_map_i,
                              const std::map<std::string, bool>& default_map_b,
                              const std::map<std::string, std::string>& default_map_s,
                              const std::map<std::string, double>& default_map_d = {});

    void parse_float_parameters(const std::map<std::string, float>& default_map);
    void parse_int_parameters(const std::map<std::string, int>& default_map);
    void parse_bool_parameters(const std::map<std::string, bool>& default_map);
    void parse_string_parameters(const std::map<std::string, std::string>& default_map);
    void parse_double_parameters(const std::map<std::string, double>& default_map);

    // Copies the raw keys (but a few file keys) into ParametersRead.
    void force_parse();

    // ------------------------------------------------------------------
    // Help and echo files
    // ------------------------------------------------------------------

    // Writes WritePath + file_prefix + ".csv" and + ".html". The help map holds,
    // per key, the type, the default text, a short description and guidance.
    // file_prefix is the program's name followed by "-README".
    void print_help(const std::map<std::string, std::vector<std::string>>& ParameterDescriptions,
                    std::string file_prefix, std::string version, std::string citation);

    // Writes WritePath + WriteFname + "_ingestedParam.param".
    void print_parameters();
    // Writes the same content to WritePath + fname.
    void print_parameters(std::string fname);

    // Writes WritePath + parameter_fname with the layout of the echo file, the
    // given paths and prefixes, and the replacement texts for the listed keys.
    void replace_and_print_parameter_file(std::string parameter_fname, std::string new_read_path,
                                          std::string new_read_fname, std::string new_write_path,
                                          std::string new_write_fname,
                                          const std::map<std::string, std::string>& replace_parameters);

    // ------------------------------------------------------------------
    // Copies of the members
    // ------------------------------------------------------------------

    std::string get_parameter_path() const { return ParameterPath; }
    std::string get_parameter_fname() const { return ParameterFname; }
    std::string get_dem_read_extension() const { return DEMReadExtension; }
    std::string get_dem_write_extension() const { return DEMWriteExtension; }
    std::string get_write_path() const { return WritePath; }
    std::string get_read_path() const { return ReadPath; }
    std::string get_write_fname() const { return WriteFname; }
    std::string get_read_fname() const { return ReadFname; }
    // False when the file has no "read fname" line (or an empty one), so that
    // the read name is the parameter file's own name without its extension.
    bool read_fname_given() const { return ReadFnameGiven; }
    std::string get_CHeads_file() const { return ChannelHeadsFname; }
    // The file key of the channel heads ("channel heads fname"), which no
    // table declares, for the messages that name the keys of a run.
    static QelKeyName channel_heads_file_key() { return QelKeyName("channel heads fname"); }
    std::string get_BaselevelJunctions_file() const { return BaselevelJunctionsFname; }
    std::string get_ChannelSegments_file() const { return ChannelSegmentsFname; }
    std::string get_Floodplain_file() const { return FloodplainFname; }
    std::vector<std::string> get_boundary_conditions() const { return BoundaryConditions; }

    // The keys of the file that parse_all_parameters found no use for, in
    // the order of their names; each was warned about (QelIgnoredKeyTopic).
    const std::vector<QelIgnoredKey>& ignored_keys() const { return IgnoredKeys; }

    const std::map<std::string, std::string>& get_raw_parameters() const { return RawParameters; }
    const std::map<std::string, std::string>& get_defaults_used() const { return DefaultsUsed; }
    const std::map<std::string, std::string>& get_parameters_read() const { return ParametersRead; }

    const std::map<std::string, float>& get_float_parameters() const { return Typed.Floats; }
    const std::map<std::string, int>& get_int_parameters() const { return Typed.Ints; }
    const std::map<std::string, std::string>& get_string_parameters() const { return Typed.Strings; }
    const std::map<std::string, bool>& get_bool_parameters() const { return Typed.Bools; }
    const std::map<std::string, double>& get_double_parameters() const { return DoubleParameters; }
    // Hands the typed settings over to the run, which then holds the only
    // typed copy; the parser's typed maps are left empty.
    QelTypedParameters release_typed_parameters() { return std::move(Typed); }

  private:
    // The name used in messages about the file: ParameterPath + ParameterFname.
    std::string full_parameter_file_name() const;
    // Warns of every raw key that no default table and no file key holds,
    // naming the declared key it is most likely a typo of, and keeps the keys
    // in IgnoredKeys.
    void report_undeclared_keys(const std::vector<std::string>& declared_keys);
    // The echo layout shared by print_parameters and replace_and_print_parameter_file.
    void write_parameter_echo(const std::string& file_name, const std::string& first_line,
                              const std::string& read_path, const std::string& read_fname,
                              const std::string& write_path, const std::string& write_fname,
                              const std::map<std::string, std::string>& replacements) const;
    // The keys of `default_map` typed into `typed`: the file's text through
    // `convert(key, text, value)` (a text that does not convert is fatal,
    // saying it is not `expected`), or the default, recorded as
    // `default_text` writes it.
    template <typename T, typename Convert, typename DefaultText>
    void parse_typed_parameters(const std::map<std::string, T>& default_map, std::map<std::string, T>& typed,
                                const char* expected, Convert convert, DefaultText default_text);

    std::string ParameterPath;
    std::string ParameterFname;
    std::string DEMReadExtension;
    std::string DEMWriteExtension;
    std::string WritePath;
    std::string ReadPath;
    std::string WriteFname;
    std::string ReadFname;
    bool ReadFnameGiven = false;
    std::string ChannelHeadsFname;
    std::string BaselevelJunctionsFname;
    std::string ChannelSegmentsFname;
    std::string FloodplainFname;
    std::vector<std::string> BoundaryConditions;

    std::map<std::string, std::string> RawParameters;
    std::map<std::string, std::string> DefaultsUsed;
    std::map<std::string, std::string> ParametersRead;

    QelTypedParameters Typed;
    std::map<std::string, double> DoubleParameters;
    std::vector<QelIgnoredKey> IgnoredKeys;
};

#endif
