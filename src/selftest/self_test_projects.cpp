// The projects scenario: lists the known projects, creates "SelfTest New"
// twice (the second must be refused), opens the folder named by the
// variable, writes a comment through the live comment field, records a
// short take and reports what the take and the slate hold, then quits.
#include "app/app_state.h"
#include "app/inputs_state.h"
#include "app/library_state.h"
#include "app/playback_control.h"
#include "app/project_operations.h"
#include "app/project_state.h"
#include "app/slate_state.h"
#include "selftest/self_test.h"
#include "selftest/self_test_events.h"
#include "selftest/self_test_support.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <memory>
#include <utility>

namespace ox::SelfTest {

namespace {

const QString kNewProjectName = QStringLiteral("SelfTest New");
const std::string kComment = "selftest note";

std::string resultText(const std::optional<QString>& error) { return error ? error->toStdString() : "ok"; }

std::string knownProjectsText(const std::vector<ProjectSummary>& rows) {
  std::vector<std::string> texts;
  for (const ProjectSummary& p : rows) texts.push_back(p.name + "(" + std::to_string(p.clipCount) + ")");
  return listText(texts);
}

// The take the scenario recorded, or (none recorded) the list's first.
void reportNewTake(AppState& state, const std::optional<Clip>& recorded) {
  const QList<Clip>& clips = state.library().clips();
  const std::optional<Clip>& take = recorded;
  const std::string name = take ? take->name : "-";
  const std::string comment = take ? take->comment : "-";
  line("new take " + name + " comment=" + comment + " slateComment after=\"" + state.slate().slateComment().toStdString() +
       "\" clips=" + std::to_string(clips.size()));
}

// Each operation goes on from the event that ends its wait, as the
// window's do; `done` once the last has reported.
void mainStep(QPointer<AppState> state, const QString& folderToOpen, std::function<void()> done) {
  // The list once whole, read off the window's thread.
  auto listed = std::make_shared<bool>(false);
  state->projects().loadKnownProjects(state, [state, folderToOpen, done, listed](std::vector<ProjectSummary> rows,
                                                                                 bool whole) {
    if (!whole || !state || std::exchange(*listed, true)) return;
    line("known projects: " + knownProjectsText(rows));
    state->projects().createNewProject(kNewProjectName, [state, folderToOpen, done](const std::optional<QString>& created) {
      if (!state) return;
      const bool folderExists = QFileInfo::exists(state->projectFolderPath() + QStringLiteral("/Videos"));
      line("create -> " + resultText(created) + " name=" + state->project().projectName().toStdString() +
           " clips=" + std::to_string(state->library().clips().size()) +
           " folderExists=" + (folderExists ? "true" : "false"));
      state->projects().createNewProject(kNewProjectName, [state, folderToOpen, done](const std::optional<QString>& again) {
        if (!state) return;
        line("duplicate -> " + (again ? again->toStdString() : std::string("ok (WRONG)")));
        state->projects().openProject(folderToOpen, [state, done](const std::optional<QString>& opened) {
          if (!state) return;
          line("open -> " + resultText(opened) + " name=" + state->project().projectName().toStdString() +
               " dest=" + state->project().recordingDestinationPath().toStdString() +
               " clips=" + std::to_string(state->library().clips().size()));
          state->playback().setLoadedClipComment(kComment, state->inputs().activeInput());
          line("live comment field reads: " + state->playback().loadedClipComment(state->inputs().activeInput()));
          done();
        });
      });
    });
  });
}

}  // namespace

void runProjectsIfRequested(AppState& appState) {
  const auto value = variable("OXBRILL_SELFTEST_PROJECTS");
  if (!value) return;
  const QString folder = QFile::decodeName(QByteArray::fromStdString(*value));
  QPointer<AppState> state(&appState);
  const Schedule schedule;
  auto take = std::make_shared<ScenarioTake>();
  auto stepDone = std::make_shared<bool>(false);
  schedule.at(2.0, [state, folder, take, stepDone] {
    if (!state) return;
    mainStep(state, folder, [state, take, stepDone] {
      *take = ScenarioTake::start(*state);
      *stepDone = true;
    });
  });
  // The later steps count from the end of the operations.
  schedule.waitFor(2.0, [state, stepDone] { return !state || *stepDone; }, kTakeDeadlineSeconds, [](bool held) {
    if (!held) failed("projects: the project operations did not end in " + plainDecimal(kTakeDeadlineSeconds) + " s");
  });
  stopTakeOnceItHasAFrame(schedule, 3.5, state, take, "projects");
  // The line describes the take once it is listed with its file.
  whenTakeIsListed(schedule, 5.0, state, take, "projects", [state](const std::optional<Clip>& recorded) {
    reportNewTake(*state, recorded);
    terminate();
  });
}

}  // namespace ox::SelfTest
