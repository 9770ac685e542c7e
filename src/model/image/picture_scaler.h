#pragma once
// Area-averaging reduction of premultiplied ARGB32 pictures, made one output
// row at a time so a filter can run on each row while it is still in cache.
// Fixed-point weights: a flat area keeps its exact value.
#include <QSize>
#include <QtGlobal>

#include <cstdint>
#include <vector>

namespace ox {

class PictureScaler {
 public:
  PictureScaler() = default;
  // From `from` to `to`; each side of `to` is clamped to 1..from's.
  PictureScaler(QSize from, QSize to);

  QSize from() const { return from_; }
  QSize to() const { return to_; }

  // The source columns [first, last) that output columns [x0, x1) read.
  int firstSourceColumn(int x0) const { return h_.start[x0]; }
  int endSourceColumn(int x1) const { return h_.start[x1 - 1] + h_.taps; }

  // Writes output rows [y0, y1), columns [x0, x1) of the reduced picture;
  // other columns of those rows are left alone. Thread-safe for disjoint rows.
  void scaleRows(const uchar* src, qsizetype srcStride, uchar* dst, qsizetype dstStride, int x0, int x1, int y0,
                 int y1) const;

 private:
  // For each output index: the first source index and `taps` weights (sum
  // 256), zero where the source index lies outside its area.
  struct Axis {
    int taps = 0;
    std::vector<int> start;
    std::vector<uint16_t> weight;  // taps per output index
  };
  static Axis axis(int from, int to);

  QSize from_, to_;
  Axis h_, v_;
  std::vector<int16_t> pairs_;  // the horizontal weights for the vector path
};

}  // namespace ox
