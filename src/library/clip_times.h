#pragma once
// Measuring a take's record date and length from its media file: the date
// from the file's creation time, the length from the movie at the program's
// 25 frames per second. Choosing and applying run on the main thread; the
// measuring itself reads files and belongs on a worker.
#include "model/clip.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ox::ClipTimes {

inline constexpr double kRate = 25.0;

struct Candidate {
  Uuid id;
  std::filesystem::path file;
  bool needsDate = false;
  bool needsDuration = false;
};

struct Measured {
  std::optional<Date> recordedAt;
  std::optional<std::int64_t> durationFrames;
};
using Table = std::map<Uuid, Measured>;

// How files are read; tests put fakes here.
struct MediaReader {
  std::function<std::optional<Date>(const std::filesystem::path&)> creationDate;
  std::function<std::optional<double>(const std::filesystem::path&)> durationSeconds;  // none: unknown
};
using DateReader = std::function<std::optional<Date>(const std::filesystem::path&)>;
// The file system's birth time (statx); none where the file system keeps none.
std::optional<Date> fileBirthTime(const std::filesystem::path& file);
// The record date: the file's birth time, else the creation time the
// container names, else the file's modification time. The length through the
// probe. `birthTime` stands in for the file system's in tests.
MediaReader fileMediaReader(DateReader birthTime = fileBirthTime);

// A clip with a file that lacks a date or a length, or is named in
// `remeasure`; none otherwise.
std::optional<Candidate> candidateFor(const Clip& clip, const std::set<Uuid>& remeasure);

template <class Clips>
std::vector<Candidate> chooseCandidates(const Clips& clips, const std::set<Uuid>& remeasure) {
  std::vector<Candidate> out;
  for (const Clip& clip : clips)
    if (auto c = candidateFor(clip, remeasure)) out.push_back(std::move(*c));
  return out;
}

// One file after another; a candidate that yields nothing gets no entry.
Table measure(const std::vector<Candidate>& candidates, const MediaReader& reader);

// Seconds to frames at 25 per second, halves away from zero; none when the
// length is not finite.
std::optional<std::int64_t> framesFromSeconds(double seconds);

// Writes the table into the clips that are still there (matched by
// identity): a date only where none is set, a length where none is set or
// the clip is in `remeasure` (with its duration text).
void applyTo(Clip& clip, const Measured& measured, bool remeasured);

template <class Clips>
void apply(Clips& clips, const Table& table, const std::set<Uuid>& remeasure) {
  for (Clip& clip : clips) {
    auto it = table.find(clip.id);
    if (it != table.end()) applyTo(clip, it->second, remeasure.count(clip.id) > 0);
  }
}

// "[CLIPS] filled start/duration for N clip(s)"
std::string filledLine(std::size_t count);

}  // namespace ox::ClipTimes
