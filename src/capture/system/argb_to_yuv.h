#pragma once
// Device frames (A,R,G,B bytes, full range) to the planar video-range BT.709
// pictures the encoders take, and to the R,G,B copies a recorder keeps. Rows
// are independent (4:2:0 works on row pairs), so callers split a frame into
// slices across threads.
#include <cstdint>

namespace ox {

struct PlanarPicture {
  uint8_t* planes[3];  // Y, Cb, Cr
  int strides[3];      // bytes per row of each plane
};

// 10-bit 4:2:2 (16-bit little-endian words): rows [y0, y1) of a picture of
// even `width`; each chroma sample is the mean of its pixel pair. The source's
// pixels are A,R,G,B, or R,G,B when `srcPixelBytes` is 3 (the same result).
void argbToYuv422p10(const uint8_t* src, int srcStride, int width, int y0, int y1, const PlanarPicture& dst,
                     int srcPixelBytes = 4);

// 8-bit 4:2:0: row pairs [pair0, pair1) of a picture of even width and
// height; each chroma sample is the mean of its 2x2 block.
void argbToYuv420p(const uint8_t* src, int srcStride, int width, int pair0, int pair1, const PlanarPicture& dst,
                   int srcPixelBytes = 4);

// One row of `width` A,R,G,B pixels as R,G,B bytes (3 * width of them).
void argbRowToRgb(const uint8_t* src, int width, uint8_t* dst);

}  // namespace ox
