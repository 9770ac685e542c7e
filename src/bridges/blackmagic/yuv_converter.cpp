#include "bridges/blackmagic/yuv_converter.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace ox::bmd {

namespace {

// Fixed-point tables (16 fractional bits), built once per matrix.
struct Tables {
  std::array<int32_t, 256> y, rCr, gCb, gCr, bCb;
};

Tables makeTables(Matrix m) {
  const double kr = m == Matrix::BT709 ? 0.2126 : 0.299;
  const double kb = m == Matrix::BT709 ? 0.0722 : 0.114;
  const double kg = 1 - kr - kb;
  Tables t{};
  for (int i = 0; i < 256; ++i) {
    const double y = (std::clamp(i, 16, 235) - 16) * 255.0 / 219.0;
    const double c = (std::clamp(i, 16, 240) - 128) * 255.0 / 224.0;
    t.y[i] = int32_t(std::lround(y * 65536));
    t.rCr[i] = int32_t(std::lround(2 * (1 - kr) * c * 65536));
    t.bCb[i] = int32_t(std::lround(2 * (1 - kb) * c * 65536));
    t.gCb[i] = int32_t(std::lround(-2 * (1 - kb) * kb / kg * c * 65536));
    t.gCr[i] = int32_t(std::lround(-2 * (1 - kr) * kr / kg * c * 65536));
  }
  return t;
}

const Tables& tables(Matrix m) {
  static const Tables bt601 = makeTables(Matrix::BT601);
  static const Tables bt709 = makeTables(Matrix::BT709);
  return m == Matrix::BT709 ? bt709 : bt601;
}

// Saturation by table: sums stay within [-384, 640) after the shift.
struct ClipTable {
  std::array<uint8_t, 1024> v;
  ClipTable() {
    for (int i = 0; i < 1024; ++i) v[i] = uint8_t(std::clamp(i - 384, 0, 255));
  }
};
const ClipTable kClip;
inline uint8_t clip(int32_t v) { return kClip.v[((v + 32768) >> 16) + 384]; }

}  // namespace

bool convert422ToARGB(const uint8_t* src, int srcRowBytes, uint8_t* dst, int dstRowBytes, int width, int height,
                      Matrix matrix) {
  if (!src || !dst || width < 1 || height < 1 || srcRowBytes < (width + 1) / 2 * 4 || dstRowBytes < width * 4)
    return false;
  const Tables& t = tables(matrix);
  for (int row = 0; row < height; ++row) {
    const uint8_t* s = src + size_t(row) * srcRowBytes;
    uint8_t* d = dst + size_t(row) * dstRowBytes;
    for (int x = 0; x < width; x += 2, s += 4) {
      const int32_t r = t.rCr[s[2]], g = t.gCb[s[0]] + t.gCr[s[2]], b = t.bCb[s[0]];
      for (int k = 0; k < 2 && x + k < width; ++k) {
        const int32_t y = t.y[s[1 + 2 * k]];
        d[0] = 255;
        d[1] = clip(y + r);
        d[2] = clip(y + g);
        d[3] = clip(y + b);
        d += 4;
      }
    }
  }
  return true;
}

}  // namespace ox::bmd
