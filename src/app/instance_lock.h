#pragma once
// One program per user data folder. The first start takes an flock on a file
// named after the data folder's real path, kept in a folder only this user
// may enter: the user's runtime folder ($XDG_RUNTIME_DIR, else
// /run/user/<uid>), else a 0700 folder of the user's own in the data folder,
// else in /tmp. No other user can open the file, so none can take the lock or
// keep it from being taken; it is a file, so a start in another network
// namespace finds it as well; the kernel lets go of it only when the process
// ends, however it ends. The holder keeps a note in it of what it is doing,
// which a refused start reads at once: whether the program still runs or is
// finishing a take's file after its window went. Nothing in it waits: a lock
// held elsewhere refuses the start there and then.
#include <optional>
#include <string>

namespace ox {

class InstanceLock {
 public:
  enum class Activity { running, finishingTake };

  // Takes the lock of `folder`, made when missing if `makeFolder` (else a
  // missing folder leaves nothing to guard: no program that writes there
  // runs without it).
  static InstanceLock take(const std::string& folder, bool makeFolder = true);

  InstanceLock() = default;
  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  // Lets go of the lock (the process's end does too).
  ~InstanceLock();

  // This process holds the lock.
  bool held() const { return fd_ >= 0; }
  // The lock's file, held or found held by another.
  const std::string& path() const { return path_; }
  // Another process holds it, doing this (none when this process has it).
  const std::optional<Activity>& otherHolder() const { return other_; }
  // Why the lock could not be taken.
  const std::optional<std::string>& error() const { return error_; }

  // What a second start is told from now on (only while held).
  void note(Activity activity) const;

  // The operator's message for a start refused by `holder`, and its log line.
  static const char* refusalTitle(Activity holder);
  static const char* refusalText(Activity holder);
  static std::string refusalLine(Activity holder, const std::string& folder);

 private:
  int fd_ = -1;
  std::string path_;
  std::optional<Activity> other_;
  std::optional<std::string> error_;
};

}  // namespace ox
