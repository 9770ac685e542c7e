/*
 * Serialises log output to standard output under one mutex and cuts overlong lines in the middle.
 * printf formats into a string sized by a measuring pass, then hands it to printLine.
 */
#include "base/print.h"

#include "base/text_limits.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace ox {

namespace {
std::mutex& printMutex() {
  static std::mutex m;
  return m;
}
}  // namespace

void printLine(std::string_view line) {
  std::string cut;
  if (line.size() > kMaxPrintedLineBytes) {
    cut = elidedMiddle(line, kMaxPrintedLineBytes);
    // `cut` owns the shortened copy, so `line` may point into it until the write.
    line = cut;
  }
  std::lock_guard lock(printMutex());
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  // A va_list is used up by vsnprintf, so the measuring pass gets a copy.
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  // One byte more for the NUL vsnprintf writes; a negative n from a bad format prints an empty
  // line.
  if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
  va_end(args);
  printLine(text);
}

}  // namespace ox
