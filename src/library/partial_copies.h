#pragma once
// A copy of a project being made, known to the program that makes it: a
// marker in the copy's folder and a note in the program's own folder naming
// that folder and the marker's random key. A copy cut off (the process
// killed) is found by the next start from its notes alone: a folder that
// merely lacks a project file, or carries a marker no note of ours names, is
// never touched. File work: never on the window's thread.
#include <QString>

#include <optional>
#include <vector>

namespace ox::PartialCopies {

inline constexpr const char* kMarkerName = ".oxbrill-copy-under-way";
// The folder of the notes, inside the program's own folder.
inline constexpr const char* kNotesFolderName = "Copies under way";

// Notes the copy made in the folder `copy` (just claimed) in `notesFolder`,
// then marks the folder. None when the marker is written, else the reason.
// `note` receives the note's path (empty when `notesFolder` is empty or the
// note could not be written: the folder is marked, nothing noted).
std::optional<QString> begin(const QString& notesFolder, const QString& copy, QString* note);

// The copy is whole, or removed: its marker and note go.
void end(const QString& note, const QString& copy);

// What the start finds of copies cut off: each noted folder that still
// carries the note's key is removed (what the copy made: it was never told
// done); an empty folder the note names goes. Each note goes. The folders
// removed.
std::vector<QString> removeCutOff(const QString& notesFolder);

}  // namespace ox::PartialCopies
