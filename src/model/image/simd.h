#pragma once
// Run-time choice between the AVX-512, AVX2/FMA and portable pixel paths.
#if defined(__x86_64__) && defined(__GNUC__)
#define OX_HAVE_AVX2_PATHS 1
#define OX_AVX2 __attribute__((target("avx2,fma")))
#define OX_AVX512 __attribute__((target("avx2,fma,avx512f,avx512bw,avx512dq,avx512vl")))
// GCC 12 warns that the AVX-512 intrinsics' unused start values are
// uninitialised wherever they are inlined; the warning belongs to the header.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#include <cstdint>
#include <type_traits>
#else
#define OX_HAVE_AVX2_PATHS 0
#define OX_AVX2
#define OX_AVX512
#endif

namespace ox::simd {

// True when this CPU has AVX2 and FMA and the paths are not switched off.
bool useAvx2();
// Tests and benchmarks switch the AVX2 paths off to compare with the portable ones.
void setAvx2Enabled(bool enabled);

// True when the AVX2 paths are in use and this CPU has AVX-512 (F, BW, DQ, VL)
// and the 512-bit paths are not switched off.
bool useAvx512();
void setAvx512Enabled(bool enabled);

#if OX_HAVE_AVX2_PATHS
// One vector of a row, streamed or stored plainly as RowWriter chose.
template <bool stream>
OX_AVX2 __attribute__((always_inline)) inline void storeRow(void* at, __m256i v) {
  if constexpr (stream)
    _mm256_stream_si256(static_cast<__m256i*>(at), v);
  else
    _mm256_storeu_si256(static_cast<__m256i*>(at), v);
}

// Writes a picture's rows through a vector row function. A row that starts
// 32-byte aligned is streamed past the caches, any other is stored plainly;
// one fence at the end puts the streamed pixels in memory before the picture
// is handed on.
class RowWriter {
 public:
  explicit RowWriter(bool enabled) : enabled_(enabled) {}
  ~RowWriter() {
    if (streamed_) _mm_sfence();
  }
  RowWriter(const RowWriter&) = delete;
  RowWriter& operator=(const RowWriter&) = delete;

  // `row(std::bool_constant<stream>{})` writes what it can of the row at
  // `dst` and returns the pixels done; portable code finishes the row.
  // Nothing is done when the vector paths are off.
  template <class Row>
  int write(const void* dst, Row&& row) {
    if (!enabled_) return 0;
    if (reinterpret_cast<std::uintptr_t>(dst) % 32 != 0) return row(std::false_type{});
    streamed_ = true;
    return row(std::true_type{});
  }

 private:
  const bool enabled_;
  bool streamed_ = false;
};
#endif

}  // namespace ox::simd
