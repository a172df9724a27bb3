// The cosmogenic run's files and the atmosphere grids. The input is a
// ".CRNParam" file, a sample file (_CRNData.csv), a raster list
// (_CRNRasters.csv), a soil file (_CRNSoilInfo.csv) and a patch of the
// atmosphere grids, separated by "\n====\n" lines. The patch's first four
// bytes give an offset into "NCEP2.bin" followed by "NCEP_hgt.bin", and the
// rest is written over the grids there. The run is read in a scratch
// directory that holds valid grids and a small DEM named "dem"; a run of at
// most four samples then goes through its soil-sample (point) analysis. The
// grids are also loaded alone and queried, and the sample file is read as
// the point table of the erosion-rate calculator.
#include "FuzzSupport.hpp"

#include "../tests/support/AtmosphereFixture.hpp"
#include "cosmo/QelCRNParameters.hpp"
#include "cosmo/QelCosmoData.hpp"
#include "cosmo/QelMeasuredConcentration.hpp"
#include "points/QelSpatialCSVReader.hpp"
#include "raster/QelRaster.hpp"
#include "raster/QelRasterFormat.hpp"

#include <vector>

namespace
{
constexpr std::size_t kMostAnalysedSamples = 4;

std::vector<char> file_bytes(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file_bytes(const std::string& path, const std::vector<char>& bytes)
{
  qelfuzz::write_bytes(path, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// The scratch directory as the working directory while an input runs, so
// that the run's relative names ("dem", the default atmosphere path "./")
// find its files; libFuzzer reads and writes its own files, named relative
// to where it was started, between the inputs.
class InScratchDirectory
{
  public:
    InScratchDirectory()
    {
      if (getcwd(Started, sizeof Started) == nullptr || chdir(qelfuzz::scratch_directory().c_str()) != 0)
        std::abort();
    }
    ~InScratchDirectory()
    {
      if (chdir(Started) != 0)
        std::abort();
    }

  private:
    char Started[4096];
};

// The standard atmosphere (whose bytes are kept to restore them after each
// input) and an 8 x 8 DEM in UTM zone 33 north, at about 45.15 N, 15.0 E.
struct Scene
{
    std::vector<char> Surface, Heights;
    QelRaster DEM;
    Scene()
    {
      qeltest::write_standard_atmosphere("./");
      Surface = file_bytes("NCEP2.bin");
      Heights = file_bytes("NCEP_hgt.bin");
      const int side = 8;
      TNT::Array2D<float> cells(side, side);
      for (int row = 0; row < side; ++row)
        for (int col = 0; col < side; ++col)
          cells[row][col] = static_cast<float>(400 + 15 * row + 5 * col);
      QelGeoReferencing georeferencing;
      qel_impose_georeferencing_UTM(georeferencing, side, 500000.0f, 5000000.0f, 30.0f, 33, "N");
      DEM = QelRaster(side, side, 500000.0f, 5000000.0f, 30.0f, -9999.0f, cells, georeferencing);
      DEM.write_raster("dem", "bil");
    }
};

const Scene& scene()
{
  static const Scene* const instance = [] {
    Scene* s = nullptr;
    qelfuzz::refused_cleanly_or_done([&] { s = new Scene(); });
    return s;
  }();
  return *instance;
}

// The next part of `rest` (up to its next "\n====\n"); `rest` keeps what follows.
std::string next_part(std::string& rest)
{
  std::string part, after;
  qelfuzz::split_input(reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size(), part, after);
  rest = after;
  return part;
}

// Writes the grids with `patch` written over them; false when there is no patch.
bool patch_atmosphere(const Scene& s, const std::string& patch)
{
  if (patch.size() < 4)
    return false;
  std::vector<char> bytes = s.Surface;
  bytes.insert(bytes.end(), s.Heights.begin(), s.Heights.end());
  std::uint32_t offset = 0;
  for (int i = 0; i < 4; ++i)
    offset |= static_cast<std::uint32_t>(static_cast<unsigned char>(patch[i])) << (8 * i);
  offset %= static_cast<std::uint32_t>(bytes.size());
  for (std::size_t i = 4; i < patch.size() && offset + i - 4 < bytes.size(); ++i)
    bytes[offset + i - 4] = patch[i];
  write_file_bytes("NCEP2.bin", std::vector<char>(bytes.begin(), bytes.begin() + s.Surface.size()));
  write_file_bytes("NCEP_hgt.bin", std::vector<char>(bytes.begin() + s.Surface.size(), bytes.end()));
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const InScratchDirectory in_scratch;
  const Scene& s = scene();
  std::string rest(reinterpret_cast<const char*>(data), size);
  const std::string parameters = next_part(rest), samples = next_part(rest), rasters = next_part(rest),
                    soil = next_part(rest), patch = next_part(rest);
  qelfuzz::write_text("run.CRNParam", parameters);
  qelfuzz::write_text("run_CRNData.csv", samples);
  qelfuzz::write_text("run_CRNRasters.csv", rasters);
  qelfuzz::write_text("run_CRNSoilInfo.csv", soil);
  const bool patched = patch_atmosphere(s, patch);

  qelfuzz::refused_cleanly_or_done([&] {
    QelCRNParameters atmosphere;
    atmosphere.load_parameters_for_atmospheric_scaling("./");
    for (const double latitude : {-90.0, -12.5, 45.1, 90.0})
      atmosphere.stone2000sp(latitude, atmosphere.NCEPatm_2(latitude, latitude * 3, 1200), 1);
  });
  qelfuzz::refused_cleanly_or_done([&] {
    QelCosmoData run(".", "run", QelRasterReading::labels_as_run_value("run_dem", "bil"));
    if (static_cast<std::size_t>(run.get_NSamples()) <= kMostAnalysedSamples)
      run.calculate_erosion_rates(3);
  });
  qelfuzz::refused_cleanly_or_done([&] {
    QelRaster surface = QelRaster::sharing(s.DEM);
    QelSpatialCSVReader table(surface, "run_CRNData.csv");
    qel_measured_concentrations(table, "Concentration", "run_CRNData.csv");
  });

  if (patched)
  {
    write_file_bytes("NCEP2.bin", s.Surface);
    write_file_bytes("NCEP_hgt.bin", s.Heights);
  }
  return 0;
}
