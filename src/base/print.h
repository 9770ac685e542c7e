#pragma once
// Every log line of the program goes through here: one line at a time to
// standard output, which the log file writer captures.
#include <string_view>

namespace ox {

// Writes `line` and a newline to standard output, atomically with respect to
// other callers, and flushes.
void printLine(std::string_view line);

// printf-style form of printLine.
void printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace ox
