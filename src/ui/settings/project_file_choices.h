#pragma once
// The two ways out while the project is not saved to its project file
// (another program changed it, or another project's file is where it goes):
// keep this version as a new project, or open the file's. The banner and the
// Projects page offer both; each runs its operation and tells what became of
// the project.
#include <QString>
#include <QStringList>

#include <functional>

class QObject;
class QWidget;

namespace ox {

class AppState;

extern const QString kKeepMyVersion;
extern const QString kOpenFileOnDisk;

// Whether the operator wants the project file as it is on disk (tests answer it).
using ConfirmOpenFileOnDisk = std::function<bool(QWidget* parent, const QString& projectName)>;
// The question names the takes recorded since the file was written, which it adds.
bool askOpenFileOnDisk(AppState& state, QWidget* parent, const QString& projectName);
// The question's detail, and the notice once the file is open, with the
// takes (by name) added to the file's version.
QString openFileOnDiskDetail(const QStringList& takesAdded);
QString openedFromDiskText(const QString& projectName, const QStringList& takesAdded);

// `context` going away drops the report.
void keepMyVersion(AppState& state, QObject* context);
void openFileOnDisk(AppState& state, QWidget* parent, const ConfirmOpenFileOnDisk& confirm);

}  // namespace ox
