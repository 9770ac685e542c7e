#pragma once
// What the Project room reaches outside the window: file panels, alerts, the
// file manager, the audio and video device lists and the host's name. Each
// entry left empty is the real thing; tests fill in fakes.
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

#include "capture/audio/audio_capture_backend.h"
#include "ui/settings/file_chooser.h"

class QWidget;

namespace ox {

struct OpenPanelRequest {
  QString prompt;
  QString message;
  ChooserKind kind = ChooserKind::folder;
  QStringList nameFilters;  // file panel filters, e.g. "Zip archives (*.zip)"
  QString folder;           // where it opens (none: the folder chosen last)
};

struct SavePanelRequest {
  QString prompt;
  QString proposedName;
  QStringList nameFilters;
  QString folder;  // where it opens (none: the folder chosen last)
};

// A modal alert. `buttons` in order; the answer is the index of the chosen
// button, or -1 for Cancel (always offered, last).
struct AlertRequest {
  QString title;
  QString message;
  QStringList buttons;
  int destructiveButton = -1;
};

// An alert with a text field; the answer is the field's text when the
// confirming button was chosen, none for Cancel.
struct TextAlertRequest {
  QString title;
  QString message;
  QString placeholder;
  QString text;
  QString confirmButton;
};

struct SettingsEnvironment {
  std::function<std::optional<QString>(QWidget* parent, const OpenPanelRequest&)> openPanel;
  std::function<std::optional<QString>(QWidget* parent, const SavePanelRequest&)> savePanel;
  std::function<int(QWidget* parent, const AlertRequest&)> alert;
  std::function<std::optional<QString>(QWidget* parent, const TextAlertRequest&)> textAlert;
  // Shows an item selected in the file manager.
  std::function<void(const QString& path)> reveal;
  // The microphones and audio interfaces, in the order found.
  std::function<std::vector<AudioInputDevice>()> audioDevices;
  // Where video device nodes are looked for.
  QString videoDeviceRoot = QStringLiteral("/dev");
  // The name the stream is advertised under ("Oxbrill" when empty).
  std::function<QString()> hostName;

  // Fills every empty entry with the real facility.
  SettingsEnvironment withDefaults() const;
};

}  // namespace ox
