/*
 * Shows an exported item in the desktop's file manager. It asks over D-Bus when the bus is
 * connected, and otherwise, or when the call fails, opens the item with the desktop's default
 * handler.
 */
#include "library/export/file_reveal.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QCoreApplication>
#include <QUrl>

namespace ox {

void DesktopFileRevealer::reveal(const std::filesystem::path& item) {
  const QUrl url = QUrl::fromLocalFile(QString::fromStdString(item.string()));
  if (!bus_.isConnected()) {
    QDesktopServices::openUrl(url);
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                     QStringLiteral("/org/freedesktop/FileManager1"),
                                                     QStringLiteral("org.freedesktop.FileManager1"),
                                                     QStringLiteral("ShowItems"));
  // ShowItems takes a list of encoded URIs and a startup id, which is left empty here.
  call << QStringList{QString::fromLatin1(url.toEncoded())} << QString();
  // Asynchronous, so a slow or missing file manager never holds up the main thread.
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, 5000), QCoreApplication::instance());
  // The watcher's parent is the application object, so it outlives this function; a reply that
  // misses the 5000 ms timeout is also an error and falls back to opening the URL.
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [url](QDBusPendingCallWatcher* w) {
    if (w->isError()) QDesktopServices::openUrl(url);
    // deleteLater frees the watcher after this slot returns.
    w->deleteLater();
  });
}

}  // namespace ox
