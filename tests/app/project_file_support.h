#pragma once
// Reads a project's file as the tests check it: decoded, or a test failure.
#include <QString>

#include <gtest/gtest.h>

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

}  // namespace ox::test
