#include "library/project_file_guard.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace ox::ProjectFileGuard {

std::uint64_t contentHash(std::string_view bytes) {
  // FNV-1a: the same bytes give the same number in every thread of a run.
  std::uint64_t h = 1469598103934665603ull;
  for (const unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h ^ bytes.size();
}

namespace {

Check refusal(Verdict verdict, std::string reason, std::optional<std::uint64_t> found = std::nullopt) {
  Check c;
  c.verdict = verdict;
  c.reason = std::move(reason);
  c.found = found;
  return c;
}

}  // namespace

Check check(const std::string& file, const Basis& basis) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) {
    // Nothing there (a missing folder on the way, or a file where one should be).
    if (errno == ENOENT || errno == ENOTDIR) {
      Check nothing;
      nothing.nothingThere = true;
      return nothing;
    }
    return refusal(Verdict::unreadable, "the project file can't be looked at (" + std::string(std::strerror(errno)) + ")");
  }
  if (!S_ISREG(st.st_mode)) return refusal(Verdict::notAFile, "something that is not a project file is there");
  std::string error;
  const auto bytes = ProjectStore::readWholeFile(file, &error);
  if (!bytes) return refusal(Verdict::unreadable, "the project file there can't be read (" + error + ")");
  const std::uint64_t found = contentHash(*bytes);
  if (basis.contentHash && *basis.contentHash == found) return {};
  return refusal(Verdict::other,
                 basis.contentHash ? "the project file there changed since Oxbrill read or wrote it"
                                   : "a project file Oxbrill did not write is there",
                 found);
}

std::optional<std::string> writeOver(const std::string& file, std::string_view bytes, const Basis& basis,
                                     const Writer& write, std::optional<Check>* refusal) {
  const auto refuse = [refusal](const Check& found) -> std::optional<std::string> {
    if (refusal) *refusal = found;
    return found.reason;
  };
  // What the last look found decides the rename: a file that vanished
  // meanwhile is put back, one that appeared is never replaced. Going over
  // one is judged again on what the rename itself takes out of the place.
  return write(file, bytes, [&]() -> ProjectStore::RenameVerdict {
    const Check found = check(file, basis);
    if (!found.mayWrite()) return {refuse(found), true, {}};
    if (found.nothingThere) return {std::nullopt, false, {}};
    return {std::nullopt, true, [&](const std::string& takenOut) -> std::optional<std::string> {
              const Check out = check(takenOut, basis);
              if (out.mayWrite()) return std::nullopt;
              return refuse(out);
            }};
  });
}

Writer atomicWriter() {
  return [](const std::string& path, std::string_view bytes, const ProjectStore::RenameCheck& rename) {
    return ProjectStore::writeFileAtomically(path, bytes, rename);
  };
}

}  // namespace ox::ProjectFileGuard
