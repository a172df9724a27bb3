/*
 * Sorts a file mode into three wordings, the last covering every remaining kind.
 */
#include "toolbox/QelFileKinds.hpp"

#include <sys/stat.h>

std::string qel_non_regular_file_text(mode_t mode)
{
  if (S_ISREG(mode))
    return "";
  if (S_ISDIR(mode))
    return "is a directory, not a file";
  return "is not a regular file (a device, pipe or socket)";
}
