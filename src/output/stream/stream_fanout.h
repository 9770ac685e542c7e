#pragma once
// Which viewer gets which message: a viewer far behind loses frames instead
// of delaying the others, and after a gap it resumes each view only at a
// keyframe of that view.
#include <cstdint>
#include <set>

namespace ox {

inline constexpr int64_t kStreamMaxPendingBytes = 3'000'000;

struct FanoutViewer {
  // Bytes waiting in Qt's user-space socket buffer. The server keeps what
  // the kernel holds unsent small, so nearly all of a backlog is counted.
  int64_t pendingBytes = 0;
  std::set<uint8_t> needsKeyframe{0, 1};    // views this viewer takes only from a keyframe on
};

struct FanoutDecision {
  bool send = false;
  bool requestKeyframe = false;  // ask every encoder for a keyframe
};

// Video: updates the viewer's keyframe set.
FanoutDecision fanoutVideo(FanoutViewer& viewer, uint8_t viewID, bool isKeyframe);

// Status never waits for keyframes; a viewer at the limit misses it.
inline bool fanoutStatus(const FanoutViewer& viewer) { return viewer.pendingBytes < kStreamMaxPendingBytes; }

}  // namespace ox
