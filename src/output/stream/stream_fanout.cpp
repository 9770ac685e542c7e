#include "output/stream/stream_fanout.h"

namespace ox {

FanoutDecision fanoutVideo(FanoutViewer& viewer, uint8_t viewID, bool isKeyframe) {
  FanoutDecision d;
  if (viewer.pendingBytes <= kStreamMaxPendingBytes) {
    if (viewer.needsKeyframe.contains(viewID)) {
      if (!isKeyframe) return d;
      viewer.needsKeyframe.erase(viewID);
    }
    d.send = true;
    return d;
  }
  // One keyframe request per overflow, not one per dropped frame.
  d.requestKeyframe = viewer.needsKeyframe.empty();
  viewer.needsKeyframe = {0, 1};
  return d;
}

}  // namespace ox
