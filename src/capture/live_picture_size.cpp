#include "capture/live_picture_size.h"

namespace ox {

int livePictureReduction(QSize source, QSize shown) {
  if (shown.isEmpty() || source.isEmpty()) return 1;
  for (int f : {8, 4, 2})
    if (source.width() / f >= shown.width() && source.height() / f >= shown.height()) return f;
  return 1;
}

}  // namespace ox
