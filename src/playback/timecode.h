#pragma once
// Frame arithmetic of playback and marks: every position, length and mark is
// counted at a fixed 25 frames per second, whatever the file really runs at.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ox {

inline constexpr double kPlaybackFPS = 25.0;

// Nearest integer, halves away from zero; 0 for NaN and saturated at the
// 64-bit range so an edited project file cannot make it undefined.
std::int64_t roundHalfAway(double v);

// Whole frames of a duration in seconds, for use as a divisor: never below 1,
// so a take of length 0 (or a broken one) still gives finite positions.
double frameDivisor(double durationSeconds);

// "%02d:%02d:%02d:%02d"; the hours are not wrapped at 24. A negative count
// (never a real position) is written as 00:00:00:00.
std::string timecodeFromFrames(std::int64_t frames);

// Reads H:M:S:F. Pieces that are empty or not a signed decimal integer are
// dropped; exactly four must remain. A result that is negative or leaves the
// 64-bit range is unreadable.
std::optional<std::int64_t> frameCountFromTimecode(std::string_view text);

// A player position as "00:MM:SS:FF" with the minutes unwrapped.
std::string positionText(double progress, double durationSeconds);

// "<s>s <ff>f" of a frame count.
std::string lengthText(std::int64_t frames);

// A timecode as a fraction of a take, clamped to 0...1; none when it does
// not read or the take has no length.
std::optional<double> markerFraction(const std::optional<std::string>& timecode, double durationSeconds);

// The fraction a position is written as: finite and within 0...1.
double clampFraction(double v);

}  // namespace ox
