#pragma once
// Reads a project's file as the tests check it: decoded, or a test failure.
#include <QByteArray>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_environment.h"
#include "app/app_state.h"
#include "app/project_state.h"
#include "base/file_sync.h"
#include "library/own_saves.h"
#include "library/project_file_guard.h"
#include "library/project_store.h"
#include "model/json.h"
#include "model/project_snapshot.h"

namespace ox::test {

// A run's state on the project `name` in `root`, the program's own folder
// `support`, its saves through `write` when given; nothing read yet.
inline std::unique_ptr<AppState> runOn(const QString& support, const QString& root, const QString& name,
                                       ProjectFileGuard::Writer write = {}) {
  AppEnvironment env;
  env.sessionFolder = support;
  if (write) env.projectFileWriter = std::move(write);
  auto state = std::make_unique<AppState>(std::move(env));
  state->project().setRecordingDestinationPath(root);
  state->project().setProjectName(name);
  return state;
}

inline ProjectSnapshot readProjectFile(const QString& folder) {
  auto bytes = ProjectStore::readWholeFile((folder + "/project.oxproj.json").toStdString());
  if (!bytes) {
    ADD_FAILURE() << "no project file in " << folder.toStdString();
    return {};
  }
  auto decoded = decodeJSON<ProjectSnapshot>(*bytes);
  EXPECT_TRUE(decoded);
  return decoded ? decoded.value() : ProjectSnapshot{};
}

// Another program's write into a project file during the next flush of a
// file to its drive (a sync tool, a second machine). Installed while it
// lives; a test arms it before the step it wants written into.
class ForeignWriteDuringFlush {
 public:
  ForeignWriteDuringFlush() {
    setFileSyncWaitForTests([state = state_] {
      std::lock_guard g(state->mutex);
      if (!state->armed) return;
      state->armed = false;
      QFile f(state->file);
      if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(state->bytes);
      state->fired = true;
    });
  }
  ~ForeignWriteDuringFlush() { setFileSyncWaitForTests({}); }
  ForeignWriteDuringFlush(const ForeignWriteDuringFlush&) = delete;
  ForeignWriteDuringFlush& operator=(const ForeignWriteDuringFlush&) = delete;

  void arm(const QString& file, const QByteArray& bytes) {
    std::lock_guard g(state_->mutex);
    state_->file = file;
    state_->bytes = bytes;
    state_->armed = true;
    state_->fired = false;
  }
  // Disarms it; whether it wrote since it was armed.
  bool disarm() {
    std::lock_guard g(state_->mutex);
    state_->armed = false;
    return state_->fired;
  }

 private:
  struct State {
    std::mutex mutex;
    QString file;
    QByteArray bytes;
    bool armed = false;
    bool fired = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// A save of `mine` over `file` (holding `basis`) in a process killed right
// after the drive's exchange: when `foreign` is given, another program's
// write of it lands just before the exchange, which takes it out to the
// save's temporary name, where the kill leaves it. The run notes its save
// in `noteFile` as the program's saver does (OwnSaves). Returns false (with
// a test failure) when the state could not be made.
inline bool leaveASaveKilledAfterTheExchange(const std::string& file, const std::string& mine,
                                             const std::string& basis, const std::optional<std::string>& foreign,
                                             const std::string& noteFile) {
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) {
    ADD_FAILURE() << "fork";
    return false;
  }
  if (child == 0) {
    ProjectStore::DriveCalls drive = ProjectStore::systemDriveCalls();
    const auto system = drive.renameat2;
    drive.renameat2 = [&](const char* from, const char* to, unsigned int flags) {
      if (flags == RENAME_EXCHANGE && foreign) {
        const std::string other = file + ".other-program";
        const int fd = ::open(other.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, foreign->data(), foreign->size()) != static_cast<ssize_t>(foreign->size()) ||
            ::close(fd) != 0 || ::rename(other.c_str(), file.c_str()) != 0)
          ::_exit(3);
      }
      const int result = system(from, to, flags);
      // Killed: nothing of this process runs on.
      if (flags == RENAME_EXCHANGE) ::_exit(result == 0 ? 0 : 4);
      return result;
    };
    OwnSaves::Note note;
    note.projectFile = ProjectStore::standardizedPath(file);
    note.saves = {ProjectFileGuard::holding(basis), ProjectFileGuard::holding(mine)};
    ProjectFileGuard::writeOver(
        file, mine, ProjectFileGuard::holding(basis),
        [&](const std::string& path, std::string_view bytes, const ProjectStore::RenameCheck& rename) {
          return ProjectStore::writeFileAtomically(path, bytes, rename, drive);
        },
        nullptr,
        [&](const std::string& temporary) {
          note.exchanging = std::filesystem::path(temporary).filename().string();
          if (ProjectStore::writeFileAtomically(noteFile, OwnSaves::encode(note))) ::_exit(6);
        });
    ::_exit(5);  // never reached the exchange
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ADD_FAILURE() << "the killed save's state was not made (exit " << WEXITSTATUS(status)
                  << "; 4: the drive can't exchange)";
    return false;
  }
  return true;
}

}  // namespace ox::test
