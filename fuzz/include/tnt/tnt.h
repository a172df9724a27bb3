// The TNT umbrella header without its sparse-matrix part, which clang refuses
// to compile; the library uses the dense arrays only. Found before the system
// <tnt.h> in fuzzing builds alone.
#ifndef QELMO_FUZZ_TNT_H
#define QELMO_FUZZ_TNT_H

#include <tnt_version.h>
#include <tnt_math_utils.h>
#include <tnt_array1d.h>
#include <tnt_array2d.h>
#include <tnt_array3d.h>
#include <tnt_array1d_utils.h>
#include <tnt_array2d_utils.h>
#include <tnt_array3d_utils.h>
#include <tnt_fortran_array1d.h>
#include <tnt_fortran_array2d.h>
#include <tnt_fortran_array3d.h>
#include <tnt_fortran_array1d_utils.h>
#include <tnt_fortran_array2d_utils.h>
#include <tnt_fortran_array3d_utils.h>
#include <tnt_stopwatch.h>
#include <tnt_subscript.h>
#include <tnt_vec.h>
#include <tnt_cmat.h>

#endif
