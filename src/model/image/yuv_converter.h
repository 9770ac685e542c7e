#pragma once
// Live pictures from the capture devices: 8-bit 4:2:2 video-range YCbCr
// (bytes Cb, Y0, Cr, Y1) to A,R,G,B, and both that and A,R,G,B frames reduced
// by block means for a picture shown smaller than the source.
#include <cstdint>

namespace ox::yuv {

enum class Matrix { BT601, BT709 };

// ARGBBytes: A,R,G,B bytes in memory. HostWords: 32-bit 0xAARRGGBB words in
// host order, the layout pictures hold, so no byte swap follows.
enum class Layout { ARGBBytes, HostWords };

// Converts `width` x `height`; alpha is written as 255. False on bad sizes.
bool convert422ToARGB(const uint8_t* src, int srcRowBytes, uint8_t* dst, int dstRowBytes, int width, int height,
                      Matrix matrix, Layout layout = Layout::ARGBBytes);

// As above, at 1/`factor` of the size on each side (factor 1, 2, 4 or 8):
// each pixel is the average of a factor x factor block of the source, and the
// picture is width / factor x height / factor (a partial block at the right
// or bottom edge is left out). False on bad sizes or factors.
bool convert422ToARGBReduced(const uint8_t* src, int srcRowBytes, uint8_t* dst, int dstRowBytes, int width,
                             int height, int factor, Matrix matrix, Layout layout = Layout::ARGBBytes);

// A,R,G,B bytes (as the SDI card delivers them) at 1/`factor` of the size on
// each side (factor 1, 2, 4 or 8), each pixel the mean of a factor x factor
// block, in `layout`, opaque (the A byte carries no alpha); a partial block at
// the right or bottom edge is left out. False on bad sizes or factors.
bool reduceARGB(const uint8_t* src, int srcRowBytes, uint8_t* dst, int dstRowBytes, int width, int height,
                int factor, Layout layout = Layout::ARGBBytes);

}  // namespace ox::yuv
