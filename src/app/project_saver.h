#pragma once
// Writes the project file, its last-session copy and the recent-projects list
// on one serial worker, so a save never waits on the disk in the window's
// thread. Saves that queue up while one is being written are merged: the
// newest record of a project wins. The files of one save are written in a
// fixed order: project file, last-session copy, recent list.
#include <QObject>
#include <QPointer>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/project_snapshot.h"

namespace ox {

class SerialQueue;

class ProjectSaver {
 public:
  // Writes a whole file safely (temporary file, fsync, rename); the error text or none.
  using Writer = std::function<std::optional<std::string>(const std::string& path, std::string_view bytes)>;
  struct Failure {
    std::string path;
    std::string error;
  };
  struct Job {
    // A save of the open project: its folders, its file and the last-session copy.
    std::optional<ProjectSnapshot> snapshot;
    std::string projectFolder;
    std::string projectFile;
    std::string sessionFile;
    // The recent-projects list (path, bytes), written last.
    std::optional<std::pair<std::string, std::string>> recent;
  };
  // Called on `context`'s thread with the failed writes of each job.
  using Report = std::function<void(const std::vector<Failure>&)>;

  ProjectSaver(QObject* context, Writer write, Report report);
  // Writes what is queued.
  ~ProjectSaver();

  // Main thread.
  void enqueue(Job job);
  // Main thread: waits until every job queued so far is written and reported.
  void flush();

 private:
  void writeQueued();  // worker
  void deliver();      // main thread
  std::vector<Failure> write(const Job& job) const;

  QObject* const context_;  // outlives the saver
  const Writer write_;
  const Report report_;
  std::mutex mutex_;
  std::condition_variable idle_;
  std::deque<Job> pending_;
  bool writing_ = false;
  std::deque<std::vector<Failure>> reports_;
  // Reports posted to the main thread are dropped once the saver is gone.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  std::unique_ptr<SerialQueue> queue_;  // last: drained first
};

}  // namespace ox
