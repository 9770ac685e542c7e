// IN/OUT marks: on the running take while recording on a live view, else on
// the active player, whose marks are written into its loaded take at once.
#include "app/take_marks.h"

#include "app/app_state.h"
#include "app/inputs_state.h"
#include "app/library_state.h"
#include "app/playback_control.h"
#include "app/players_state.h"
#include "app/take_state.h"
#include "playback/timecode.h"

namespace ox {

bool TakeMarks::marksGoToTake() const {
  // Both must hold: recording alone, with the active view showing disk playback, still sends marks
  // to the player.
  return app_.take().isRecording() && app_.playback().activePlayerState().mode == ViewSourceMode::live;
}

MarkSet TakeMarks::currentMarks() const {
  if (marksGoToTake()) return app_.take().takeMarks();
  const PlayerState p = app_.playback().activePlayerState();
  return MarkSet{p.inPoint, p.outPoint, p.markedRanges};
}

std::string TakeMarks::markerTimecode() const {
  // A disk view reports its own playback position; otherwise the running take's clock is used
  // while recording, and the current timecode when idle.
  if (app_.playback().activePlayerState().mode == ViewSourceMode::disk) return playbackTimecodeText(app_.inputs().activeInput());
  if (app_.take().isRecording()) return timecodeFromFrames(currentTakeFrames());
  return currentTimecode();
}

void TakeMarks::editMarks(const std::function<void(MarkSet&)>& change) {
  if (marksGoToTake()) {
    MarkSet marks = app_.take().takeMarks();
    change(marks);
    app_.take().setTakeMarks(marks);
    return;
  }
  // Marks are copied out of the player state, edited, and then written into a freshly read state,
  // so only the IN, OUT and range fields come from the edit.
  const InputSource input = app_.inputs().activeInput();
  const PlayerState before = app_.players().playerState(input);
  MarkSet marks{before.inPoint, before.outPoint, before.markedRanges};
  change(marks);
  PlayerState p = app_.players().playerState(input);
  p.inPoint = marks.inPoint;
  p.outPoint = marks.outPoint;
  p.markedRanges = marks.markedRanges;
  app_.players().setPlayerState(p, input);
  saveMarksToLoadedClip();
}

void TakeMarks::markIn() {
  const std::string t = markerTimecode();
  // With both IN and OUT set, the pair is closed into markedRanges and a new open pair starts at
  // `t`; with only IN set, the IN moves to `t`.
  editMarks([&t](MarkSet& m) {
    if (m.inPoint && m.outPoint) {
      m.markedRanges.push_back({*m.inPoint, *m.outPoint});
      m.outPoint.reset();
      m.inPoint = t;
    } else if (m.inPoint) {
      m.inPoint = t;
    } else if (m.outPoint) {
      // With only OUT set, an IN closer than 3 frames before it, or after it, is refused; for
      // example, OUT at frame 100 rejects frame 98 but accepts 97.
      const auto at = frameCountFromTimecode(t);
      const auto out = frameCountFromTimecode(*m.outPoint);
      if (at && out && *out - *at < minInOutGapFrames) return;
      m.inPoint = t;
    } else {
      m.inPoint = t;
    }
  });
}

void TakeMarks::markOut() {
  const std::string t = markerTimecode();
  editMarks([&t](MarkSet& m) {
    // OUT is refused when fewer than 3 frames after IN, or before it; with no IN, any OUT is
    // taken.
    if (m.inPoint) {
      const auto at = frameCountFromTimecode(t);
      const auto in = frameCountFromTimecode(*m.inPoint);
      if (at && in && *at - *in < minInOutGapFrames) return;
    }
    m.outPoint = t;
  });
}

void TakeMarks::clearInOnly() {
  editMarks([](MarkSet& m) { m.inPoint.reset(); });
}

void TakeMarks::clearOutOnly() {
  editMarks([](MarkSet& m) { m.outPoint.reset(); });
}

void TakeMarks::clearInOut() {
  if (marksGoToTake()) {
    // For the running take, the whole MarkSet is emptied at once, closed ranges included.
    app_.take().setTakeMarks(MarkSet{});
    return;
  }
  const InputSource input = app_.inputs().activeInput();
  // Each field is reset in its own setPlayerState call, reading the state back between calls. The
  // playback progress is also reset to 0 here.
  PlayerState p = app_.players().playerState(input);
  p.inPoint.reset();
  app_.players().setPlayerState(p, input);
  p = app_.players().playerState(input);
  p.outPoint.reset();
  app_.players().setPlayerState(p, input);
  p = app_.players().playerState(input);
  p.markedRanges.clear();
  app_.players().setPlayerState(p, input);
  p = app_.players().playerState(input);
  p.playbackProgress = 0;
  app_.players().setPlayerState(p, input);
  saveMarksToLoadedClip();
}

void TakeMarks::saveMarksToLoadedClip() {
  const InputSource input = app_.inputs().activeInput();
  const PlayerState p = app_.players().playerState(input);
  // Only a disk view with a loaded take writes through; the take is looked up by ID in the
  // library, and nothing happens when it is not listed.
  if (p.mode != ViewSourceMode::disk || !p.loadedClipID) return;
  QList<Clip> list = app_.library().clips();
  qsizetype index = -1;
  for (qsizetype i = 0; i < list.size(); ++i) {
    if (list[i].id == *p.loadedClipID) {
      index = i;
      break;
    }
  }
  if (index < 0) return;
  std::optional<std::string> out = p.outPoint;
  // A play-sync OUT never reaches the saved take.
  if (auto it = app_.playback().playSyncOriginalOuts.find(input); it != app_.playback().playSyncOriginalOuts.end()) {
    // When the player's OUT is exactly the play-sync OUT recorded for this take on this input, the
    // take keeps its own OUT instead.
    if (it->second.clipID == *p.loadedClipID && p.outPoint && *p.outPoint == it->second.syncedOut) {
      out = it->second.originalOut;
    }
  }
  list[index].inPoint = p.inPoint;
  app_.library().setClips(list);
  list[index].outPoint = out;
  app_.library().setClips(list);
  // No ranges are stored as none rather than as an empty list. Each field goes through its own
  // setClips call before the project is saved.
  list[index].markedRanges =
      p.markedRanges.empty() ? std::nullopt : std::optional<std::vector<MarkerPair>>(p.markedRanges);
  app_.library().setClips(list);
  app_.saveProject();
}

std::vector<std::pair<double, double>> TakeMarks::currentTakeMarkedRanges() const {
  std::vector<std::pair<double, double>> ranges;
  const std::int64_t frames = currentTakeFrames();
  // Nothing while idle or before the first frame, which also keeps the division below from using a
  // zero length.
  if (!app_.take().isRecording() || frames < 1) return ranges;
  const double total = static_cast<double>(frames);
  auto fraction = [total](const std::optional<std::string>& tc) -> std::optional<double> {
    if (!tc) return std::nullopt;
    const auto f = frameCountFromTimecode(*tc);
    if (!f) return std::nullopt;
    // For example, with 250 frames so far, an IN at frame 50 and no OUT, the open pair gives (0.2,
    // 1.0).
    return clampFraction(static_cast<double>(*f) / total);
  };
  const MarkSet& marks = app_.take().takeMarks();
  // A missing or unreadable IN counts as the start, an OUT as the end.
  auto add = [&](const std::optional<std::string>& in, const std::optional<std::string>& out) {
    const double lo = fraction(in).value_or(0.0);
    const double hi = fraction(out).value_or(1.0);
    // A pair whose start lies after its end is left out.
    if (lo <= hi) ranges.emplace_back(lo, hi);
  };
  for (const MarkerPair& pair : marks.markedRanges) add(pair.inPoint, pair.outPoint);
  // The open pair is added last and only when one end is set.
  if (marks.inPoint || marks.outPoint) add(marks.inPoint, marks.outPoint);
  return ranges;
}

std::vector<std::pair<double, double>> TakeMarks::archivedMarkedRanges(InputSource input) const {
  std::vector<std::pair<double, double>> ranges;
  const PlayerState p = app_.players().playerState(input);
  for (const MarkerPair& pair : p.markedRanges) {
    // Qualified to call the free function of this name rather than the member. Unlike the running
    // take, a pair with an unreadable end is skipped rather than extended to the take's edge.
    const auto lo = ox::markerFraction(pair.inPoint, p.durationSeconds);
    const auto hi = ox::markerFraction(pair.outPoint, p.durationSeconds);
    if (lo && hi && *lo <= *hi) ranges.emplace_back(*lo, *hi);
  }
  return ranges;
}

}  // namespace ox
