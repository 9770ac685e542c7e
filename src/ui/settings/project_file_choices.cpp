/*
 * Builds the question, detail and notices for the two ways out of a project that is not saved to
 * its file. keepMyVersion and openFileOnDisk each start an asynchronous operation on the projects
 * state. When it reports back, each posts a notice: a warning holding its error, or an info text
 * naming the project and its takes. openFileOnDisk first asks, through the given confirm function
 * or else askOpenFileOnDisk. Each report is dropped once its guarding object is gone.
 */
#include "ui/settings/project_file_choices.h"

#include <QPointer>
#include <QWidget>

#include "app/app_state.h"
#include "app/notices_state.h"
#include "app/project_operations.h"
#include "app/project_state.h"
#include "base/quoted_text.h"
#include "ui/settings/question_box.h"

namespace ox {

const QString kKeepMyVersion = QStringLiteral("Keep My Version");
const QString kOpenFileOnDisk = QStringLiteral("Open File on Disk");

// With no takes the text starts "The changes…". With one take A it reads "…since the file was last
// saved (A quoted) is added to it; the other changes…". With two or more, the quoted names are
// joined by ", " and the verb is "are".
QString openFileOnDiskDetail(const QStringList& takesAdded) {
  QStringList takes = takesAdded;
  for (QString& take : takes) take = quoted(take);
  const QString dropped = QStringLiteral("changes Oxbrill kept that the file lacks are dropped. To keep them, "
                                         "choose “Keep My Version” first.");
  if (takes.isEmpty()) return "The " + dropped;
  if (takes.size() == 1)
    return "The take recorded since the file was last saved (" + takes.front() + ") is added to it; the other " +
           dropped;
  return "The takes recorded since the file was last saved (" + takes.join(", ") + ") are added to it; the other " +
         dropped;
}

QString openedFromDiskText(const QString& projectName, const QStringList& takesAdded) {
  QStringList takes = takesAdded;
  for (QString& take : takes) take = quoted(take);
  // No takes adds nothing, so the sentence ends right after "holds it".
  const QString with = takes.isEmpty()       ? QString()
                       : takes.size() == 1 ? ", with the take recorded since it was last saved, " + takes.front()
                                           : ", with the takes recorded since it was last saved, " + takes.join(", ");
  return "Opened " + quoted(projectName) + " as its project file on disk holds it" + with + ".";
}

bool askOpenFileOnDisk(AppState& state, QWidget* parent, const QString& name) {
  Question q;
  q.text = "Open " + quoted(name) + " as its project file on disk holds it?";
  q.detail = openFileOnDiskDetail(state.projects().takesRecordedSinceFileWritten());
  // The one action is index 0, and destructive names that same index. Only ask returning 0 counts
  // as yes; any other answer is no.
  q.actions = {kOpenFileOnDisk};
  q.destructive = 0;
  q.warning = true;
  return ask(parent, q) == 0;
}

void keepMyVersion(AppState& state, QObject* context) {
  // The name is taken before the operation runs, because the notice names it beside the project
  // name read once the operation reports back.
  const QString name = state.project().projectName();
  QPointer<QObject> alive(context);
  state.projects().keepAsNewProject([&state, alive, name](const std::optional<QString>& error) {
    if (!alive) return;
    if (error) return state.notices().postNotice(*error, NoticesState::Notice::Level::warning);
    // On a drive without links its takes are the original's files.
    const QString takes = state.projects().keptVersionTakesText();
    state.notices().postNotice("Your version of " + quoted(name) + " is kept as the project " +
                                   quoted(state.project().projectName()) + " in " +
                                   state.project().recordingDestinationPath() +
                                   (takes.isEmpty() ? ", with its takes; " : "; " + takes + ". ") + quoted(name) +
                                   " keeps the project file that is on disk.",
                               NoticesState::Notice::Level::info);
  });
}

void openFileOnDisk(AppState& state, QWidget* parent, const ConfirmOpenFileOnDisk& confirm) {
  // The question goes to the parent's top-level window, or to none when parent is null. A false
  // answer returns before any operation starts.
  const QString name = state.project().projectName();
  if (!(confirm ? confirm(parent ? parent->window() : nullptr, name)
                : askOpenFileOnDisk(state, parent ? parent->window() : nullptr, name))) return;
  QPointer<QObject> alive(parent);
  state.projects().openFileOnDisk([&state, alive, name](const std::optional<QString>& error) {
    if (!alive) return;
    if (error) return state.notices().postNotice(*error, NoticesState::Notice::Level::warning);
    state.notices().postNotice(openedFromDiskText(name, state.projects().takesAddedFromDisk()),
                               NoticesState::Notice::Level::info);
  });
}

}  // namespace ox
