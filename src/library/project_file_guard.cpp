#include "library/project_file_guard.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace ox::ProjectFileGuard {

namespace {

// FNV-1a over bytes that may come in pieces: the same bytes give the same
// number in every thread of a run, however they are cut.
struct ContentHasher {
  std::uint64_t h = 1469598103934665603ull;
  std::uint64_t size = 0;
  void add(std::string_view bytes) {
    for (const unsigned char c : bytes) {
      h ^= c;
      h *= 1099511628211ull;
    }
    size += bytes.size();
  }
  std::uint64_t value() const { return h ^ size; }
};

}  // namespace

std::uint64_t contentHash(std::string_view bytes) {
  ContentHasher hasher;
  hasher.add(bytes);
  return hasher.value();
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

namespace {

// A regular file at `file` judged against `basis` by its content, read
// once (a size that can't match is known before, and the read then only
// names the other content).
Check judgeContent(const std::string& file, const Basis& basis) {
  // Hashed as it is read: a large file costs no memory of its size (whose
  // first touch, page by page, costs more than the read).
  std::string error;
  ContentHasher hasher;
  if (!ProjectStore::readWholeFileInPieces(file, [&](std::string_view piece) { hasher.add(piece); }, &error))
    return refusal(Verdict::unreadable, "the project file there can't be read (" + error + ")");
  const std::uint64_t found = hasher.value();
  if (basis.contentHash && hasher.size == basis.size && *basis.contentHash == found) return {};
  return refusal(Verdict::other,
                 basis.contentHash ? "the project file there changed since Oxbrill read or wrote it"
                                   : "a project file Oxbrill did not write is there",
                 found);
}

// What stands at `file`, looked at without reading it: none when it is a
// regular file (set in `st`) for the content to decide.
std::optional<Check> lookAt(const std::string& file, struct stat& st) {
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
  return std::nullopt;
}

// Whether a regular file of this size can hold the basis's content.
bool sizeMayMatch(const struct stat& st, const Basis& basis) {
  return basis.contentHash && static_cast<std::uint64_t>(st.st_size) == basis.size;
}

}  // namespace

Check check(const std::string& file, const Basis& basis) {
  struct stat st {};
  if (auto seen = lookAt(file, st)) return *seen;
  return judgeContent(file, basis);
}

std::optional<std::string> writeOver(const std::string& file, std::string_view bytes, const Basis& basis,
                                     const Writer& write, std::optional<Check>* refusal,
                                     const std::function<void(const std::string& temporary)>& beforeExchange) {
  const auto refuse = [refusal](const Check& found) -> std::optional<std::string> {
    if (refusal) *refusal = found;
    return found.reason;
  };
  // What the last look found decides the rename: a file that vanished
  // meanwhile is put back, one that appeared is never replaced. A file of
  // the basis's size is judged by its content as the rename takes it out
  // (or, on a drive that can't exchange, right before the rename); one of
  // another size is refused here.
  return write(file, bytes, [&](const std::string& temporary) -> ProjectStore::RenameVerdict {
    struct stat st {};
    if (auto seen = lookAt(file, st)) {
      if (!seen->mayWrite()) return {refuse(*seen), true, {}};
      return {std::nullopt, false, {}};
    }
    if (!sizeMayMatch(st, basis)) {
      const Check found = judgeContent(file, basis);
      if (!found.mayWrite()) return {refuse(found), true, {}};
    }
    if (beforeExchange) beforeExchange(temporary);
    return {std::nullopt, true, [&](const std::string& judged) -> std::optional<std::string> {
              const Check out = check(judged, basis);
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
