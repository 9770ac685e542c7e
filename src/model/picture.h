#pragma once
// The picture type shared by the whole program: immutable and reference
// counted, so a new frame is a new object and identity tells frames apart.
#include <QImage>

#include <cstdint>
#include <memory>

namespace ox {

class Picture;
using PicturePtr = std::shared_ptr<const Picture>;

class Picture {
 public:
  // Pixels are held as QImage::Format_ARGB32_Premultiplied.
  explicit Picture(QImage image);

  // From the device frame layout: 4 bytes per pixel in memory order A,R,G,B.
  // The A byte carries no alpha: the picture is opaque.
  static PicturePtr fromDeviceARGB(const uint8_t* data, int width, int height, int bytesPerRow);
  static PicturePtr fromImage(const QImage& image);

  // A frame written in place, straight into pooled pixels: rows of 32-bit
  // 0xFFRRGGBB words (opaque), `bytesPerRow()` apart. `finish` makes the
  // picture; a writer dropped unfinished gives its pixels back.
  class Writer {
   public:
    Writer(int width, int height);  // null on bad sizes or no memory
    Writer(Writer&& other) noexcept;
    Writer& operator=(Writer&&) = delete;
    ~Writer();
    uint8_t* bits() const { return block_ ? block_ + kHeaderBytes : nullptr; }
    int bytesPerRow() const { return width_ * 4; }
    PicturePtr finish();

   private:
    static constexpr int kHeaderBytes = 64;
    uint8_t* block_ = nullptr;
    int width_ = 0, height_ = 0;
  };

  // `picture` made smaller: each pixel the area mean of the pixels it
  // covers, in pooled pixels; the picture itself at its own size. Null for
  // no picture, a size outside 1 up to its own on either side, or no memory.
  static PicturePtr scaled(const PicturePtr& picture, QSize size);

  // Writes the picture in the device frame layout (A written as 255).
  void toDeviceARGB(uint8_t* dst, int bytesPerRow) const;

  const QImage& image() const { return image_; }
  int width() const { return image_.width(); }
  int height() const { return image_.height(); }
  bool isNull() const { return image_.isNull(); }

 private:
  QImage image_;
};

}  // namespace ox
