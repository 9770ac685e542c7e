#pragma once
// Reads a project's file as the tests check it: decoded, or a test failure.
#include <QByteArray>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "base/file_sync.h"
#include "library/project_store.h"
#include "model/json.h"
#include "model/project_snapshot.h"

namespace ox::test {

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

}  // namespace ox::test
