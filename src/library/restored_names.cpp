/*
 * Cleans names and notes read back from saved files and builds log text about them. `cleaned`
 * decodes the text as UTF-8, drops control characters and cuts it to a byte budget at a character
 * boundary. `repairProjectName` checks validity, then blankness, then ProjectFolders' rules; when
 * one fails it swaps in the fallback and returns the reason.
 */
#include "library/restored_names.h"

#include <QString>
#include <QUrl>

#include <vector>

#include "library/project_folders.h"

namespace ox::RestoredNames {

namespace {

bool isDropped(char32_t c, bool keepLineBreaks) {
  if (keepLineBreaks && (c == U'\n' || c == U'\t')) return false;
  // Drops the C0 controls, DEL and the C1 range, plus the line and paragraph separators.
  return c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x2028 || c == 0x2029;
}

std::size_t utf8Length(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

}  // namespace

std::string cleaned(std::string_view text, std::size_t maxBytes, bool keepLineBreaks) {
  // Invalid sequences become U+FFFD here.
  const QString decoded = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  std::u32string kept;
  std::size_t bytes = 0;
  for (const char32_t c : decoded.toUcs4()) {
    if (isDropped(c, keepLineBreaks)) continue;
    // Stops at the first character that doesn't fit. With maxBytes 4, "aé€" costs 1+2, then 3 more
    // would make 6, so "aé" is kept.
    if (bytes + utf8Length(c) > maxBytes) break;
    bytes += utf8Length(c);
    kept.push_back(c);
  }
  return QString::fromUcs4(kept.data(), static_cast<qsizetype>(kept.size())).toStdString();
}

std::optional<std::string> repairProjectName(std::string& projectName, const std::string& fallback) {
  const QString name = QString::fromUtf8(projectName.data(), static_cast<qsizetype>(projectName.size()));
  std::optional<QString> problem;
  // Malformed input fails the check either by re-encoding to a different length or by holding
  // U+FFFD.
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

std::string listForLog(const std::vector<std::string>& keys, std::size_t limit) {
  std::string out;
  for (std::size_t i = 0; i < keys.size() && i < limit; ++i) {
    if (i) out += ", ";
    out += keys[i];
  }
  // For example, 12 keys with limit 10 give ten names, then " and 2 more".
  if (keys.size() > limit) out += " and " + std::to_string(keys.size() - limit) + " more";
  return out;
}

}  // namespace ox::RestoredNames
