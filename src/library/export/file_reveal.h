#pragma once
// Showing a finished file or folder to the operator in the desktop's file
// manager.
#include <QDBusConnection>

#include <filesystem>

namespace ox {

class FileRevealer {
 public:
  virtual ~FileRevealer() = default;
  // Shows `item` selected in the file manager. Main thread; returns at once.
  virtual void reveal(const std::filesystem::path& item) = 0;
};

// Asks the file manager over D-Bus (org.freedesktop.FileManager1.ShowItems);
// when no file manager answers, opens the item with the desktop's default
// handler instead.
class DesktopFileRevealer final : public FileRevealer {
 public:
  explicit DesktopFileRevealer(QDBusConnection bus = QDBusConnection::sessionBus()) : bus_(std::move(bus)) {}
  void reveal(const std::filesystem::path& item) override;

 private:
  QDBusConnection bus_;
};

}  // namespace ox
