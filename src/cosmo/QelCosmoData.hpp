// One cosmogenic run: samples of in-situ 10Be or 26Al measured in sediment or
// soil, the DEMs (each with optional snow, self and topographic shielding
// rasters) over which the samples' basins are analysed, and the run's
// parameters, read from four files named by a directory and a prefix:
//   prefix + "_CRNData.csv"      samples (name, latitude, longitude, nuclide,
//                                concentration, uncertainty, AMS standard)
//   prefix + "_CRNRasters.csv"   DEM, snow, self and topographic shielding
//                                names, or constant effective depths
//   prefix + ".CRNParam"         parameters (keys without regard to case)
//   prefix + "_CRNSoilInfo.csv"  optional soil layers of point samples
// The run serves topographic-shielding runs and spawned basins (both write a
// new file set under an extended prefix), the basic, full, spawned, nested
// and soil analyses, and writes their results.
//
// Units: concentrations in atoms/g, effective depths in g/cm^2, effective
// erosion rates in g/cm^2/yr, pressures in hPa.
//
// File names built from sample names have "/", "\" and ".." replaced by "_",
// so that they stay inside the directory of the DEM they belong to.
//
// The implementation is split by topic: QelCosmoData.cpp (construction, the
// parameter file, its report and the renamed copies), QelCosmoDataFiles.cpp
// (sample, raster-list and soil files), QelCosmoDataResults.cpp (results
// files and screen reports), QelCosmoDataPoints.cpp (point and soil samples),
// QelCosmoDataShielding.cpp (shielding runs and the scaling, shielding and
// production rasters), QelCosmoDataBasins.cpp (basin analyses, spawned
// basins, basins for checking) and QelCosmoDataNested.cpp (nested basins).
#ifndef QelCosmoData_HPP
#define QelCosmoData_HPP

#include <list>
#include <ostream>
#include <map>
#include <string>
#include <vector>

#include "flow/QelFlowInfo.hpp"
#include "network/QelJunctionNetwork.hpp"
#include "raster/QelRaster.hpp"

class QelBasin;
class QelCosmoBasin;

// What a basin analysis stores for a sample beside its erosion rate (all
// nodata, -9999, until an analysis stores them: the basic analysis computes
// none of them): the basin's relief (m), the basin means of production
// scaling and of topographic, self and snow shielding, the product of the
// three shieldings (AverageShielding) and its product with the scaling
// (AverageCombinedScaling), and for the outlet and the centroid the
// latitude, the pressure and the effective pressure (hPa) that outside
// calculators take.
struct QelBasinQuantities
{
    static constexpr double NotComputed = -9999;
    double BasinRelief = NotComputed;
    double AverageProdScaling = NotComputed;
    double AverageTopoShielding = NotComputed;
    double AverageSelfShielding = NotComputed;
    double AverageSnowShielding = NotComputed;
    double AverageShielding = NotComputed;
    double AverageCombinedScaling = NotComputed;
    double OutletLatitude = NotComputed;
    double OutletPressure = NotComputed;
    double OutletEffectivePressure = NotComputed;
    double CentroidLatitude = NotComputed;
    double CentroidPressure = NotComputed;
    double CentroidEffectivePressure = NotComputed;
};

// Whether the point (UTM x, y) lies on a data cell of the routed DEM, as the
// snapping of samples to channels tests it: a sample that does not is off
// the DEM or on a nodata cell of it.
bool qel_is_on_routed_data(const QelFlowInfo& flow, float x, float y);

class QelCosmoData
{
  public:
    QelCosmoData() { create(); }
    // The rasters of the run are read as `reading` reads them.
    QelCosmoData(std::string path, std::string prefix, const QelRasterReading& reading)
    {
      create(path, prefix, reading);
    }

    // ---- Construction and parameters (QelCosmoData.cpp) ----

    void create();
    // Checks that the sample file, raster list and parameter file exist
    // (fatal otherwise), reads them, corrects the parameters, checks the
    // shielding rasters, reads the soil file if there is one and writes
    // path + prefix + ".CRNParamReport". The rasters are read as `reading`
    // reads them.
    void create(std::string path, std::string prefix, const QelRasterReading& reading);
    void initiate_default_parameters();
    void load_parameters(std::string file_name);
    void check_files(std::string sample_file, std::string raster_list, std::string parameter_file,
                     std::string soil_file);
    // Corrects out-of-range parameters; missing atmosphere grids are fatal.
    void check_parameter_values();
    void set_path_to_atmospheric_data(std::string path);
    void print_all_data_parameters_and_filestructures(std::string file_name);
    // path + new_prefix + "_CRNData.csv" and path + new_prefix + ".CRNParam".
    void print_renamed_cosmo_data(std::string path, std::string new_prefix);
    void print_renamed_parameter_data(std::string path, std::string new_prefix);

    // ---- Sample, raster-list and soil files (QelCosmoDataFiles.cpp) ----

    // type "csv" or "txt" (anything else is reported and read as "txt").
    void load_cosmogenic_data(std::string file_name, std::string type);
    void load_csv_cosmo_data(std::string file_name);
    void load_txt_cosmo_data(std::string file_name);
    void load_DEM_and_shielding_filenames_csv(std::string file_name);
    void load_soil_info(std::string file_name);
    // Drops (sets to "NULL") every shielding raster whose header differs from
    // its DEM's.
    void check_rasters();
    // Fatal, naming the DEM and the sample file, when the DEM's map info
    // gives no UTM zone to place the samples in.
    void require_utm_zone(const QelRaster& dem, const std::string& DEM_name) const;
    void convert_to_UTM(int zone);
    void convert_to_UTM(const QelRaster& raster);
    std::vector<std::string> get_DEM_fnames() const;
    std::vector<std::string> get_Snow_fnames() const;
    std::vector<std::string> get_Self_fnames() const;
    std::vector<std::string> get_toposhield_fnames() const;
    // The topographic shielding name of every row becomes its DEM name + "_SH".
    void add_shielding_fnames_to_raster_vecvec();

    // ---- Results files and screen reports (QelCosmoDataResults.cpp) ----

    // PathName + ParamNamePrefix + tag + "_CRNResults.csv" and
    // + "_CRONUSInput.txt", one line per analysed sample.
    void print_results();
    void print_results(std::string tag);
    void print_data_to_screen() const;
    void print_simple_results_to_screen(double rho) const;
    void print_nesting_map_to_screen(std::map<int, std::list<int>> nesting_map) const;
    void print_file_structures_to_screen() const;

    // ---- Point and soil samples (QelCosmoDataPoints.cpp) ----

    // The steady-state concentration of a point, averaged between the
    // effective depths top and top + thickness.
    double predict_mean_CRN_conc_point(double eff_erosion_rate, std::string nuclide, double prod_uncert_factor,
                                       std::string muon_scheme, double& unused, bool plus, bool minus,
                                       double top_eff_depth, double eff_thickness, double topographic_shielding,
                                       double production_scaling);
    // The effective erosion rate whose predicted concentration is
    // `concentration`; NoDataValue -9999, with a warning, when there is none
    // or the iteration does not converge.
    double predict_CRN_erosion_point(double concentration, std::string nuclide, double prod_uncert_factor,
                                     std::string muon_scheme, double& zeroed, double& unused, bool plus, bool minus,
                                     double top_eff_depth, double eff_thickness, double topographic_shielding,
                                     double production_scaling);
    // {rate, AMS, muon, production, total uncertainty} (g/cm^2/yr).
    std::vector<double> full_CRN_erosion_analysis_point(double concentration, std::string nuclide,
                                                        double concentration_uncertainty, double prod_uncert_factor,
                                                        std::string muon_scheme, double top_eff_depth,
                                                        double eff_thickness, double topographic_shielding,
                                                        double production_scaling);
    void point_measurements(std::vector<int> valid_samples, std::vector<double> snow_depths,
                            std::vector<double> self_depths, std::vector<double> topographic_shielding,
                            std::vector<double> production_scaling, std::string muon_scheme);
    // Every sample inside the DEM as a point measurement (calculate_erosion_rates
    // checks the concentrations of all samples first).
    void Soil_sample_calculator(std::vector<std::string> raster_row, std::vector<double> constants_row);

    // ---- Shielding runs and rasters (QelCosmoDataShielding.cpp) ----

    // A topographic shielding raster DEM name + "_SH" per DEM (of the filled
    // DEM, as the analyses use it; all 1 for the unshielded form) and the
    // file set directory + prefix + "_Shield" that names them.
    void RunShielding(std::string directory, std::string prefix);
    void RunShielding_Unshielded(std::string directory, std::string prefix);
    // "_PRES", "_PROD", "_CSCALE" and "_CSHIELD" of every DEM.
    void print_scaling_and_shielding_complete_rasters();
    QelRaster calculate_production_raster(QelRaster& elevation, std::string atmospheric_data_path);
    // The basin rasters of every analysed sample, when WriteFullScalingRasters.
    void print_rasters();
    void full_shielding_raster_printer(std::vector<std::string> raster_row, std::vector<double> constants_row);

    // ---- Basin analyses (QelCosmoDataBasins.cpp) ----

    // 0 basic, 1 full shielding, 2 spawned, 3 soil samples (others: 2).
    void calculate_erosion_rates(int method);
    void basic_cosmogenic_analysis(std::string DEM_name);
    void full_shielding_cosmogenic_analysis(std::vector<std::string> raster_row, std::vector<double> constants_row);
    void full_shielding_cosmogenic_analysis_for_spawned(std::vector<std::string> raster_row,
                                                        std::vector<double> constants_row);
    // Writes the spawned DEMs (DEM name + "/SpawnedBasin_" + sample name, the
    // directory created when missing), their clipped snow and self rasters
    // and the file set directory + prefix + "_Spawned".
    void BasinSpawnerMaster(std::string directory, std::string prefix, int padding_pixels);
    std::vector<std::string> spawn_clipped_basins(std::string DEM_name, int padding_pixels);
    // D + "_AllBasins", D + "_BasinKey.csv" and D + "_AllBasinsInfo.csv" per DEM D.
    void print_basins_to_for_checking();

    // ---- Nested basins (QelCosmoDataNested.cpp) ----
    //
    // A nested run has one DEM: the first row of the raster list.

    std::map<int, std::list<int>> calculate_nesting_map();
    void full_shielding_cosmogenic_analysis_nested(std::vector<std::string> raster_row,
                                                   std::vector<double> constants_row, QelRaster& known_erosion);
    void calculate_nested_erosion_rates();
    void cosmogenic_analysis_nested_build_erosion_rasters(std::map<int, std::list<int>> nesting_map,
                                                          std::string path, std::string prefix);
    void full_shielding_CRN_concentration_predictor(std::vector<std::string> raster_row,
                                                    std::vector<double> constants_row, QelRaster& known_erosion);

    // ---- Members (read only) ----

    int get_NSamples() const { return NSamples; }
    const std::string& get_PathName() const { return PathName; }
    const std::string& get_ParamNamePrefix() const { return ParamNamePrefix; }
    const std::vector<std::string>& get_SampleNames() const { return SampleNames; }
    const std::vector<double>& get_Latitude() const { return Latitude; }
    const std::vector<double>& get_Longitude() const { return Longitude; }
    const std::vector<double>& get_UTMEasting() const { return UTMEasting; }
    const std::vector<double>& get_UTMNorthing() const { return UTMNorthing; }
    const std::vector<std::string>& get_Nuclide() const { return Nuclide; }
    const std::vector<std::string>& get_Standardisation() const { return Standardisation; }
    const std::vector<double>& get_Concentration() const { return Concentration; }
    const std::vector<double>& get_ConcUncert() const { return ConcUncert; }
    const std::vector<double>& get_StandardisedConc() const { return StandardisedConc; }
    const std::vector<double>& get_StandardisedConcUncert() const { return StandardisedConcUncert; }
    const std::vector<int>& get_SoilSamples() const { return SoilSamples; }
    const std::vector<int>& get_SoilSampleIndex() const { return SoilSampleIndex; }
    const std::vector<double>& get_SoilEffectiveDepth() const { return SoilEffectiveDepth; }
    const std::vector<double>& get_SoilEffectiveThickness() const { return SoilEffectiveThickness; }
    const std::vector<std::vector<double>>& get_ErosionRateResults() const { return ErosionRateResults; }
    const std::vector<std::vector<std::string>>& get_RasterFilenames() const { return RasterFilenames; }
    const std::vector<std::vector<double>>& get_ShieldingDepthConstants() const { return ShieldingDepthConstants; }
    // One entry per sample.
    const std::vector<QelBasinQuantities>& get_BasinQuantities() const { return BasinQuantities; }
    float get_MinSlope() const { return MinSlope; }
    int get_SourceThreshold() const { return SourceThreshold; }
    int get_SearchRadiusNodes() const { return SearchRadiusNodes; }
    int get_ThresholdStreamOrder() const { return ThresholdStreamOrder; }
    int get_ThetaStep() const { return ThetaStep; }
    int get_PhiStep() const { return PhiStep; }
    double get_ProdUncertFactor() const { return ProdUncertFactor; }
    const std::string& get_MuonScaling() const { return MuonScaling; }
    const std::string& get_PathToAtmosphericData() const { return PathToAtmosphericData; }
    bool get_WriteTopoShieldRaster() const { return WriteTopoShieldRaster; }
    bool get_WriteBasinIndexRaster() const { return WriteBasinIndexRaster; }
    bool get_WriteFullScalingRasters() const { return WriteFullScalingRasters; }
    // How many times this run computed a topographic shielding raster (the
    // computation is done once per DEM and reused).
    int get_ShieldingComputations() const { return ShieldingComputations; }

  private:
    // A DEM prepared for a basin analysis: the filled DEM, its routing and
    // channel network, and the samples snapped to the network (parallel
    // lists of sample number, snapped node and junction upstream of it).
    struct PreparedDEM
    {
        QelRaster filled;
        QelFlowInfo flow;
        QelJunctionNetwork network;
        std::vector<int> samples;
        std::vector<int> nodes;
        std::vector<int> junctions;
    };
    // The shielding inputs of one DEM row: rasters where named, constants
    // otherwise.
    struct ShieldingInputs
    {
        QelRaster topographic;
        bool has_snow = false, has_self = false;
        QelRaster snow, self;
        double snow_constant = 0, self_constant = 0;
    };
    // The concentration arguments of a sample's basin and the nuclide the
    // analysis uses (the unmeasured nuclide gets the placeholder 1e9).
    struct SampleConcentrations
    {
        std::string nuclide;
        double concentration, uncertainty;
        double conc_10Be, unc_10Be, conc_26Al, unc_26Al;
    };

    enum class Analysis
    {
        Full,
        Nested,
        EveryBasinOverKnown
    };

    // Reads and fills the DEM, routes flow, builds the network and snaps the
    // samples (all of them, or only `only_sample` when it is 0 or more).
    PreparedDEM prepare_DEM(const std::string& DEM_name, bool remove_seas, bool zone_from_raster,
                            int only_sample = -1, bool spawned_messages = false);
    // The topographic shielding of `surface`, computed once and kept for
    // later calls with the same key (which names the DEM and its surface)
    // and the same steps.
    QelRaster topographic_shielding_of(const std::string& key, const QelRaster& surface);
    // Reads the named shielding rasters of a row, or takes its constants;
    // computes the topographic shielding of the filled DEM when none is named.
    ShieldingInputs load_shielding(const std::vector<std::string>& raster_row,
                                   const std::vector<double>& constants_row, const QelRaster& filled,
                                   bool seas_removed, bool spawned_messages);
    SampleConcentrations concentrations_of(int sample) const;
    // Stops the run on the first sample whose concentration has no erosion
    // rate, before any DEM of a soil-sample run is read or shielded.
    void check_soil_sample_concentrations() const;
    // The basin of the j-th snapped sample, without concentrations: the
    // snapped node and every node draining to it; prints which sample it is.
    QelCosmoBasin sample_basin(const PreparedDEM& prepared, std::size_t j) const;
    void set_effective_depths(QelCosmoBasin& basin, const QelFlowInfo& flow, const ShieldingInputs& inputs,
                              bool spawned_messages, bool quiet) const;
    // The erosion-rate results and the 13 basin quantities of a sample; the
    // calculator values in the order QelCosmoBasin's
    // calculate_effective_pressures_for_calculators gives them.
    void store_basin_results(int sample, const std::vector<double>& results, const std::vector<double>& calculator,
                             float basin_relief);
    // The full-shielding analysis and its nested and known-raster forms.
    void run_full_analysis(const std::vector<std::string>& raster_row, const std::vector<double>& constants_row,
                           Analysis analysis, QelRaster* known_erosion);
    // The file-name form of a sample's name: "/", "\" and ".." replaced by
    // "_", and, for a name that an earlier sample already has, "-" and the
    // sample number appended, so that every sample's files are its own.
    std::string sample_file_component(int sample) const;
    // The sample the spawned DEM of that name belongs to, -1 when none.
    int sample_of_spawned_DEM(const std::string& DEM_name) const;
    // Paints a basin into the run's basin index raster (first basin: a new raster).
    void paint_basin(const QelBasin& basin, const QelFlowInfo& flow, int sample, QelIndexRaster& raster,
                     std::map<int, int>& sizes, bool& first) const;
    // The columns of a sample file replace the run's samples.
    void store_samples(const std::vector<std::string>& names, const std::vector<double>& latitudes,
                       const std::vector<double>& longitudes, const std::vector<std::string>& nuclides,
                       const std::vector<double>& concentrations, const std::vector<double>& uncertainties,
                       const std::vector<std::string>& standards);
    // The rate of a point concentration (predict_CRN_erosion_point without
    // its warning): NoDataValue and the reason when there is none.
    double point_rate(double concentration, std::string nuclide, double prod_uncert_factor,
                      const std::string& muon_scheme, bool plus, bool minus, double top_eff_depth,
                      double eff_thickness, double topographic_shielding, double production_scaling,
                      std::string& reason);
    // "no erosion rate of a point explains the concentration ... (reason);
    // <outcome> (-9999)."
    void report_no_point_rate(double concentration, const std::string& reason, const std::string& outcome) const;
    // "sample <name> (line <n> of "<sample file>")", for the messages that
    // name a sample.
    std::string sample_description(int sample) const;
    // The warning that a sample is not on a DEM (outside it or on a nodata
    // cell), naming the sample and the DEM.
    void report_sample_off_DEM(int sample, const std::string& DEM_name) const;
    // The seven parameter lines of the report and of the renamed copy.
    void write_parameter_lines(std::ostream& out) const;
    // The raster-list rows as the report and its screen form show them.
    void write_file_structures(std::ostream& out) const;
    // The shielding rasters of every DEM ("_SH"), real or all 1, and the
    // "_Shield" file set.
    void shielding_run(const std::string& directory, const std::string& prefix, bool unshielded);
    void write_shield_file_set(const std::string& directory, const std::string& prefix,
                               const std::vector<std::string>& shield_names);

    int NSamples = 0;
    // How the DEMs and shielding rasters of the raster list are read.
    QelRasterReading RasterReading;
    std::string PathName;
    std::string ParamNamePrefix;
    std::vector<std::string> SampleNames;
    // The sample file, and the line of it each sample was read from.
    std::string SampleFile;
    std::vector<int> SampleLines;
    std::vector<int> SoilSamples;
    std::vector<int> SoilSampleIndex;
    std::vector<double> SoilEffectiveDepth;
    std::vector<double> SoilEffectiveThickness;
    std::vector<double> Latitude;
    std::vector<double> Longitude;
    std::vector<double> UTMEasting;
    std::vector<double> UTMNorthing;
    std::vector<std::string> Nuclide;
    std::vector<std::string> Standardisation;
    std::vector<double> StandardisedConc;
    std::vector<double> StandardisedConcUncert;
    std::vector<double> Concentration;
    std::vector<double> ConcUncert;
    std::vector<std::vector<double>> ErosionRateResults;
    std::map<std::string, double> BeStandardisationMap;
    std::map<std::string, double> AlStandardisationMap;
    std::vector<std::vector<std::string>> RasterFilenames;
    std::vector<std::vector<double>> ShieldingDepthConstants;
    float MinSlope = 0.0001f;
    int SourceThreshold = 12;
    int SearchRadiusNodes = 1;
    int ThresholdStreamOrder = 1;
    int ThetaStep = 30;
    int PhiStep = 30;
    double ProdUncertFactor = 1.0;
    std::string MuonScaling;
    std::string PathToAtmosphericData = "./";
    std::vector<std::string> BoundaryConditions{"n", "n", "n", "n"};
    bool WriteTopoShieldRaster = true;
    bool WriteBasinIndexRaster = true;
    bool WriteFullScalingRasters = false;
    std::vector<QelBasinQuantities> BasinQuantities;

    // The sample number of every position of the last nesting map.
    std::vector<int> NestingSamples;

    // The last topographic shielding computed, and what it was computed for.
    std::string ShieldingKey;
    QelRaster ShieldingRaster;
    int ShieldingComputations = 0;
};

#endif
