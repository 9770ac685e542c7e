/*
 * Carries out a clip export. run() creates the destination and a uniquely named, dated folder
 * inside it, and can copy each distinct source file into a Media subfolder. It then builds one
 * Take per clip from the probed duration, the audio flag, the ranges and a media URL, and writes
 * the CSV, EDL, XML and PDF files. A Failure or any std::exception turns into a Result that
 * carries an error instead of a folder. exportClips runs run() on the global thread pool and posts
 * progress and completion back to the main thread. ClipExportRun turns those posts into status
 * texts, a notice or a revealed folder, always through one shared Hooks object whose owner is
 * checked first.
 */
#include "library/export/clip_export_run.h"

#include "base/main_thread.h"
#include "base/media_input.h"
#include "library/thumbnails/media_file.h"

#include <QSaveFile>
#include <QThreadPool>

#include <cerrno>
#include <cstring>
#include <map>
#include <sys/stat.h>

namespace ox {

namespace fs = std::filesystem;

namespace ClipExport {

namespace {

// Error messages show only the last path component, between typographic quotes.
std::string quoted(const fs::path& p) { return "\u201c" + p.filename().string() + "\u201d"; }

std::string plural(size_t n) { return n == 1 ? " clip" : " clips"; }

struct Failure {
  std::string description;
};

// Makes the first free folder of the series "name", "name 2", "name 3"... in
// `parent`. Creating the folder is the existence check, so two exports
// started at once never share a folder.
fs::path makeUniqueFolder(const fs::path& parent, const std::string& name) {
  for (int n = 1; n < 100000; ++n) {
    fs::path candidate = parent / (n == 1 ? name : name + " " + std::to_string(n));
    // mkdir fails with EEXIST when the name is taken, which moves the loop on to the next number;
    // any other error ends the export.
    if (::mkdir(candidate.c_str(), 0777) == 0) return candidate;
    if (errno != EEXIST)
      throw Failure{"The folder " + quoted(candidate) + " couldn\u2019t be created: " + std::strerror(errno)};
  }
  // This point is reached only after all 99999 names in the series are taken.
  throw Failure{"The folder " + quoted(parent / name) + " couldn\u2019t be created: too many exports of that name"};
}

void makeFolders(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw Failure{"The folder " + quoted(folder) + " couldn\u2019t be created: " + ec.message()};
}

// A free file name in `folder` for a copy of `name`: "name.ext", then
// "name 2.ext", "name 3.ext"...
fs::path freeMediaPath(const fs::path& folder, const fs::path& name) {
  fs::path candidate = folder / name;
  std::error_code ec;
  // symlink_status also counts a dangling link as taken. "clip.mov" moves on to "clip 2.mov", then
  // "clip 3.mov"; "a.tar.gz" becomes "a.tar 2.gz", because only the last extension is split off.
  for (int n = 2; fs::exists(fs::symlink_status(candidate, ec)); ++n)
    candidate = folder / (name.stem().string() + " " + std::to_string(n) + name.extension().string());
  return candidate;
}

void copyMedia(const fs::path& source, const QString& name, const fs::path& destination) {
  const std::string shown = "\u201c" + name.toStdString() + "\u201d";
  std::error_code ec;
  if (source.empty() || !fs::exists(source, ec))
    throw Failure{"The file " + shown + " couldn\u2019t be opened because there is no such file."};
  if (!isPlainMediaFile(source)) throw Failure{"The file " + shown + " couldn\u2019t be copied: it is not a movie file."};
  // With copy_options::none, copy_file fails when the destination already exists, so a file that
  // appears after freeMediaPath chose the name is reported as an error instead of being
  // overwritten.
  fs::copy_file(source, destination, fs::copy_options::none, ec);
  if (ec) throw Failure{"The file " + shown + " couldn\u2019t be copied: " + ec.message()};
}

// UTF-8 without a byte-order mark, through a temporary file that then
// replaces the target.
void writeText(const fs::path& file, const std::string& text) {
  QSaveFile out(QString::fromStdString(file.string()));
  // A short write also counts as a failure. When commit is not reached, QSaveFile discards the
  // temporary file and the target keeps its old content.
  if (!out.open(QIODevice::WriteOnly) ||
      out.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()) ||
      !out.commit()) {
    throw Failure{"The file " + quoted(file) + " couldn\u2019t be saved: " + out.errorString().toStdString()};
  }
}

}  // namespace

std::string exportFolderName(const std::string& projectName, const QDateTime& now, const QLocale& locale) {
  QString when = locale.toString(now.date(), QLocale::ShortFormat) + u' ' +
                 locale.toString(now.time(), QLocale::ShortFormat);
  // Locale short formats can contain '/' and ':'; a slash would split the folder name into two
  // levels.
  when.replace(u'/', u'-');
  when.replace(u':', u'.');
  // The project name must stay one folder name: a slash in it would put the
  // export somewhere else.
  std::string name = projectName;
  // A NUL byte is replaced because the path is passed to mkdir as a C string, where it would cut
  // the name short.
  for (char& c : name)
    if (c == '/' || c == '\0') c = '-';
  return name + " Export " + when.toStdString();
}

Result run(const std::vector<Clip>& clips, const std::string& projectName, const fs::path& destination,
           const ClipExportOptions& options, const std::function<void(const std::string&)>& progress,
           const QDateTime& now, const QLocale& locale) {
  try {
    // The destination and its parents are created first, so the mkdir in makeUniqueFolder only has
    // to create the last level.
    makeFolders(destination);
    const fs::path folder = makeUniqueFolder(destination, exportFolderName(projectName, now, locale));

    std::map<Uuid, QUrl> media;
    if (options.copyMedia) {
      const fs::path mediaFolder = folder / "Media";
      makeFolders(mediaFolder);
      std::vector<const Clip*> withFiles;
      for (const auto& c : clips)
        if (c.fileURL) withFiles.push_back(&c);
      // Two takes of the same file share one copy; different files that
      // share a name get numbered copies.
      std::map<fs::path, QUrl> copied;
      for (size_t i = 0; i < withFiles.size(); ++i) {
        const Clip& c = *withFiles[i];
        // The count covers every clip with a file, so a clip whose file has already been copied
        // still takes a step.
        progress("Copying " + std::to_string(i + 1) + " of " + std::to_string(withFiles.size()) + ": " + c.name +
                 "\u2026");
        // Lexical normalizing makes "a/./b.mov" and "a/b.mov" one key, so both share one copy;
        // paths that only meet through links are still copied twice.
        const fs::path source = localPath(*c.fileURL).lexically_normal();
        auto known = copied.find(source);
        if (known != copied.end()) {
          media[c.id] = known->second;
          continue;
        }
        const fs::path target = freeMediaPath(mediaFolder, source.filename());
        // The error message names the file by the URL's file name, not by the normalized path.
        copyMedia(source, c.fileURL->fileName(), target);
        const QUrl copy = QUrl::fromLocalFile(QString::fromStdString(target.string()));
        copied[source] = copy;
        media[c.id] = copy;
      }
    }

    progress("Writing reports\u2026");
    std::vector<Take> takes;
    takes.reserve(clips.size());
    for (const auto& c : clips) {
      Take t;
      t.clip = c;
      if (c.fileURL) {
        if (auto info = probeMediaFile(localPath(*c.fileURL))) {
          t.durationFrames = durationFrames(info->durationSeconds);
          t.hasAudio = info->hasAudio;
        }
      }
      // Ranges need the probed duration; with no file, or with a failed probe, the Take's default
      // duration is used.
      t.ranges = ranges(c, t.durationFrames);
      auto copy = media.find(c.id);
      // A copied file replaces the clip's URL in the reports; without a copy, the clip's own URL
      // is used, which can be empty.
      t.mediaURL = copy != media.end() ? std::optional<QUrl>(copy->second) : c.fileURL;
      takes.push_back(std::move(t));
    }

    // All the reports share this base name inside the new folder, such as "<name> Shot Log.csv"
    // and "<name>.edl".
    const std::string base = (folder / sanitizedName(projectName)).string();
    if (options.shotLog) writeText(base + " Shot Log.csv", csv(takes));
    if (options.editList) {
      writeText(base + ".edl", edl(takes, projectName));
      writeText(base + ".xml", xml(takes, projectName));
    }
    // A shot log PDF that cannot be written is logged; the other files stand.
    if (options.shotLog) writeShotLogPDF(takes, projectName, base + " Shot Log.pdf", now, locale);
    return {folder, {}};
  } catch (const Failure& f) {
    // The export folder and any files already written stay on disk; only the Result reports the
    // failure.
    return {std::nullopt, f.description};
  } catch (const std::exception& e) {
    return {std::nullopt, e.what()};
  }
}

void exportClips(std::vector<Clip> clips, std::string projectName, fs::path destination,
                 ClipExportOptions options, std::function<void(const std::string&)> progress,
                 std::function<void(const Result&)> completion, QDateTime now) {
  QThreadPool::globalInstance()->start([clips = std::move(clips), projectName = std::move(projectName),
                                        destination = std::move(destination), options,
                                        progress = std::move(progress), completion = std::move(completion), now] {
    // Each text is captured by value in its own posted call, so the call never refers to the
    // worker's stack.
    auto post = [&](const std::string& text) { postToMain([progress, text] { progress(text); }); };
    // No locale is passed here, so run uses the default QLocale.
    Result result = run(clips, projectName, destination, options, post, now);
    // The Result is moved into the posted call, so the worker can finish before completion runs.
    postToMain([completion, result = std::move(result)] { completion(result); });
  });
}

}  // namespace ClipExport

std::vector<Clip> ClipExportRun::exportOrder(const std::vector<Clip>& clips,
                                                             const std::unordered_set<Uuid>& selectedClipIDs) {
  std::vector<Clip> out;
  // The selection set's order plays no part: the list's own order is kept and then reversed.
  // Stored [C, B, A] with A and C selected gives [A, C].
  for (const auto& c : clips)
    if (selectedClipIDs.count(c.id)) out.push_back(c);
  std::reverse(out.begin(), out.end());
  return out;
}

bool ClipExportRun::exportSelectedClips(const std::vector<Clip>& clips, const std::unordered_set<Uuid>& selectedClipIDs,
                                        const std::string& projectName, const fs::path& destination,
                                        const ClipExportOptions& options, Hooks hooks, QDateTime now) {
  return start(exportOrder(clips, selectedClipIDs), projectName, destination, options, std::move(hooks),
               std::move(now));
}

std::string ClipExportRun::exportingText(size_t count) {
  return "Exporting " + std::to_string(count) + ClipExport::plural(count) + "\u2026";
}

std::string ClipExportRun::exportedText(size_t count, const fs::path& folder) {
  return "Exported " + std::to_string(count) + ClipExport::plural(count) + " to " + folder.filename().string();
}

std::string ClipExportRun::failedText(const std::string& error) { return "Export failed: " + error; }

bool ClipExportRun::start(std::vector<Clip> clips, const std::string& projectName,
                          const fs::path& destination, const ClipExportOptions& options, Hooks hooks,
                          QDateTime now) {
  // With no clips, no status is set and no work is queued.
  if (clips.empty()) return false;
  const size_t count = clips.size();
  if (hooks.setStatus) hooks.setStatus(exportingText(count));
  // Both callbacks hold the same Hooks through a shared_ptr, so it lives until the last posted
  // call has run.
  auto shared = std::make_shared<Hooks>(std::move(hooks));
  ClipExport::exportClips(
      std::move(clips), projectName, destination, options,
      [shared](const std::string& text) {
        // Once the owner is destroyed, the QPointer reads null and progress texts are dropped.
        if (shared->owner && shared->setStatus) shared->setStatus(text);
      },
      [shared, count](const ClipExport::Result& result) {
        if (!shared->owner) return;
        if (result.folder) {
          if (shared->setStatus) shared->setStatus(exportedText(count, *result.folder));
          // The revealer is given the new export folder, not the destination.
          if (shared->revealer) shared->revealer->reveal(*result.folder);
        } else {
          const std::string text = failedText(result.error);
          if (shared->setStatus) shared->setStatus(text);
          if (shared->criticalNotice) shared->criticalNotice(text);
        }
      },
      std::move(now));
  return true;
}

}  // namespace ox
