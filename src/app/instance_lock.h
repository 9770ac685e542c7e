#pragma once
// One program per user data folder. The first start takes an flock on the
// data folder itself: the one place every start on that folder meets,
// whatever its environment says (a runtime folder named or not, made or
// not, another network namespace), through every path to the folder; a
// folder with files in it can't be removed, and renamed it takes the data
// along, so no clean-up or sync tool that removes or renames the files in it
// lets a second start in. The folder is closed to other users first (where
// the drive keeps modes), so no other user can open it to hold its lock. A
// start that finds it held is refused as "already running". The holder also
// takes an flock on the lock file in the folder, where it keeps a note of
// what it is doing, which a refused start reads at once: whether the program
// still runs or is finishing a take's file after its window went. That file
// is judged once the name still leads to the file locked (else it is tried
// again): a lock file of this user's alone (a regular file, owned, one name,
// no other user may open it where the drive keeps modes); what stands at
// its name otherwise is never written through, and refuses the start. The
// kernel lets go of both locks only when the process ends, however it ends.
// The holder checks now and then that both names still lead to what it
// holds, and takes them again at the names when they do not, telling each
// cause at most once a minute.
// Nothing in the start waits: a lock held elsewhere refuses the start there
// and then, and so does a lock that can't be taken (the start never runs
// without it).
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ox {

class InstanceLock {
 public:
  enum class Activity { running, finishingTake };

  // The lock file's name in the data folder.
  static constexpr const char* kFileName = "instance.lock";

  // Takes the lock of `folder`, made when missing if `makeFolder` (else a
  // missing folder leaves nothing to guard: no program that writes there
  // runs without it).
  static InstanceLock take(const std::string& folder, bool makeFolder = true);

  InstanceLock();
  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  // Lets go of the lock (the process's end does too).
  ~InstanceLock();

  // This process holds the lock.
  bool held() const { return held_ != nullptr; }
  // The lock's file, held, found held by another, or failed.
  const std::string& path() const { return path_; }
  // Another process holds it, doing this (none when this process has it).
  const std::optional<Activity>& otherHolder() const { return other_; }
  // Why the lock could not be taken (the start is refused), and what the
  // operator can do about it.
  const std::optional<std::string>& error() const { return error_; }
  const std::string& remedy() const { return remedy_; }

  // What a second start is told from now on (only while held; a lock file
  // that could only be opened for reading keeps saying "running").
  void note(Activity activity) const;

  // While held: checks on a thread of its own, every `every` and soon
  // when the folder's names change, that the folder's and the lock's names
  // still lead to what is held, and when they do not, takes the lock again
  // there (the file held without writing to it when it is not a lock file
  // of this user's alone), telling `log` each cause, taken again or not, at
  // most once a minute. Started after the termination signals are blocked,
  // so the thread inherits their mask.
  using Log = std::function<void(const std::string& line)>;
  void keepAtItsName(Log log, std::chrono::milliseconds every = std::chrono::seconds(1)) const;
  // One such check, now; true when the name leads to the held file
  // afterwards.
  bool checkItsName() const;

  // The operator's message for a start refused by `holder`, and its log line.
  static const char* refusalTitle(Activity holder);
  static const char* refusalText(Activity holder);
  static std::string refusalLine(Activity holder, const std::string& folder);
  // The operator's message for a start that could not take the lock, and
  // its log line.
  static const char* failureTitle();
  std::string failureText(const std::string& folder) const;
  std::string failureLine(const std::string& folder) const;

 private:
  struct Held;
  void fail(std::string why, std::string remedy);

  std::unique_ptr<Held> held_;
  std::string path_;
  std::optional<Activity> other_;
  std::optional<std::string> error_;
  std::string remedy_;
};

}  // namespace ox
