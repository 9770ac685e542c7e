#pragma once
// Live pictures from the capture devices: 8-bit 4:2:2 video-range YCbCr
// (bytes Cb, Y0, Cr, Y1) to A,R,G,B, and both that and A,R,G,B frames made
// smaller for a picture shown smaller than the source, in the same pass.
#include <cstdint>

namespace ox::yuv {

enum class Matrix { BT601, BT709 };

// ARGBBytes: A,R,G,B bytes in memory. HostWords: 32-bit 0xAARRGGBB words in
// host order, the layout pictures hold, so no byte swap follows.
enum class Layout { ARGBBytes, HostWords };

// Converts `width` x `height`; alpha is written as 255. False on bad sizes.
bool convert422ToARGB(const uint8_t* src, int srcRowBytes, uint8_t* dst, int dstRowBytes, int width, int height,
                      Matrix matrix, Layout layout = Layout::ARGBBytes);

// As above, at `outWidth` x `outHeight` (1 up to the source's size on each
// side): each pixel is the area mean of the levels of the source pixels it
// covers (a pixel's chroma is its pair's), clamped and converted as a
// full-size pixel is. At the source's size it is convert422ToARGB. False on
// bad sizes.
bool scale422ToARGB(const uint8_t* src, int srcRowBytes, uint8_t* dst, int dstRowBytes, int width, int height,
                    int outWidth, int outHeight, Matrix matrix, Layout layout = Layout::ARGBBytes);

// A,R,G,B bytes (as the SDI card delivers them) at `outWidth` x `outHeight`
// (1 up to the source's size on each side), each pixel the area mean of the
// source pixels it covers, in `layout`, opaque (the A byte carries no alpha).
// False on bad sizes.
bool scaleARGB(const uint8_t* src, int srcRowBytes, uint8_t* dst, int dstRowBytes, int width, int height,
               int outWidth, int outHeight, Layout layout = Layout::ARGBBytes);

}  // namespace ox::yuv
