#pragma once
// The program's file and folder choosers. Each is Qt's own dialog, whatever
// the desktop offers, so that on every machine it opens where the operator's
// work is (the folder chosen last, the project folder, the recording
// destination), lists folders without a file-type row, and cannot delete or
// rename a file from inside it: a Delete typed there never costs a take.
#include <QString>
#include <QStringList>

#include <memory>

class QFileDialog;
class QWidget;

namespace ox {

// What a chooser chooses. Each kind is one set of dialog rules, so a caller
// that means a folder never gets a chooser that steps into it instead.
enum class ChooserKind {
  file,          // one existing file; a folder is stepped into
  files,         // existing files, several at once
  folder,        // one existing folder
  fileOrFolder,  // one existing file or folder; a selected or typed folder is the choice
  saveFile,      // a name to save under
};

struct ChooserRequest {
  ChooserKind kind = ChooserKind::file;
  QString prompt;        // the confirming button
  QString title;         // the window title, if any
  QStringList nameFilters;
  QString proposedName;  // save: the name filled in
  QString defaultSuffix; // save: added to a name without one
  // Where the operator's work is for this chooser, and whether the folder
  // chosen last in this run comes first (browsing for media) or after it.
  QString workFolder;
  bool lastChosenFirst = false;
  bool windowModal = false;
};

// The folder a chooser opens in: the one the request prefers that exists,
// else the home folder.
QString chooserStartFolder(const ChooserRequest& request);
// The chooser for `request`, ready and not shown.
std::unique_ptr<QFileDialog> makeChooser(QWidget* parent, const ChooserRequest& request);
// Runs the chooser modally: the chosen paths, none when cancelled. An
// accepted choice becomes the folder chosen last.
QStringList runChooser(QWidget* parent, const ChooserRequest& request);
// Notes the folder of `path` (itself when a folder) as chosen last.
void rememberChosenFolder(const QString& path);

}  // namespace ox
