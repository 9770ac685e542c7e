#pragma once
// The one rule for writing a project file: only over a file this run read or
// wrote, still as this run last saw it (size, time and content), or where
// nothing is. Every writer of project files asks it before it writes and
// tells it what it wrote; one guard serves a run, from any thread.
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace ox {

class ProjectFileGuard {
 public:
  enum class Verdict {
    mayWrite,   // nothing there, or the file as this run last saw it
    unknown,    // a file this run has not read or written
    changed,    // a file this run saw, changed on disk since
    notAFile,   // a folder, a FIFO, a link or a device under the file's name
  };
  struct Check {
    Verdict verdict = Verdict::mayWrite;
    std::string reason;  // for a log line or a failed save; empty when it may
    bool mayWrite() const { return verdict == Verdict::mayWrite; }
  };

  // `bytes` were just read from `file`, or written to it; returns their
  // content hash, so a caller that needs it hashes them once.
  std::uint64_t noteSeen(const std::string& file, std::string_view bytes);
  // Whether `file` may be written now.
  Check check(const std::string& file) const;
  // Reads `file` (a regular file within the size bound) and notes it; the
  // bytes, or none with the reason in `error`.
  std::optional<std::string> readAndNote(const std::string& file, std::string* error = nullptr);
  // A folder was renamed: what was seen under `from` is now under `to`.
  void moved(const std::string& from, const std::string& to);

  // The content hash the guard compares (also what tells whether the latest
  // state is on disk).
  static std::uint64_t contentHash(std::string_view bytes);

 private:
  struct Seen {
    std::int64_t size = 0;
    std::int64_t mtimeNs = 0;
    std::uint64_t hash = 0;
  };
  static std::string keyOf(const std::string& file);
  mutable std::mutex mutex_;
  std::map<std::string, Seen> seen_;
};

}  // namespace ox
