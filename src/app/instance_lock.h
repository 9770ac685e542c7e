#pragma once
// One program per user data folder. The first start binds a socket in the
// kernel's abstract namespace, named after the data folder's real path: no
// file stands for it, so nothing the folder holds (a link, a folder, a file
// that can't be written, a read-only folder) can void it or be written
// through, and the kernel lets go of the name only when the process ends,
// however it ends. The holder answers a second start over that socket with
// what it is doing, so the second can say whether the program still runs or
// is finishing a take's file after its window went.
#include <memory>
#include <optional>
#include <string>

namespace ox {

class InstanceLock {
 public:
  enum class Activity { running, finishingTake };

  // Takes the lock of `folder`, made when missing if `makeFolder` (else a
  // missing folder leaves nothing to guard: no program that writes there
  // runs without it). Never blocks for long: a holder that does not answer
  // within a second counts as running.
  static InstanceLock take(const std::string& folder, bool makeFolder = true);

  InstanceLock();
  InstanceLock(InstanceLock&&) noexcept;
  InstanceLock& operator=(InstanceLock&&) noexcept;
  // Lets go of the name (the process's end does too).
  ~InstanceLock();

  // This process holds the lock.
  bool held() const { return holder_ != nullptr; }
  // Another process holds it, doing this (none when this process has it).
  const std::optional<Activity>& otherHolder() const { return other_; }
  // Why the lock could not be taken.
  const std::optional<std::string>& error() const { return error_; }

  // What a second start is told from now on (only while held).
  void note(Activity activity) const;

  // The abstract socket's name for `folder` (without its leading NUL).
  static std::string socketName(const std::string& folder);

  // The operator's message for a start refused by `holder`, and its log line.
  static const char* refusalTitle(Activity holder);
  static const char* refusalText(Activity holder);
  static std::string refusalLine(Activity holder, const std::string& folder);

 private:
  struct Holder;
  std::unique_ptr<Holder> holder_;
  std::optional<Activity> other_;
  std::optional<std::string> error_;
};

}  // namespace ox
