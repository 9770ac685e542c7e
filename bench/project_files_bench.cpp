// Project files of 100,000 and 1,000,000 keys (where the tool switches go,
// at the top level, and where the sequences go) through every reader: open,
// the last session, the project browser's count, and the rewrites after a
// rename of a project that is not open, an import and a duplicate. Each
// should take well under a second. Then the GUI thread's worst stall
// ("max_ms") while a 49 MB hostile project is imported and the project list
// is read again, as the Project room does after an import. And a save of
// that 49 MB project over its own file, against the plain write of the same
// bytes: the check at the rename should cost about one read of the file.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "app/app_state.h"
#include "app/project_operations.h"
#include "app/project_state.h"
#include "gui_bench_support.h"
#include "library/project_file_guard.h"
#include "library/project_store.h"
#include "model/json.h"
#include "model/project_snapshot.h"
#include "ui/settings/project_settings_view.h"
#include "ui/settings/projects_page.h"

namespace {

enum Where { toolEnabled, topLevel, sequences };
const char* const kWhere[] = {"toolEnabled", "top level", "sequences"};
enum Reader { open, browserCount, rename, import, duplicate, lastSession };
const char* const kReader[] = {"open", "browser count", "rename", "import", "duplicate", "last session"};

std::string junkKeys(long count, const char* value) {
  std::string keys;
  keys.reserve(static_cast<std::size_t>(count) * 20);
  for (long i = 0; i < count; ++i) keys += "\"k" + std::to_string(i) + "\":" + value + ",";
  return keys;
}

std::string withKeys(std::string text, Where where, long count) {
  std::string keys = junkKeys(count, "true");
  if (where == toolEnabled) {
    const std::string at = "\"toolEnabled\":{";
    const std::size_t into = text.find(at) + at.size();
    if (text[into] == '}') keys.pop_back();
    text.insert(into, keys);
  } else if (where == topLevel) {
    text.insert(1, keys);
  } else {
    const std::string at = "\"sequences\":[]";
    keys.pop_back();
    text.replace(text.find(at), at.size(), "\"sequences\":{" + keys + "}");
  }
  return text;
}

void writeProject(const QString& folder, const std::string& bytes) {
  QDir().mkpath(folder);
  QFile f(folder + "/project.oxproj.json");
  f.open(QIODevice::WriteOnly | QIODevice::Truncate);
  f.write(bytes.data(), qint64(bytes.size()));
}

void serveUntil(const std::function<bool()>& done) {
  while (!done()) {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::usleep(200);
  }
}

struct Scene {
  QTemporaryDir dir;
  QString root;
  std::unique_ptr<ox::AppState> state;
  int made = 0;
  Scene() {
    ox::bench::app();
    ox::AppEnvironment env;
    env.sessionFolder = dir.path() + "/session";
    state = std::make_unique<ox::AppState>(std::move(env));
    root = dir.path() + "/Projects";
    state->project().setRecordingDestinationPath(root);
    state->project().setProjectName("Current");
    state->saveProject();
    state->waitForSaves();
  }
  ox::ProjectSnapshot record() const {
    ox::ProjectSnapshot s = state->makeSnapshot();
    s.projectName = "Shoot";
    s.recordingDestinationPath = root.toStdString();
    s.clips = {};
    s.sequences = std::vector<ox::EditSequence>{};
    return s;
  }
};

void BM_ReadHostileProjectFile(benchmark::State& st) {
  const auto reader = static_cast<Reader>(st.range(0));
  const auto where = static_cast<Where>(st.range(1));
  const long keys = st.range(2);
  Scene scene;
  const std::string bytes = withKeys(ox::encodeJSON(scene.record()).value(), where, keys);
  for (auto _ : st) {
    st.PauseTiming();
    const QString name = QStringLiteral("Hostile %1").arg(++scene.made);
    const QString folder = (reader == import ? scene.dir.path() + "/Elsewhere/" : scene.root + "/") + name;
    if (reader == lastSession) {
      QFile f(scene.dir.path() + "/session/lastSession.json");
      f.open(QIODevice::WriteOnly | QIODevice::Truncate);
      f.write(bytes.data(), qint64(bytes.size()));
    } else {
      writeProject(folder, bytes);
    }
    st.ResumeTiming();
    auto& projects = scene.state->projects();
    switch (reader) {
      case open:
        projects.openProject(folder);
        break;
      case browserCount:
        benchmark::DoNotOptimize(scene.state->knownProjects().size());
        break;
      case rename:
        projects.renameProject(folder, name + " renamed");
        projects.waitForProjectFiles();
        break;
      case import: {
        bool done = false;
        projects.importProject(folder, [&](const std::optional<QString>&, const std::optional<QString>&) { done = true; });
        serveUntil([&] { return done; });
        break;
      }
      case duplicate: {
        bool done = false;
        projects.duplicateProject(folder, [&](const std::optional<QString>&) { done = true; });
        serveUntil([&] { return done; });
        break;
      }
      case lastSession:
        scene.state->loadLastSession();
        break;
    }
    st.PauseTiming();
    // Back to the same start for the next round.
    if (reader == open || reader == lastSession) {
      scene.state->project().setRecordingDestinationPath(scene.root);
      scene.state->project().setProjectName("Current");
    }
    st.ResumeTiming();
  }
  st.SetLabel(std::string(kReader[reader]) + ", keys at " + kWhere[where] + ", " +
              std::to_string(bytes.size() >> 10) + " KB");
}
BENCHMARK(BM_ReadHostileProjectFile)
    ->ArgsProduct({{open, browserCount, rename, import, duplicate, lastSession},
                   {toolEnabled, topLevel, sequences},
                   {100'000, 1'000'000}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

// A project of 49 MB: a million switches, a million keys of junk at the top
// level and 200,000 sequences where 10,000 are kept.
std::string fortyNineMegabytes(const ox::ProjectSnapshot& record) {
  std::string text = withKeys(withKeys(ox::encodeJSON(record).value(), toolEnabled, 1'000'000), topLevel, 1'000'000);
  std::string list;
  for (int i = 0; i < 200'000; ++i)
    list += std::string(i ? "," : "") + "{\"id\":\"" + ox::Uuid::random().toString() + "\",\"name\":\"S\",\"clipIDs\":[]}";
  const std::string at = "\"sequences\":[]";
  text.replace(text.find(at), at.size(), "\"sequences\":[" + list + "]");
  return text;
}

void BM_ImportHostileProjectAndListIt(benchmark::State& st) {
  Scene scene;
  const std::string bytes = fortyNineMegabytes(scene.record());
  ox::SettingsEnvironment env;
  env.audioDevices = [] { return std::vector<ox::AudioInputDevice>{}; };
  env.reveal = [](const QString&) {};
  double worst = 0;
  for (auto _ : st) {
    st.PauseTiming();
    const QString source = scene.dir.path() + QStringLiteral("/Elsewhere/Big %1").arg(++scene.made);
    writeProject(source, bytes);
    st.ResumeTiming();
    ox::ProjectSettingsView view(*scene.state, env);
    view.resize(1100, 720);
    view.show();
    bool imported = false;
    scene.state->projects().importProject(source, [&](const std::optional<QString>&, const std::optional<QString>&) {
      view.projectsPage()->reloadProjects();
      imported = true;
    });
    // Each turn of the loop: the longest is the GUI thread's worst stall.
    while (!imported || view.projectsPage()->isListing()) {
      QElapsedTimer turn;
      turn.start();
      QApplication::processEvents(QEventLoop::AllEvents, 5);
      worst = std::max(worst, turn.nsecsElapsed() / 1e6);
      QThread::usleep(200);
    }
  }
  st.counters["max_ms"] = worst;
  st.counters["MB"] = double(bytes.size()) / 1e6;
}
BENCHMARK(BM_ImportHostileProjectAndListIt)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

enum SaveWay { plainWrite, overItsOwnFile };
const char* const kSaveWay[] = {"plain write", "over its own file, judged"};

void BM_SaveFortyNineMegabytes(benchmark::State& st) {
  const auto way = static_cast<SaveWay>(st.range(0));
  Scene scene;
  const std::string older = fortyNineMegabytes(scene.record());
  // The next save: a note longer.
  const std::string newer = std::string(older).insert(1, "\"note\":\"x\",");
  const std::string file = (scene.dir.path() + "/Saved/project.oxproj.json").toStdString();
  writeProject(scene.dir.path() + "/Saved", older);
  ox::ProjectFileGuard::Basis basis = ox::ProjectFileGuard::holding(older);
  bool flip = false;
  for (auto _ : st) {
    const std::string& bytes = (flip = !flip) ? newer : older;
    std::optional<std::string> error;
    if (way == plainWrite) {
      error = ox::ProjectStore::writeFileAtomically(file, bytes);
    } else {
      error = ox::ProjectFileGuard::writeOver(file, bytes, basis, ox::ProjectFileGuard::atomicWriter());
      // What the save now owns, as the saver keeps it.
      basis = ox::ProjectFileGuard::holding(bytes);
    }
    if (error) st.SkipWithError(error->c_str());
  }
  st.SetLabel(kSaveWay[way]);
  st.counters["MB"] = double(older.size()) / 1e6;
}
BENCHMARK(BM_SaveFortyNineMegabytes)
    ->Arg(plainWrite)
    ->Arg(overItsOwnFile)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(6);

}  // namespace

BENCHMARK_MAIN();
