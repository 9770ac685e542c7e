/*
 * Shows the network stream settings, fed by the app state (switch, accent colour) and the
 * streaming service (quality, error, running, advertised, viewers). The operator's actions only
 * write to those sources; every change signal from either side calls refresh, which re-reads all
 * of them. The network block exists only while the service runs. Its name line is updated in
 * place, and its viewer rows are rebuilt only when the viewer list differs from the one last
 * shown.
 */
#include "ui/settings/stream_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "app/app_state.h"
#include "app/appearance_state.h"
#include "app/output_state.h"
#include "output/stream/network_stream_service.h"
#include "output/stream/stream_quality.h"
#include "tools/look.h"
#include "ui/settings/settings_widgets.h"

namespace ox {

using namespace settings;

namespace {
// Segment indexes map to qualities in this order: 0 low, 1 standard, 2 high, matching the Low,
// Standard and High labels.
constexpr StreamQuality kQualities[] = {StreamQuality::low, StreamQuality::standard, StreamQuality::high};
}

StreamPage::StreamPage(AppState& state, NetworkStreamService& stream, std::function<QString()> hostName,
                       QWidget* parent)
    : QWidget(parent), state_(state), stream_(stream), hostName_(std::move(hostName)) {
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(10);
  switch_ = new PillSwitch(QStringLiteral("Stream both views to iPhone and iPad"), this);
  v->addWidget(switch_, 0, Qt::AlignLeft);
  v->addWidget(makeLabel(QStringLiteral("Oxbrill Monitor on an iPhone or iPad on the same network finds this computer by "
                                        "itself and shows both views as they look here — frame lines, Color, Chroma "
                                        "Key, Disk playback — with REC, take time and slate."),
                         look::captionFont(), look::white(0.4), this, true));
  auto* quality = new QVBoxLayout;
  quality->setSpacing(4);
  quality->addWidget(makeLabel(QStringLiteral("Quality"), look::captionFont(), look::white(0.55), this));
  quality_ = new SegmentedControl({QStringLiteral("Low"), QStringLiteral("Standard"), QStringLiteral("High")}, 280, this);
  quality->addWidget(quality_);
  summary_ = makeLabel(QString(), look::captionFont(), look::white(0.4), this, true);
  summary_->setObjectName(QStringLiteral("qualitySummary"));
  quality->addWidget(summary_);
  v->addLayout(quality);
  networkHolder_ = new QVBoxLayout;
  networkHolder_->setContentsMargins(0, 0, 0, 0);
  v->addLayout(networkHolder_);
  error_ = makeLabel(QString(), look::textFont(12), look::orange(), this, true);
  error_->setObjectName(QStringLiteral("streamError"));
  v->addWidget(error_);
  v->addStretch(1);

  // The switch only writes the setting; the page follows through streamEnabledChanged and refresh.
  connect(switch_, &QAbstractButton::toggled, this, [this](bool on) { state_.output().setStreamEnabled(on); });
  connect(quality_, &SegmentedControl::chosen, this, [this](int i) {
    stream_.setQuality(kQualities[i]);
    // A chosen quality goes to the service and is saved into the project right away.
    state_.saveProject();
  });
  connect(&state_.output(), &OutputState::streamEnabledChanged, this, &StreamPage::refresh);
  connect(&state_.appearance(), &AppearanceState::accentColorChoiceChanged, this, &StreamPage::refresh);
  connect(&stream_, &NetworkStreamService::qualityChanged, this, &StreamPage::refresh);
  connect(&stream_, &NetworkStreamService::errorMessageChanged, this, &StreamPage::refresh);
  connect(&stream_, &NetworkStreamService::isRunningChanged, this, &StreamPage::refresh);
  connect(&stream_, &NetworkStreamService::isAdvertisedChanged, this, &StreamPage::refresh);
  connect(&stream_, &NetworkStreamService::viewersChanged, this, &StreamPage::refresh);
  refresh();
}

void StreamPage::refresh() {
  const QColor tint = look::accent(state_.appearance().accentColorChoice());
  {
    // Blocked so that setting the switch from the state doesn't fire toggled and write the same
    // value back.
    QSignalBlocker b(switch_);
    switch_->setChecked(state_.output().streamEnabled());
  }
  switch_->setTint(tint);
  switch_->update();
  for (int i = 0; i < 3; ++i)
    if (kQualities[i] == stream_.quality()) quality_->setCurrent(i);
  quality_->setTint(look::withOpacity(tint, 0.85));
  summary_->setText(streamQualitySummary(stream_.quality()) + QStringLiteral(". Lower it on busy or weak Wi-Fi."));
  error_->setText(stream_.errorMessage().value_or(QString()));
  error_->setVisible(stream_.errorMessage().has_value());
  updateNetworkBlock();
}

void StreamPage::updateNetworkBlock() {
  // When the service stops, hide removes the block from view at once and deleteLater frees it
  // later from the event loop. Resetting the pointers and the remembered viewers makes the next
  // start build everything anew.
  if (!stream_.isRunning()) {
    if (network_) {
      network_->hide();
      network_->deleteLater();
    }
    network_ = nullptr;
    nameLine_ = nullptr;
    viewerRows_ = nullptr;
    shownViewers_.reset();
    return;
  }
  const QColor tint = look::accent(state_.appearance().accentColorChoice());
  QString name = hostName_ ? hostName_() : QString();
  // An empty name, or no name function, falls back to Oxbrill.
  if (name.isEmpty()) name = QStringLiteral("Oxbrill");
  // Without an advertisement nothing finds the computer by itself: say so,
  // with where a viewer can be pointed instead.
  const QString nameText = stream_.isAdvertised() == false
                               ? QStringLiteral("Not announced on the network (Avahi unavailable). Viewers can connect to ") +
                                     stream_.reachableAddress() + QStringLiteral(", port ") +
                                     QString::number(stream_.server().port()) + QStringLiteral(".")
                               : QStringLiteral("On the network as “") + name + QStringLiteral("”");
  // The block and its name line are made once per run; later refreshes only change the text and
  // colour.
  if (!network_) {
    network_ = new QWidget(this);
    auto* v = new QVBoxLayout(network_);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(6);
    nameLine_ = makeLabel(nameText, look::textFont(12, QFont::Medium), tint, network_, true);
    nameLine_->setObjectName(QStringLiteral("line"));
    v->addWidget(nameLine_);
    networkHolder_->addWidget(network_);
  }
  if (nameLine_->text() != nameText) nameLine_->setText(nameText);
  setLabelColour(nameLine_, tint);

  const QStringList viewers = stream_.viewers();
  // shownViewers_ is empty after construction or a stop, so the first pass builds rows even for an
  // empty list; an equal list after that returns early.
  if (shownViewers_ == viewers) return;
  shownViewers_ = viewers;
  // Deleting the old rows widget removes its labels and layouts at once, before the new rows are
  // appended under the name line.
  delete viewerRows_;
  viewerRows_ = new QWidget(network_);
  auto* v = new QVBoxLayout(viewerRows_);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(6);
  if (viewers.isEmpty()) {
    auto* none = makeLabel(QStringLiteral("No viewers yet. Open Oxbrill Monitor on the iPhone or iPad."),
                           look::textFont(12), look::white(0.5), viewerRows_, true);
    none->setObjectName(QStringLiteral("line"));
    v->addWidget(none);
  } else {
    for (const QString& viewer : viewers) {
      auto* row = new QHBoxLayout;
      row->setSpacing(6);
      row->addWidget(new SymbolView("ipad.and.iphone", 12, look::white(0.8), viewerRows_));
      auto* label = makeLabel(viewer, look::textFont(12), look::white(0.8), viewerRows_);
      label->setObjectName(QStringLiteral("line"));
      row->addWidget(label);
      row->addStretch(1);
      v->addLayout(row);
    }
  }
  network_->layout()->addWidget(viewerRows_);
}

QStringList StreamPage::networkLines() const {
  QStringList lines;
  if (!network_) return lines;
  // Only labels named "line" count: the name line, each viewer's name, or the no-viewers hint.
  for (auto* l : network_->findChildren<QLabel*>(QStringLiteral("line"))) lines << l->text();
  return lines;
}

}  // namespace ox
