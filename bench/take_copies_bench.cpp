// The copies that own their takes on a drive without links (link() failing
// as FAT, exFAT and FUSE drives fail it, through the link seam): Keep My
// Version and the start's kept copy of the last session, with 10 GB of takes
// (sparse files). Each should take well under a second and write no take's
// bytes: "seconds" is the operation's time, "new_bytes" what the files made
// by it hold (apparent size), "used_bytes" the drive's space it took. With
// OXBRILL_TAKE_COPIES_DIR naming a folder on a real drive without links (an
// exFAT card through FUSE), the projects live there and link() fails as
// that drive makes it fail; its takes are written whole (exFAT has no
// sparse files).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <memory>

#include "app/app_state.h"
#include "app/library_state.h"
#include "app/project_files.h"
#include "app/project_operations.h"
#include "app/project_state.h"
#include "app/slate_state.h"
#include "library/hard_links.h"
#include "library/project_folders.h"
#include "library/project_store.h"
#include "model/json.h"
#include "model/project_snapshot.h"

namespace {

using namespace ox;

constexpr int kTakes = 10;
constexpr qint64 kTakeBytes = qint64{1} << 30;

std::int64_t apparentBytes(const QString& folder) {
  std::int64_t total = 0;
  QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) total += QFileInfo(it.next()).size();
  return total;
}

std::int64_t freeBytes(const QString& folder) {
  struct statvfs vfs {};
  if (::statvfs(QFile::encodeName(folder).constData(), &vfs) != 0) return 0;
  return static_cast<std::int64_t>(vfs.f_bavail) * static_cast<std::int64_t>(vfs.f_frsize);
}

// A program on "Day 1" with 10 takes of 1 GB each (sparse), saved.
std::unique_ptr<AppState> programWithTakes(const QString& dir) {
  AppEnvironment env;
  env.sessionFolder = dir + "/support";
  auto state = std::make_unique<AppState>(std::move(env));
  state->project().setRecordingDestinationPath(dir + "/Projects");
  state->project().setProjectName("Day 1");
  state->loadLastSession();
  QList<Clip> clips;
  for (int i = 1; i <= kTakes; ++i) {
    const QString file = state->projectFolderPath() + QString::asprintf("/Videos/Clip %03d.mov", i);
    QDir().mkpath(QFileInfo(file).path());
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly) || !f.resize(kTakeBytes)) return nullptr;
    Clip take;
    take.name = QString::asprintf("Clip %03d", i).toStdString();
    take.fileURL = QUrl::fromLocalFile(file);
    clips.prepend(take);
  }
  state->library().setClips(clips);
  state->saveProject();
  state->waitForSaves();
  return state;
}

// Another program's write of the open project's file, seen by the next save.
void otherProgramWrites(AppState& state) {
  const QString file = state.projectFolderPath() + "/project.oxproj.json";
  auto record = decodeJSON<ProjectSnapshot>(*ProjectStore::readWholeFile(file.toStdString())).value();
  record.slateComment = "written elsewhere";
  QFile f(file);
  if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(QByteArray::fromStdString(encodeJSON(record).value()));
  f.close();
  state.slate().setSlateComment("mine");
  state.saveProject();
  state.waitForSaves();
}

// The folder the projects live in.
QString benchFolder() { return qEnvironmentVariable("OXBRILL_TAKE_COPIES_DIR"); }

void noLinks() {
  if (!benchFolder().isEmpty()) return;  // the drive's own link()
  HardLinks::setLinkForTests([](const char*, const char*) {
    errno = EPERM;
    return -1;
  });
}

void BM_KeepMyVersion(benchmark::State& bench) {
  for (auto _ : bench) {
    QTemporaryDir dir(benchFolder().isEmpty() ? QDir::tempPath() + "/take-copies-XXXXXX"
                                              : benchFolder() + "/take-copies-XXXXXX");
    auto state = programWithTakes(dir.path());
    if (!state) return bench.SkipWithError("no room for the sparse takes");
    otherProgramWrites(*state);
    noLinks();
    const std::int64_t freeBefore = freeBytes(dir.path());
    QElapsedTimer timer;
    timer.start();
    const auto refused = state->projects().keepAsNewProject();
    const double seconds = timer.nsecsElapsed() / 1e9;
    HardLinks::setLinkForTests({});
    if (refused) return bench.SkipWithError(refused->toStdString().c_str());
    bench.counters["seconds"] = seconds;
    bench.counters["new_bytes"] = static_cast<double>(apparentBytes(state->projectFolderPath()));
    bench.counters["used_bytes"] = static_cast<double>(freeBefore - freeBytes(dir.path()));
  }
}
BENCHMARK(BM_KeepMyVersion)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_StartKeepsTheLastSession(benchmark::State& bench) {
  for (auto _ : bench) {
    QTemporaryDir dir(benchFolder().isEmpty() ? QDir::tempPath() + "/take-copies-XXXXXX"
                                              : benchFolder() + "/take-copies-XXXXXX");
    auto state = programWithTakes(dir.path());
    if (!state) return bench.SkipWithError("no room for the sparse takes");
    const QString folder = state->projectFolderPath();
    state.reset();
    // Changed while the program was closed: the next start keeps its session as a project beside it.
    const QString file = folder + "/project.oxproj.json";
    auto record = decodeJSON<ProjectSnapshot>(*ProjectStore::readWholeFile(file.toStdString())).value();
    record.clips.clear();
    QFile f(file);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(QByteArray::fromStdString(encodeJSON(record).value()));
    f.close();
    noLinks();
    const std::int64_t freeBefore = freeBytes(dir.path());
    QElapsedTimer timer;
    timer.start();
    AppEnvironment env;
    env.sessionFolder = dir.path() + "/support";
    auto next = std::make_unique<AppState>(std::move(env));
    next->project().setRecordingDestinationPath(dir.path() + "/Projects");
    next->loadLastSession();
    const double seconds = timer.nsecsElapsed() / 1e9;
    HardLinks::setLinkForTests({});
    const QString kept = dir.path() + "/Projects/Day 1 from the last session";
    if (!QFileInfo(kept + "/project.oxproj.json").isFile()) return bench.SkipWithError("no kept copy");
    bench.counters["seconds"] = seconds;
    bench.counters["new_bytes"] = static_cast<double>(apparentBytes(kept));
    bench.counters["used_bytes"] = static_cast<double>(freeBefore - freeBytes(dir.path()));
    next->waitForSaves();
  }
}
BENCHMARK(BM_StartKeepsTheLastSession)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // As under the tests: no start-up of its own (it would open the user's
  // real last project); each program here starts where the bench says.
  qputenv("XCTestConfigurationFilePath", "take_copies_bench");
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
