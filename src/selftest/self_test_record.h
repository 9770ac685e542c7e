#pragma once
// Reading the direct recorder test's two variables.
#include "model/recording_format.h"

#include <optional>
#include <string>

namespace ox::SelfTest {

struct RecordRequest {
  std::string deviceID;
  double seconds = 0;  // finite, 0 ... 24 h
  std::string path;    // absolute
};

// "device|seconds|path": empty pieces are dropped; after the second piece
// the whole rest (further "|" included) is the path. None when there are not
// three pieces or the seconds are no finite number. Negative seconds read as
// 0 and more than a day as a day.
std::optional<RecordRequest> parseRecordRequest(const std::string& value);

// A number (as every variable's, readNumber()) that is whole, 1 to 4,
// picks the scale ("+3" and "2.0" included); anything else, absence
// included, gives full size.
RecordingScale parseScale(const std::optional<std::string>& value);

}  // namespace ox::SelfTest
