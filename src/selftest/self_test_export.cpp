// The export scenario: exports the first five takes without their media,
// then the take with the smallest media file with a copy of it, prints the
// clip library's status line after each and quits.
#include "app/app_state.h"
#include "app/clip_library_operations.h"
#include "app/library_state.h"
#include "library/export/clip_export.h"
#include "selftest/self_test.h"
#include "selftest/self_test_support.h"

#include <QFile>
#include <QPointer>

#include <sys/stat.h>

#include <cstdint>
#include <limits>

namespace ox::SelfTest {

namespace {

std::string statusText(const AppState& state) {
  const auto& status = state.library().libraryStatusMessage();
  return status && !status->isEmpty() ? status->toStdString() : "-";
}

// A file whose size cannot be read (or that is no regular file) counts as
// the largest, so a readable file always wins.
std::int64_t mediaSize(const QUrl& url) {
  struct stat st;
  if (::stat(QFile::encodeName(url.toLocalFile()).constData(), &st) != 0 || !S_ISREG(st.st_mode))
    return std::numeric_limits<std::int64_t>::max();
  return st.st_size;
}

// The first take of the list with the smallest media file; none when no
// take has one.
std::optional<Uuid> smallestMediaTake(const QList<Clip>& clips) {
  std::optional<Uuid> best;
  std::int64_t bestSize = 0;
  for (const Clip& c : clips) {
    if (!c.fileURL) continue;
    const std::int64_t size = mediaSize(*c.fileURL);
    if (!best || size < bestSize) {
      best = c.id;
      bestSize = size;
    }
  }
  return best;
}

// How long a step waits for an export's result before it prints what the
// status shows then.
constexpr double kExportDeadlineSeconds = 120;

}  // namespace

void runExportIfRequested(AppState& appState) {
  const auto value = variable("OXBRILL_SELFTEST_EXPORT");
  if (!value) return;
  const QString destination = QFile::decodeName(QByteArray::fromStdString(*value));
  QPointer<AppState> state(&appState);
  const Schedule schedule;
  // Whether the export a step started still runs: a status line is printed
  // once it has its result, however long a busy machine takes.
  auto exporting = std::make_shared<bool>(false);
  auto startExport = [state, exporting, destination](bool copyMedia) {
    state->clipLibrary().exportSelectedClips(
        destination, ClipExportOptions{.copyMedia = copyMedia, .shotLog = true, .editList = true});
    // A started export says so at once; one with nothing selected leaves the status as it was.
    *exporting = statusText(*state).starts_with("Exporting ");
  };
  auto ended = [state, exporting] {
    if (!state || !*exporting) return true;
    const std::string status = statusText(*state);
    return status.starts_with("Exported ") || status.starts_with("Export failed: ");
  };

  schedule.at(2.0, [state, startExport] {
    if (!state) return;
    std::unordered_set<Uuid> first;
    const QList<Clip>& clips = state->library().clips();
    for (qsizetype i = 0; i < clips.size() && i < 5; ++i) first.insert(clips[i].id);
    state->library().setSelectedClipIDs(first);
    startExport(false);
  });

  schedule.waitFor(8.0, ended, kExportDeadlineSeconds, {});
  schedule.at(8.0, [state, startExport] {
    if (!state) return;
    line("export 1: " + statusText(*state));
    std::unordered_set<Uuid> smallest;
    if (auto id = smallestMediaTake(state->library().clips())) smallest.insert(*id);
    state->library().setSelectedClipIDs(smallest);
    startExport(true);
  });

  schedule.waitFor(16.0, ended, kExportDeadlineSeconds, {});
  schedule.at(16.0, [state] {
    if (state) line("export 2: " + statusText(*state));
    terminate();
  });
}

}  // namespace ox::SelfTest
