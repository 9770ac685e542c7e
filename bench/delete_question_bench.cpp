// The Delete question's time: from the click on Delete until the question is
// up ("shown"), and until it is whole ("whole": every project file asked, so
// it says what stays and Delete can be chosen), with many projects on disk
// beside the open one (each with 100 takes), one of which lists the chosen
// take's file too. "first" is the first question of a run, right after
// select mode opened (every project file read), "again" a later one (the
// files unchanged), "changed" one after ten projects' files were rewritten;
// "max_ms" is the GUI thread's worst stall meanwhile.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>

#include "app/app_state.h"
#include "app/clip_library_operations.h"
#include "app/library_state.h"
#include "app/project_state.h"
#include "gui_bench_support.h"
#include "model/json.h"
#include "model/project_snapshot.h"
#include "ui/cliplist/clip_list_sidebar.h"
#include "ui/settings/question_box.h"

namespace {

using ox::bench::app;

constexpr int kTakes = 100;

std::string projectBytes(const QString& root, const QString& name, const QString& alsoListed = {}) {
  ox::ProjectSnapshot s;
  s.projectName = name.toStdString();
  s.recordingDestinationPath = root.toStdString();
  for (int i = 1; i <= kTakes; ++i) {
    ox::Clip c;
    c.name = QStringLiteral("Clip %1").arg(i, 3, 10, QLatin1Char('0')).toStdString();
    c.fileURL = QUrl::fromLocalFile(root + "/" + name + "/Videos/" + QString::fromStdString(c.name) + ".mov");
    s.clips.push_back(c);
  }
  if (!alsoListed.isEmpty()) {
    ox::Clip kept;
    kept.name = "Clip 101";
    kept.fileURL = QUrl::fromLocalFile(alsoListed);
    s.clips.push_back(kept);
  }
  return ox::encodeJSON(s).value();
}

void writeFile(const QString& path, const std::string& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  f.open(QIODevice::WriteOnly);
  f.write(bytes.data(), qint64(bytes.size()));
}

// The projects on disk, written once for the whole run.
struct Disk {
  QTemporaryDir dir;
  QString root = dir.path() + "/Projects";
  explicit Disk(int projects) {
    // The open project's takes, each with its file.
    for (int i = 1; i <= kTakes; ++i)
      writeFile(root + QStringLiteral("/Current/Videos/Clip %1.mov").arg(i, 3, 10, QLatin1Char('0')), {});
    writeFile(root + "/Day 1/project.oxproj.json",
              projectBytes(root, "Day 1", root + "/Current/Videos/Clip 001.mov"));
    for (int i = 2; i <= projects; ++i)
      writeFile(root + QStringLiteral("/Day %1/project.oxproj.json").arg(i),
                projectBytes(root, QStringLiteral("Day %1").arg(i)));
    // Files written some time before the question, as a shoot's are.
    QThread::msleep(3500);
  }
};

// A run of the program: the open project with its takes and the clip list.
struct Run {
  std::unique_ptr<ox::AppState> state;
  std::unique_ptr<ox::ClipListSidebar> sidebar;
  QElapsedTimer clicked;
  double shownMs = 0, wholeMs = 0, worstMs = 0;
  explicit Run(const Disk& disk) {
    app();
    ox::AppEnvironment env;
    env.sessionFolder = disk.dir.path() + "/session";
    state = std::make_unique<ox::AppState>(std::move(env));
    state->project().setRecordingDestinationPath(disk.root);
    state->project().setProjectName("Current");
    QList<ox::Clip> clips;
    for (int i = 1; i <= kTakes; ++i) {
      ox::Clip c;
      c.name = QStringLiteral("Clip %1").arg(i, 3, 10, QLatin1Char('0')).toStdString();
      c.fileURL = QUrl::fromLocalFile(disk.root + "/Current/Videos/" + QString::fromStdString(c.name) + ".mov");
      clips << c;
    }
    state->library().setClips(clips);
    ox::ClipListEnvironment clipEnv;
    clipEnv.thumbnail = [](const QUrl&, std::function<void(ox::PicturePtr)>) {};
    // The box: up with what the click knows, then served, as its own event
    // loop would, until the search makes it whole; then cancelled.
    clipEnv.confirmDelete = [this](QWidget*, const ox::ClipCells::DeleteConfirmation& c,
                                   const ox::QuestionCompletion* rest) {
      shownMs = clicked.nsecsElapsed() / 1e6;
      benchmark::DoNotOptimize(c.message.size());
      while (rest && !rest->isComplete()) {
        QElapsedTimer turn;
        turn.start();
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        worstMs = std::max(worstMs, turn.nsecsElapsed() / 1e6);
        if (!rest->isComplete()) QThread::usleep(200);
      }
      wholeMs = clicked.nsecsElapsed() / 1e6;
      return false;
    };
    sidebar = std::make_unique<ox::ClipListSidebar>(*state, clipEnv);
    sidebar->resize(500, 800);
    sidebar->show();
    state->clipLibrary().toggleClipSelectMode();
    state->library().setSelectedClipIDs({state->library().clips()[0].id});
    QApplication::processEvents();
  }

  struct Times {
    double shown, whole, worst;
  };
  // The click, served until the question is whole.
  Times ask() {
    shownMs = wholeMs = worstMs = 0;
    clicked.start();
    sidebar->confirmAndDelete();
    return {shownMs, wholeMs, std::max(worstMs, shownMs)};
  }
};

void BM_DeleteQuestion(benchmark::State& st) {
  static std::map<int, std::unique_ptr<Disk>> disks;
  auto& disk = disks[int(st.range(0))];
  if (!disk) disk = std::make_unique<Disk>(int(st.range(0)));
  Run::Times first{}, again{}, changed{};
  const auto worse = [](Run::Times& kept, const Run::Times& t) {
    kept = {std::max(kept.shown, t.shown), std::max(kept.whole, t.whole), std::max(kept.worst, t.worst)};
  };
  for (auto _ : st) {
    st.PauseTiming();
    Run run(*disk);
    st.ResumeTiming();
    worse(first, run.ask());
    worse(again, run.ask());
    st.PauseTiming();
    for (int i = 2; i <= 11; ++i)
      writeFile(disk->root + QStringLiteral("/Day %1/project.oxproj.json").arg(i),
                projectBytes(disk->root, QStringLiteral("Day %1").arg(i)));
    st.ResumeTiming();
    worse(changed, run.ask());
  }
  st.counters["first_shown_ms"] = first.shown;
  st.counters["first_whole_ms"] = first.whole;
  st.counters["again_shown_ms"] = again.shown;
  st.counters["again_whole_ms"] = again.whole;
  st.counters["changed_shown_ms"] = changed.shown;
  st.counters["changed_whole_ms"] = changed.whole;
  st.counters["max_ms"] = std::max({first.worst, again.worst, changed.worst});
}
BENCHMARK(BM_DeleteQuestion)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
