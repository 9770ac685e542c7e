#pragma once
// Writes the project file, its last-session copy and the recent-projects list
// on one serial worker, so a save never waits on the disk in the window's
// thread. Saves that queue up while one is being written are merged: the
// newest record of a project wins. The files of one save are written in a
// fixed order: project file, last-session copy, recent list. Each save is
// numbered when asked for; once a project file is renamed into place and its
// folder synced, the save's number is reported as landed, so what waits for
// a take to be in the saved project (the take's running record) can go.
// The open project owns one file, holding its last landed save (or what was
// read when it was opened); a save goes over a file only while it holds
// that content, or where nothing is (ProjectFileGuard), judged right before
// the rename.
#include <QObject>
#include <QPointer>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "library/project_file_guard.h"
#include "model/project_snapshot.h"

namespace ox {

class SerialQueue;

class ProjectSaver {
 public:
  // Writes a whole file safely (temporary file, fsync, rename, asking its
  // check right before the rename); the error text or none.
  using Writer = ProjectFileGuard::Writer;
  struct Failure {
    std::string path;
    std::string error;
    std::uint64_t ticket = 0;  // the newest save merged into the failed one
    // The project file was not written because another content is there:
    // what the check found (ProjectFileGuard), and whether it is the file
    // the project owns (another writer changed it) or another place's.
    std::optional<ProjectFileGuard::Check> refused;
    bool ownFile = false;
  };
  // The open project's file and what it holds.
  struct Ownership {
    std::string projectFile;  // standardized
    ProjectFileGuard::Basis basis;
  };
  struct Job {
    // A save of the open project: its folders, its file and the last-session copy.
    std::optional<ProjectSnapshot> snapshot;
    std::string projectFolder;
    std::string projectFile;
    std::string sessionFile;  // empty: no session copy
    // The recent-projects list (path, bytes), written last.
    std::optional<std::pair<std::string, std::string>> recent;
    // Folders whose temporary files, left by saves killed midway, go before
    // anything else of the job is written.
    std::vector<std::string> clearLeftoversIn;
    // Those of them to keep.
    std::function<bool(const std::filesystem::path&)> spareLeftover;
    // The project file owned from this job on (a project opened or started
    // on), set before anything of the job is written.
    std::optional<Ownership> own;
    // What the last-session file holds from this job on (the start's).
    std::optional<ProjectFileGuard::Basis> sessionHolds;
    // Where a save notes what it writes before it writes it (OwnSaves);
    // empty: not noted.
    std::string noteFile;
    // Work done before anything of the job is written (a note that must be
    // on the disk before the saves after it: a removal they make due).
    std::function<void()> first;
    std::uint64_t ticket = 0;  // set by enqueue()
  };
  // A save whose project file is on the disk: written, renamed into place and
  // its folder synced. `ticket` is the newest enqueue() merged into it;
  // `settledHash` that of its record's settled form (ProjectSnapshot::settled).
  struct LandedSave {
    std::string projectFolder;
    std::string projectFile;
    std::uint64_t ticket = 0;
    std::uint64_t settledHash = 0;
  };
  // Called on `context`'s thread with the failed writes of each job.
  using Report = std::function<void(const std::vector<Failure>&)>;

  ProjectSaver(QObject* context, Writer write, Report report);
  // Writes what is queued.
  ~ProjectSaver();

  // Main thread. The save's number: larger than that of every save of a
  // project asked for before (a job with the recent list alone takes none:
  // it has no project file to land).
  std::uint64_t enqueue(Job job);
  // Main thread: from the next save on, the open project owns `projectFile`
  // as `basis` says (a project opened, or the start's); in order with the
  // saves asked for. Until then, and at a new place (a new project, a new
  // destination), a save writes only where nothing is or where the content
  // it owns is (its folder moved, or reached through a link).
  void own(const std::string& projectFile, ProjectFileGuard::Basis basis);
  // Main thread: the last-session file holds `basis` (read at the start), in
  // order with the saves asked for. With own(), in the order the two
  // contents were saved: the start's older one first.
  void sessionHolds(ProjectFileGuard::Basis basis);
  // What the open project owns once the saves asked for so far are written.
  Ownership owned() const;
  // Main thread: the number of the last project save asked for (0 before the first).
  std::uint64_t lastTicket() const { return lastTicket_; }
  // Main thread: `listener` hears of each save that lands, after its failures are reported.
  void onLanded(std::function<void(const LandedSave&)> listener);
  // Main thread: true once every job queued so far is written and its
  // report delivered (reports come as events: serve them to get there).
  bool idle();
  // Waits until every job queued so far is written and reported. It blocks:
  // never on the main thread while the program runs (requireMayBlock).
  void flush();

 private:
  struct Written {
    std::vector<Failure> failures;
    std::optional<LandedSave> landed;
  };
  void writeQueued();  // worker
  void deliver();      // main thread
  Written write(const Job& job);

  QObject* const context_;  // outlives the saver
  const Writer write_;
  const Report report_;
  mutable std::mutex mutex_;
  Ownership owned_;  // under mutex_: set by the worker, read by owned()
  std::optional<std::pair<std::string, std::uint64_t>> refusalLogged_;  // worker: one log line per other content
  // Worker: the contents saved or started on, oldest first (OwnSaves), and
  // what the last session holds.
  std::vector<ProjectFileGuard::Basis> saved_;
  std::optional<ProjectFileGuard::Basis> sessionHeld_;
  bool noteFailing_ = false;  // worker: logged once until a note is written
  void remember(const ProjectFileGuard::Basis& basis);
  void noteSave(const Job& job, const ProjectFileGuard::Basis& saving, const std::string& exchanging);
  std::condition_variable idle_;
  std::deque<Job> pending_;
  bool writing_ = false;
  std::deque<Written> reports_;
  std::uint64_t lastTicket_ = 0;                                    // main thread
  std::vector<std::function<void(const LandedSave&)>> landedListeners_;  // main thread
  // Reports posted to the main thread are dropped once the saver is gone.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  std::unique_ptr<SerialQueue> queue_;  // last: drained first
};

}  // namespace ox
