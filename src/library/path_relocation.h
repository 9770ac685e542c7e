#pragma once
// Paths stored in a project file follow the folder when the project is moved,
// renamed, copied or unpacked somewhere else.
#include "library/restored_names.h"
#include "model/clip.h"
#include "model/project_snapshot.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <vector>

namespace ox::PathRelocation {

// A path under `from` (by standardized form) moves under `to`; any other
// path, and an absent one, comes back exactly as given.
std::optional<std::string> relocatedPath(const std::optional<std::string>& path, const QString& from,
                                         const QString& to);

// Each take's media file: moved along when it lay under `from`; kept when a
// file is at its path; else pointed at a file of the same name in `to`'s
// "Videos" folder when there is one; else kept (missing).
// One file by that rule (`path` standardized): its path now.
QString relocatedFile(const QString& path, const std::optional<QString>& from, const QString& to);
// Whether that rule moves `path` along (it lies under `from`): then its new
// place depends on no file on the drive.
bool movesAlong(const QString& path, const QString& from);
std::vector<Clip> relocatedClips(std::vector<Clip> clips, const std::optional<QString>& from, const QString& to);
QList<Clip> relocatedClips(const QList<Clip>& clips, const std::optional<QString>& from, const QString& to);

// The folder a record was saved in: its destination ("~" expanded) plus its
// project name.
QString savedInFolder(const ProjectSnapshot& snapshot);

// The takes the project file in `folder` lists, their files where the
// folder now is (relocatedClips from where the file was saved); empty when
// it does not read or decode.
std::vector<Clip> clipsListedIn(const QString& folder, const RestoredNames::TimecodeReader& readTimecode);
// The same takes as the file names them, with the folder it was saved in
// (for relocatedClips to move them later); none when it does not read or
// decode.
struct Listing {
  std::vector<Clip> clips;
  QString savedIn;
};
std::optional<Listing> listingIn(const QString& folder, const RestoredNames::TimecodeReader& readTimecode);

// A version of a project found in `foundIn` (the last session's copy, a
// version another program wrote there) is read as outside input: its paths
// are moved from where it says it was saved to `foundIn`, and a take's file
// or an overlay medium that then lies outside `foundIn` (links followed),
// and is no take in another project's "Videos", is none of it: the take
// is listed without a file, the medium goes. The paths dropped, for the log.
QStringList keepOnlyProjectMedia(ProjectSnapshot& record, const QString& foundIn);

// A project made from another's record (the session's copy, a version kept
// under another name) owns its media: each take and overlay medium the
// record names inside `from` gets its place at the same path inside `to` (a
// hard link), and the record names it there; names of files that are gone
// move along. On a drive without links the record keeps naming the file
// where it is (nothing is copied: the projects that list a file keep it,
// TakeFileOwners), and that file is added to `referred`, so the operator
// can be told to keep it. The reason when a file could not be given to it
// (what was made stays for the caller to remove).
std::optional<QString> giveOwnMedia(ProjectSnapshot& record, const QString& from, const QString& to,
                                    QStringList* referred = nullptr);

// The operator's words for a project that refers to files of `from`
// (giveOwnMedia's `referred`): "its takes stay in <from>: keep that folder".
// Empty when it refers to none.
QString referredText(const QStringList& referred, const QString& from);

// A copy the operator asked for (Duplicate) holds its own media: each take
// it lists in another project's "Videos" (a version kept on a drive without
// links refers to them) gets a file of its own in `folder`'s "Videos"
// (linked, else copied) where that name is free, and its project file lists
// it there (written only over the file as read). The reason when a file
// could not be brought in.
std::optional<QString> bringInOtherProjectsTakes(const QString& folder,
                                                 const RestoredNames::TimecodeReader& readTimecode);

// Reads the project file in `folder` (held to the restored fields' bounds),
// moves its takes and overlay media paths from `movedFrom` (else from where
// the record says it was saved) to `folder`, names the folder and its parent
// in the record and writes back what the bounds kept. False when the file
// does not read, decode or write. A file of another project: not on the
// window's thread.
// Written only over the file as it was read (ProjectFileGuard).
bool rewriteProjectDatabase(const QString& folder, const std::optional<QString>& movedFrom,
                            const RestoredNames::TimecodeReader& readTimecode);

}  // namespace ox::PathRelocation
