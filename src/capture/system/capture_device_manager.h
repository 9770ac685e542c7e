#pragma once
// The system video capture devices (V4L2 cameras and capture boxes) offered
// for an input whose capture system is "System", and the camera access status.
#include <QObject>
#include <QString>
#include <QVector>

namespace ox {

struct CaptureDevice {
  QString id;    // stable: "v4l2:" + the device's /dev/v4l/by-id (else by-path, else /dev) path
  QString name;  // the driver's card name
  bool operator==(const CaptureDevice& o) const { return id == o.id && name == o.name; }
};

enum class CameraAuthorizationStatus { notDetermined, restricted, denied, authorized };

class CaptureDeviceManager : public QObject {
  Q_OBJECT
 public:
  // `devRoot` is where device nodes are looked for ("/dev" outside tests).
  explicit CaptureDeviceManager(QString devRoot = QStringLiteral("/dev"), QObject* parent = nullptr);

  const QVector<CaptureDevice>& devices() const { return devices_; }
  CameraAuthorizationStatus authorizationStatus() const { return authorizationStatus_; }

  // Look again, off this thread; devicesChanged / authorizationStatusChanged
  // tell the answer.
  void refreshDevices();
  void requestAccessIfNeeded();

  // The discovery itself: every video capture node under `devRoot`, in path order.
  static QVector<CaptureDevice> discover(const QString& devRoot);
  // Linux asks nobody: access is what the device nodes' permissions allow.
  static CameraAuthorizationStatus readAuthorization(const QString& devRoot);

 signals:
  void devicesChanged();
  void authorizationStatusChanged();

 private:
  void look(bool authorization);
  void setDevices(QVector<CaptureDevice> d);
  void setAuthorizationStatus(CameraAuthorizationStatus s);

  QString devRoot_;
  QVector<CaptureDevice> devices_;
  CameraAuthorizationStatus authorizationStatus_;
};

}  // namespace ox
