#include "model/picture.h"

#include <cstring>

namespace ox {

Picture::Picture(QImage image)
    : image_(image.format() == QImage::Format_ARGB32_Premultiplied
                 ? std::move(image)
                 : image.convertToFormat(QImage::Format_ARGB32_Premultiplied)) {}

PicturePtr Picture::fromDeviceARGB(const uint8_t* data, int width, int height, int bytesPerRow) {
  if (!data || width <= 0 || height <= 0 || bytesPerRow < width * 4) return nullptr;
  QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
  if (image.isNull()) return nullptr;
  for (int y = 0; y < height; ++y) {
    const uint8_t* src = data + static_cast<size_t>(y) * bytesPerRow;
    auto* dst = reinterpret_cast<uint32_t*>(image.scanLine(y));
    // Bytes A,R,G,B read as a little-endian word and swapped give 0xAARRGGBB,
    // QImage's layout; a form the compiler turns into vector shuffles.
    for (int x = 0; x < width; ++x) {
      uint32_t word;
      std::memcpy(&word, src + 4 * x, 4);
      dst[x] = __builtin_bswap32(word) | 0xFF000000u;
    }
  }
  return std::make_shared<const Picture>(std::move(image));
}

PicturePtr Picture::fromImage(const QImage& image) {
  if (image.isNull()) return nullptr;
  return std::make_shared<const Picture>(image);
}

void Picture::toDeviceARGB(uint8_t* dst, int bytesPerRow) const {
  // Un-premultiplied values are what a device expects; our pictures are opaque
  // in practice, so this only matters for composited overlays.
  const QImage src = image_.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < src.height(); ++y) {
    const auto* s = reinterpret_cast<const uint32_t*>(src.constScanLine(y));
    uint8_t* d = dst + static_cast<size_t>(y) * bytesPerRow;
    for (int x = 0; x < src.width(); ++x, d += 4) {
      const uint32_t p = s[x];
      d[0] = 255;
      d[1] = uint8_t(p >> 16);
      d[2] = uint8_t(p >> 8);
      d[3] = uint8_t(p);
    }
  }
}

}  // namespace ox
