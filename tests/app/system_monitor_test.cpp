/*
 * Checks the system monitor's text parsers for CPU ticks and memory, the CPU load worked out from
 * two tick readings, decimal byte formatting and free-space lookup for a folder that does not
 * exist yet. The last test points a live monitor at a temporary folder standing in for the proc
 * files, so every reading comes from text the test writes. It then waits on the monitor's signals
 * after each sample, because results arrive asynchronously on the main thread.
 */
#include "app/system_monitor.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <sys/statvfs.h>

#include "test_app.h"

namespace ox {
namespace {

TEST(SystemMonitorParsers, ProcStat) {
  struct Case {
    const char* text;
    std::optional<uint64_t> busy, total;
  };
  // The expected values take busy as the first three fields and total as the first four, so
  // 100+20+30 = 150 of 1000. A missing busy value means parsing must fail: the first line is not
  // the aggregate line, a field is not numeric, a field is missing, or the text is empty.
  const Case cases[] = {
      {"cpu  100 20 30 850 5 0 1 0 0 0\ncpu0 1 2 3 4\n", 150, 1000},
      {"cpu 1 2 3 4", 6, 10},
      {"cpu0 1 2 3 4\n", {}, {}},
      {"cpu  1 2 x 4\n", {}, {}},
      {"cpu  1 2 3\n", {}, {}},
      {"", {}, {}},
  };
  for (const auto& c : cases) {
    const auto t = parseProcStat(c.text);
    ASSERT_EQ(t.has_value(), c.busy.has_value()) << c.text;
    if (t) {
      EXPECT_EQ(t->busy, *c.busy) << c.text;
      EXPECT_EQ(t->total, *c.total) << c.text;
    }
  }
}

TEST(SystemMonitorParsers, CpuLoadBetweenReadings) {
  struct Case {
    const char* what;
    std::optional<CpuTicks> previous;
    CpuTicks now;
    std::optional<double> load;
  };
  // Load is the busy delta over the total delta, so 50 of 100 ticks gives 50. No previous reading,
  // a zero total delta, or either counter going back gives no value.
  const Case cases[] = {
      {"first reading", {}, {50, 100}, {}},
      {"half busy", CpuTicks{50, 100}, {100, 200}, 50.0},
      {"idle", CpuTicks{50, 100}, {50, 300}, 0.0},
      {"no tick elapsed", CpuTicks{50, 100}, {50, 100}, {}},
      {"total went backwards", CpuTicks{50, 1000}, {60, 100}, {}},
      {"busy went backwards", CpuTicks{500, 1000}, {100, 2000}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(cpuLoadPercent(c.previous, c.now), c.load) << c.what;
}

TEST(SystemMonitorParsers, MemInfo) {
  const char* normal = "MemTotal:       16000000 kB\nMemFree:  100 kB\nMemAvailable:    4000000 kB\n";
  // Used is total minus available, so 16000000 - 4000000 = 12000000 kB, times 1024 for bytes;
  // MemFree is ignored.
  EXPECT_EQ(parseMemTotal(normal), 16000000ull * 1024);
  EXPECT_EQ(parseMemUsed(normal), 12000000ull * 1024);
  // Available above total must not wrap around.
  EXPECT_EQ(parseMemUsed("MemTotal: 10 kB\nMemAvailable: 20 kB\n"), 0u);
  EXPECT_EQ(parseMemUsed("MemTotal: 10 kB\n"), std::nullopt);
  EXPECT_EQ(parseMemTotal("MemTotalX: 10 kB\n"), std::nullopt);
}

TEST(SystemMonitor, FormatBytesInDecimalUnits) {
  struct Case {
    int64_t bytes;
    const char* text;
  };
  const Case cases[] = {
      {1500000000000, "1.5 TB"}, {999999999999, "1000 GB"}, {2999999999, "3 GB"},
      {999999999, "1000 MB"},    {0, "0 MB"},
  };
  for (const auto& c : cases) EXPECT_EQ(SystemMonitor::formatBytes(c.bytes).toStdString(), c.text) << c.bytes;
}

int64_t statvfsAvailable(const QString& path) {
  struct statvfs st {};
  EXPECT_EQ(::statvfs(QFile::encodeName(path).constData(), &st), 0);
  // Counts only the blocks available to unprivileged users.
  return static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
}

TEST(SystemMonitor, FreeSpaceOfAMissingFolderIsItsNearestParents) {
  QTemporaryDir dir;
  const QByteArray oldHome = qgetenv("HOME");
  // "~" resolves against HOME, which is restored before any assertion can abort the test.
  qputenv("HOME", dir.path().toUtf8());
  const auto missing = SystemMonitor::readFreeSpace("~/Videos/Oxbrill/Untitled Project");
  const auto expected = statvfsAvailable(dir.path());
  qputenv("HOME", oldHome);
  ASSERT_TRUE(missing.has_value());
  // The volume is shared with other work: allow it to move a little.
  EXPECT_NEAR(double(*missing), double(expected), 512.0 * 1024 * 1024);
  EXPECT_GT(*missing, 0);
}

TEST(SystemMonitor, SamplesPublishReadingsOnTheMainThread) {
  test::ensureApp();
  QTemporaryDir proc;
  test::writeFile(proc.filePath("stat"), "cpu  100 0 0 900 0\n");
  test::writeFile(proc.filePath("meminfo"), "MemTotal: 1000 kB\nMemAvailable: 250 kB\n");
  SystemMonitor monitor(nullptr, proc.path());
  EXPECT_EQ(monitor.memoryTotalBytes(), 1000u * 1024);
  monitor.setRecordingPath(proc.filePath("not/yet/made"));
  QSignalSpy sampled(&monitor, &SystemMonitor::sampled);
  QSignalSpy cpuChanged(&monitor, &SystemMonitor::cpuPercentChanged);

  monitor.start();
  ASSERT_TRUE(sampled.wait(20000));
  EXPECT_EQ(monitor.cpuPercent(), 0.0);  // no load before the second reading
  EXPECT_EQ(monitor.memoryUsedBytes(), 750u * 1024);
  EXPECT_TRUE(monitor.diskFreeBytes().has_value());
  EXPECT_EQ(cpuChanged.count(), 0);

  // Ticks go from 100 of 1000 to 400 of 1400, so 300 of 400 are busy.
  test::writeFile(proc.filePath("stat"), "cpu  400 0 0 1000 0\n");  // 300 of 400 ticks busy
  monitor.sample();
  ASSERT_TRUE(sampled.wait(20000));
  EXPECT_DOUBLE_EQ(monitor.cpuPercent(), 75.0);
  EXPECT_EQ(cpuChanged.count(), 1);

  // Counters that went back give no reading: the last load stays.
  test::writeFile(proc.filePath("stat"), "cpu  1 0 0 1 0\n");
  monitor.sample();
  ASSERT_TRUE(sampled.wait(20000));
  EXPECT_DOUBLE_EQ(monitor.cpuPercent(), 75.0);
  EXPECT_EQ(cpuChanged.count(), 1);
}

}  // namespace
}  // namespace ox
