// AppState: the clip library's selection, sort, rating, loading and
// stepping, import and delete.
#include "app/app_state.h"

#include <QFile>
#include <QFileInfo>

#include "library/clip_sort.h"
#include "library/export/clip_export_run.h"
#include "library/project_folders.h"

namespace ox {

namespace {

// The pointer refers into the given list and stays valid only while that list is unchanged.
const Clip* findClip(const QList<Clip>& clips, const Uuid& id) {
  for (const Clip& c : clips)
    if (c.id == id) return &c;
  return nullptr;
}

}  // namespace

void AppState::toggleClipSelection(const Uuid& id) {
  auto selection = library().selectedClipIDs();
  // erase returns 0 when the ID was absent, so the ID is inserted instead: a toggle.
  if (!selection.erase(id)) selection.insert(id);
  library().setSelectedClipIDs(selection);
}

void AppState::setAllClipsSelected(bool selected) {
  std::unordered_set<Uuid> selection;
  if (selected)
    for (const Clip& c : library().clips()) selection.insert(c.id);
  library().setSelectedClipIDs(selection);
}

void AppState::toggleClipSelectMode() {
  library().setIsClipSelectModeActive(!library().isClipSelectModeActive());
  // Leaving select mode also clears the selection.
  if (!library().isClipSelectModeActive()) library().setSelectedClipIDs({});
}

void AppState::toggleClipSort(ClipSort::Key key) {
  library().setClipSort(ClipLibrary::toggledSort(library().clipSort(), key));
}

QList<Clip> AppState::displayedClips() const {
  return ClipLibrary::displayedClips(library().clips(), library().clipSort());
}

void AppState::setRating(std::int64_t rating, const Uuid& id) {
  QList<Clip> list = library().clips();
  for (Clip& c : list) {
    if (c.id != id) continue;
    c.rating = rating;
    library().setClips(list);
    saveProject();
    return;
  }
}

QList<Clip> AppState::editLoadedClips() const {
  QList<Clip> out;
  for (const Uuid& id : edit_->editLoadedClipIDs())
    if (const Clip* c = findClip(library().clips(), id)) out << *c;
  return out;
}

void AppState::loadClipIntoActiveView(const std::optional<Clip>& clip) {
  const InputSource input = inputs_->activeInput();
  PlayerState state = players().playerState(input);
  std::optional<QUrl> previousFile;
  // The previous file is read before the state is overwritten; it decides below whether the
  // measured frame rate is kept.
  if (state.mode == ViewSourceMode::disk)
    if (auto shown = playback().loadedClip(input)) previousFile = shown->fileURL;

  // Loading a clip switches to disk mode and takes its in, out and marked ranges. nullopt returns
  // to live and clears them. Either way the player starts paused at 0 with a 10.0 s duration.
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
  state.playbackProgress = 0;
  state.playbackState = PlaybackState::paused;
  state.durationSeconds = 10.0;

  // The measured frame rate stays only while the same file is shown.
  const bool sameFile = clip && clip->fileURL && previousFile && *clip->fileURL == *previousFile;
  if (!sameFile && players().clipFrameRates().count(input)) {
    auto rates = players().clipFrameRates();
    rates.erase(input);
    players().setClipFrameRates(rates);
  }
  players().setPlayerState(state, input);
  // The timer is updated after the new state is stored, so it reads that state.
  playback().updatePlaybackTimer(input);
}

void AppState::stepLoadedClip(int by) {
  const QList<Clip> shown = displayedClips();
  const PlayerState state = players().playerState(inputs_->activeInput());
  // With no disk clip shown, current is -1, so +1 loads the first displayed clip and -1 goes live.
  // A target past the end clamps to the last clip. For 5 clips with current 4 and by +1, min(5, 4)
  // = 4 stays put. An empty list gives -1, which goes live.
  qsizetype current = -1;
  if (state.mode == ViewSourceMode::disk && state.loadedClipID)
    for (qsizetype i = 0; i < shown.size(); ++i)
      if (shown[i].id == *state.loadedClipID) {
        current = i;
        break;
      }
  const qsizetype target = std::min<qsizetype>(current + by, shown.size() - 1);
  if (target < 0)
    loadClipIntoActiveView(std::nullopt);
  else
    loadClipIntoActiveView(shown[target]);
}

void AppState::importClips(const QList<QUrl>& files) {
  if (files.isEmpty()) return;
  QList<Clip> list = library().clips();
  // Prepending in reverse keeps the files in their given order at the top. For [a, b], b is
  // prepended, then a, giving [a, b, ...].
  for (qsizetype i = files.size() - 1; i >= 0; --i) list.prepend(ClipLibrary::importedClip(files[i]));
  library().setClips(list);
  library().setLibraryStatusMessage(ClipLibrary::countText(QStringLiteral("Imported"), files.size()));
  saveProject();
  backfillClipTimes({});
}

void AppState::deleteSelectedClips() {
  const std::unordered_set<Uuid> doomed = library().selectedClipIDs();
  if (doomed.empty()) return;

  // Only media inside the project folder are ours to remove; imported
  // originals and files a project file names elsewhere just leave the list.
  const QString projectFolder = projectFolderPath();
  for (const Clip& c : library().clips()) {
    // A file is skipped if it has no URL or an empty path, is the project folder itself, is a
    // directory, or lies outside the folder. A failed remove is not reported.
    if (!doomed.count(c.id) || !c.fileURL) continue;
    const QString path = ProjectFolders::standardized(c.fileURL->toLocalFile());
    if (path.isEmpty() || path == ProjectFolders::standardized(projectFolder)) continue;
    if (ProjectFolders::isSameOrInside(path, projectFolder) && !QFileInfo(path).isDir()) QFile::remove(path);
  }

  // Any player showing a deleted clip returns to live, paused at 0.
  for (InputSource input : {InputSource::input1, InputSource::input2}) {
    PlayerState state = players().playerState(input);
    if (!state.loadedClipID || !doomed.count(*state.loadedClipID)) continue;
    state.mode = ViewSourceMode::live;
    state.loadedClipID.reset();
    state.playbackProgress = 0;
    state.playbackState = PlaybackState::paused;
    players().setPlayerState(state, input);
    playback().updatePlaybackTimer(input);
  }

  // Deleted clips leave every sequence and the timeline. Focus falls back to the last take still
  // loaded.
  QList<EditSequence> sequences = edit_->sequences();
  for (EditSequence& s : sequences)
    std::erase_if(s.clipIDs, [&](const Uuid& id) { return doomed.count(id) > 0; });
  edit_->setSequences(sequences);
  QList<Uuid> loaded = edit_->editLoadedClipIDs();
  loaded.removeIf([&](const Uuid& id) { return doomed.count(id) > 0; });
  edit_->setEditLoadedClipIDs(loaded);
  if (edit_->editFocusedClipID() && doomed.count(*edit_->editFocusedClipID()))
    edit_->setEditFocusedClipID(loaded.isEmpty() ? std::nullopt : std::optional<Uuid>(loaded.last()));

  // The library list is filtered last. Then the selection is cleared and the project is saved.
  QList<Clip> kept = library().clips();
  kept.removeIf([&](const Clip& c) { return doomed.count(c.id) > 0; });
  library().setClips(kept);
  library().setSelectedClipIDs({});
  library().setLibraryStatusMessage(ClipLibrary::countText(QStringLiteral("Deleted"), qsizetype(doomed.size())));
  saveProject();
}

void AppState::exportSelectedClips(const QString& destination, const ClipExportOptions& options) {
  // The revealer is created once and reused, and never under test.
  if (!exportRevealer_ && !isUnderTest()) exportRevealer_ = std::make_shared<DesktopFileRevealer>();
  ClipExportRun::Hooks hooks;
  hooks.owner = this;
  hooks.setStatus = [this](const std::string& text) {
    library().setLibraryStatusMessage(QString::fromStdString(text));
  };
  hooks.criticalNotice = [this](const std::string& text) {
    notices().postNotice(QString::fromStdString(text), NoticesState::Notice::Level::critical);
  };
  hooks.revealer = exportRevealer_;
  const QList<Clip>& all = library().clips();
  // The library list is copied into a std::vector for the export run.
  ClipExportRun::exportSelectedClips(std::vector<Clip>(all.begin(), all.end()), library().selectedClipIDs(),
                                     project_->projectName().toStdString(), destination.toStdString(), options,
                                     std::move(hooks));
}

}  // namespace ox
