/*
 * Runs the writes and removals of running-take records on one SerialQueue, while the calling
 * thread only numbers each request. Asked is shared between the object and every queued task, and
 * maps each record path to the number of the last request for it. A queued write runs only if its
 * number is still the newest, so a burst of writes to one record leaves just the last. Removals
 * and folder moves go through the same queue in order. folderGone holds removals whose folder had
 * been renamed until folderMoved says where it went.
 */
#include "app/running_take_records.h"

#include <map>
#include <mutex>
#include <system_error>
#include <vector>

#include "app/cut_take_recovery.h"
#include "base/print.h"
#include "base/serial_queue.h"
#include "library/project_store.h"

namespace ox {

// For each record, the last thing asked of it; held only to look or count,
// never over file work.
struct RunningTakeRecords::Asked {
  std::mutex mutex;
  // One counter for all records, so every request number is unique; newest holds an entry only
  // while a request for that path is still pending.
  uint64_t count = 0;
  std::map<std::filesystem::path, uint64_t> newest;
  // Worker only: removals whose folder was gone (renamed before they ran).
  std::vector<std::filesystem::path> folderGone;

  // For example, two writes of record A are numbered 1 and 2; when task 1 runs, isNewest sees 2
  // and skips, and task 2 writes.
  uint64_t ask(const std::filesystem::path& record) {
    std::lock_guard g(mutex);
    return newest[record] = ++count;
  }
  bool isNewest(const std::filesystem::path& record, uint64_t asked) {
    std::lock_guard g(mutex);
    const auto it = newest.find(record);
    return it != newest.end() && it->second == asked;
  }
  // Erases the entry only if no later request came in meanwhile; otherwise the later task still
  // needs it to recognise itself as newest.
  void done(const std::filesystem::path& record, uint64_t asked) {
    std::lock_guard g(mutex);
    if (const auto it = newest.find(record); it != newest.end() && it->second == asked) newest.erase(it);
  }
};

RunningTakeRecords::RunningTakeRecords()
    : asked_(std::make_shared<Asked>()), queue_(std::make_unique<SerialQueue>("oxbrill.rec.record")) {}

// The queue is torn down in the body, before any member; each queued task keeps Asked alive
// through its own shared_ptr copy.
RunningTakeRecords::~RunningTakeRecords() { queue_.reset(); }

void RunningTakeRecords::write(const std::filesystem::path& folder, Clip take, std::optional<int64_t> framesReceived,
                               bool finished) {
  const std::filesystem::path record = ProjectStore::runningTakeFile(folder, take.name);
  const uint64_t asked = asked_->ask(record);
  queue_->async([shared = asked_, asked, folder, record, take = std::move(take), framesReceived, finished] {
    if (!shared->isNewest(record, asked)) return;
    if (auto error = ProjectStore::writeRunningTake(folder, take, framesReceived, finished))
      printLine("[REC] couldn't write the record of " + take.name + ": " + *error);
    shared->done(record, asked);
  });
}

// The removal takes a new number but never checks isNewest, so it always runs, and any write of
// the same record queued before it is skipped.
void RunningTakeRecords::remove(const std::filesystem::path& record) {
  const uint64_t asked = asked_->ask(record);
  queue_->async([shared = asked_, asked, record] {
    std::error_code ec;
    // When the folder is confirmed missing (no error), the record is held back for folderMoved;
    // when it exists, or its existence cannot be checked, the record is removed now.
    if (!std::filesystem::exists(record.parent_path(), ec) && !ec)
      shared->folderGone.push_back(record);
    else
      CutTakeRecovery::removeRecord(record);
    shared->done(record, asked);
  });
}

void RunningTakeRecords::writeKept(const std::filesystem::path& toFolder, Clip take, const Uuid& projectID) {
  const std::filesystem::path record = ProjectStore::runningTakeFile(toFolder, take.name);
  const uint64_t asked = asked_->ask(record);
  // The project that holds the take's file: its "Videos" folder's parent.
  std::filesystem::path startedIn = toFolder;
  // For example, a fileURL of /p/Proj/Videos/A.mov gives startedIn /p/Proj; without a fileURL, or
  // outside a "Videos" folder, the target folder stands in.
  if (take.fileURL) {
    const std::filesystem::path videos = std::filesystem::path(take.fileURL->toLocalFile().toStdString()).parent_path();
    if (videos.filename() == "Videos") startedIn = videos.parent_path();
  }
  queue_->async([shared = asked_, asked, toFolder, record, startedIn, take = std::move(take), projectID] {
    if (!shared->isNewest(record, asked)) return;
    const ProjectStore::KeptRecord kept{startedIn, projectID.toString()};
    if (auto error = ProjectStore::writeRunningTake(toFolder, take, std::nullopt, true, kept))
      printLine("[REC] couldn't write the record of " + take.name + ": " + *error);
    shared->done(record, asked);
  });
}

void RunningTakeRecords::folderMoved(const std::filesystem::path& from, const std::filesystem::path& to) {
  queue_->async([shared = asked_, from, to] {
    auto& gone = shared->folderGone;
    std::error_code ec;
    // The old folder and each parked record's folder are both canonicalized so that different
    // spellings of one path match. A match is removed from `to` under its file name and dropped
    // from the list.
    const auto moved = std::filesystem::weakly_canonical(from, ec);
    for (auto it = gone.begin(); it != gone.end();) {
      if (std::filesystem::weakly_canonical(it->parent_path(), ec) != moved) {
        ++it;
        continue;
      }
      CutTakeRecovery::removeRecord(to / it->filename());
      it = gone.erase(it);
    }
  });
}

void RunningTakeRecords::afterPending(std::function<void()> task) { queue_->async(std::move(task)); }

}  // namespace ox
