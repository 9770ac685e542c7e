#pragma once
// Showing a finished file or folder to the operator in the desktop's file
// manager.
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
  void reveal(const std::filesystem::path& item) override;
};

}  // namespace ox
