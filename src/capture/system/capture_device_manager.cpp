/*
 * Finds the V4L2 nodes under a device root that can capture video, and judges camera access from
 * those nodes' permissions, doing the node-opening work on a pool thread. discover lists the
 * video* nodes, keeps those whose capabilities include video capture, and names each by a stable
 * symlink when one points at it; readAuthorization needs only one node that is readable and
 * writable. refreshDevices and requestAccessIfNeeded both go through look, which does the work off
 * this object's thread and applies the result back on it through setters that emit only when a
 * value changes.
 */
#include "capture/system/capture_device_manager.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <map>
#include <optional>

#include "base/main_thread.h"

namespace ox {

namespace {

// The driver's name when the node is a video capture device.
std::optional<QString> captureCardName(const QString& node) {
  // Opened non-blocking, and closed right after the one capability query.
  const int fd = ::open(node.toLocal8Bit().constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  v4l2_capability cap{};
  const bool ok = ::ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0;
  ::close(fd);
  if (!ok) return std::nullopt;
  // When V4L2_CAP_DEVICE_CAPS is set, device_caps describes this node rather than the whole
  // device, so a node of a capturing device that does not itself capture is skipped.
  const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
  if (!(caps & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE))) return std::nullopt;
  return QString::fromUtf8(reinterpret_cast<const char*>(cap.card));
}

// Stable names for each node: by-id first, then by-path.
std::map<QString, QString> stableNames(const QString& devRoot) {
  std::map<QString, QString> names;
  for (const char* sub : {"v4l/by-path", "v4l/by-id"}) {
    QDir dir(devRoot + "/" + sub);
    for (const QFileInfo& link : dir.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name)) {
      // Keyed by the resolved node so discover can look nodes up by canonical path; when several
      // links in one directory point at one node, the last by name wins.
      names[link.canonicalFilePath()] = link.absoluteFilePath();  // by-id, read last, wins
    }
  }
  return names;
}

}  // namespace

// Authorization is read here on the constructing thread, which only calls access(); devices stay
// empty until a refresh.
CaptureDeviceManager::CaptureDeviceManager(QString devRoot, QObject* parent)
    : QObject(parent), devRoot_(std::move(devRoot)), authorizationStatus_(readAuthorization(devRoot_)) {}

QVector<CaptureDevice> CaptureDeviceManager::discover(const QString& devRoot) {
  QVector<CaptureDevice> out;
  const auto stable = stableNames(devRoot);
  QDir dir(devRoot);
  const auto nodes = dir.entryInfoList({"video*"}, QDir::System | QDir::Files, QDir::Name);
  for (const QFileInfo& node : nodes) {
    const auto name = captureCardName(node.absoluteFilePath());
    if (!name) continue;
    const auto it = stable.find(node.canonicalFilePath());
    out.push_back({"v4l2:" + (it != stable.end() ? it->second : node.absoluteFilePath()), *name});
  }
  return out;
}

CameraAuthorizationStatus CaptureDeviceManager::readAuthorization(const QString& devRoot) {
  const auto nodes = QDir(devRoot).entryInfoList({"video*"}, QDir::System | QDir::Files, QDir::Name);
  if (nodes.isEmpty()) return CameraAuthorizationStatus::authorized;  // nothing to refuse
  for (const QFileInfo& n : nodes) {
    if (::access(n.absoluteFilePath().toLocal8Bit().constData(), R_OK | W_OK) == 0) {
      return CameraAuthorizationStatus::authorized;
    }
  }
  return CameraAuthorizationStatus::denied;
}

void CaptureDeviceManager::refreshDevices() { look(false); }

void CaptureDeviceManager::requestAccessIfNeeded() { look(true); }

void CaptureDeviceManager::look(bool authorization) {
  // Each node is opened to read its driver's name, which a slow or hung
  // driver can hold up: looked at on a pool thread, the answer handed back
  // on this object's thread.
  runInBackground(this, [this, root = devRoot_, authorization] {
    std::optional<CameraAuthorizationStatus> status;
    if (authorization) status = readAuthorization(root);
    QVector<CaptureDevice> devices = discover(root);
    return std::function<void()>([this, status, devices = std::move(devices)]() mutable {
      // Status is applied before the devices, so a devicesChanged handler already sees the new
      // status.
      if (status) setAuthorizationStatus(*status);
      setDevices(std::move(devices));
    });
  });
}

void CaptureDeviceManager::setDevices(QVector<CaptureDevice> d) {
  // An equal list, compared by id and name, emits nothing.
  if (d == devices_) return;
  devices_ = std::move(d);
  emit devicesChanged();
}

void CaptureDeviceManager::setAuthorizationStatus(CameraAuthorizationStatus s) {
  if (s == authorizationStatus_) return;
  authorizationStatus_ = s;
  emit authorizationStatusChanged();
}

}  // namespace ox
