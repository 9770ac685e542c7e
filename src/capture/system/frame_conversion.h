#pragma once
// A take's frames converted once, from what the devices hand over (A,R,G,B)
// to what its encoder takes (takeFrameShape), on whichever thread converts.
#include <cstdint>

#include "base/ffmpeg_handles.h"
#include "capture/system/movie_writer.h"

namespace ox {

// A picture to write into: its layout and size, each plane's start and row length.
struct PictureTarget {
  PixelLayout layout = PixelLayout::argb;
  int width = 0;
  int height = 0;
  uint8_t* planes[3] = {nullptr, nullptr, nullptr};
  int strides[3] = {0, 0, 0};
};
PictureTarget pictureTarget(PixelBuffer& buffer);

// Whether pictures of `layout` are FFmpeg's own planar ones (10-bit 4:2:2,
// 8-bit 4:2:0), which an encoder takes as they are.
bool planar(PixelLayout layout);
// The AVPixelFormat of a planar layout.
int avPixelFormat(PixelLayout layout);

// Converts A,R,G,B frames into pictures: the video-range BT.709 conversion of
// argb_to_yuv.h where the picture has the frame's size (an odd last column or
// row left out), FFmpeg's bilinear scaler (made for the first frame, and
// again when the sizes change) into a smaller one. Not thread-safe: one for
// each thread that converts.
class ArgbConverter {
 public:
  // `width` x `height` pixels at `src` into `dst`, split over `parts`
  // threads of the row pool where it is not scaled. False when `dst` cannot
  // be made from them (A,R,G,B, or packed at another size) or no scaler could be made.
  bool convert(const uint8_t* src, int bytesPerRow, int width, int height, const PictureTarget& dst, int parts = 1);

 private:
  SwsPtr scaler_;
  FrameShape scaledFrom_;  // the source (A,R,G,B) and
  FrameShape scaledTo_;    // the picture the scaler was made for
};

// Packed 10-bit 4:2:2 (`src`, of that layout) into the planes of a 10-bit 4:2:2
// picture of its size: the words the conversion made, exactly.
bool unpackPicture(const PixelBuffer& src, const PictureTarget& dst);

}  // namespace ox
