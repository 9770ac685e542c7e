#pragma once
// Processor time of other processes and threads, read from /proc.

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace ox::bench {

// User + system seconds from a /proc/<pid>/stat or /proc/<pid>/task/<tid>/stat
// file, and the command name when asked; -1 when the process is gone.
inline double statCpuSeconds(const std::string& path, std::string* name = nullptr) {
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The name may hold spaces and parentheses: the fields start after the last ')'.
  const auto open = text.find('('), close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return -1;
  if (name) *name = text.substr(open + 1, close - open - 1);
  std::istringstream fields(text.substr(close + 2));
  std::string f;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) utime = std::stoull(f);
    if (i == 15) stime = std::stoull(f);
  }
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// All threads of a process so far; -1 when it is gone.
inline double processCpuSeconds(long long pid) { return statCpuSeconds("/proc/" + std::to_string(pid) + "/stat"); }

}  // namespace ox::bench
