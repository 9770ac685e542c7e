#include "ui/settings/settings_environment.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/app_state.h"
#include "capture/audio/mic_audio_source.h"
#include "library/export/file_reveal.h"
#include "ui/settings/plain_text.h"

namespace ox {

namespace {

std::optional<QString> runOpenPanel(QWidget* parent, const OpenPanelRequest& r) {
  QFileDialog panel(parent);
  panel.setWindowModality(Qt::WindowModal);
  panel.setOption(QFileDialog::DontUseNativeDialog, false);
  panel.setLabelText(QFileDialog::Accept, r.prompt);
  if (!r.message.isEmpty()) panel.setWindowTitle(r.message);
  panel.setAcceptMode(QFileDialog::AcceptOpen);
  if (!r.chooseFiles) {
    panel.setFileMode(QFileDialog::Directory);
    panel.setOption(QFileDialog::ShowDirsOnly, true);
  } else {
    // Files and folders alike: a folder is accepted by its name.
    panel.setFileMode(QFileDialog::AnyFile);
    if (!r.nameFilters.isEmpty()) panel.setNameFilters(r.nameFilters + QStringList{QStringLiteral("All files (*)")});
  }
  if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty()) return std::nullopt;
  return panel.selectedFiles().first();
}

std::optional<QString> runSavePanel(QWidget* parent, const SavePanelRequest& r) {
  QFileDialog panel(parent);
  panel.setWindowModality(Qt::WindowModal);
  panel.setAcceptMode(QFileDialog::AcceptSave);
  panel.setLabelText(QFileDialog::Accept, r.prompt);
  panel.setNameFilters(r.nameFilters);
  panel.setDefaultSuffix(QStringLiteral("zip"));
  panel.selectFile(r.proposedName);
  if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty()) return std::nullopt;
  return panel.selectedFiles().first();
}

int runAlert(QWidget* parent, const AlertRequest& r) {
  QMessageBox box(parent);
  box.setWindowModality(Qt::WindowModal);
  setPlainTexts(box, QString(), r.title, r.message);
  std::vector<QAbstractButton*> buttons;
  for (int i = 0; i < r.buttons.size(); ++i)
    buttons.push_back(box.addButton(r.buttons[i], i == r.destructiveButton ? QMessageBox::DestructiveRole
                                                                           : QMessageBox::AcceptRole));
  box.addButton(QMessageBox::Cancel);
  box.exec();
  for (int i = 0; i < int(buttons.size()); ++i)
    if (box.clickedButton() == buttons[size_t(i)]) return i;
  return -1;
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
      static DesktopFileRevealer revealer;
      revealer.reveal(path.toStdString());
    };
  }
  if (!env.audioDevices) env.audioDevices = [] { return MicAudioSource::availableDevices(); };
  return env;
}

}  // namespace ox
