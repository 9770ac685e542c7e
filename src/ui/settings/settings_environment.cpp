/*
 * Provides the real facilities behind a SettingsEnvironment. withDefaults copies the environment
 * and fills each empty function: file panels through the chooser, alerts through the question box,
 * a hand-built text dialog, the desktop revealer and the microphone list. Every dialog opens
 * window-modal over its parent, and a cancelled choice comes back as nullopt or -1.
 */
#include "ui/settings/settings_environment.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/app_state.h"
#include "capture/audio/mic_audio_source.h"
#include "library/export/file_reveal.h"
#include "ui/settings/file_chooser.h"
#include "ui/settings/plain_text.h"
#include "ui/settings/question_box.h"

namespace ox {

namespace {

std::optional<QString> runOpenPanel(QWidget* parent, const OpenPanelRequest& r) {
  ChooserRequest c;
  c.windowModal = true;
  c.prompt = r.prompt;
  c.title = r.message;
  c.workFolder = r.folder;
  c.kind = r.kind;
  // Folder choosers get no filters. File choosers get the requested filters with "All files (*)"
  // appended last, so {"Zip archives (*.zip)"} becomes two entries.
  if (r.kind != ChooserKind::folder && !r.nameFilters.isEmpty())
    c.nameFilters = r.nameFilters + QStringList{QStringLiteral("All files (*)")};
  const QStringList chosen = runChooser(parent, c);
  // An empty list means the panel was cancelled; otherwise only the first chosen path is used.
  if (chosen.isEmpty()) return std::nullopt;
  return chosen.first();
}

std::optional<QString> runSavePanel(QWidget* parent, const SavePanelRequest& r) {
  ChooserRequest c;
  c.windowModal = true;
  c.kind = ChooserKind::saveFile;
  c.prompt = r.prompt;
  c.nameFilters = r.nameFilters;
  // Every save panel asks for the zip default suffix, whatever the request's filters are.
  c.defaultSuffix = QStringLiteral("zip");
  c.proposedName = r.proposedName;
  c.workFolder = r.folder;
  const QStringList chosen = runChooser(parent, c);
  if (chosen.isEmpty()) return std::nullopt;
  return chosen.first();
}

int runAlert(QWidget* parent, const AlertRequest& r) {
  Question q;
  // The alert's title becomes the question's main text and its message the smaller detail; no
  // window title is set, so the application's is used.
  q.text = r.title;
  q.detail = r.message;
  q.actions = r.buttons;
  q.destructive = r.destructiveButton;
  q.windowModal = true;
  return ask(parent, q);
}

std::optional<QString> runTextAlert(QWidget* parent, const TextAlertRequest& r) {
  QDialog dialog(parent);
  dialog.setWindowModality(Qt::WindowModal);
  dialog.setWindowTitle(r.title);
  auto* v = new QVBoxLayout(&dialog);
  auto* title = new QLabel(r.title, &dialog);
  makePlain(title);
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  v->addWidget(title);
  auto* message = new QLabel(r.message, &dialog);
  makePlain(message);
  v->addWidget(message);
  auto* field = new QLineEdit(r.text, &dialog);
  field->setPlaceholderText(r.placeholder);
  v->addWidget(field);
  auto* buttons = new QDialogButtonBox(&dialog);
  buttons->addButton(r.confirmButton, QDialogButtonBox::AcceptRole);
  buttons->addButton(QDialogButtonBox::Cancel);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  v->addWidget(buttons);
  // Escape, Cancel or closing the window gives nullopt; a confirmed empty field gives an empty
  // string, not nullopt.
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return field->text();
}

}  // namespace

SettingsEnvironment SettingsEnvironment::withDefaults() const {
  SettingsEnvironment env = *this;
  if (!env.openPanel) env.openPanel = runOpenPanel;
  if (!env.savePanel) env.savePanel = runSavePanel;
  if (!env.alert) env.alert = runAlert;
  if (!env.textAlert) env.textAlert = runTextAlert;
  if (!env.reveal) {
    // Nothing is shown under a test host.
    env.reveal = [](const QString& path) {
      if (AppState::isUnderTest()) return;
      // One revealer, made on first use, serves every later call.
      static DesktopFileRevealer revealer;
      revealer.reveal(path.toStdString());
    };
  }
  if (!env.audioDevices) env.audioDevices = [] { return MicAudioSource::availableDevices(); };
  return env;
}

}  // namespace ox
