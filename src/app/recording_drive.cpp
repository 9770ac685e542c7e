/*
 * Finds the mount point of the file system that holds a path, for naming a recording drive.
 * recordingDriveName first turns the path into its nearest existing folder with links resolved. It
 * then reads this process's /proc/self/mountinfo whole and hands the text to mountPointIn.
 * mountPointIn scans the lines, decodes each line's fifth field (the mount point), and keeps the
 * longest one the path lies under. When no line matches, the resolved path itself is returned.
 */
#include "app/recording_drive.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace ox {

namespace {

// mountinfo writes a space, tab, newline or backslash in a path as \ and three octal digits.
std::string unescapeMountField(std::string_view field) {
  // Decodes each backslash followed by three octal digits into one byte, for example \040 gives
  // 0*64 + 4*8 + 0 = 32, a space; any other backslash is copied as it is.
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string_view digits = field.substr(i + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string_view::npos) {
        out.push_back(static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0')));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

// The root mount holds every absolute path; any other mount holds only itself and paths that
// continue with a '/', so "/media/a" does not hold "/media/ab".
bool liesUnder(const std::string& path, const std::string& mountPoint) {
  if (mountPoint == "/") return !path.empty() && path.front() == '/';
  return path == mountPoint || (path.size() > mountPoint.size() && path.compare(0, mountPoint.size(), mountPoint) == 0 &&
                                path[mountPoint.size()] == '/');
}

}  // namespace

std::string mountPointIn(std::string_view mountinfo, const std::string& path) {
  std::string best;
  size_t at = 0;
  while (at < mountinfo.size()) {
    size_t end = mountinfo.find('\n', at);
    if (end == std::string_view::npos) end = mountinfo.size();
    const std::string_view line = mountinfo.substr(at, end - at);
    at = end + 1;
    // id parent major:minor root mount-point ...
    std::vector<std::string_view> fields;
    size_t f = 0;
    // Splits on single spaces, skipping empty pieces, and stops after five fields, since only the
    // fifth is needed; lines with fewer fields are skipped.
    while (f < line.size() && fields.size() < 5) {
      const size_t space = line.find(' ', f);
      const size_t stop = space == std::string_view::npos ? line.size() : space;
      if (stop > f) fields.push_back(line.substr(f, stop - f));
      f = stop + 1;
    }
    if (fields.size() < 5) continue;
    const std::string mountPoint = unescapeMountField(fields[4]);
    if (mountPoint.empty() || mountPoint.front() != '/' || !liesUnder(path, mountPoint)) continue;
    // Using >= lets a later line with an equal mount point replace an earlier one.
    if (mountPoint.size() >= best.size()) best = mountPoint;
  }
  return best;
}

QString recordingDriveName(const QString& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path p = fs::path(path.toStdString());
  // The folder may be gone with its drive: the nearest one that is there.
  while (!p.empty() && !fs::exists(p, ec) && p.has_parent_path() && p.parent_path() != p) p = p.parent_path();
  const fs::path real = fs::weakly_canonical(p, ec);
  // If canonicalizing fails, the unresolved but existing path is matched instead.
  const std::string resolved = ec ? p.string() : real.string();
  std::ifstream in("/proc/self/mountinfo");
  std::stringstream text;
  text << in.rdbuf();
  const std::string mountPoint = mountPointIn(text.str(), resolved);
  return QString::fromStdString(mountPoint.empty() ? resolved : mountPoint);
}

}  // namespace ox
