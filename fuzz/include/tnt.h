// <tnt.h> in fuzzing builds: the umbrella header without its sparse matrices.
#include <tnt/tnt.h>
