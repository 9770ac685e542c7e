#pragma once
// Which projects a take's movie file belongs to: the project files that list
// it. A file leaves the disk (a project's Trash, a take's delete) only when
// no other project lists it, whichever project it lies in: a project kept or
// duplicated on a drive without links refers to its original's files, and a
// project moved to a new destination keeps listing its earlier takes where
// they were recorded. File work: never on the window's thread.
#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "library/restored_names.h"

namespace ox::TakeFileOwners {

// A take as a project lists it: its name and its file.
struct ListedTake {
  QString project;  // the project folder
  QString name;
  QString file;  // standardized
};

// Where to look for the projects that may list a file: project folders and
// folders of projects (their entries), and the open project's takes as they
// are now (its file may lag behind them).
struct Owners {
  QStringList places;
  QString openFolder;
  std::vector<ListedTake> openTakes;
};

// The files inside `folder` (standardized, links resolved) that a project
// other than `folder` lists, each with the takes that list it.
std::map<std::string, std::vector<ListedTake>> listedElsewhere(const QString& folder, const Owners& owners);

// What a removal left on the disk because other projects list it.
struct Kept {
  QStringList takes;     // quoted names, one per file kept
  QStringList files;     // those files, as the takes list them
  QStringList projects;  // the projects that list them, by folder name
  QString where;         // the folder they stay in
};

// `folder` moved to the Trash, whole when no other project lists a file in
// it; else everything in it but those files (its project file too, so it is
// no project any more). The error, or what stayed.
struct Trashed {
  std::optional<QString> error;
  std::optional<Kept> kept;
};
Trashed trashProjectFolder(const QString& folder, const Owners& owners);

// Removes the files of `takes` (the open project's, in `folder`, that leave
// its list) unless a project other than `folder` lists them: what stayed,
// when any did.
std::optional<Kept> removeUnlessListed(const std::vector<ListedTake>& takes, const QString& folder,
                                       const Owners& owners);
// What that removal would leave, nothing removed (the question before it).
std::optional<Kept> wouldStay(const std::vector<ListedTake>& takes, const QString& folder, const Owners& owners);

// A project folder was renamed from `from` to `to`: every other project
// whose file lists files inside it (a copy kept on a drive without links
// refers to them) is rewritten to list them where they are now, each only
// over its file as it was read; the open project's file is left to its
// saves (its takes are the caller's to move). `readTimecode` holds the rewritten files'
// timecodes as every reader does.
void followRename(const QString& from, const QString& to, const Owners& owners,
                  const RestoredNames::TimecodeReader& readTimecode);

// The operator's words for what stayed (a sentence, starting with "The files").
QString keptText(const Kept& kept);

}  // namespace ox::TakeFileOwners
