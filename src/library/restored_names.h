#pragma once
// Names and notes read back from a project file or the last session are held
// to the same rules as typed ones: a file edited by hand, damaged or written
// by another program must not put control characters or megabytes of text
// into folder names, labels, reports and layout.
#include "model/project_snapshot.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ox::RestoredNames {

// Folder names, input names, take names and slate fields.
inline constexpr std::size_t kMaxNameBytes = 255;
// Take notes and the slate comment.
inline constexpr std::size_t kMaxNoteBytes = 10000;

// `text` as valid UTF-8 without control characters (line feeds and tabs
// kept when `keepLineBreaks`), cut at a character boundary to `maxBytes`.
std::string cleaned(std::string_view text, std::size_t maxBytes, bool keepLineBreaks = false);

// The restored project name, or `fallback` when it breaks a rule a typed
// name is held to (blank, longer than 255 bytes, control characters, "/",
// ":" or a leading dot); the rule it broke, for the log, when it was
// replaced.
std::optional<std::string> repairProjectName(std::string& projectName, const std::string& fallback);

// Cleans every other name and note the record brings (input names, slate
// fields, take and sequence names, take notes). Returns the fields that
// changed, by key, for one log line; empty when nothing did.
std::vector<std::string> cleanRecord(ProjectSnapshot& record);

// Cleans one take's names and notes as cleanRecord() cleans each of a
// record's takes; the keys that changed, each after `keyPrefix`.
std::vector<std::string> cleanTake(Clip& take, const std::string& keyPrefix = {});

// "a, b, c" of at most `limit` entries, then "and N more".
std::string listForLog(const std::vector<std::string>& keys, std::size_t limit = 10);

}  // namespace ox::RestoredNames
