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
  // For each output index: the first source index and `taps` weights (sum
  // `total`), zero where the source index lies outside its area.
  struct Axis {
    int taps = 0;
    std::vector<int> start;
    std::vector<uint16_t> weight;  // taps per output index
  };
  // The weights of `from` source indices averaged into `to` (1..from).
  static Axis axis(int from, int to, int total = 256);

  PictureScaler() = default;
  // From `from` to `to`; each side of `to` is clamped to 1..from's.
  PictureScaler(QSize from, QSize to);

  QSize from() const { return from_; }
  QSize to() const { return to_; }

  // Output row `y`'s column of source rows summed by their weights, over
  // `bytes` bytes from `src` (the first of the columns it covers, rows
  // `srcStride` apart): acc[c] = (sum of weight * byte) >> shift, so 256
  // times the mean with no shift. Any layout of bytes: a row of 4:2:2 pairs too.
  void sumRows(const uchar* src, qsizetype srcStride, int y, int bytes, uint16_t* acc, int shift) const;

  // The source columns [first, last) that output columns [x0, x1) read.
  int firstSourceColumn(int x0) const { return h_.start[x0]; }
  int endSourceColumn(int x1) const { return h_.start[x1 - 1] + h_.taps; }

  // Writes output rows [y0, y1), columns [x0, x1) of the reduced picture;
  // other columns of those rows are left alone. Thread-safe for disjoint rows.
  void scaleRows(const uchar* src, qsizetype srcStride, uchar* dst, qsizetype dstStride, int x0, int x1, int y0,
                 int y1) const;

 private:
  QSize from_, to_;
  Axis h_, v_;
  std::vector<int16_t> pairs_;  // the horizontal weights for the vector path
  int pairGroups_ = 0;          // sets of four taps in pairs_ per output
};

}  // namespace ox
