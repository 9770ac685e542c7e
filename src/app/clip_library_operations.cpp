// The clip library's selection, sort, rating, loading and stepping, import,
// delete and export.
#include "app/clip_library_operations.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include "app/app_state.h"
#include "app/edit_state.h"
#include "app/inputs_state.h"
#include "app/library_state.h"
#include "app/notices_state.h"
#include "app/playback_control.h"
#include "app/players_state.h"
#include "app/project_files.h"
#include "app/project_operations.h"
#include "app/project_state.h"
#include "app/recording_control.h"
#include "library/clip_sort.h"
#include "library/export/clip_export_run.h"
#include "library/project_folders.h"
#include "library/removals_under_way.h"
#include "library/take_file_owners.h"
#include "base/main_thread.h"
#include "base/print.h"

#include <unordered_map>

namespace ox {

ClipLibraryOperations::ClipLibraryOperations(AppState& app)
    : app_(app), exportRevealer_(app.environment().revealer) {}

void ClipLibraryOperations::toggleClipSelection(const Uuid& id) {
  // The selection is copied, toggled and stored back whole. erase returns how many it removed, so
  // an ID that wasn't selected is inserted, and one that was is dropped.
  auto selection = app_.library().selectedClipIDs();
  if (!selection.erase(id)) selection.insert(id);
  app_.library().setSelectedClipIDs(selection);
}

// false stores an empty set, which clears the selection. true selects every clip in the library
// list, including any that the current sort would hide.
void ClipLibraryOperations::setAllClipsSelected(bool selected) {
  std::unordered_set<Uuid> selection;
  if (selected)
    for (const Clip& c : app_.library().clips()) selection.insert(c.id);
  app_.library().setSelectedClipIDs(selection);
}

void ClipLibraryOperations::toggleClipSelectMode() {
  // The flag is flipped first and then read back. Leaving select mode clears the selection and
  // skips the read-ahead below.
  app_.library().setIsClipSelectModeActive(!app_.library().isClipSelectModeActive());
  if (!app_.library().isClipSelectModeActive()) {
    app_.library().setSelectedClipIDs({});
    return;
  }
  // Delete's question is whole once every project file on disk is asked:
  // they are read ahead now, so it finds only the files changed since.
  const QString projectFolder = ProjectFolders::standardized(app_.projectFolderPath());
  // The decision ignores the conflict flag and returns no kept set. It calls listedElsewhere only
  // for its effect, so `then` has nothing to act on.
  askTakeOwners(
      projectFolder,
      [projectFolder](const TakeFileOwners::Owners& owners, bool) {
        TakeFileOwners::listedElsewhere(projectFolder, owners);
        return std::optional<TakeFileOwners::Kept>();
      },
      [](const std::optional<TakeFileOwners::Kept>&) {});
}

void ClipLibraryOperations::toggleClipSort(ClipSort::Key key) {
  app_.library().setClipSort(ClipLibrary::toggledSort(app_.library().clipSort(), key));
}

QList<Clip> ClipLibraryOperations::displayedClips() const {
  return ClipLibrary::displayedClips(app_.library().clips(), app_.library().clipSort());
}

// Only the first clip with a matching ID is rated, and that is followed by an immediate save. An
// unknown ID changes nothing and saves nothing.
void ClipLibraryOperations::setRating(std::int64_t rating, const Uuid& id) {
  QList<Clip> list = app_.library().clips();
  for (Clip& c : list) {
    if (c.id != id) continue;
    c.rating = rating;
    app_.library().setClips(list);
    app_.saveProject();
    return;
  }
}

QList<Clip> ClipLibraryOperations::editLoadedClips() const {
  // A restored list may hold far more IDs than the timeline shows: one pass
  // over the takes, then at most the timeline's takes.
  const auto& clips = app_.library().clips();
  // The pointers point into `clips`, which is held for the whole function, so they stay valid
  // until `out` is built.
  std::unordered_map<Uuid, const Clip*> byID;
  byID.reserve(static_cast<std::size_t>(clips.size()));
  for (const Clip& c : clips) byID.emplace(c.id, &c);
  QList<Clip> out;
  for (const Uuid& id : app_.edit().editLoadedClipIDs()) {
    // The cap counts only takes that were found. IDs missing from the library are skipped without
    // using a slot. A duplicate ID in the timeline yields a duplicate clip.
    if (out.size() >= EditState::kMaxTimelineTakes) break;
    if (const auto it = byID.find(id); it != byID.end()) out << *it->second;
  }
  return out;
}

void ClipLibraryOperations::loadClipIntoActiveView(const std::optional<Clip>& clip) {
  const InputSource input = app_.inputs().activeInput();
  PlayerState state = app_.players().playerState(input);
  // The previous file is read before `state` changes, and only when the view was showing a disk
  // clip. Live mode leaves it empty.
  std::optional<QUrl> previousFile;
  if (state.mode == ViewSourceMode::disk)
    if (auto shown = app_.playback().loadedClip(input)) previousFile = shown->fileURL;

  if (clip) {
    state.loadedClipID = clip->id;
    state.mode = ViewSourceMode::disk;
    state.inPoint = clip->inPoint;
    state.outPoint = clip->outPoint;
    state.markedRanges = clip->markedRanges.value_or(std::vector<MarkerPair>{});
  } else {
    state.loadedClipID.reset();
    state.mode = ViewSourceMode::live;
    state.inPoint.reset();
    state.outPoint.reset();
    state.markedRanges.clear();
  }
  // Progress, play state and duration are reset the same way whether a clip or the live picture is
  // loaded.
  state.playbackProgress = 0;
  state.playbackState = PlaybackState::paused;
  state.durationSeconds = 10.0;

  // The measured frame rate stays only while the same file is shown.
  const bool sameFile = clip && clip->fileURL && previousFile && *clip->fileURL == *previousFile;
  // The count check avoids storing an unchanged map when this input has no rate recorded.
  if (!sameFile && app_.players().clipFrameRates().count(input)) {
    auto rates = app_.players().clipFrameRates();
    rates.erase(input);
    app_.players().setClipFrameRates(rates);
  }
  // The state is stored before the timer is updated for the same input.
  app_.players().setPlayerState(state, input);
  app_.playback().updatePlaybackTimer(input);
}

void ClipLibraryOperations::stepLoadedClip(int by) {
  const QList<Clip> shown = displayedClips();
  const PlayerState state = app_.players().playerState(app_.inputs().activeInput());
  // current stays -1 when the view is live or the loaded clip isn't in the displayed list. In
  // those cases a step of +1 lands on the first clip.
  qsizetype current = -1;
  if (state.mode == ViewSourceMode::disk && state.loadedClipID)
    for (qsizetype i = 0; i < shown.size(); ++i)
      if (shown[i].id == *state.loadedClipID) {
        current = i;
        break;
      }
  // The target is clamped only at the top. With 5 clips, current 4 and by +1, the result is min(5,
  // 4) = 4, so it stays on the last clip. Current 0 with by -1 gives -1, which goes back to live.
  // An empty list gives size - 1 = -1, which is also live.
  const qsizetype target = std::min<qsizetype>(current + by, shown.size() - 1);
  if (target < 0)
    loadClipIntoActiveView(std::nullopt);
  else
    loadClipIntoActiveView(shown[target]);
}

void ClipLibraryOperations::importClips(const QList<QUrl>& files) {
  if (files.isEmpty()) return;
  QList<Clip> list = app_.library().clips();
  // Walking backwards while prepending keeps the files in their given order at the top. Files [a,
  // b] give [a, b, old…]. Because a is stamped last, it counts as the newest addition.
  for (qsizetype i = files.size() - 1; i >= 0; --i) {
    list.prepend(ClipLibrary::importedClip(files[i]));
    addedAt_[list.front().id] = ++additions_;
  }
  app_.library().setClips(list);
  app_.library().setLibraryStatusMessage(ClipLibrary::countText(QStringLiteral("Imported"), files.size()));
  app_.saveProject();
  app_.backfillClipTimes({});
}

// A stop shares the counter with imports, so addFinishedTake can compare a stop with any later
// addition.
void ClipLibraryOperations::noteTakeStopped(const Uuid& id) { addedAt_[id] = ++additions_; }

void ClipLibraryOperations::addFinishedTake(const Clip& take) {
  QList<Clip> list = app_.library().clips();
  qsizetype at = 0;
  // An unstamped take goes to the very top, at = 0. A stamped take skips past the leading entries
  // stamped at or after its stop. For example, with the take stamped 3 and the list [import 5,
  // take 4, older unstamped], at becomes 2.
  if (const auto stopped = addedAt_.find(take.id); stopped != addedAt_.end()) {
    for (; at < list.size(); ++at) {
      const auto other = addedAt_.find(list[at].id);
      if (other == addedAt_.end() || other->second < stopped->second) break;
    }
  }
  list.insert(at, take);
  app_.library().setClips(list);
}

namespace {

// Only media inside the project folder are ours to remove; imported
// originals and files a project file names elsewhere just leave the list.
std::vector<TakeFileOwners::ListedTake> filesLeaving(const QList<Clip>& clips, const std::unordered_set<Uuid>& doomed,
                                                     const QString& projectFolder) {
  std::vector<TakeFileOwners::ListedTake> removed;
  for (const Clip& c : clips) {
    // A clip that isn't being deleted, or that has no file URL, contributes no file.
    if (!doomed.count(c.id) || !c.fileURL) continue;
    const QString path = ProjectFolders::standardized(c.fileURL->toLocalFile());
    // A URL that isn't local gives an empty path. The project folder itself is never a take file.
    if (path.isEmpty() || path == projectFolder) continue;
    // Only files at or below the project folder are listed, and directories are left out.
    if (ProjectFolders::isSameOrInside(path, projectFolder) && !QFileInfo(path).isDir())
      removed.push_back({projectFolder, QString::fromStdString(c.name), path});
  }
  return removed;
}

}  // namespace

void ClipLibraryOperations::askTakeOwners(const QString& projectFolder, OwnersDecision decide,
                                          std::function<void(const std::optional<TakeFileOwners::Kept>&)> then) {
  AppState* app = &app_;
  app_.files().whenRecentListRead(app, [app, projectFolder, decide = std::move(decide), then = std::move(then)](bool) {
    // The conflict flag is read once, when the recent list has been read, and not inside the
    // background work.
    const bool conflict = app->files().conflict().has_value();
    // The owners are taken when this lambda is built, before the hand-off. Only `decide` runs in
    // the background, and the function it returns carries `kept` back to call `then`.
    runInBackground(app, [decide, then, conflict, owners = app->projects().takeOwners(projectFolder)] {
      auto kept = decide(owners, conflict);
      return std::function<void()>([then, kept] { then(kept); });
    });
  });
}

void ClipLibraryOperations::whatDeleteKeeps(QObject* context,
                                            std::function<void(const std::optional<TakeFileOwners::Kept>&)> then) {
  const QString projectFolder = ProjectFolders::standardized(app_.projectFolderPath());
  auto removed = filesLeaving(app_.library().clips(), app_.library().selectedClipIDs(), projectFolder);
  // With no project file leaving the disk, `then` is called at once with none, without waiting for
  // any reading.
  if (removed.empty()) return then(std::nullopt);
  // If `context` is destroyed before the answer arrives, the answer is dropped instead of reaching
  // a dead receiver.
  QPointer<QObject> alive(context);
  askTakeOwners(
      projectFolder,
      [removed = std::move(removed), projectFolder](const TakeFileOwners::Owners& owners, bool conflict) {
        return TakeFileOwners::wouldStay(removed, projectFolder, owners, conflict);
      },
      [alive, then](const std::optional<TakeFileOwners::Kept>& kept) {
        if (alive) then(kept);
      });
}

void ClipLibraryOperations::deleteSelectedClips() {
  const std::unordered_set<Uuid> doomed = app_.library().selectedClipIDs();
  if (doomed.empty()) return;

  // A file another project lists too (a copy kept on a drive without links
  // refers to it) stays: asked of them off this thread.
  const QString projectFolder = ProjectFolders::standardized(app_.projectFolderPath());
  // This is computed from the list before the takes are dropped from it, because afterwards their
  // file URLs are gone.
  std::vector<TakeFileOwners::ListedTake> removed = filesLeaving(app_.library().clips(), doomed, projectFolder);
  // Noted before the save that drops the takes can land.
  QString note;
  if (!removed.empty()) {
    note = RemovalsUnderWay::newNote(app_.projects().notesFolder());
    // If no note could be made, nothing is written ahead, but the files are still removed below.
    if (!note.isEmpty())
      app_.files().beforeLaterSaves([note, projectFolder, removed] {
        if (auto error = RemovalsUnderWay::write(note, projectFolder, removed))
          printLine("[CLIPS] couldn't note the removal of deleted takes' files: " + error->toStdString());
      });
  }
  // Any player showing a deleted take goes back to live, paused, at the start.
  for (InputSource input : {InputSource::input1, InputSource::input2}) {
    PlayerState state = app_.players().playerState(input);
    if (!state.loadedClipID || !doomed.count(*state.loadedClipID)) continue;
    state.mode = ViewSourceMode::live;
    state.loadedClipID.reset();
    state.playbackProgress = 0;
    state.playbackState = PlaybackState::paused;
    app_.players().setPlayerState(state, input);
    app_.playback().updatePlaybackTimer(input);
  }

  QList<EditSequence> sequences = app_.edit().sequences();
  for (EditSequence& s : sequences)
    std::erase_if(s.clipIDs, [&](const Uuid& id) { return doomed.count(id) > 0; });
  app_.edit().setSequences(sequences);
  QList<Uuid> loaded = app_.edit().editLoadedClipIDs();
  loaded.removeIf([&](const Uuid& id) { return doomed.count(id) > 0; });
  app_.edit().setEditLoadedClipIDs(loaded);
  if (app_.edit().editFocusedClipID() && doomed.count(*app_.edit().editFocusedClipID()))
    app_.edit().setEditFocusedClipID(loaded.isEmpty() ? std::nullopt : std::optional<Uuid>(loaded.last()));

  QList<Clip> kept = app_.library().clips();
  kept.removeIf([&](const Clip& c) { return doomed.count(c.id) > 0; });
  app_.library().setClips(kept);
  app_.library().setSelectedClipIDs({});
  // The count is the number of selected IDs.
  app_.library().setLibraryStatusMessage(ClipLibrary::countText(QStringLiteral("Deleted"), qsizetype(doomed.size())));
  app_.saveProject();
  // The removal is asked after saveProject, so it waits behind this delete's save.
  if (!removed.empty()) removeUnlessListed(projectFolder, std::move(removed), note);
}

void ClipLibraryOperations::removeUnlessListed(const QString& projectFolder,
                                               std::vector<TakeFileOwners::ListedTake> takes, const QString& note) {
  // The count rises before any waiting and falls only in the final callback, so removingFiles()
  // holds through the whole wait. `this` must outlive the callbacks.
  ++removals_;
  // Once the delete's save has settled, every project file on disk is asked,
  // the open project's own too: during a conflict it is another program's
  // version, which still lists them.
  AppState* app = &app_;
  app_.files().whenSavesSettled(app, [this, app, takes = std::move(takes), projectFolder, note](bool) {
    askTakeOwners(
        projectFolder,
        [takes, projectFolder, note](const TakeFileOwners::Owners& owners, bool) {
          // The note ends in the same background step, right after the files are removed.
          auto kept = TakeFileOwners::removeUnlessListed(takes, projectFolder, owners);
          RemovalsUnderWay::end(note);
          return kept;
        },
        [this, app](const std::optional<TakeFileOwners::Kept>& kept) {
          --removals_;
          // A notice is posted only when some file stayed because another project lists it.
          if (kept) app->notices().postNotice(TakeFileOwners::keptText(*kept), NoticesState::Notice::Level::info);
        });
  }, AppState::kSaveWaitSeconds);
}

void ClipLibraryOperations::removeFilesLeftNoted() {
  const QString notes = app_.projects().notesFolder();
  // With no notes folder there is nothing left over to act on.
  if (notes.isEmpty()) return;
  // Read now, as the start reads the copies it cut off: this run's own notes come later.
  for (auto& noted : RemovalsUnderWay::left(notes)) {
    // A note that lists no takes is simply ended.
    if (noted.takes.empty()) {
      RemovalsUnderWay::end(noted.note);
      continue;
    }
    printLine("[CLIPS] removing the files of deleted takes a run ended before: " + noted.folder.toStdString());
    // Each removal is deferred until recoveries are done. removals_ counts it only once that
    // deferred call runs.
    app_.recording().afterRecoveries([this, noted = std::move(noted)]() mutable {
      removeUnlessListed(noted.folder, std::move(noted.takes), noted.note);
    });
  }
}

void ClipLibraryOperations::exportSelectedClips(const QString& destination, const ClipExportOptions& options) {
  // The revealer is created on first export, except under test, where a missing one stays missing.
  if (!exportRevealer_ && !AppState::isUnderTest()) exportRevealer_ = std::make_shared<DesktopFileRevealer>();
  ClipExportRun::Hooks hooks;
  hooks.owner = &app_;
  hooks.setStatus = [this](const std::string& text) {
    app_.library().setLibraryStatusMessage(QString::fromStdString(text));
  };
  hooks.criticalNotice = [this](const std::string& text) {
    app_.notices().postNotice(QString::fromStdString(text), NoticesState::Notice::Level::critical);
  };
  hooks.revealer = exportRevealer_;
  const QList<Clip>& all = app_.library().clips();
  // The library's clips are copied into a std::vector, and the project name and destination become
  // std::string before the run starts.
  ClipExportRun::exportSelectedClips(std::vector<Clip>(all.begin(), all.end()), app_.library().selectedClipIDs(),
                                     app_.project().projectName().toStdString(), destination.toStdString(), options,
                                     std::move(hooks));
}

}  // namespace ox
