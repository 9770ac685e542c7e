#include "library/project_file_guard.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "library/project_store.h"

namespace ox {

std::uint64_t ProjectFileGuard::contentHash(std::string_view bytes) {
  // FNV-1a: the same bytes give the same number in every thread of a run.
  std::uint64_t h = 1469598103934665603ull;
  for (const unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h ^ bytes.size();
}

std::string ProjectFileGuard::keyOf(const std::string& file) { return ProjectStore::standardizedPath(file); }

std::uint64_t ProjectFileGuard::noteSeen(const std::string& file, std::string_view bytes) {
  const std::string key = keyOf(file);
  const std::uint64_t hash = contentHash(bytes);
  struct stat st {};
  std::lock_guard g(mutex_);
  // Gone again (a writer that wrote nothing): nothing there is what was seen.
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    seen_.erase(key);
    return hash;
  }
  // Size and time are the file's; the hash is of the bytes this run knows.
  // Changed in between, the two disagree and the file counts as changed.
  seen_[key] = Seen{static_cast<std::int64_t>(st.st_size),
                    static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                    hash};
  return hash;
}

ProjectFileGuard::Check ProjectFileGuard::check(const std::string& file) const {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) {
    // Nothing there (a missing folder on the way, or a file where one should be).
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return {Verdict::notAFile, "the project file can't be looked at (" + std::string(std::strerror(errno)) + ")"};
  }
  if (!S_ISREG(st.st_mode)) return {Verdict::notAFile, "something that is not a project file is there"};
  Seen seen;
  {
    std::lock_guard g(mutex_);
    const auto it = seen_.find(keyOf(file));
    if (it == seen_.end()) return {Verdict::unknown, "a project file Oxbrill has not read is there"};
    seen = it->second;
  }
  const Check changed{Verdict::changed, "the project file changed on disk since Oxbrill read it"};
  if (static_cast<std::int64_t>(st.st_size) != seen.size ||
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec != seen.mtimeNs)
    return changed;
  const auto bytes = ProjectStore::readWholeFile(file);
  if (!bytes || contentHash(*bytes) != seen.hash) return changed;
  return {};
}

std::optional<std::string> ProjectFileGuard::readAndNote(const std::string& file, std::string* error) {
  auto bytes = ProjectStore::readWholeFile(file, error);
  if (bytes) noteSeen(file, *bytes);
  return bytes;
}

void ProjectFileGuard::moved(const std::string& from, const std::string& to) {
  const std::string oldFolder = keyOf(from) + "/";
  const std::string newFolder = keyOf(to) + "/";
  std::lock_guard g(mutex_);
  std::map<std::string, Seen> next;
  for (auto& [key, seen] : seen_) {
    if (key.rfind(oldFolder, 0) == 0)
      next[newFolder + key.substr(oldFolder.size())] = seen;
    else
      next.emplace(key, seen);
  }
  seen_ = std::move(next);
}

}  // namespace ox
