// What the processor the run is on can do, asked once: the kernels that have
// a vector form pick it at run time, so that one binary runs on any x86-64
// machine and gives the same bits in either form.
#ifndef QelProcessor_HPP
#define QelProcessor_HPP

// Whether the processor has AVX2 (false on a processor that is not x86-64).
bool qel_processor_has_avx2();

#endif
