#include "library/restored_names.h"

#include <QString>
#include <QUrl>

#include <vector>

#include "library/project_folders.h"

namespace ox::RestoredNames {

namespace {

bool isDropped(char32_t c, bool keepLineBreaks) {
  if (keepLineBreaks && (c == U'\n' || c == U'\t')) return false;
  return c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x2028 || c == 0x2029;
}

std::size_t utf8Length(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

// Keeps `field` within the rules; notes its key when it changed.
void clean(std::string& field, std::size_t maxBytes, bool keepLineBreaks, const std::string& key,
           std::vector<std::string>& changed) {
  std::string now = cleaned(field, maxBytes, keepLineBreaks);
  if (now == field) return;
  field = std::move(now);
  changed.push_back(key);
}

// An empty text stands for no timecode yet (a take not measured) and stays.
bool readsAsTimecode(const std::string& text, const TimecodeReader& read) {
  return text.empty() || (text.size() <= kMaxTimecodeBytes && read(text).has_value());
}

void checkTimecode(std::string& field, const TimecodeReader& read, const std::string& key,
                   std::vector<std::string>& changed) {
  if (readsAsTimecode(field, read)) return;
  field = std::string(kZeroTimecode);
  changed.push_back(key);
}

void checkMark(std::optional<std::string>& mark, const TimecodeReader& read, const std::string& key,
               std::vector<std::string>& changed) {
  if (!mark || readsAsTimecode(*mark, read)) return;
  mark.reset();
  changed.push_back(key);
}

void checkRanges(std::vector<MarkerPair>& ranges, const TimecodeReader& read, const std::string& key,
                 std::vector<std::string>& changed) {
  const std::size_t before = ranges.size();
  if (ranges.size() > kMaxMarkedRanges) ranges.resize(kMaxMarkedRanges);
  std::erase_if(ranges, [&](const MarkerPair& r) {
    return !readsAsTimecode(r.inPoint, read) || !readsAsTimecode(r.outPoint, read);
  });
  if (ranges.size() != before) changed.push_back(key);
}

void checkPlayer(PlayerState& p, const TimecodeReader& read, const std::string& key,
                 std::vector<std::string>& changed) {
  checkMark(p.inPoint, read, key + ".inPoint", changed);
  checkMark(p.outPoint, read, key + ".outPoint", changed);
  checkRanges(p.markedRanges, read, key + ".markedRanges", changed);
}

// An identifier is used whole or not at all: a cut one names nothing.
void checkIdentifier(std::optional<std::string>& id, const std::string& key, std::vector<std::string>& changed) {
  if (!id || (id->size() <= kMaxLabelBytes && cleaned(*id, kMaxLabelBytes) == *id)) return;
  id.reset();
  changed.push_back(key);
}

void checkPath(std::optional<std::string>& path, const std::string& key, std::vector<std::string>& changed) {
  if (!path || path->size() <= kMaxPathBytes) return;
  path.reset();
  changed.push_back(key);
}

}  // namespace

std::string cleaned(std::string_view text, std::size_t maxBytes, bool keepLineBreaks) {
  // Invalid sequences become U+FFFD here.
  const QString decoded = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  std::u32string kept;
  std::size_t bytes = 0;
  for (const char32_t c : decoded.toUcs4()) {
    if (isDropped(c, keepLineBreaks)) continue;
    if (bytes + utf8Length(c) > maxBytes) break;
    bytes += utf8Length(c);
    kept.push_back(c);
  }
  return QString::fromUcs4(kept.data(), static_cast<qsizetype>(kept.size())).toStdString();
}

std::optional<std::string> repairProjectName(std::string& projectName, const std::string& fallback) {
  const QString name = QString::fromUtf8(projectName.data(), static_cast<qsizetype>(projectName.size()));
  std::optional<QString> problem;
  if (name.toUtf8().size() != static_cast<qsizetype>(projectName.size()) || name.contains(QChar::ReplacementCharacter))
    problem = QStringLiteral("A project name must be valid UTF-8.");
  else if (ProjectFolders::trimmedName(name).isEmpty())
    problem = QStringLiteral("Enter a project name.");
  else
    problem = ProjectFolders::projectNameProblem(name);
  if (!problem) return std::nullopt;
  projectName = fallback;
  return problem->toStdString();
}

std::vector<std::string> cleanRecord(ProjectSnapshot& r, const TimecodeReader& read) {
  std::vector<std::string> changed;
  clean(r.input1Name, kMaxNameBytes, false, "input1Name", changed);
  clean(r.input2Name, kMaxNameBytes, false, "input2Name", changed);
  clean(r.slateEpisode, kMaxNameBytes, false, "slateEpisode", changed);
  clean(r.slateScene, kMaxNameBytes, false, "slateScene", changed);
  clean(r.slateShot, kMaxNameBytes, false, "slateShot", changed);
  clean(r.slateTake, kMaxNameBytes, false, "slateTake", changed);
  if (r.slateComment) clean(*r.slateComment, kMaxNoteBytes, true, "slateComment", changed);
  for (std::size_t i = 0; i < r.clips.size(); ++i) {
    const auto keys = cleanTake(r.clips[i], read, "clips[" + std::to_string(i) + "].");
    changed.insert(changed.end(), keys.begin(), keys.end());
  }
  checkPlayer(r.input1PlayerState, read, "input1PlayerState", changed);
  checkPlayer(r.input2PlayerState, read, "input2PlayerState", changed);
  checkIdentifier(r.input1CaptureDeviceID, "input1CaptureDeviceID", changed);
  checkIdentifier(r.input2CaptureDeviceID, "input2CaptureDeviceID", changed);
  checkIdentifier(r.videoOutDeviceID, "videoOutDeviceID", changed);
  checkIdentifier(r.videoOutFormatLabel, "videoOutFormatLabel", changed);
  checkIdentifier(r.audioSourceID, "audioSourceID", changed);
  checkPath(r.input1MixSettings.mediaPath, "input1MixSettings.mediaPath", changed);
  checkPath(r.input2MixSettings.mediaPath, "input2MixSettings.mediaPath", changed);
  if (r.sequences)
    for (std::size_t i = 0; i < r.sequences->size(); ++i)
      clean((*r.sequences)[i].name, kMaxNameBytes, false, "sequences[" + std::to_string(i) + "].name", changed);
  return changed;
}

std::vector<std::string> cleanTake(Clip& c, const TimecodeReader& read, const std::string& at) {
  std::vector<std::string> changed;
  clean(c.name, kMaxNameBytes, false, at + "name", changed);
  clean(c.cameraLetter, kMaxNameBytes, false, at + "cameraLetter", changed);
  clean(c.episode, kMaxNameBytes, false, at + "episode", changed);
  clean(c.scene, kMaxNameBytes, false, at + "scene", changed);
  clean(c.shot, kMaxNameBytes, false, at + "shot", changed);
  clean(c.take, kMaxNameBytes, false, at + "take", changed);
  clean(c.comment, kMaxNoteBytes, true, at + "comment", changed);
  checkTimecode(c.timecodeIn, read, at + "timecodeIn", changed);
  checkTimecode(c.durationPlaceholder, read, at + "durationPlaceholder", changed);
  clean(c.sourceLabel, kMaxLabelBytes, false, at + "sourceLabel", changed);
  clean(c.thumbnailSystemImage, kMaxLabelBytes, false, at + "thumbnailSystemImage", changed);
  checkMark(c.inPoint, read, at + "inPoint", changed);
  checkMark(c.outPoint, read, at + "outPoint", changed);
  if (c.markedRanges) checkRanges(*c.markedRanges, read, at + "markedRanges", changed);
  if (c.fileURL && static_cast<std::size_t>(c.fileURL->toLocalFile().toUtf8().size()) > kMaxPathBytes) {
    c.fileURL.reset();
    changed.push_back(at + "fileURL");
  }
  return changed;
}

std::string listForLog(const std::vector<std::string>& keys, std::size_t limit) {
  std::string out;
  for (std::size_t i = 0; i < keys.size() && i < limit; ++i) {
    if (i) out += ", ";
    out += keys[i];
  }
  if (keys.size() > limit) out += " and " + std::to_string(keys.size() - limit) + " more";
  return out;
}

}  // namespace ox::RestoredNames
