#pragma once
// The export of selected takes: a new dated folder holding an optional copy of
// the media, the shot logs and the edit lists. The file work runs on a worker
// thread; progress and the result come back on the main thread.
#include "library/export/clip_export.h"
#include "library/export/file_reveal.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <unordered_set>

namespace ox {

namespace ClipExport {

struct Result {
  std::optional<std::filesystem::path> folder;  // set on success
  std::string error;                            // the description on failure
};

// "<project> Export <short date> <short time>", safe as one folder name.
std::string exportFolderName(const std::string& projectName, const QDateTime& now, const QLocale& locale);

// Does the whole export on the calling thread; `progress` is called there too.
Result run(const std::vector<Clip>& clips, const std::string& projectName,
           const std::filesystem::path& destination, const ClipExportOptions& options,
           const std::function<void(const std::string&)>& progress, const QDateTime& now,
           const QLocale& locale = QLocale());

// Runs the export on a worker thread. Every `progress` and the one
// `completion` are posted to the main thread, in order.
void exportClips(std::vector<Clip> clips, std::string projectName, std::filesystem::path destination,
                 ClipExportOptions options, std::function<void(const std::string&)> progress,
                 std::function<void(const Result&)> completion, QDateTime now = QDateTime::currentDateTime());

}  // namespace ClipExport

// What the clip library's export does as the operator sees it: the status
// line texts, the critical notice on failure and the finished folder shown in
// the file manager. The owner (the state object) is held weakly: once it is
// gone, late results are dropped.
class ClipExportRun {
 public:
  struct Hooks {
    QPointer<QObject> owner;
    std::function<void(const std::string&)> setStatus;
    std::function<void(const std::string&)> criticalNotice;
    std::shared_ptr<FileRevealer> revealer;
  };

  // The selected takes of a list stored newest first, oldest first.
  static std::vector<Clip> exportOrder(const std::vector<Clip>& clips,
                                                       const std::unordered_set<Uuid>& selectedClipIDs);

  // Starts the export of `clips` (already in export order). Does nothing and
  // returns false when the list is empty.
  static bool start(std::vector<Clip> clips, const std::string& projectName,
                    const std::filesystem::path& destination, const ClipExportOptions& options, Hooks hooks,
                    QDateTime now = QDateTime::currentDateTime());

  // The whole operation of the clip library: the selected takes of `clips`
  // (stored newest first) exported oldest first. Nothing selected: nothing
  // happens and false is returned.
  static bool exportSelectedClips(const std::vector<Clip>& clips, const std::unordered_set<Uuid>& selectedClipIDs,
                                  const std::string& projectName, const std::filesystem::path& destination,
                                  const ClipExportOptions& options, Hooks hooks,
                                  QDateTime now = QDateTime::currentDateTime());

  static std::string exportingText(size_t count);
  static std::string exportedText(size_t count, const std::filesystem::path& folder);
  static std::string failedText(const std::string& error);
};

}  // namespace ox
