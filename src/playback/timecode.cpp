/*
 * Converts between frame counts, timecode text and fractions of a take at the fixed rate in
 * kPlaybackFPS. Parsing splits text on colons and reads each piece with readPiece, and every
 * conversion checks for overflow or saturates. Formatting clamps negative counts to zero before it
 * divides into fields.
 */
#include "playback/timecode.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

namespace ox {

namespace {

// 25 × 60 × 60 and 25 × 60. These must stay in step with kPlaybackFPS, which the header fixes at
// 25.
constexpr std::int64_t kFramesPerHour = 90000;
constexpr std::int64_t kFramesPerMinute = 1500;
constexpr std::int64_t kFrames = 25;

// One piece of a timecode: optional sign, then digits only.
std::optional<std::int64_t> readPiece(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Accumulate negatively so INT64_MIN still reads.
    if (__builtin_mul_overflow(v, 10, &v) || __builtin_sub_overflow(v, digit, &v)) return std::nullopt;
  }
  if (negative) return v;
  if (v == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
  return -v;
}

}  // namespace

std::int64_t roundHalfAway(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);  // halves away from zero
  if (r >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

double frameDivisor(double durationSeconds) {
  const double frames = durationSeconds * kPlaybackFPS;
  // Written as !(frames > 1.0) so that NaN also falls back to 1. A 0.02 s take gives 0.5 frames
  // and so a divisor of 1.
  if (!(frames > 1.0) || !std::isfinite(frames)) return 1.0;
  return frames;
}

std::string timecodeFromFrames(std::int64_t f) {
  if (f < 0) f = 0;
  char buf[96];
  // Example: 91526 frames is 1 h (90000), 61 min % 60 = 1, 3661 s % 60 = 1, and 1 frame left over,
  // giving "01:01:01:01".
  std::snprintf(buf, sizeof buf, "%02" PRId64 ":%02" PRId64 ":%02" PRId64 ":%02" PRId64, f / kFramesPerHour,
                (f / kFramesPerMinute) % 60, (f / kFrames) % 60, f % kFrames);
  return buf;
}

std::optional<std::int64_t> frameCountFromTimecode(std::string_view text) {
  std::vector<std::int64_t> fields;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(':', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view piece = text.substr(start, end - start);
    if (!piece.empty()) {
      // A piece that fails to read is skipped, not an error: "1:x:2:3:4" still yields four fields.
      if (auto v = readPiece(piece)) fields.push_back(*v);
    }
    start = end + 1;
  }
  if (fields.size() != 4) return std::nullopt;
  std::int64_t total = fields[0];
  // Pieces may be negative or out of range, such as "0:1:-1:0" giving 1475. Only a negative total
  // is rejected.
  if (__builtin_mul_overflow(total, 60, &total) || __builtin_add_overflow(total, fields[1], &total) ||
      __builtin_mul_overflow(total, 60, &total) || __builtin_add_overflow(total, fields[2], &total) ||
      __builtin_mul_overflow(total, kFrames, &total) || __builtin_add_overflow(total, fields[3], &total)) {
    return std::nullopt;
  }
  if (total < 0) return std::nullopt;
  return total;
}

std::string positionText(double progress, double durationSeconds) {
  const double frames = progress * durationSeconds * kPlaybackFPS;
  std::int64_t c = 0;
  if (std::isfinite(frames) && frames > 0) {
    // The frame count is truncated, not rounded, so the shown position never runs ahead of the
    // play head.
    c = frames >= 9.2e18 ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(frames);
  }
  char buf[96];
  std::snprintf(buf, sizeof buf, "00:%02" PRId64 ":%02" PRId64 ":%02" PRId64, c / kFramesPerMinute, (c / kFrames) % 60,
                c % kFrames);
  return buf;
}

std::string lengthText(std::int64_t frames) {
  if (frames < 0) frames = 0;
  char buf[64];
  // Example: 60 frames gives "2s 10f".
  std::snprintf(buf, sizeof buf, "%" PRId64 "s %02" PRId64 "f", frames / kFrames, frames % kFrames);
  return buf;
}

std::optional<double> markerFraction(const std::optional<std::string>& timecode, double durationSeconds) {
  if (!timecode) return std::nullopt;
  const auto frames = frameCountFromTimecode(*timecode);
  if (!frames) return std::nullopt;
  const double d = durationSeconds * kPlaybackFPS;
  if (!(d > 0) || !std::isfinite(d)) return std::nullopt;
  // Example: "00:00:02:00" is 50 frames, and over a 4 s take (100 frames) it gives 0.5.
  return clampFraction(static_cast<double>(*frames) / d);
}

double clampFraction(double v) {
  if (std::isnan(v)) return 0;
  if (v < 0) return 0;
  if (v > 1) return 1;
  return v;
}

}  // namespace ox
