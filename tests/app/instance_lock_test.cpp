// The one-program lock: a second taker (another open of the file, as another
// process makes) is refused and reads what the holder is doing.
#include "app/instance_lock.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

namespace ox {
namespace {

TEST(InstanceLock, ASecondTakerIsRefusedAndToldWhatTheHolderDoes) {
  QTemporaryDir dir;
  const std::string folder = (dir.path() + "/data/Oxbrill").toStdString();
  const InstanceLock first = InstanceLock::take(folder);
  ASSERT_TRUE(first.held()) << first.error().value_or("");
  EXPECT_FALSE(first.otherHolder());

  struct Case {
    InstanceLock::Activity noted;
  } cases[] = {{InstanceLock::Activity::finishingTake}, {InstanceLock::Activity::running}};
  for (const auto& c : cases) {
    first.note(c.noted);
    const InstanceLock second = InstanceLock::take(folder);
    EXPECT_FALSE(second.held());
    EXPECT_EQ(second.otherHolder(), c.noted);
    EXPECT_EQ(second.error(), std::nullopt);
  }
}

TEST(InstanceLock, AFolderNotToBeMadeIsLeftAlone) {
  QTemporaryDir dir;
  const QString folder = dir.path() + "/data/Oxbrill";
  const InstanceLock lock = InstanceLock::take(folder.toStdString(), false);
  EXPECT_FALSE(lock.held());
  EXPECT_FALSE(lock.otherHolder());
  EXPECT_FALSE(QDir(dir.path() + "/data").exists());
}

}  // namespace
}  // namespace ox
