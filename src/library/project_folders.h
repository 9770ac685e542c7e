#pragma once
// File work on whole project folders: names, where projects live, free
// folder names, sizes, copying, moving and the Trash. Everything here runs on
// the calling thread and reports failures as the system's description of the
// error; the state object adds the operator's wording.
#include <QString>

#include "library/project_store.h"

#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

namespace ox::ProjectFolders {

// The same name as the store's, so code using both namespaces sees one.
using ProjectStore::kProjectFileName;
inline constexpr const char* kMacResourceFolder = "__MACOSX";

// Absolute, with "." and ".." resolved and no trailing slash (links are not
// followed).
QString standardized(const QString& path);

// True when something (a dangling link included) is at `path`.
bool existsAt(const QString& path);

// True when `path` is `folder` or lies inside it (both standardized).
bool isSameOrInside(const QString& path, const QString& folder);

// Name rules of a project folder, on the trimmed name: the first failing
// rule's text, none for a good name.
std::optional<QString> projectNameProblem(const QString& name);

// White space and line breaks removed from both ends.
QString trimmedName(const QString& name);

// The nearest folder from `folder` upwards that holds a project file; the
// file system root itself is never tested.
std::optional<QString> enclosingProjectFolder(const QString& folder);

// Where new and imported projects go: the parent of the project folder, or
// the parent of the project that encloses that parent.
QString projectsRoot(const QString& projectFolder);

// The name the program makes up for a project nobody named.
inline constexpr const char* kMadeUpProjectName = "Untitled Project";

// The first of `name`, `name 2`, `name 3`, ... in `parent` where nothing is
// ("Day 2" beside "Day 2" gives "Day 2 2"). Only a name the program made up
// counts on from its number: "Untitled Project 2" beside "Untitled Project"
// gives "Untitled Project 3".
QString uniqueFolder(const QString& name, const QString& parent);

// Like uniqueFolder, but makes the folder (exclusively, so two callers never
// get the same one). None on failure, with the reason in `error`.
std::optional<QString> claimUniqueFolder(const QString& name, const QString& parent, QString* error);

// Allocated bytes of everything below `folder` (hidden items included);
// unreadable items count 0, an unreadable folder gives 0.
std::int64_t folderSize(const QString& folder);

// `folder` when it holds a project file, else its first entry (in listing
// order, "__MACOSX" skipped) that does; deeper levels are not searched.
std::optional<QString> findProjectFolder(const QString& folder);

// Bytes of the files copied so far and of every file to copy (links count
// in neither); called on the copying thread after each piece.
using CopyProgress = std::function<void(std::int64_t copied, std::int64_t total)>;

struct CopyOptions {
  // Each file but the project file a hard link where the drive makes them
  // (a take is never written again once finished), else a copy.
  bool linkFiles = false;
  CopyProgress progress;
  // Entries left out, by their path below the source ("Videos/Clip 004.mov").
  std::function<bool(const QString& relative)> leftOut;
  // Set: the copy stops before its next piece, failing as cancelled.
  const std::atomic<bool>* stop = nullptr;
  // Asked before each piece is copied, with its size at most (the bytes
  // copied so far go to `progress`): false stops the copy there, failing
  // as cancelled.
  std::function<bool(std::int64_t piece)> mayCopy;
  // The top folder's project file comes along (last); else the caller
  // writes the copy's own.
  bool projectFile = true;
};

// What a copy will do: link (the drive makes links between the two
// folders, tried on one of the files), and the bytes it copies.
struct CopyPlan {
  bool links = false;
  std::int64_t bytesToCopy = 0;
};
CopyPlan planCopy(const QString& from, const QString& to, const CopyOptions& options);

// Copies the contents of `from` into the existing folder `to`, links kept as
// links; pipes, sockets and devices are left out. The top folder's project
// file comes last, so a copy cut off midway is no project. Each copied file
// is flushed to its drive. A failure names the file it happened on (a full
// drive: the copy's file). `plan`: planCopy's, else planned here. None on
// success, else the reason.
std::optional<QString> copyFolderContents(const QString& from, const QString& to, const CopyOptions& options,
                                          const CopyPlan* plan = nullptr);
std::optional<QString> copyFolderContents(const QString& from, const QString& to, bool linkFiles = false,
                                          const CopyProgress& progress = {});

// `to` made `from`'s file: a hard link where the drive makes them, else a
// copy flushed to its drive; nothing is replaced. None, else the reason.
std::optional<QString> linkOrCopyFile(const QString& from, const QString& to);

// `to` made another name of `from`'s file (a hard link); its folder is made
// first. Nothing is replaced. On a drive without links (link() failing with
// anything but EEXIST: FAT and exFAT, another drive, a FUSE drive without
// them) nothing is made and `noLinks` is set. None when made or not
// possible, else the reason.
std::optional<QString> linkFile(const QString& from, const QString& to, bool* noLinks);

// A write's failure in `folder` as the drive's state tells it: on a full
// drive (a FUSE drive may answer EIO there) it says the drive is full.
QString failureOnDrive(const QString& folder, const QString& error);

// Renames `from` to `to`; never replaces anything at `to`.
std::optional<QString> renameNoReplace(const QString& from, const QString& to);

// Moves a folder to `to` (which must not exist): a rename, or a copy and
// removal of the source when the two lie on different volumes.
std::optional<QString> moveFolder(const QString& from, const QString& to);

// Removes a folder this program made (a partial copy); errors are ignored.
void removeFolder(const QString& path);

// Moves `path` into the user's Trash; never deletes it.
std::optional<QString> moveToTrash(const QString& path);

}  // namespace ox::ProjectFolders
