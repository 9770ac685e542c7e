/*
 * Builds the Output Format page. Two pickers and a segmented control write the codec, container
 * and recording scale into the recording format state. Every change of that state, or of the
 * accent colour, comes back through refresh, which sets the controls and the example text. The
 * controls only send the operator's choice, so a change made elsewhere shows here too. The
 * constructor ends with refresh, so the page opens showing the state as it stands.
 */
#include "ui/settings/output_format_page.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "app/app_state.h"
#include "app/appearance_state.h"
#include "app/recording_format_state.h"
#include "tools/look.h"
#include "ui/settings/settings_widgets.h"

namespace ox {

using namespace settings;

// Each part runs one sample frame through outputSize and writes it as W×H → w×h. The two samples,
// 1920×1080 and 3840×2160, are joined by four spaces, so the label shows what the chosen scale
// does to both sizes.
QString OutputFormatPage::recordingSizeExample(RecordingScale scale) {
  auto part = [scale](int w, int h) {
    const VideoSize out = outputSize(scale, w, h);
    return QStringLiteral("%1\u00D7%2 \u2192 %3\u00D7%4").arg(w).arg(h).arg(out.width).arg(out.height);
  };
  return part(1920, 1080) + QStringLiteral("    ") + part(3840, 2160);
}

OutputFormatPage::OutputFormatPage(AppState& state, QWidget* parent) : QWidget(parent), state_(state) {
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(8);

  auto* row = new QHBoxLayout;
  row->setSpacing(16);
  auto* codecBlock = new QVBoxLayout;
  codecBlock->setSpacing(4);
  codecBlock->addWidget(makeLabel(QStringLiteral("Codec"), look::captionFont(), look::white(0.55), this));
  codec_ = new QComboBox(this);
  codec_->setFixedWidth(200);
  codec_->setStyleSheet(controlSheet());
  // Each item carries its enum value as int data. The activated handler and refresh both go by
  // that data, not by the item's position or text.
  for (VideoCodec c : allCases<VideoCodec>())
    codec_->addItem(QString::fromUtf8(rawValue(c).data(), rawValue(c).size()), static_cast<int>(c));
  codecBlock->addWidget(codec_);
  auto* containerBlock = new QVBoxLayout;
  containerBlock->setSpacing(4);
  containerBlock->addWidget(makeLabel(QStringLiteral("Container"), look::captionFont(), look::white(0.55), this));
  container_ = new QComboBox(this);
  container_->setFixedWidth(160);
  container_->setStyleSheet(controlSheet());
  // A raw value such as ABC is listed as "ABC  (.abc)": the raw value, then its lowercase form
  // after a dot in parentheses.
  for (VideoContainerFormat f : allCases<VideoContainerFormat>()) {
    const QString raw = QString::fromUtf8(rawValue(f).data(), rawValue(f).size());
    container_->addItem(raw + QStringLiteral("  (.") + raw.toLower() + QStringLiteral(")"), static_cast<int>(f));
  }
  containerBlock->addWidget(container_);
  row->addLayout(codecBlock);
  row->addLayout(containerBlock);
  row->addStretch(1);
  v->addLayout(row);

  auto* size = new QVBoxLayout;
  size->setSpacing(6);
  size->setContentsMargins(0, 8, 0, 0);
  size->addWidget(makeLabel(QStringLiteral("Recording Size"), look::captionFont(), look::white(0.55), this));
  QStringList labels;
  for (RecordingScale s : kAllRecordingScales) labels << QString::fromStdString(label(s));
  // The segments are built from kAllRecordingScales in order, so a segment's index is the index
  // into that array, both in the chosen handler and in refresh.
  scale_ = new SegmentedControl(labels, 280, this);
  size->addWidget(scale_);
  example_ = makeLabel(QString(), look::monoFont(11), look::white(0.6), this);
  example_->setObjectName(QStringLiteral("recordingSizeExample"));
  size->addWidget(example_);
  size->addWidget(makeLabel(QStringLiteral("Smaller files for long days and quick review. Only the recorded file is "
                                           "scaled; live view and SDI out stay full size."),
                            look::captionFont(), look::white(0.4), this, true));
  v->addLayout(size);

  auto& format = state_.recordingFormat();
  // activated is emitted only for the operator's pick, not for setCurrentIndex, so refresh setting
  // the pickers does not write the state back.
  connect(codec_, &QComboBox::activated, this,
          [this](int i) { state_.recordingFormat().setVideoCodec(static_cast<VideoCodec>(codec_->itemData(i).toInt())); });
  connect(container_, &QComboBox::activated, this, [this](int i) {
    state_.recordingFormat().setContainerFormat(static_cast<VideoContainerFormat>(container_->itemData(i).toInt()));
  });
  connect(scale_, &SegmentedControl::chosen, this,
          [this](int i) { state_.recordingFormat().setRecordingScale(kAllRecordingScales[size_t(i)]); });
  connect(&format, &RecordingFormatState::videoCodecChanged, this, &OutputFormatPage::refresh);
  connect(&format, &RecordingFormatState::containerFormatChanged, this, &OutputFormatPage::refresh);
  connect(&format, &RecordingFormatState::recordingScaleChanged, this, &OutputFormatPage::refresh);
  connect(&state_.appearance(), &AppearanceState::accentColorChoiceChanged, this, &OutputFormatPage::refresh);
  refresh();
}

void OutputFormatPage::refresh() {
  const auto& format = state_.recordingFormat();
  {
    // The blockers also silence currentIndexChanged while the pickers are set. A value findData
    // cannot find gives index -1 and leaves that picker blank.
    QSignalBlocker b1(codec_), b2(container_);
    codec_->setCurrentIndex(codec_->findData(static_cast<int>(format.videoCodec())));
    container_->setCurrentIndex(container_->findData(static_cast<int>(format.containerFormat())));
  }
  // A scale not in the array leaves the control on its previous segment.
  for (size_t i = 0; i < kAllRecordingScales.size(); ++i)
    if (kAllRecordingScales[i] == format.recordingScale()) scale_->setCurrent(int(i));
  scale_->setTint(look::withOpacity(look::accent(state_.appearance().accentColorChoice()), 0.85));
  example_->setText(recordingSizeExample(format.recordingScale()));
}

}  // namespace ox
