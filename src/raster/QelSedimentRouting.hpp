// The lithology parameters of a sediment-routing model on the rasters of a
// QelRasterAggregator: a number of lithologies, their indices, and per
// lithology an erodibility, a fertility and a "source_1mm" coefficient, read
// and checked from the parameter table. The routing itself is not part of the
// class.
//
// Parameter keys: "n_lithologies" (a whole number, required),
// "lithology_indices" (default 0 ... n - 1), "erodibility_coefficients",
// "fertility_coefficients" and "source_1mm"; lists are comma separated.
#ifndef QelSedimentRouting_HPP
#define QelSedimentRouting_HPP

#include <map>
#include <string>

#include "raster/QelRasterAggregator.hpp"

class QelSedimentRouting : public QelRasterAggregator
{
  public:
    QelSedimentRouting() { create(); }
    QelSedimentRouting(std::string read_path, std::string file_prefix, const QelRasterReading& reading)
    {
      create(read_path, file_prefix, reading);
    }

    void create() {}
    // Greets, then reads the list file and checks the rasters.
    void create(std::string read_path, std::string file_prefix, const QelRasterReading& reading);

    // Reads the lithology parameters from the parameter table. A missing
    // "n_lithologies", a list whose length differs from the lithology count
    // and a list entry that is not a number are fatal.
    void check_parameter_values();
    // Prints the count and the three coefficient tables for the lithology
    // indices 0, 1, 2, ...; an index without a coefficient prints 0 and is
    // added to the tables with that value.
    void print_parameter_values_to_screen();

    int get_n_lithologies() const { return NLithologies; }
    const std::map<int, float>& get_erodibility() const { return Erodibility; }
    const std::map<int, float>& get_fertility() const { return Fertility; }
    const std::map<int, float>& get_source_1mm() const { return Source1mm; }

  private:
    int NLithologies = 0;
    std::map<int, float> Erodibility;
    std::map<int, float> Fertility;
    std::map<int, float> Source1mm;
};

#endif
