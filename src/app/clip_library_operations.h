#pragma once
// The clip library's operations: selection, sort, rating, loading a take
// into the active view and stepping through the list, import, delete and
// export. The observed members they change live in LibraryState.
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

#include "library/take_file_owners.h"
#include "model/clip.h"
#include "model/enums.h"
#include "model/uuid.h"

namespace ox {

class AppState;
class FileRevealer;
struct ClipExportOptions;

class ClipLibraryOperations {
 public:
  explicit ClipLibraryOperations(AppState& app);

  // Selecting, sorting, loading and stepping save nothing; rating, import
  // and delete save at once. Results show in libraryStatusMessage.
  void toggleClipSelection(const Uuid& id);
  void setAllClipsSelected(bool selected);
  void toggleClipSelectMode();
  void toggleClipSort(ClipSort::Key key);
  // The clips in the list's sort order (the stored order without a sort).
  QList<Clip> displayedClips() const;
  void setRating(std::int64_t rating, const Uuid& id);
  // The takes of the edit timeline in timeline order (missing ones skipped).
  QList<Clip> editLoadedClips() const;
  // None: back to the live picture.
  void loadClipIntoActiveView(const std::optional<Clip>& clip);
  void stepLoadedClip(int by);
  void importClips(const QList<QUrl>& files);
  // Takes are listed newest recording first, whatever order their files are
  // finished in: a take stopped now is told here, and once finished it goes
  // below the entries added after its stop (takes stopped later that were
  // finished sooner, imports) and above everything else.
  void noteTakeStopped(const Uuid& id);
  void addFinishedTake(const Clip& take);
  // A deleted take's file leaves the disk once no project lists it (after
  // the delete's save, and any copy reading it, is done): known from the
  // delete to then, by a note the next start acts on if this run ends first.
  void deleteSelectedClips();
  // Removals still under way (a quit waits for them).
  bool removingFiles() const { return removals_ > 0; }
  // The start: the removals a run ended before (its notes) are done, once
  // the takes cut off by it are recovered.
  void removeFilesLeftNoted();
  // What deleting the selected takes would leave on the disk because another
  // project lists their files, handed to `then` on the main thread (none:
  // nothing stays); asked of the other projects' files off this thread.
  void whatDeleteKeeps(QObject* context, std::function<void(const std::optional<TakeFileOwners::Kept>&)> then);
  // Exports the selected takes, oldest first, into a new dated folder in
  // `destination` on a worker; progress and result show in the status line.
  void exportSelectedClips(const QString& destination, const ClipExportOptions& options);

 private:
  // Once the list of known projects is read, `decide` runs off this thread
  // with the owners of this project's takes (and whether a conflict
  // stands); what it decides goes to `then` on this thread.
  using OwnersDecision = std::function<std::optional<TakeFileOwners::Kept>(const TakeFileOwners::Owners&, bool conflict)>;
  void askTakeOwners(const QString& projectFolder, OwnersDecision decide,
                     std::function<void(const std::optional<TakeFileOwners::Kept>&)> then);

  // The files of `takes` in `projectFolder` removed unless a project lists
  // them, once the saves asked for so far are settled; `note` goes then.
  void removeUnlessListed(const QString& projectFolder, std::vector<TakeFileOwners::ListedTake> takes,
                          const QString& note);

  AppState& app_;
  int removals_ = 0;
  std::shared_ptr<FileRevealer> exportRevealer_;
  // When each take stopped or file was imported in this run, in one count.
  std::unordered_map<Uuid, std::uint64_t> addedAt_;
  std::uint64_t additions_ = 0;
};

}  // namespace ox
