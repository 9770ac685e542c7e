#pragma once
// Run-time choice between the AVX2/FMA pixel paths and the portable ones.
#if defined(__x86_64__) && defined(__GNUC__)
#define OX_HAVE_AVX2_PATHS 1
#define OX_AVX2 __attribute__((target("avx2,fma")))
#else
#define OX_HAVE_AVX2_PATHS 0
#define OX_AVX2
#endif

namespace ox::simd {

// True when this CPU has AVX2 and FMA and the paths are not switched off.
bool useAvx2();
// Tests and benchmarks switch the AVX2 paths off to compare with the portable ones.
void setAvx2Enabled(bool enabled);

}  // namespace ox::simd
