// The Delete question's time: from the click on Delete until the question is
// up, with many projects on disk beside the open one (each with 100 takes),
// one of which lists the chosen take's file too, so every project file is
// asked before the question can say what stays. "first_ms" is the first
// question of a run (every project file read), "again_ms" a later one (the
// files unchanged), "changed_ms" one after ten projects' files were
// rewritten; "max_ms" is the GUI thread's worst stall meanwhile.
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
  bool asked = false;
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
    clipEnv.confirmDelete = [this](QWidget*, const ox::ClipCells::DeleteConfirmation& c) {
      asked = true;
      benchmark::DoNotOptimize(c.message.size());
      return false;
    };
    sidebar = std::make_unique<ox::ClipListSidebar>(*state, clipEnv);
    sidebar->resize(500, 800);
    sidebar->show();
    state->clipLibrary().toggleClipSelectMode();
    state->library().setSelectedClipIDs({state->library().clips()[0].id});
    QApplication::processEvents();
  }

  // The click, served until the question is up: its time and the worst
  // turn of the event loop meanwhile, in ms.
  std::pair<double, double> ask() {
    asked = false;
    QElapsedTimer t;
    t.start();
    double worst = 0;
    {
      QElapsedTimer turn;
      turn.start();
      sidebar->confirmAndDelete();
      worst = turn.nsecsElapsed() / 1e6;
    }
    while (!asked) {
      QElapsedTimer turn;
      turn.start();
      QApplication::processEvents(QEventLoop::AllEvents, 5);
      worst = std::max(worst, turn.nsecsElapsed() / 1e6);
      if (!asked) QThread::usleep(200);
    }
    return {t.nsecsElapsed() / 1e6, worst};
  }
};

void BM_DeleteQuestion(benchmark::State& st) {
  static std::map<int, std::unique_ptr<Disk>> disks;
  auto& disk = disks[int(st.range(0))];
  if (!disk) disk = std::make_unique<Disk>(int(st.range(0)));
  double first = 0, again = 0, changed = 0, worst = 0;
  for (auto _ : st) {
    st.PauseTiming();
    Run run(*disk);
    st.ResumeTiming();
    const auto [f, w1] = run.ask();
    const auto [a, w2] = run.ask();
    st.PauseTiming();
    for (int i = 2; i <= 11; ++i)
      writeFile(disk->root + QStringLiteral("/Day %1/project.oxproj.json").arg(i),
                projectBytes(disk->root, QStringLiteral("Day %1").arg(i)));
    st.ResumeTiming();
    const auto [c, w3] = run.ask();
    first = std::max(first, f);
    again = std::max(again, a);
    changed = std::max(changed, c);
    worst = std::max({worst, w1, w2, w3});
  }
  st.counters["first_ms"] = first;
  st.counters["again_ms"] = again;
  st.counters["changed_ms"] = changed;
  st.counters["max_ms"] = worst;
}
BENCHMARK(BM_DeleteQuestion)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
