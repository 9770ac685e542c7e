#pragma once
// Every field and list the program reads back (project file, last session,
// a running take's record) with its type and its bound, in one table per
// saved record. A file edited by hand, damaged or written by another program
// is held to these bounds before it is decoded, so what the window draws and
// what the next save writes stay within them.
//
// A record's table names the keys its writer writes; a test compares the two,
// so a new field without an entry here fails.
#include "library/restored_names.h"
#include "model/clip.h"
#include "model/json.h"
#include "model/project_snapshot.h"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ox::RestoredFields {

// --- bounds, well above any real project ---
// Frame lines of one input (the mask panel shows three).
inline constexpr std::size_t kMaxFrameLines = 100;
inline constexpr std::size_t kMaxSequences = 10000;
// Takes of a project, and take IDs in any one list.
inline constexpr std::size_t kMaxTakes = 100000;
inline constexpr std::size_t kMaxTakeIDs = 100000;
inline constexpr std::size_t kMaxToolEntries = 100;
// Marked ranges of one take or one player.
inline constexpr std::size_t kMaxMarkedRanges = 10000;
// Frame counts and lengths: about 1,270 years at 25 frames per second, far
// inside what a 64-bit count or a double holds exactly.
inline constexpr double kMaxFrames = 1e12;
inline constexpr double kMaxSeconds = kMaxFrames / 25;
// Tool values (percent, degrees, EV, frames per second).
inline constexpr double kMaxToolValue = 1e6;
// Dates: about 3,000 years either side of 2001.
inline constexpr double kMaxDateSeconds = 1e11;

enum class Kind {
  flag,        // true or false
  choice,      // an enumeration's raw value (the decoder knows the values)
  uuid,        // 36 characters (the decoder checks the form)
  integer,     // a whole number within [min, max]; cut to it
  number,      // a number within [min, max]; cut to it
  date,        // seconds since 2001 within [min, max]; cut to it
  text,        // cleaned, cut to maxBytes
  place,       // a project's folder name or destination: the folder rules apply
  identifier,  // used whole or not at all: dropped when too long or not clean
  path,        // dropped when longer than maxBytes
  fileURL,     // dropped when its path is longer than maxBytes
  timecode,    // must read as a timecode (empty counts as not yet measured)
  list,        // at most maxItems elements of `item` (or of UUIDs)
  record,      // one object of `item`
  flagMap,     // an object of truth values, at most maxItems entries
};

// What happens to a timecode that does not read.
enum class Unread { zero, dropField, dropRecord };

struct Record;

struct Field {
  const char* key;
  Kind kind;
  double min = 0;
  double max = 0;
  std::size_t maxBytes = 0;
  bool lineBreaks = false;
  std::size_t maxItems = 0;
  const Record* item = nullptr;  // list of records, record
  Unread unread = Unread::zero;
};

struct Record {
  const char* name;
  std::span<const Field> fields;
};

// The record of a project file and of the last session, and of one take
// (as the clip list and a running take's record hold it).
const Record& projectRecord();
const Record& takeRecord();
// A running take's record: the take's keys, kFramesReceivedKey, and once
// the take's file is whole kRecordFinishedKey; kRecordProjectKey names the
// project folder that started the take.
inline constexpr const char* kFramesReceivedKey = "framesReceived";
inline constexpr const char* kRecordFinishedKey = "finished";
inline constexpr const char* kRecordProjectKey = "project";
// A record moved into a project kept from the one that started the take:
// the identity both projects' files hold (ProjectStore::KeptRecord).
inline constexpr const char* kRecordKeptInKey = "keptIn";
const Record& runningTakeRecord();

// Which table checks a decoded type; a type without one does not build.
template <class T>
const Record& recordOf();
template <>
inline const Record& recordOf<ProjectSnapshot>() { return projectRecord(); }
template <>
inline const Record& recordOf<Clip>() { return takeRecord(); }

// Holds `object` to `record`'s bounds in place. Values of the wrong JSON type
// are left for the decoder to refuse. Returns the keys that changed (lists
// once, elements as "clips[3].name").
std::vector<std::string> check(Json& object, const Record& record, const RestoredNames::TimecodeReader& readTimecode,
                               const std::string& at = {});

// Parses a restored document of `record`; the elements of its lists past
// their bounds are never built (a file may hold a million of them). The
// lists so cut go to `cut`.
JsonResult<Json> parse(std::string_view bytes, const Record& record, std::vector<std::string>& cut);

// Parses, checks and decodes a restored document; `changed` receives the
// keys for the one log line of the file.
template <class T>
JsonResult<T> decode(std::string_view bytes, const RestoredNames::TimecodeReader& readTimecode,
                     std::vector<std::string>& changed) {
  changed.clear();
  auto doc = parse(bytes, recordOf<T>(), changed);
  if (!doc) return JsonResult<T>::failure(doc.error());
  const auto more = check(doc.value(), recordOf<T>(), readTimecode);
  changed.insert(changed.end(), more.begin(), more.end());
  return decodeJsonDocument<T>(doc.value());
}

}  // namespace ox::RestoredFields
