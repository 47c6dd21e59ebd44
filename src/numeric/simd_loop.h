// Marks a loop whose iterations are independent for vector instructions, where the compiler has
// OpenMP: the loop's results are the same either way (no reordered sums), but a vector division
// takes the time of a scalar one.
#pragma once

#ifdef _OPENMP
#define QUILLON_SIMD_LOOP _Pragma("omp simd")
#else
#define QUILLON_SIMD_LOOP
#endif
