#pragma once
// Small fixtures of the scenario tests: files, movies and project records
// the tests make themselves.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/json.h"
#include "model/project_snapshot.h"

namespace ox::test {

inline QByteArray readAll(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

inline void writeAll(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
  ASSERT_EQ(f.write(bytes), bytes.size());
}

// The project file at `path` read back; none when it is missing or broken.
inline std::optional<ProjectSnapshot> readSnapshot(const QString& path) {
  const QByteArray bytes = readAll(path);
  auto decoded = decodeJSON<ProjectSnapshot>(std::string_view(bytes.constData(), bytes.size()));
  if (!decoded) return std::nullopt;
  return decoded.value();
}

inline void writeSnapshot(const QString& path, const ProjectSnapshot& snapshot) {
  const auto json = encodeJSON(snapshot);
  ASSERT_TRUE(json);
  writeAll(path, QByteArray::fromStdString(*json));
}

// A short test-pattern movie; longer ones make bigger files.
inline void makeMovie(const QString& file, double seconds) {
  QDir().mkpath(QFileInfo(file).path());
  const std::string command =
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=160x90:rate=25:duration=" + std::to_string(seconds) +
      " -c:v mpeg4 '" + file.toStdString() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

inline Clip take(const std::string& name, const std::optional<QString>& file) {
  Clip c;
  c.name = name;
  if (file) c.fileURL = fileUrlFromPath(file->toStdString());
  c.sourceLabel = "Input 1";
  c.cameraLetter = "A";
  return c;
}

// Takes named `names`, each with a test-pattern movie of its own in `folder`.
inline std::vector<Clip> takesWithMovies(const QString& folder, std::initializer_list<const char*> names, double seconds) {
  std::vector<Clip> takes;
  for (const char* name : names) {
    const QString movie = folder + "/" + name + ".mov";
    makeMovie(movie, seconds);
    takes.push_back(take(name, movie));
  }
  return takes;
}

}  // namespace ox::test
