#pragma once
// Which projects a take's movie file belongs to: the project files that list
// it. A file leaves the disk (a project's Trash, a take's delete) only when
// no other project lists it, whichever project it lies in: a project kept or
// duplicated on a drive without links refers to its original's files, and a
// project moved to a new destination keeps listing its earlier takes where
// they were recorded. File work: never on the window's thread.
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "library/restored_names.h"

namespace ox::TakeFileOwners {

// A take as a project lists it: its name and its file.
struct ListedTake {
  QString project;  // the project folder
  QString name;
  QString file;  // standardized
};

// The project folders being copied now (Duplicate), from the moment a copy
// is asked for until its own project file lists its own files: the one
// keeper every operation that removes or moves take files asks, since a
// copy under way will list files no project file on disk shows it listing
// yet. Thread-safe.
class CopiesUnderWay : public std::enable_shared_from_this<CopiesUnderWay> {
 public:
  // A copy of `source` begins; `target`, once it is known, is the folder it
  // is made in. The copy ends when the last holder of the handle lets go.
  // Its maker tells through the handle how far it is, and is told to stop.
  struct Copy {
    std::atomic<bool> stop{false};
    std::atomic<std::int64_t> toCopy{0};
    std::atomic<std::int64_t> copied{0};
  };
  std::shared_ptr<Copy> begin(const QString& source);
  void setTarget(const std::shared_ptr<Copy>& copy, const QString& target);
  // The copies under way now, each with its source.
  std::vector<std::pair<std::shared_ptr<Copy>, QString>> now() const;
  // The bytes the copies under way besides `copy` have still to write.
  std::int64_t pendingBesides(const Copy* copy) const;
  // The source of a copy under way that reads from, or is made in, `folder`
  // (or a folder inside or around it); none when there is none.
  std::optional<QString> touching(const QString& folder) const;
  // Waits until no copy under way touches `folder` (file work: never on the
  // window's thread).
  void waitUntilNoneTouch(const QString& folder) const;

 private:
  void end(const Copy* copy);
  std::optional<QString> touchingLocked(const QString& folder) const;
  mutable std::mutex mutex_;
  mutable std::condition_variable ended_;
  struct Entry {
    const Copy* copy;
    std::weak_ptr<Copy> handle;
    QString source, target;
  };
  std::vector<Entry> copies_;
};

// What each project file on disk lists, kept from one search to the next
// while the file stays as it was read (its drive, inode, size and times;
// one written in the moments before it was read is read again, as a drive
// may keep its times coarsely): a search reads only the files changed
// since. The files it lists are placed where its folder is now at each
// search. Thread-safe.
class Listings {
 public:
  // `settled`: how long before its read a file must have been written last
  // to be kept.
  explicit Listings(std::chrono::milliseconds settled = std::chrono::seconds(3)) : settled_(settled) {}
  // The takes the project file in `project` (standardized) lists, as
  // clipsListedIn gives them.
  std::vector<ListedTake> of(const QString& project);
  // Held by a search over many projects: one begun earlier (a read ahead)
  // finishes first, so the next finds its files read.
  std::unique_lock<std::mutex> oneSearchAtATime() { return std::unique_lock(searching_); }

 private:
  std::mutex searching_;
  struct Read;
  const std::chrono::milliseconds settled_;
  std::mutex mutex_;
  std::map<QString, std::shared_ptr<const Read>> read_;
};

// Where to look for the projects that may list a file: project folders and
// folders of projects (their entries), the open project's takes as they
// are now (its file may lag behind them; during a conflict it holds another
// program's version, which counts too), the copies under way, and what the
// project files listed when last read (none: each is read anew).
struct Owners {
  QStringList places;
  QString openFolder;
  std::vector<ListedTake> openTakes;
  std::shared_ptr<const CopiesUnderWay> copies;
  std::shared_ptr<Listings> listings;
  // The program's note of the places a project moved away from (a new
  // destination): the file it left there is on disk and lists takes.
  QString earlierPlaces;
};

// Adds `folder` to the note `earlierPlaces` (nothing when that is empty);
// noted places that hold no project file any more drop out. File work.
void noteEarlierPlace(const QString& earlierPlaces, const QString& folder);

// The files inside `folder` (standardized, links resolved) that a project
// lists, each with the takes that list it: every project file on disk, the
// open project's own included, and the open project as it is now. With
// `otherProjects`, the lists of the project in `folder` (the one leaving)
// don't count.
std::map<std::string, std::vector<ListedTake>> listedElsewhere(const QString& folder, const Owners& owners,
                                                               bool otherProjects = true);

// What a removal left on the disk because other projects list it.
struct Kept {
  QStringList takes;     // quoted names, one per file kept
  QStringList files;     // those files, as the takes list them
  QStringList projects;  // the projects that list them, by folder name
  QString where;         // the folder they stay in
};

// `folder` moved to the Trash, whole when no other project lists a file in
// it; else everything in it but those files (its project file too, so it is
// no project any more). Refused while a copy under way touches it. The
// error, or what stayed.
struct Trashed {
  std::optional<QString> error;
  std::optional<Kept> kept;
};
Trashed trashProjectFolder(const QString& folder, const Owners& owners);

// Removes the files of `takes` (the open project's, in `folder`, that left
// its list and whose save is settled) unless a project file on disk (its
// own too: during a conflict another program's version) or the open
// project lists them, once no copy under way touches `folder`: what
// stayed, when any did.
std::optional<Kept> removeUnlessListed(const std::vector<ListedTake>& takes, const QString& folder,
                                       const Owners& owners);
// What that removal would leave, nothing removed (the question before it).
// `ownFileCounts`: the open project's file on disk is another program's
// version (a conflict), which the delete's save won't rewrite.
std::optional<Kept> wouldStay(const std::vector<ListedTake>& takes, const QString& folder, const Owners& owners,
                              bool ownFileCounts);

// A project folder was renamed from `from` to `to`: every other project
// whose file lists files inside it (a copy kept on a drive without links
// refers to them) is rewritten to list them where they are now, each only
// over its file as it was read; the open project's file is left to its
// saves (its takes are the caller's to move). `readTimecode` holds the rewritten files'
// timecodes as every reader does.
void followRename(const QString& from, const QString& to, const Owners& owners,
                  const RestoredNames::TimecodeReader& readTimecode);

// The operator's words for what stayed (a sentence, starting with "The files").
QString keptText(const Kept& kept);

}  // namespace ox::TakeFileOwners
