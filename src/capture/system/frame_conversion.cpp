/*
 * Lays out a frame's memory for each pixel layout and turns A,R,G,B device frames into the picture
 * an encoder takes. geometry() gives each plane's offset, row length and row count; reshape()
 * sizes a buffer's bytes from it, and pictureTarget() points a PictureTarget at those planes.
 * ArgbConverter then fills such a target, either directly when the sizes match or through a cached
 * swscale context when it scales. unpackPicture() spreads a packed 10-bit 4:2:2 buffer into
 * planes.
 */
#include "capture/system/frame_conversion.h"

#include <algorithm>

#include "capture/system/argb_to_yuv.h"
#include "model/image/row_pool.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

namespace ox {

namespace {

// Rounds up to a multiple of 64: 100 becomes 128, and 128 stays 128.
size_t align64(size_t n) { return (n + 63) / 64 * 64; }

}  // namespace

bool planar(PixelLayout l) { return l == PixelLayout::yuv422p10 || l == PixelLayout::yuv420p; }

int avPixelFormat(PixelLayout l) { return l == PixelLayout::yuv420p ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_YUV422P10LE; }

PlaneGeometry PixelBuffer::geometry() const {
  PlaneGeometry g;
  // Negative sizes count as zero, so the byte count cannot come from a negative product.
  const int w = std::max(width, 0), h = std::max(height, 0);
  if (!planar(layout)) {
    // Packed layouts have one plane: A,R,G,B keeps the row length the buffer already has, while
    // packed 4:2:2 takes its row length from the width.
    g.stride[0] = layout == PixelLayout::argb ? bytesPerRow : static_cast<int>(packed422p10RowBytes(w));
    g.rows[0] = h;
    g.bytes = static_cast<size_t>(std::max(g.stride[0], 0)) * h;
    return g;
  }
  const bool p420 = layout == PixelLayout::yuv420p;
  const size_t sample = p420 ? 1 : 2;
  g.planes = 3;
  size_t at = 0;
  for (int p = 0; p < 3; ++p) {
    g.offset[p] = at;
    // Each row is padded to 64 bytes: a 1918-wide 4:2:0 picture gets luma rows of 1920 and chroma
    // rows of 959, padded to 960.
    g.stride[p] = static_cast<int>(align64((p == 0 ? w : w / 2) * sample));
    // Only 4:2:0 halves the chroma rows; with an odd height, h/2 leaves the last row out of
    // chroma.
    g.rows[p] = p == 0 || !p420 ? h : h / 2;
    at += static_cast<size_t>(g.stride[p]) * g.rows[p];
  }
  // FFmpeg's input padding follows the last plane, past the picture's own bytes.
  g.bytes = at + AV_INPUT_BUFFER_PADDING_SIZE;
  return g;
}

void PixelBuffer::reshape(FrameShape s) {
  // The new shape's geometry is worked out on a copy, so the buffer's fields change only after its
  // bytes are resized; width*4 is the row length A,R,G,B geometry reads.
  PixelBuffer shaped;
  shaped.layout = s.layout;
  shaped.width = std::max(s.width, 0);
  shaped.height = std::max(s.height, 0);
  shaped.bytesPerRow = shaped.width * 4;
  const PlaneGeometry g = shaped.geometry();
  bytes.resize(g.bytes);
  layout = shaped.layout;
  width = shaped.width;
  height = shaped.height;
  bytesPerRow = g.stride[0];
}

FrameShape takeFrameShape(const MovieVideoSettings& video, int sourceWidth, int sourceHeight) {
  // Sizes are rounded down to even, since chroma pairs columns (1081 becomes 1080); anything under
  // 2 keeps the source frames as A,R,G,B.
  const int w = video.width & ~1, h = video.height & ~1;
  if (w < 2 || h < 2) return {PixelLayout::argb, sourceWidth, sourceHeight};
  if (video.codec == MovieVideoCodecType::h264) return {PixelLayout::yuv420p, w, h};
  const bool scaled = video.width != sourceWidth || video.height != sourceHeight;
  // An unscaled ProRes take converts in one pass into packed words; a scaled one needs planes,
  // which the scaler writes.
  return {scaled ? PixelLayout::yuv422p10 : PixelLayout::packed422p10, w, h};
}

PictureTarget pictureTarget(PixelBuffer& buffer) {
  PictureTarget t;
  t.layout = buffer.layout;
  t.width = buffer.width;
  t.height = buffer.height;
  const PlaneGeometry g = buffer.geometry();
  for (int p = 0; p < g.planes; ++p) {
    t.planes[p] = buffer.data() + g.offset[p];
    t.strides[p] = g.stride[p];
  }
  return t;
}

bool ArgbConverter::convert(const uint8_t* src, int bytesPerRow, int width, int height, const PictureTarget& dst,
                            int parts) {
  // There is no upscaling: a target larger than the source is refused.
  if (dst.layout == PixelLayout::argb || dst.width < 2 || dst.height < 2 || width < dst.width || height < dst.height)
    return false;
  // Compared with the source rounded to even, so a 1921-wide source into a 1920-wide picture drops
  // a column instead of scaling.
  const bool scaled = dst.width != (width & ~1) || dst.height != (height & ~1);
  if (!scaled) {
    const PlanarPicture planes{{dst.planes[0], dst.planes[1], dst.planes[2]},
                               {dst.strides[0], dst.strides[1], dst.strides[2]}};
    const bool p420 = dst.layout == PixelLayout::yuv420p;
    // 4:2:0 converts row pairs, so 1080 rows make 540 units, split into at most 540/8 = 67 parts.
    const int units = p420 ? dst.height / 2 : dst.height;
    RowPool::shared().run(units, std::clamp(parts, 1, std::max(1, units / 8)), [&](int a, int b) {
      switch (dst.layout) {
        case PixelLayout::yuv420p:
          argbToYuv420p(src, bytesPerRow, dst.width, a, b, planes);
          break;
        case PixelLayout::yuv422p10:
          argbToYuv422p10(src, bytesPerRow, dst.width, a, b, planes);
          break;
        default:
          argbToPacked422p10(src, bytesPerRow, dst.width, a, b, dst.planes[0], dst.strides[0]);
          break;
      }
    });
    return true;
  }
  // Packed pictures have no scaler path.
  if (dst.layout == PixelLayout::packed422p10) return false;
  const FrameShape from{PixelLayout::argb, width, height}, to{dst.layout, dst.width, dst.height};
  if (!scaler_ || !(scaledFrom_ == from) || !(scaledTo_ == to)) {
    scaler_.reset(sws_getContext(width, height, AV_PIX_FMT_ARGB, dst.width, dst.height, AVPixelFormat(avPixelFormat(dst.layout)),
                                 SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!scaler_) return false;
    // The source is full-range and the output video-range BT.709; 1 << 16 keeps contrast and
    // saturation neutral.
    const int* coefs = sws_getCoefficients(SWS_CS_ITU709);
    sws_setColorspaceDetails(scaler_.get(), coefs, 1, coefs, 0, 0, 1 << 16, 1 << 16);
    scaledFrom_ = from;
    scaledTo_ = to;
  }
  const uint8_t* in[4] = {src, nullptr, nullptr, nullptr};
  const int inStride[4] = {bytesPerRow, 0, 0, 0};
  uint8_t* out[4] = {dst.planes[0], dst.planes[1], dst.planes[2], nullptr};
  const int outStride[4] = {dst.strides[0], dst.strides[1], dst.strides[2], 0};
  // sws_scale returns the rows written, so success means every picture row was filled.
  return sws_scale(scaler_.get(), in, inStride, 0, height, out, outStride) == dst.height;
}

bool unpackPicture(const PixelBuffer& src, const PictureTarget& dst) {
  if (src.layout != PixelLayout::packed422p10 || dst.layout != PixelLayout::yuv422p10 || src.width != dst.width ||
      src.height != dst.height || src.bytes.size() < src.bytesNeeded())
    return false;
  const PlanarPicture planes{{dst.planes[0], dst.planes[1], dst.planes[2]},
                             {dst.strides[0], dst.strides[1], dst.strides[2]}};
  packed422p10ToYuv422p10(src.data(), src.geometry().stride[0], src.width, 0, src.height, planes);
  return true;
}

}  // namespace ox
