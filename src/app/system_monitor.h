#pragma once
// Samples processor load, memory in use and the free space of the recording
// volume every 2 s on its own queue and publishes them on the main thread.
#include <QObject>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ox {

class SerialQueue;

struct CpuTicks {
  uint64_t busy = 0;
  uint64_t total = 0;
};

// Parsers of /proc text, public so they can be tested on fixture text.
// The "cpu " line of /proc/stat: busy = user + nice + system; total = busy + idle.
std::optional<CpuTicks> parseProcStat(std::string_view text);
// Load between two readings in percent; none on the first reading, when no
// tick elapsed, or when a counter went backwards (wrap or reset).
std::optional<double> cpuLoadPercent(const std::optional<CpuTicks>& previous, const CpuTicks& now);
// /proc/meminfo: MemTotal and memory in use (MemTotal - MemAvailable), bytes.
std::optional<uint64_t> parseMemTotal(std::string_view text);
std::optional<uint64_t> parseMemUsed(std::string_view text);

class SystemMonitor : public QObject {
  Q_OBJECT
 public:
  // `procRoot` is where "stat" and "meminfo" are read ("/proc").
  explicit SystemMonitor(QObject* parent = nullptr, QString procRoot = "/proc");
  ~SystemMonitor() override;

  double cpuPercent() const { return cpuPercent_; }
  uint64_t memoryUsedBytes() const { return memoryUsedBytes_; }
  uint64_t memoryTotalBytes() const { return memoryTotalBytes_; }
  std::optional<int64_t> diskFreeBytes() const { return diskFreeBytes_; }
  QString recordingPath() const { return recordingPath_; }
  void setRecordingPath(const QString& path) { recordingPath_ = path; }
  // How the free space is read (readFreeSpace unless set); tests put a fake here.
  void setFreeSpaceReader(std::function<std::optional<int64_t>(const QString&)> reader) {
    freeSpaceReader_ = std::move(reader);
  }

  void setCpuPercent(double v);
  void setMemoryUsedBytes(uint64_t v);
  void setDiskFreeBytes(std::optional<int64_t> v);

  // Samples at once and then every 2 s; only the first call counts.
  void start();
  bool isStarted() const { return timer_ != nullptr; }
  // One sample: read on the queue, assign on the main thread.
  void sample();

  // Free bytes for an unprivileged writer on the volume of `path`, walking
  // up to the nearest existing folder; "~" is the home folder.
  static std::optional<int64_t> readFreeSpace(const QString& path);
  // Decimal units: "1.5 TB", "3 GB", "999 MB".
  static QString formatBytes(int64_t bytes);

 signals:
  void cpuPercentChanged();
  void memoryUsedBytesChanged();
  void diskFreeBytesChanged();
  // After each sample has been assigned.
  void sampled();

 private:
  struct Sampler;
  double cpuPercent_ = 0.0;
  uint64_t memoryUsedBytes_ = 0;
  uint64_t memoryTotalBytes_ = 0;
  std::optional<int64_t> diskFreeBytes_;
  QString recordingPath_ = "~/Videos";
  std::function<std::optional<int64_t>(const QString&)> freeSpaceReader_;
  QTimer* timer_ = nullptr;
  std::shared_ptr<Sampler> sampler_;  // previous ticks live here, touched on the queue only
  std::unique_ptr<SerialQueue> queue_;
};

}  // namespace ox
