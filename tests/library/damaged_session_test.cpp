// Kept copies of a last session that did not read stay bounded: only the
// newest few of a kind are kept, a folder planted under such a name is left
// alone, and a link goes without its target.
#include "library/damaged_session.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QTemporaryDir>

namespace ox {
namespace {

void writeSessionFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

TEST(DamagedSession, OnlyTheNewestFewCopiesOfAKindAreKept) {
  QTemporaryDir dir;
  const QString file = dir.path() + "/lastSession.json";
  const QDateTime start(QDate(2026, 1, 2), QTime(3, 4, 5));
  // An old folder and an old link under the names of kept copies.
  ASSERT_TRUE(QDir().mkpath(file + ".damaged-20250101-000000"));
  writeSessionFile(dir.path() + "/target", "not a copy");
  ASSERT_EQ(::symlink(QFile::encodeName(dir.path() + "/target"), QFile::encodeName(file + ".damaged-20250101-000001")), 0);
  // A copy of another kind is counted apart.
  writeSessionFile(file + ".older-20250101-000000", "older");
  QStringList kept;
  for (int i = 0; i < 8; ++i) {
    writeSessionFile(file, QByteArray::number(i));
    // Two starts in one second: the second copy gets "-2".
    const auto copy = DamagedSession::keepAside(file, start.addSecs(i / 2));
    ASSERT_TRUE(copy.path) << copy.error.value_or("").toStdString();
    kept << *copy.path;
  }
  const QStringList left = QDir(dir.path()).entryList({"lastSession.json.damaged-*"}, QDir::Files | QDir::System);
  ASSERT_EQ(left.size(), DamagedSession::kKeptCopies);
  // The newest three: starts 7, 6 ("-2" of the same second) and 5.
  for (int i = 5; i < 8; ++i) {
    EXPECT_TRUE(QFile::exists(kept[i])) << kept[i].toStdString();
    QFile f(kept[i]);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray::number(i));
  }
  EXPECT_TRUE(QDir(file + ".damaged-20250101-000000").exists()) << "a folder is not emptied";
  EXPECT_FALSE(QFileInfo(file + ".damaged-20250101-000001").isSymLink());
  EXPECT_TRUE(QFile::exists(dir.path() + "/target")) << "a link goes, its target stays";
  EXPECT_TRUE(QFile::exists(file + ".older-20250101-000000"));
}

}  // namespace
}  // namespace ox
