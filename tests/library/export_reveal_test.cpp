// Showing the export folder: the message the file manager receives, on a
// private message bus with a file manager stand-in.
#include "library_test_support.h"
#include "library/export/file_reveal.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QThread>

namespace ox {
namespace {

using testing::ensureApp;

// Answers every call on its path and keeps the last one.
class FileManagerStandIn final : public QDBusVirtualObject {
 public:
  // Returns no introspection data, since the test only needs calls routed to handleMessage.
  QString introspect(const QString&) const override { return {}; }
  // Each call is recorded and answered with an empty reply, so the sender gets a response.
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    calls.push_back(message);
    connection.send(message.createReply());
    return true;
  }
  std::vector<QDBusMessage> calls;
};

TEST(ExportReveal, AsksTheFileManagerToShowTheFolder) {
  ensureApp();
  QProcess daemon;
  // This starts a private session bus. --print-address=1 writes the bus address on standard
  // output, and the test is skipped where dbus-daemon cannot start.
  daemon.start(QStringLiteral("dbus-daemon"),
               {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
  if (!daemon.waitForStarted(10000)) GTEST_SKIP() << "dbus-daemon not installed";
  QString address;
  QElapsedTimer timer;
  timer.start();
  // Reads standard output for up to 20 seconds, until the first line, the bus address, arrives.
  while (address.isEmpty() && timer.elapsed() < 20000) {
    daemon.waitForReadyRead(200);
    address = QString::fromUtf8(daemon.readLine()).trimmed();
  }
  ASSERT_FALSE(address.isEmpty());

  FileManagerStandIn fileManager;
  {
    QDBusConnection service = QDBusConnection::connectToBus(address, QStringLiteral("file-manager"));
    ASSERT_TRUE(service.isConnected());
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.FileManager1")));
    ASSERT_TRUE(service.registerVirtualObject(QStringLiteral("/org/freedesktop/FileManager1"), &fileManager));

    DesktopFileRevealer revealer(QDBusConnection::connectToBus(address, QStringLiteral("program")));
    revealer.reveal("/exports/Day 3 Export 14-3-26 9.41");
    timer.restart();
    // The call arrives through the event loop, so events are processed until it comes in or 20
    // seconds pass.
    while (fileManager.calls.empty() && timer.elapsed() < 20000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      QThread::msleep(2);
    }
    ASSERT_EQ(fileManager.calls.size(), 1u);
    const QDBusMessage& call = fileManager.calls[0];
    EXPECT_EQ(call.interface(), QStringLiteral("org.freedesktop.FileManager1"));
    EXPECT_EQ(call.member(), QStringLiteral("ShowItems"));
    ASSERT_EQ(call.arguments().size(), 2);
    // ShowItems carries the folder as a one-item list of percent-encoded file URLs, followed by an
    // empty string.
    EXPECT_EQ(call.arguments()[0].toStringList(),
              QStringList{QStringLiteral("file:///exports/Day%203%20Export%2014-3-26%209.41")});
    EXPECT_EQ(call.arguments()[1].toString(), QString());
    service.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
  }
  // Both named connections are closed before the daemon is stopped.
  QDBusConnection::disconnectFromBus(QStringLiteral("file-manager"));
  QDBusConnection::disconnectFromBus(QStringLiteral("program"));
  daemon.terminate();
  daemon.waitForFinished(10000);
}

}  // namespace
}  // namespace ox
