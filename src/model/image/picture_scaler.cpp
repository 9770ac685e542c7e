#include "model/image/picture_scaler.h"

#include "model/image/pixel_loop.h"
#include "model/image/simd.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ox {

namespace {

// acc[c] = (sum of weight * source byte over the rows) >> shift; fits 16
// bits because the weights sum to 256. The shift rides on the last row's pass.
OX_PIXEL_LOOP void verticalSum(uint16_t* acc, const uchar* top, qsizetype stride, const uint16_t* w, int taps,
                               int bytes, int shift) {
  int last = taps - 1;
  while (last > 0 && w[last] == 0) --last;
  bool first = true;
  for (int k = 0; k <= last; ++k) {
    const uint16_t wk = w[k];
    if (wk == 0) continue;
    const uchar* row = top + stride * k;
    if (first && k == last) {
      for (int c = 0; c < bytes; ++c) acc[c] = uint16_t(uint16_t(wk * row[c]) >> shift);
    } else if (first) {
      for (int c = 0; c < bytes; ++c) acc[c] = uint16_t(wk * row[c]);
    } else if (k == last) {
      for (int c = 0; c < bytes; ++c) acc[c] = uint16_t(uint16_t(acc[c] + wk * row[c]) >> shift);
    } else {
      for (int c = 0; c < bytes; ++c) acc[c] = uint16_t(acc[c] + wk * row[c]);
    }
    first = false;
  }
}

template <int N>
OX_PIXEL_LOOP void horizontalSum(const uint16_t* acc, int firstColumn, const int* start, const uint16_t* weight,
                                 uchar* out, int x0, int x1) {
  for (int x = x0; x < x1; ++x) {
    const uint16_t* p = acc + qsizetype(start[x] - firstColumn) * 4;
    const uint16_t* w = weight + qsizetype(x) * N;
    uint32_t s[4] = {32768, 32768, 32768, 32768};
    for (int k = 0; k < N; ++k)
      for (int c = 0; c < 4; ++c) s[c] += uint32_t(w[k]) * p[k * 4 + c];
    for (int c = 0; c < 4; ++c) out[qsizetype(x) * 4 + c] = uchar(s[c] >> 16);
  }
}

void horizontalSumAny(const uint16_t* acc, int firstColumn, const int* start, const uint16_t* weight, int taps,
                      uchar* out, int x0, int x1) {
  for (int x = x0; x < x1; ++x) {
    const uint16_t* p = acc + qsizetype(start[x] - firstColumn) * 4;
    const uint16_t* w = weight + qsizetype(x) * taps;
    uint32_t s[4] = {32768, 32768, 32768, 32768};
    for (int k = 0; k < taps; ++k)
      for (int c = 0; c < 4; ++c) s[c] += uint32_t(w[k]) * p[k * 4 + c];
    for (int c = 0; c < 4; ++c) out[qsizetype(x) * 4 + c] = uchar(s[c] >> 16);
  }
}

#if OX_HAVE_AVX2_PATHS
// Up to four taps a group, `groups` groups (one or two): the sums are halved
// first so they fit signed 16 bits, and one multiply-add takes two taps of
// all four channels.
template <int groups>
OX_AVX2 void horizontalSumAvx2Madd(const uint16_t* acc, int firstColumn, const int* start, const int16_t* pairs,
                                   uchar* out, int x0, int x1) {
  // Per 128-bit lane: tap a's and tap b's channels interleaved (a0 b0 a1 b1 ...).
  const __m256i interleave = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1, 8, 9, 2,
                                              3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
  const __m128i half = _mm_set1_epi32(1 << 14);
  for (int x = x0; x < x1; ++x) {
    const uint16_t* taps = acc + qsizetype(start[x] - firstColumn) * 4;
    const int16_t* weights = pairs + qsizetype(x) * 16 * groups;
    __m256i sums = _mm256_setzero_si256();
    for (int g = 0; g < groups; ++g) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(taps + 16 * g));
      const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights + 16 * g));
      sums = _mm256_add_epi32(sums, _mm256_madd_epi16(_mm256_shuffle_epi8(v, interleave), w));
    }
    __m128i px = _mm_add_epi32(_mm_add_epi32(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1)), half);
    px = _mm_srli_epi32(px, 15);
    px = _mm_packus_epi32(px, px);
    const int word = _mm_cvtsi128_si32(_mm_packus_epi16(px, px));
    std::memcpy(out + qsizetype(x) * 4, &word, 4);
  }
}

// verticalSum with the rows' sums kept in registers, 16 bytes at a time;
// returns false (nothing done) for more than eight rows. Fetches ahead as
// verticalSumAvx512 does.
OX_AVX2 bool verticalSumAvx2(uint16_t* acc, const uchar* top, qsizetype stride, const uint16_t* w, int taps,
                             int bytes, int shift, const uchar* ahead, int aheadRows) {
  constexpr int kMaxRows = 8;
  const uchar* rows[kMaxRows];
  uint16_t weight[kMaxRows];
  int n = 0;
  for (int k = 0; k < taps; ++k) {
    if (w[k] == 0) continue;
    if (n == kMaxRows) return false;
    rows[n] = top + stride * k;
    weight[n++] = w[k];
  }
  const __m128i count = _mm_cvtsi32_si128(shift);
  int c = 0;
  for (; c + 16 <= bytes; c += 16) {
    if ((c & 63) == 0)
      for (int k = 0; k < aheadRows; ++k)
        _mm_prefetch(reinterpret_cast<const char*>(ahead + stride * k + c), _MM_HINT_T0);
    auto term = [&](int k) OX_AVX2 {
      return _mm256_mullo_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + c))),
                                _mm256_set1_epi16(short(weight[k])));
    };
    __m256i s = term(0);
    for (int k = 1; k < n; ++k) s = _mm256_add_epi16(s, term(k));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(acc + c), _mm256_srl_epi16(s, count));
  }
  for (; c < bytes; ++c) {
    uint16_t s = 0;
    for (int k = 0; k < n; ++k) s = uint16_t(s + weight[k] * rows[k][c]);
    acc[c] = uint16_t(s >> shift);
  }
  return true;
}

// verticalSum with the rows' sums kept in registers, 32 bytes at a time;
// returns false (nothing done) for more than eight rows. The `aheadRows`
// rows from `ahead` (those the next output row reads first) are fetched
// meanwhile: the hardware does not guess the jump to them.
OX_AVX512 bool verticalSumAvx512(uint16_t* acc, const uchar* top, qsizetype stride, const uint16_t* w, int taps,
                                 int bytes, int shift, const uchar* ahead, int aheadRows) {
  constexpr int kMaxRows = 8;
  const uchar* rows[kMaxRows];
  __m512i weights[kMaxRows];
  int n = 0;
  for (int k = 0; k < taps; ++k) {
    if (w[k] == 0) continue;
    if (n == kMaxRows) return false;
    rows[n] = top + stride * k;
    weights[n++] = _mm512_set1_epi16(short(w[k]));
  }
  const __m128i count = _mm_cvtsi32_si128(shift);
  auto sum = [&](int c, __mmask32 m) OX_AVX512 {
    __m512i s = _mm512_mullo_epi16(_mm512_cvtepu8_epi16(_mm256_maskz_loadu_epi8(m, rows[0] + c)), weights[0]);
    for (int k = 1; k < n; ++k)
      s = _mm512_add_epi16(s, _mm512_mullo_epi16(_mm512_cvtepu8_epi16(_mm256_maskz_loadu_epi8(m, rows[k] + c)),
                                                 weights[k]));
    return _mm512_srl_epi16(s, count);
  };
  int c = 0;
  if (aheadRows > 0) {
    for (; c + 64 <= bytes; c += 64) {
      for (int k = 0; k < aheadRows; ++k)
        _mm_prefetch(reinterpret_cast<const char*>(ahead + stride * k + c), _MM_HINT_T0);
      _mm512_storeu_si512(acc + c, sum(c, ~__mmask32(0)));
      _mm512_storeu_si512(acc + c + 32, sum(c + 32, ~__mmask32(0)));
    }
  }
  for (; c + 32 <= bytes; c += 32) _mm512_storeu_si512(acc + c, sum(c, ~__mmask32(0)));
  if (c < bytes) {
    const __mmask32 m = (__mmask32(1) << (bytes - c)) - 1;
    _mm512_mask_storeu_epi16(acc + c, m, sum(c, m));
  }
  return true;
}

// The same sums four output pixels at a time: two pixels' taps to a
// register, then each pixel's two halves added across lanes.
OX_AVX512 void horizontalSumAvx512Madd(const uint16_t* acc, int firstColumn, const int* start, const int16_t* pairs,
                                       uchar* out, int x0, int x1) {
  const __m512i interleave = _mm512_broadcast_i32x4(_mm_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15));
  const __m512i half = _mm512_set1_epi32(1 << 14);
  auto two = [&](int x) OX_AVX512 {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(acc + qsizetype(start[x] - firstColumn) * 4));
    const __m256i b =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(acc + qsizetype(start[x + 1] - firstColumn) * 4));
    const __m512i v = _mm512_inserti64x4(_mm512_castsi256_si512(a), b, 1);
    const __m512i w = _mm512_loadu_si512(pairs + qsizetype(x) * 16);
    return _mm512_madd_epi16(_mm512_shuffle_epi8(v, interleave), w);
  };
  int x = x0;
  for (; x + 3 < x1; x += 4) {
    const __m512i a = two(x), b = two(x + 2);
    // Lanes (x taps 0-1, x taps 2-3, x+1 taps 0-1, ...): add each pixel's pair.
    const __m512i lo = _mm512_shuffle_i32x4(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    const __m512i hi = _mm512_shuffle_i32x4(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    const __m512i px = _mm512_srli_epi32(_mm512_add_epi32(_mm512_add_epi32(lo, hi), half), 15);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + qsizetype(x) * 4), _mm512_cvtepi32_epi8(px));
  }
  if (x < x1) horizontalSumAvx2Madd<1>(acc, firstColumn, start, pairs, out, x, x1);
}

// Two output pixels at a time, their four channels' sums in 32-bit lanes.
OX_AVX2 void horizontalSumAvx2(const uint16_t* acc, int firstColumn, const int* start, const uint16_t* weight,
                               int taps, uchar* out, int x0, int x1) {
  const __m256i half = _mm256_set1_epi32(32768);
  int x = x0;
  for (; x + 1 < x1; x += 2) {
    const uint16_t* pa = acc + qsizetype(start[x] - firstColumn) * 4;
    const uint16_t* pb = acc + qsizetype(start[x + 1] - firstColumn) * 4;
    const uint16_t* wa = weight + qsizetype(x) * taps;
    const uint16_t* wb = wa + taps;
    __m256i sum = half;
    for (int k = 0; k < taps; ++k) {
      const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pa + k * 4));
      const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pb + k * 4));
      const __m256i v = _mm256_cvtepu16_epi32(_mm_unpacklo_epi64(a, b));
      const __m256i w = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_set1_epi32(wa[k])), _mm_set1_epi32(wb[k]), 1);
      sum = _mm256_add_epi32(sum, _mm256_mullo_epi32(v, w));
    }
    sum = _mm256_srli_epi32(sum, 16);
    const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + qsizetype(x) * 4), _mm_packus_epi16(words, words));
  }
  if (x < x1) horizontalSumAny(acc, firstColumn, start, weight, taps, out, x, x1);
}
#endif

}  // namespace

PictureScaler::Axis PictureScaler::axis(int from, int to, int total) {
  Axis a;
  const double r = double(from) / to;
  a.taps = std::min(from, static_cast<int>(std::ceil(r)) + 1);
  a.start.resize(to);
  a.weight.assign(std::size_t(to) * a.taps, 0);
  for (int i = 0; i < to; ++i) {
    const double lo = i * r, hi = std::min(double(from), (i + 1) * r);
    const int first = std::clamp(static_cast<int>(std::floor(lo)), 0, from - 1);
    const int end = std::clamp(static_cast<int>(std::ceil(hi)), first + 1, from);
    const int base = std::clamp(first, 0, from - a.taps);
    a.start[i] = base;
    // Rounded running totals, so each output's weights sum to exactly `total`.
    double covered = 0;
    int given = 0;
    for (int k = first; k < end; ++k) {
      covered += std::max(0.0, std::min(hi, k + 1.0) - std::max(lo, double(k))) / r;
      const int sum = k + 1 == end ? total : static_cast<int>(std::lround(covered * total));
      a.weight[std::size_t(i) * a.taps + (k - base)] = uint16_t(std::max(0, sum - given));
      given = std::max(given, sum);
    }
  }
  return a;
}

PictureScaler::PictureScaler(QSize from, QSize to) : from_(from) {
  if (from.isEmpty()) return;
  to_ = QSize(std::clamp(to.width(), 1, from.width()), std::clamp(to.height(), 1, from.height()));
  h_ = axis(from.width(), to_.width());
  v_ = axis(from.height(), to_.height());
  if (h_.taps <= 8) {
    // Each output's weights as the multiply-add reads them, per group of
    // four taps: taps 0 and 1 interleaved four times, then taps 2 and 3
    // (zero past the last tap).
    pairGroups_ = (h_.taps + 3) / 4;
    pairs_.assign(std::size_t(to_.width()) * 16 * pairGroups_, 0);
    for (int x = 0; x < to_.width(); ++x)
      for (int k = 0; k < h_.taps; ++k)
        for (int c = 0; c < 4; ++c)
          pairs_[std::size_t(x) * 16 * pairGroups_ + (k / 4) * 16 + (k % 4 / 2) * 8 + c * 2 + k % 2] =
              int16_t(h_.weight[std::size_t(x) * h_.taps + k]);
  }
}

void PictureScaler::sumRows(const uchar* src, qsizetype srcStride, int y, int bytes, uint16_t* acc, int shift) const {
  const uchar* top = src + srcStride * v_.start[y];
  const uint16_t* weights = v_.weight.data() + qsizetype(y) * v_.taps;
#if OX_HAVE_AVX2_PATHS
  if (simd::useAvx2()) {
    // The rows the next output row reads that this one does not.
    const int aheadFrom = y + 1 < to_.height() ? std::max(v_.start[y + 1], v_.start[y] + v_.taps) : 0;
    const int aheadRows = y + 1 < to_.height() ? std::min(v_.start[y + 1] + v_.taps - aheadFrom, 8) : 0;
    const uchar* ahead = src + srcStride * aheadFrom;
    const bool summed =
        simd::useAvx512()
            ? verticalSumAvx512(acc, top, srcStride, weights, v_.taps, bytes, shift, ahead, aheadRows)
            : verticalSumAvx2(acc, top, srcStride, weights, v_.taps, bytes, shift, ahead, aheadRows);
    if (summed) return;
  }
#endif
  verticalSum(acc, top, srcStride, weights, v_.taps, bytes, shift);
}

void PictureScaler::scaleRows(const uchar* src, qsizetype srcStride, uchar* dst, qsizetype dstStride, int x0, int x1,
                              int y0, int y1) const {
  x0 = std::max(x0, 0);
  x1 = std::min(x1, to_.width());
  y0 = std::max(y0, 0);
  y1 = std::min(y1, to_.height());
  if (x0 >= x1 || y0 >= y1) return;
  const int firstColumn = firstSourceColumn(x0);
  const int bytes = (endSourceColumn(x1) - firstColumn) * 4;
  // One row of vertical sums per thread, kept between calls; the
  // multiply-add paths read up to eight pixels past a row's last taps.
  thread_local std::vector<uint16_t> acc;
  if (acc.size() < std::size_t(bytes) + 32) acc.assign(std::size_t(bytes) + 32, 0);
#if OX_HAVE_AVX2_PATHS
  const bool avx2 = simd::useAvx2();
  const bool madd = avx2 && !pairs_.empty();
  const bool avx512 = avx2 && simd::useAvx512();
  const bool wide = madd && avx512 && pairGroups_ == 1;
  // The multiply-add path takes the sums halved, so they fit signed 16 bits.
  const int shift = madd ? 1 : 0;
#else
  const int shift = 0;
#endif
  for (int y = y0; y < y1; ++y) {
    uchar* out = dst + dstStride * y;
    sumRows(src + qsizetype(firstColumn) * 4, srcStride, y, bytes, acc.data(), shift);
#if OX_HAVE_AVX2_PATHS
    if (wide) {
      horizontalSumAvx512Madd(acc.data(), firstColumn, h_.start.data(), pairs_.data(), out, x0, x1);
      continue;
    }
    if (madd) {
      if (pairGroups_ == 1)
        horizontalSumAvx2Madd<1>(acc.data(), firstColumn, h_.start.data(), pairs_.data(), out, x0, x1);
      else
        horizontalSumAvx2Madd<2>(acc.data(), firstColumn, h_.start.data(), pairs_.data(), out, x0, x1);
      continue;
    }
    if (avx2) {
      horizontalSumAvx2(acc.data(), firstColumn, h_.start.data(), h_.weight.data(), h_.taps, out, x0, x1);
      continue;
    }
#endif
    switch (h_.taps) {
      case 2: horizontalSum<2>(acc.data(), firstColumn, h_.start.data(), h_.weight.data(), out, x0, x1); break;
      case 3: horizontalSum<3>(acc.data(), firstColumn, h_.start.data(), h_.weight.data(), out, x0, x1); break;
      case 4: horizontalSum<4>(acc.data(), firstColumn, h_.start.data(), h_.weight.data(), out, x0, x1); break;
      default:
        horizontalSumAny(acc.data(), firstColumn, h_.start.data(), h_.weight.data(), h_.taps, out, x0, x1);
        break;
    }
  }
}

}  // namespace ox
