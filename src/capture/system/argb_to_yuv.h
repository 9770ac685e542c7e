#pragma once
// Device frames (A,R,G,B bytes, full range) to the planar video-range BT.709
// pictures the encoders take, and to the packed 10-bit 4:2:2 copies a
// recorder keeps of them for ProRes. Rows are independent (4:2:0 works on
// row pairs), so callers split a frame into slices across threads.
#include <cstddef>
#include <cstdint>

namespace ox {

struct PlanarPicture {
  uint8_t* planes[3];  // Y, Cb, Cr
  int strides[3];      // bytes per row of each plane
};

// 10-bit 4:2:2 (16-bit little-endian words): rows [y0, y1) of a picture of
// even `width`; each chroma sample is the mean of its pixel pair.
void argbToYuv422p10(const uint8_t* src, int srcStride, int width, int y0, int y1, const PlanarPicture& dst);

// 8-bit 4:2:0: row pairs [pair0, pair1) of a picture of even width and
// height; each chroma sample is the mean of its 2x2 block.
void argbToYuv420p(const uint8_t* src, int srcStride, int width, int pair0, int pair1, const PlanarPicture& dst);

// The same 10-bit 4:2:2 values, packed to 2.5 bytes a pixel: a row holds its
// `width` Y values, then its Cb and its Cr values (width / 2 each), each run
// in blocks of 64 values (the last one filled up with zeros): first their
// upper eight bits, a byte each, then their lower two bits, 16 bytes, byte j
// holding those of values j, j + 16, j + 32 and j + 48 from its lowest bits
// up. So a row of 1920 pixels takes 4800 bytes, not the 7680 of the planes,
// and packing and unpacking are a few vector steps a block.
size_t packed422p10RowBytes(int width);
// Rows [y0, y1) of a picture of even `width` into packed rows `dstStride` apart.
void argbToPacked422p10(const uint8_t* src, int srcStride, int width, int y0, int y1, uint8_t* dst, int dstStride);
// Packed rows [y0, y1) back to the planar words, exactly as argbToYuv422p10 makes them.
void packed422p10ToYuv422p10(const uint8_t* src, int srcStride, int width, int y0, int y1, const PlanarPicture& dst);

}  // namespace ox
