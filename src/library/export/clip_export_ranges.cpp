/*
 * Turns clip metadata into frame numbers and text. It parses "h:m:s:f" timecode strings into frame
 * counts and formats frame counts back into timecode. It also collects the frame ranges a clip
 * exports, converts a duration in seconds to whole frames, replaces characters that cannot appear
 * in a file name, and maps file URLs to paths. The export builds each take from these helpers, and
 * the report writers reuse them.
 */
#include "library/export/clip_export.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace ox::ClipExport {

namespace {

// A whole decimal number with an optional sign, as a strict integer parse reads it.
std::optional<int64_t> readInteger(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool negative = false;
  size_t i = 0;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    i = 1;
  }
  if (i == s.size()) return std::nullopt;
  int64_t value = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    int digit = s[i] - '0';
    if (__builtin_mul_overflow(value, 10, &value)) return std::nullopt;
    // The sign is applied to each digit as it is added, so the most negative int64 value parses
    // without passing through an overflowing positive value.
    if (__builtin_add_overflow(value, negative ? -digit : digit, &value)) return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<int64_t> frames(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::vector<int64_t> numbers;
  std::string_view rest = *text;
  while (true) {
    size_t colon = rest.find(':');
    std::string_view piece = rest.substr(0, colon);
    // Empty pieces and pieces that are not integers are skipped rather than rejected, so success
    // depends only on finding exactly four readable numbers.
    if (!piece.empty()) {
      if (auto n = readInteger(piece)) numbers.push_back(*n);
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  if (numbers.size() != 4) return std::nullopt;
  // Absurdly large numbers from a hand-edited project give no frame count
  // rather than a wrapped one.
  int64_t total = 0;
  if (__builtin_mul_overflow(numbers[0], 3600, &total)) return std::nullopt;
  int64_t part = 0;
  if (__builtin_mul_overflow(numbers[1], 60, &part) || __builtin_add_overflow(total, part, &total))
    return std::nullopt;
  if (__builtin_add_overflow(total, numbers[2], &total)) return std::nullopt;
  // For "00:01:02:03" the total so far is 0*3600 + 1*60 + 2 = 62 seconds; it is multiplied by
  // kFramesPerSecond here, and the 3 frames are added next.
  if (__builtin_mul_overflow(total, kFramesPerSecond, &total)) return std::nullopt;
  if (__builtin_add_overflow(total, numbers[3], &total)) return std::nullopt;
  return total;
}

std::string timecode(int64_t f) {
  // The divisors assume 25 frames per second, which is 90000 frames an hour and 1500 a minute;
  // 91526 prints as "01:00:01:01". Negative input prints as zero, and hours are not wrapped.
  if (f < 0) f = 0;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld:%02lld", static_cast<long long>(f / 90000),
                static_cast<long long>((f / 1500) % 60), static_cast<long long>((f / 25) % 60),
                static_cast<long long>(f % 25));
  return buf;
}

std::vector<Range> ranges(const Clip& clip, int64_t durationFrames) {
  std::vector<Range> out;
  if (clip.markedRanges) {
    for (const auto& pair : *clip.markedRanges) {
      auto in = frames(pair.inPoint);
      auto outFrame = frames(pair.outPoint);
      // A marked range counts only when both ends parse and the in point lies before the out
      // point; any other pair is dropped without an error.
      if (in && outFrame && *in < *outFrame) out.push_back({*in, *outFrame});
    }
  }
  if (clip.inPoint || clip.outPoint) {
    // A missing or unreadable in point starts at frame 0, and a missing or unreadable out point
    // ends at the clip's duration.
    int64_t in = frames(clip.inPoint).value_or(0);
    int64_t outFrame = frames(clip.outPoint).value_or(durationFrames);
    if (in < outFrame) out.push_back({in, outFrame});
  }
  // The whole clip is used only when no other range was found; with a duration of zero the result
  // stays empty.
  if (out.empty() && durationFrames > 0) out.push_back({0, durationFrames});
  // The sort is stable, so when a marked range and the in/out range start on the same frame, the
  // marked range stays first.
  std::stable_sort(out.begin(), out.end(),
                   [](const Range& a, const Range& b) { return a.inFrame < b.inFrame; });
  return out;
}

std::string sanitizedName(const std::string& name) {
  std::string out = name;
  for (char& c : out) {
    switch (c) {
      // Only single bytes are compared, so UTF-8 multibyte characters pass through unchanged and
      // the length never changes.
      case '/': case ':': case '\\': case '?': case '%':
      case '*': case '|': case '"': case '<': case '>':
        c = '-';
        break;
      default:
        break;
    }
  }
  return out;
}

std::filesystem::path localPath(const QUrl& url) {
  // A URL that is not a local file gives an empty path, which copyMedia reports as a missing file.
  if (!url.isLocalFile()) return {};
  return std::filesystem::path(url.toLocalFile().toStdString());
}

int64_t durationFrames(double seconds) {
  double f = seconds * static_cast<double>(kFramesPerSecond);
  if (!std::isfinite(f)) return 0;
  // llround has no defined result outside the long long range (about 9.22e18), so magnitudes near
  // that limit give 0, as NaN and infinity do.
  if (std::fabs(f) >= 9.0e18) return 0;
  return std::llround(f);
}

}  // namespace ox::ClipExport
