#pragma once
// Names and notes read back from a project file or the last session are held
// to the same rules as typed ones: a file edited by hand, damaged or written
// by another program must not put control characters or megabytes of text
// into folder names, labels, reports and layout.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ox::RestoredNames {

// Folder names, input names, take names and slate fields.
inline constexpr std::size_t kMaxNameBytes = 255;
// Take notes and the slate comment.
inline constexpr std::size_t kMaxNoteBytes = 10000;
// Labels and identifiers (a take's source and symbol, device IDs, the sound
// source, the output format) are held to the name limit; paths to the
// system's (PATH_MAX); a timecode text is never longer than this.
inline constexpr std::size_t kMaxLabelBytes = kMaxNameBytes;
inline constexpr std::size_t kMaxPathBytes = 4096;
inline constexpr std::size_t kMaxTimecodeBytes = 32;
// What a take's start and length fall back to when they are no timecode
// (as an imported file's are before it is measured).
inline constexpr std::string_view kZeroTimecode = "00:00:00:00";

// Reads a timecode text as a frame count; none when it is not one.
using TimecodeReader = std::function<std::optional<std::int64_t>(std::string_view)>;

// `text` as valid UTF-8 without control characters (line feeds and tabs
// kept when `keepLineBreaks`), cut at a character boundary to `maxBytes`.
std::string cleaned(std::string_view text, std::size_t maxBytes, bool keepLineBreaks = false);

// The restored project name, or `fallback` when it breaks a rule a typed
// name is held to (blank, longer than 255 bytes, control characters, "/",
// ":" or a leading dot); the rule it broke, for the log, when it was
// replaced.
std::optional<std::string> repairProjectName(std::string& projectName, const std::string& fallback);

// What the one log line per restored file says before the list of fields.
inline constexpr char kCleanedLogText[] =
    "control characters removed from, overlong text, lists or numbers cut in or unreadable values dropped from ";

// "a, b, c" of at most `limit` entries, then "and N more".
std::string listForLog(const std::vector<std::string>& keys, std::size_t limit = 10);

}  // namespace ox::RestoredNames
