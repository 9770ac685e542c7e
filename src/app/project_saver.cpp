#include "app/project_saver.h"

#include <filesystem>

#include "base/main_thread.h"
#include "base/print.h"
#include "base/serial_queue.h"
#include "library/project_store.h"
#include "model/json.h"

namespace ox {

ProjectSaver::ProjectSaver(QObject* context, Writer write, Report report)
    : context_(context),
      write_(std::move(write)),
      report_(std::move(report)),
      queue_(std::make_unique<SerialQueue>("com.oxbrill.AppState.save")) {}

ProjectSaver::~ProjectSaver() { queue_.reset(); }

void ProjectSaver::enqueue(Job job) {
  std::lock_guard g(mutex_);
  Job* last = pending_.empty() ? nullptr : &pending_.back();
  if (last && job.snapshot && last->snapshot && last->projectFile == job.projectFile) {
    // Not started yet: the newer record of the same project replaces it.
    last->snapshot = std::move(job.snapshot);
    last->projectFolder = std::move(job.projectFolder);
    last->sessionFile = std::move(job.sessionFile);
    if (job.recent) last->recent = std::move(job.recent);
    return;
  }
  if (last && !job.snapshot && job.recent) {
    // A newer recent list goes where the older one would have been written.
    last->recent = std::move(job.recent);
    return;
  }
  pending_.push_back(std::move(job));
  if (!writing_) {
    writing_ = true;
    queue_->async([this] { writeQueued(); });
  }
}

void ProjectSaver::writeQueued() {
  for (;;) {
    Job job;
    {
      std::lock_guard g(mutex_);
      if (pending_.empty()) {
        writing_ = false;
        idle_.notify_all();
        return;
      }
      job = std::move(pending_.front());
      pending_.pop_front();
    }
    auto failures = write(job);
    {
      std::lock_guard g(mutex_);
      reports_.push_back(std::move(failures));
    }
    if (context_) {
      postTo(context_, [this, alive = std::weak_ptr<int>(alive_)] {
        if (alive.lock()) deliver();
      });
    }
  }
}

std::vector<ProjectSaver::Failure> ProjectSaver::write(const Job& job) const {
  std::vector<Failure> failures;
  auto note = [&](const std::string& path, std::optional<std::string> error) {
    if (error) failures.push_back({path, *error});
  };
  if (job.snapshot) {
    const auto encoded = encodeJSON(*job.snapshot);
    if (!encoded) {
      printLine("[SESSION] couldn't encode the project: " + encoded.error());
      return failures;
    }
    const auto folderError = ProjectStore::createProjectFolderStructure(job.projectFolder);
    auto fileError = write_(job.projectFile, encoded.value());
    // A file that can't be written into a folder that couldn't be made
    // fails for the folder's reason (a read-only drive, say), not "missing".
    if (fileError && folderError) fileError = folderError;
    note(job.projectFile, std::move(fileError));
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(job.sessionFile).parent_path(), ec);
    note(job.sessionFile, write_(job.sessionFile, encoded.value()));
  }
  if (job.recent) note(job.recent->first, write_(job.recent->first, job.recent->second));
  return failures;
}

void ProjectSaver::deliver() {
  std::deque<std::vector<Failure>> reports;
  {
    std::lock_guard g(mutex_);
    reports.swap(reports_);
  }
  for (const auto& r : reports) report_(r);
}

void ProjectSaver::flush() {
  {
    std::unique_lock g(mutex_);
    idle_.wait(g, [this] { return pending_.empty() && !writing_; });
  }
  deliver();
}

}  // namespace ox
