// Naming the drive a take is written to, from the mount table.
#include "app/recording_drive.h"

#include <gtest/gtest.h>

namespace ox {
namespace {

TEST(RecordingDrive, TheLongestMountAPathLiesUnderNamesItsDrive) {
  const std::string mounts =
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "40 22 0:35 / /tmp rw,nosuid shared:2 - tmpfs tmpfs rw\n"
      "41 40 0:36 / /tmp/shoot rw shared:3 - tmpfs tmpfs rw,size=40m\n"
      "42 22 8:17 / /media/card\\040A rw shared:4 - exfat /dev/sdb1 rw\n"
      "43 22 0:37 / /media/card\\040A rw shared:5 - exfat /dev/sdc1 rw\n"
      "garbage\n";
  struct Case {
    const char* path;
    const char* drive;
  };
  const Case cases[] = {
      {"/tmp/shoot/Videos/Day 1/Videos", "/tmp/shoot"},
      {"/tmp/shooting/Videos", "/tmp"},  // a name that only begins like a mount point
      {"/tmp/shoot", "/tmp/shoot"},
      {"/media/card A/Oxbrill", "/media/card A"},  // escaped space; the later of two alike
      {"/home/op/Videos", "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(mountPointIn(mounts, c.path), c.drive);
  }
  EXPECT_EQ(mountPointIn("", "/tmp"), "");
}

}  // namespace
}  // namespace ox
