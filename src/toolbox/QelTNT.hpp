// TNT's arrays for the whole library, included through this one header.
// GCC 12 reports a false use-after-free inside TNT's reference counting when
// an Array2D passed by value is destroyed; the counting itself is sound.
#ifndef QelTNT_H
#define QelTNT_H

#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuse-after-free"
#include <tnt.h>
#pragma GCC diagnostic pop
#else
#include <tnt.h>
#endif

#endif
