// What a path that should be a data file turns out to be, in the words every
// refusal of such a path uses.
#ifndef QelFileKinds_HPP
#define QelFileKinds_HPP

#include <string>
#include <sys/types.h>

// "" for a regular file; "is a directory, not a file" or "is not a regular
// file (a device, pipe or socket)" for the other kinds of `mode` (st_mode).
std::string qel_non_regular_file_text(mode_t mode);

#endif
