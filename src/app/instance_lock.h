#pragma once
// One program per user data folder. The first start holds a lock on a file in
// that folder for the rest of its life; the kernel lets go of it only when the
// process ends, however it ends. The file also holds a note of what its holder
// is doing, so a second start can say whether the program still runs or is
// finishing a take's file after its window went.
#include <optional>
#include <string>

namespace ox {

class InstanceLock {
 public:
  enum class Activity { running, finishingTake };

  static constexpr const char* kFileName = "Oxbrill.lock";

  // Takes the lock of `folder`, made when missing if `makeFolder` (else a
  // missing folder leaves nothing to guard: no program that writes there
  // runs without it). Never blocks.
  static InstanceLock take(const std::string& folder, bool makeFolder = true);

  // This process holds the lock.
  bool held() const { return fd_ >= 0; }
  // Another process holds it, doing this (none when this process has it, or
  // when the lock could not be looked at).
  const std::optional<Activity>& otherHolder() const { return other_; }
  // Why the lock could not be taken or looked at.
  const std::optional<std::string>& error() const { return error_; }

  // Writes the note a second start reads (only while held).
  void note(Activity activity) const;

  // The operator's message for a start refused by `holder`, and its log line.
  static const char* refusalTitle(Activity holder);
  static const char* refusalText(Activity holder);
  static std::string refusalLine(Activity holder, const std::string& folder);

 private:
  int fd_ = -1;  // open for the life of the process; never closed
  std::optional<Activity> other_;
  std::optional<std::string> error_;
};

}  // namespace ox
