#include "app/project_saver.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "base/file_sync.h"
#include "base/main_thread.h"
#include "base/print.h"
#include "base/serial_queue.h"
#include "library/own_saves.h"
#include "library/project_store.h"
#include "model/json.h"

namespace ox {

namespace {

// Syncs the folder that holds `file`, so a rename into it is on the disk. A
// file system without directory sync (some FUSE mounts) counts as synced.
bool syncFolderOf(const std::string& file) {
  const std::string folder = std::filesystem::path(file).parent_path().string();
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = syncFile(fd) == 0 || errno == EINVAL;
  ::close(fd);
  return synced;
}

}  // namespace

ProjectSaver::ProjectSaver(QObject* context, Writer write, Report report)
    : context_(context),
      write_(std::move(write)),
      report_(std::move(report)),
      queue_(std::make_unique<SerialQueue>("com.oxbrill.AppState.save")) {}

ProjectSaver::~ProjectSaver() { queue_.reset(); }

std::uint64_t ProjectSaver::enqueue(Job job) {
  // A recent list alone lands no project file: its number would be waited for in vain.
  const std::uint64_t ticket = job.snapshot ? ++lastTicket_ : lastTicket_;
  job.ticket = ticket;
  std::lock_guard g(mutex_);
  Job* last = pending_.empty() ? nullptr : &pending_.back();
  if (last && job.snapshot && last->snapshot && last->projectFile == job.projectFile &&
      job.clearLeftoversIn.empty() && !job.own && !job.sessionHolds) {
    // Not started yet: the newer record of the same project replaces it.
    last->snapshot = std::move(job.snapshot);
    last->projectFolder = std::move(job.projectFolder);
    last->sessionFile = std::move(job.sessionFile);
    last->noteFile = std::move(job.noteFile);
    if (job.recent) last->recent = std::move(job.recent);
    last->ticket = ticket;
    return ticket;
  }
  if (last && !job.snapshot && job.recent && job.clearLeftoversIn.empty() && !job.own && !job.sessionHolds) {
    // A newer recent list goes where the older one would have been written.
    last->recent = std::move(job.recent);
    return ticket;
  }
  pending_.push_back(std::move(job));
  if (!writing_) {
    writing_ = true;
    queue_->async([this] { writeQueued(); });
  }
  return ticket;
}

void ProjectSaver::own(const std::string& projectFile, ProjectFileGuard::Basis basis) {
  Job job;
  job.own = Ownership{ProjectStore::standardizedPath(projectFile), basis};
  enqueue(std::move(job));
}

void ProjectSaver::sessionHolds(ProjectFileGuard::Basis basis) {
  Job job;
  job.sessionHolds = basis;
  enqueue(std::move(job));
}

void ProjectSaver::remember(const ProjectFileGuard::Basis& basis) {
  if (!basis.contentHash) return;
  std::erase(saved_, basis);
  saved_.push_back(basis);
  if (saved_.size() > OwnSaves::kMaxSaves) saved_.erase(saved_.begin());
}

void ProjectSaver::noteSave(const Job& job, const ProjectFileGuard::Basis& saving, const std::string& exchanging) {
  // What a kill now can leave at the file and the session: what each holds,
  // and this save. Noted before it is written, so a start knows it as ours.
  OwnSaves::Note note;
  note.projectFile = ProjectStore::standardizedPath(job.projectFile);
  const ProjectFileGuard::Basis atFile = owned().basis;
  for (const auto& s : saved_)
    if (s == saving || s == atFile || s == sessionHeld_) note.saves.push_back(s);
  note.exchanging = exchanging;
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(job.noteFile).parent_path(), ec);
  // Not noted, the save still goes on: the next start then asks as before.
  const auto error = write_(job.noteFile, OwnSaves::encode(note), {});
  if (error && !noteFailing_) printLine("[SESSION] couldn't note the save in " + job.noteFile + ": " + *error);
  noteFailing_ = error.has_value();
}

ProjectSaver::Ownership ProjectSaver::owned() const {
  std::lock_guard g(mutex_);
  return owned_;
}

void ProjectSaver::onLanded(std::function<void(const LandedSave&)> listener) {
  landedListeners_.push_back(std::move(listener));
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
    auto written = write(job);
    {
      std::lock_guard g(mutex_);
      reports_.push_back(std::move(written));
    }
    if (context_) {
      postTo(context_, [this, alive = std::weak_ptr<int>(alive_)] {
        if (alive.lock()) deliver();
      });
    }
  }
}

ProjectSaver::Written ProjectSaver::write(const Job& job) {
  Written written;
  std::vector<Failure>& failures = written.failures;
  auto note = [&](const std::string& path, std::optional<std::string> error) {
    if (!error) return;
    Failure failure;
    failure.path = path;
    failure.error = *error;
    failure.ticket = job.ticket;
    failures.push_back(std::move(failure));
  };
  if (job.first) job.first();
  if (job.own) {
    std::lock_guard g(mutex_);
    owned_ = *job.own;
  }
  if (job.own) remember(job.own->basis);
  if (job.sessionHolds) {
    sessionHeld_ = job.sessionHolds;
    remember(*job.sessionHolds);
  }
  for (const auto& folder : job.clearLeftoversIn) ProjectStore::removeTemporaryFiles(folder, job.spareLeftover);
  if (job.snapshot) {
    const auto encoded = encodeJSON(*job.snapshot);
    if (!encoded) {
      printLine("[SESSION] couldn't encode the project: " + encoded.error());
      return written;
    }
    const auto folderError = ProjectStore::createProjectFolderStructure(job.projectFolder);
    // Over the file only while it holds what the project owns, else only
    // where nothing is; the session copy below keeps the work either way.
    const std::string file = ProjectStore::standardizedPath(job.projectFile);
    const Ownership owned = this->owned();
    const ProjectFileGuard::Basis saving = ProjectFileGuard::holding(encoded.value());
    std::function<void(const std::string&)> beforeExchange;
    if (!job.noteFile.empty()) {
      remember(saving);
      noteSave(job, saving, {});
      beforeExchange = [&](const std::string& temporary) {
        noteSave(job, saving, std::filesystem::path(temporary).filename().string());
      };
    }
    std::optional<ProjectFileGuard::Check> refused;
    std::optional<std::string> fileError = ProjectFileGuard::writeOver(job.projectFile, encoded.value(), owned.basis,
                                                                       write_, &refused, beforeExchange);
    if (refused) {
      // One line for each content found, not one per save.
      const std::pair<std::string, std::uint64_t> seen{file, refused->found.value_or(0)};
      if (refusalLogged_ != seen) {
        printLine("[SESSION] not writing " + job.projectFile + ": " + refused->reason);
        refusalLogged_ = seen;
      }
      note(job.projectFile, fileError);
      failures.back().refused = refused;
      failures.back().ownFile = file == owned.projectFile;
    } else if (fileError) {
      // A file that can't be written into a folder that couldn't be made
      // fails for the folder's reason (a read-only drive, say), not "missing".
      note(job.projectFile, folderError ? folderError : fileError);
    } else {
      {
        std::lock_guard g(mutex_);
        owned_ = Ownership{file, ProjectFileGuard::holding(encoded.value())};
      }
      refusalLogged_.reset();
      // The rename is on the disk only once the folder is synced.
      if (syncFolderOf(job.projectFile)) {
        const auto settled = encodeJSON(job.snapshot->settled());
        written.landed = LandedSave{job.projectFolder, job.projectFile, job.ticket,
                                    ProjectFileGuard::contentHash(settled ? settled.value() : encoded.value())};
      }
    }
    if (!job.sessionFile.empty()) {
      std::error_code ec;
      std::filesystem::create_directories(std::filesystem::path(job.sessionFile).parent_path(), ec);
      const auto sessionError = write_(job.sessionFile, encoded.value(), {});
      if (!sessionError) sessionHeld_ = ProjectFileGuard::holding(encoded.value());
      note(job.sessionFile, sessionError);
    }
  }
  if (job.recent) note(job.recent->first, write_(job.recent->first, job.recent->second, {}));
  return written;
}

void ProjectSaver::deliver() {
  std::deque<Written> reports;
  {
    std::lock_guard g(mutex_);
    reports.swap(reports_);
  }
  for (const auto& r : reports) {
    report_(r.failures);
    if (!r.landed) continue;
    // A listener may add listeners; those hear of later saves only.
    const auto listeners = landedListeners_;
    for (const auto& l : listeners) l(*r.landed);
  }
}

bool ProjectSaver::idle() {
  std::lock_guard g(mutex_);
  return pending_.empty() && !writing_ && reports_.empty();
}

void ProjectSaver::flush() {
  requireMayBlock("the project saver's flush");
  {
    std::unique_lock g(mutex_);
    idle_.wait(g, [this] { return pending_.empty() && !writing_; });
  }
  deliver();
}

}  // namespace ox
