/*
 * Reads processor ticks and memory from text files under a proc root, and free space through
 * statvfs, using small string_view parsers. sample copies the recording path and the reader on the
 * calling thread and does the reads on its SerialQueue. It then posts the results back to the
 * monitor's thread with a queued call that assigns them through the setters and emits sampled. The
 * previous CPU reading lives in Sampler and is touched only on the queue, so a load figure needs
 * two samples. start takes one sample at once and then one every 2 s.
 */
#include "app/system_monitor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <charconv>
#include <cmath>
#include <sys/statvfs.h>

#include "app/observed.h"
#include "base/serial_queue.h"

namespace ox {

namespace {

std::string readText(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll().toStdString();  // /proc files report size 0: readAll reads to the end
}

std::optional<uint64_t> parseNumber(std::string_view s) {
  uint64_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars stops at the first non-digit, so "16384 kB" yields 16384; text that starts with no
  // digit gives none.
  if (ec != std::errc() || ptr == s.data()) return std::nullopt;
  return v;
}

std::optional<uint64_t> meminfoField(std::string_view text, std::string_view key) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    // The key must be followed directly by ':', so "MemTotal" does not match a longer key that
    // merely starts with it.
    if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == ':') {
      std::string_view rest = line.substr(key.size() + 1);
      const size_t first = rest.find_first_not_of(' ');
      if (first == std::string_view::npos) return std::nullopt;
      rest = rest.substr(first);
      auto value = parseNumber(rest);
      if (!value) return std::nullopt;
      // For example, "MemTotal:       16384 kB" gives 16384 * 1024 = 16777216 bytes; a value
      // without "kB" is returned as it stands.
      const bool kb = rest.find("kB") != std::string_view::npos;
      return kb ? *value * 1024 : *value;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<CpuTicks> parseProcStat(std::string_view text) {
  if (text.substr(0, 4) != "cpu ") return std::nullopt;
  // Takes the text from after "cpu " up to the first newline, or to the end when there is none.
  std::string_view line = text.substr(4, text.find('\n') == std::string_view::npos ? text.size() - 4 : text.find('\n') - 4);
  uint64_t values[4];
  int count = 0;
  size_t pos = 0;
  // Reads the first four numbers, skipping runs of spaces; for example "cpu  10 2 5 100 7" gives
  // busy 17 and total 117, and later columns are ignored.
  while (count < 4) {
    pos = line.find_first_not_of(' ', pos);
    if (pos == std::string_view::npos) return std::nullopt;
    size_t end = line.find(' ', pos);
    auto v = parseNumber(line.substr(pos, end == std::string_view::npos ? line.size() - pos : end - pos));
    if (!v) return std::nullopt;
    values[count++] = *v;
    if (end == std::string_view::npos) break;
    pos = end;
  }
  if (count < 4) return std::nullopt;
  // user, nice, system, idle
  CpuTicks t;
  t.busy = values[0] + values[1] + values[2];
  t.total = t.busy + values[3];
  return t;
}

std::optional<double> cpuLoadPercent(const std::optional<CpuTicks>& previous, const CpuTicks& now) {
  if (!previous || previous->total >= now.total || previous->busy > now.busy) return std::nullopt;
  // For example, previous busy 100 and total 400 and now busy 150 and total 600 give 50 / 200 *
  // 100 = 25 percent.
  const double load = double(now.busy - previous->busy) / double(now.total - previous->total) * 100.0;
  return std::clamp(load, 0.0, 100.0);
}

std::optional<uint64_t> parseMemTotal(std::string_view text) { return meminfoField(text, "MemTotal"); }

std::optional<uint64_t> parseMemUsed(std::string_view text) {
  auto total = meminfoField(text, "MemTotal");
  auto available = meminfoField(text, "MemAvailable");
  if (!total || !available) return std::nullopt;
  // Gives 0 instead of wrapping the unsigned subtraction when MemAvailable exceeds MemTotal.
  return *available > *total ? 0 : *total - *available;
}

struct SystemMonitor::Sampler {
  QString procRoot;
  std::optional<CpuTicks> previousTicks;
};

SystemMonitor::SystemMonitor(QObject* parent, QString procRoot)
    : QObject(parent), sampler_(std::make_shared<Sampler>()),
      queue_(std::make_unique<SerialQueue>("com.oxbrill.SystemMonitor")) {
  sampler_->procRoot = procRoot;
  // Total memory is read once, synchronously at construction, and is 0 when meminfo cannot be read
  // or parsed.
  memoryTotalBytes_ = parseMemTotal(readText(procRoot + "/meminfo")).value_or(0);
}

SystemMonitor::~SystemMonitor() = default;

void SystemMonitor::setCpuPercent(double v) {
  assignObserved(cpuPercent_, v, [this] { emit cpuPercentChanged(); });
}
void SystemMonitor::setMemoryUsedBytes(uint64_t v) {
  assignObserved(memoryUsedBytes_, v, [this] { emit memoryUsedBytesChanged(); });
}
void SystemMonitor::setDiskFreeBytes(std::optional<int64_t> v) {
  assignObserved(diskFreeBytes_, v, [this] { emit diskFreeBytesChanged(); });
}

void SystemMonitor::start() {
  // A non-null timer_ marks the monitor as started, so later calls return at once.
  if (timer_) return;
  sample();
  timer_ = new QTimer(this);
  timer_->setInterval(2000);
  connect(timer_, &QTimer::timeout, this, &SystemMonitor::sample);
  timer_->start();
}

void SystemMonitor::sample() {
  // The path and reader are copied here so the queued task never touches this object's members off
  // its thread.
  const QString path = recordingPath_;
  std::function<std::optional<int64_t>(const QString&)> reader = freeSpaceReader_;
  if (!reader) reader = &SystemMonitor::readFreeSpace;
  // The weak pointer lets a task queued before destruction find the Sampler gone and return;
  // QPointer guards the delivery back in the same way.
  std::weak_ptr<Sampler> weak = sampler_;
  QPointer<SystemMonitor> self(this);
  queue_->async([weak, self, path, reader] {
    auto sampler = weak.lock();
    if (!sampler) return;
    std::optional<double> cpu;
    if (auto ticks = parseProcStat(readText(sampler->procRoot + "/stat"))) {
      cpu = cpuLoadPercent(sampler->previousTicks, *ticks);
      // previousTicks moves forward only on a readable stat, so a failed read does not reset the
      // baseline.
      sampler->previousTicks = *ticks;
    }
    const auto memory = parseMemUsed(readText(sampler->procRoot + "/meminfo"));
    const auto free = reader(path);
    QMetaObject::invokeMethod(
        self.data(),
        [self, cpu, memory, free] {
          if (!self) return;
          // CPU and memory keep their last values when a reading fails, but free space is always
          // assigned, so an unreadable volume shows as none.
          if (cpu) self->setCpuPercent(*cpu);
          if (memory) self->setMemoryUsedBytes(*memory);
          self->setDiskFreeBytes(free);
          emit self->sampled();
        },
        Qt::QueuedConnection);
  });
}

std::optional<int64_t> SystemMonitor::readFreeSpace(const QString& path) {
  QString p = path;
  // "~" and "~/x" become the home folder and home + "/x"; relative paths are then made absolute
  // against the working directory.
  if (p == "~" || p.startsWith("~/")) p = QDir::homePath() + p.mid(1);
  p = QDir::cleanPath(QFileInfo(p).absoluteFilePath());
  while (!QFileInfo::exists(p) && p != "/") p = QFileInfo(p).path();
  struct statvfs st {};
  if (::statvfs(QFile::encodeName(p).constData(), &st) != 0) return std::nullopt;
  // Blocks available to an unprivileged writer; the root reserve is not ours.
  return static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
}

QString SystemMonitor::formatBytes(int64_t bytes) {
  const double g = double(bytes) / 1e9;
  // Decimal thresholds: for example 1.5e12 bytes gives g = 1500, so "1.5 TB"; 3.2e9 gives "3 GB";
  // 9.99e8 gives g below 1, so "999 MB".
  if (g >= 1000) return QString::asprintf("%.1f TB", g / 1000);
  if (g >= 1) return QString::asprintf("%.0f GB", g);
  return QString::asprintf("%.0f MB", double(bytes) / 1e6);
}

}  // namespace ox
