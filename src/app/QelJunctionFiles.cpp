#include "app/QelJunctionFiles.hpp"

#include <fstream>
#include <iostream>

#include "toolbox/QelOutputFile.hpp"

std::string qel_choose_baselevel_junctions_file(const std::string& key_value, const std::string& parser_value,
                                                const std::string& none_message, const std::string& one_message)
{
  if (key_value == "NULL" && parser_value == "NULL")
  {
    std::cout << none_message << std::endl;
    return "NULL";
  }
  if (key_value == "NULL" || parser_value == "NULL")
  {
    if (!one_message.empty())
      std::cout << one_message << std::endl;
    return key_value == "NULL" ? parser_value : key_value;
  }
  std::cout << "WARNING You have defined the baselevel junction file in two ways. " << std::endl
            << "This is because the authors of QelmoTerrain created a dumb inheritance problem and can't fix it "
               "or it will break legacy code."
            << std::endl
            << "I will use the newer version." << std::endl
            << "The junctions file I am using is: " << key_value << std::endl;
  return key_value;
}

std::vector<int> qel_read_baselevel_junctions(const std::string& name, int n_junctions)
{
  std::cout << "I am attempting to read base level junctions from a base level junction list." << std::endl
            << "If this is not a simple text file that only contains integers there will be problems!" << std::endl
            << "The junctions file is: " << name << std::endl;
  std::ifstream in(name);
  if (!in)
    qel_fatal("Fatal Error: Junctions File " + name + " does not exist");
  std::cout << "Junctions File " << name << " exists" << std::endl;
  std::vector<int> junctions;
  for (int junction = 0; in >> junction;)
  {
    if (junction < 0 || junction >= n_junctions)
    {
      std::cout << "Warning: " << junction << " in " << name << " is not a junction of this network; it is skipped."
                << std::endl;
      continue;
    }
    junctions.push_back(junction);
  }
  return junctions;
}

void qel_require_junctions_left_from_file(const std::string& name, std::size_t read, std::size_t left)
{
  if (left > 0)
    return;
  const std::string start = "\nFATAL ERROR: no basin junctions were given, so there is no basin to analyse: the "
                            "base-level junctions file " + name + " (BaselevelJunctions_file) ";
  if (read == 0)
    qel_fatal(start + "holds no junction number of this network; list junction numbers of the junction table "
                      "(_JN.csv) of a run with the same DEM and threshold_contributing_pixels.");
  qel_fatal(start + "lists " + std::to_string(read) + (read == 1 ? " junction" : " junctions") +
            ", and every one was pruned because its basin drains to the edge of the DEM or to nodata; list "
            "junctions whose basins lie inside the DEM.");
}
