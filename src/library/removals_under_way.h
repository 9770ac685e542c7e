#pragma once
// The files of takes deleted from a project, known from the delete until
// they are removed (or kept, another project listing them): a note in the
// program's own folder, on the disk before the delete's save can land. A run
// that ends first (a quit that stops a copy reading them, a crash) leaves
// the note, and the next start removes the noted files no project lists.
// Only files inside the noted project folder are ever taken from a note.
// File work: never on the window's thread.
#include <QString>

#include <optional>
#include <vector>

#include "library/take_file_owners.h"

namespace ox::RemovalsUnderWay {

// The folder of the notes, inside the program's own folder.
inline constexpr const char* kNotesFolderName = "Removals under way";

// A fresh note's path in the program's folder `notesFolder`; empty when that is.
QString newNote(const QString& notesFolder);

// Writes the note: the files of `takes`, in the project folder `folder`.
// None, else the reason.
std::optional<QString> write(const QString& note, const QString& folder,
                             const std::vector<TakeFileOwners::ListedTake>& takes);

// The removal is done: its note goes.
void end(const QString& note);

// What a run left noted: each note with its project folder and the takes
// whose files lie inside that folder.
struct Noted {
  QString note;
  QString folder;
  std::vector<TakeFileOwners::ListedTake> takes;
};
std::vector<Noted> left(const QString& notesFolder);

}  // namespace ox::RemovalsUnderWay
