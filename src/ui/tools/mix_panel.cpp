// Mix: the overlay medium (choose, replace, remove), its opacity and, with a
// medium, its placement; the "Actions" card either way.
#include <QFileInfo>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <string_view>

#include "app/app_state.h"
#include "app/inputs_state.h"
#include "app/overlay_media.h"
#include "app/tool_switching.h"
#include "app/tools_state.h"
#include "tools/look.h"
#include "tools/media_overlay.h"
#include "ui/tools/placement_cards.h"
#include "ui/tools/tool_panel.h"
#include "ui/settings/plain_text.h"

namespace ox {

namespace {

const char* const kMixCaption =
    "A still, GIF or video over this view's picture — on screen, the Processed SDI out and the stream. GIFs and "
    "videos loop, muted; the file is copied into the project's Extra/Overlays folder.";
const char* const kNoFile = "No file — still, GIF or video";

// A medium exists only when the optional path is set and not empty; an empty string counts as
// none.
bool hasMedium(const MixSettings& m) { return m.mediaPath && !m.mediaPath->empty(); }

template <class Extensions>
QString patterns(const Extensions& exts) {
  QStringList out;
  for (std::string_view e : exts) out << QStringLiteral("*.") + QString::fromUtf8(e.data(), qsizetype(e.size()));
  return out.join(' ');
}

// Images, GIF images and movies; the first filter offers all three at once.
QStringList overlayFilters() {
  const QString images = patterns(MediaOverlaySource::imageTypes);
  const QString gifs = patterns(std::array<std::string_view, 1>{"gif"});
  const QString movies = patterns(MediaOverlaySource::videoTypes);
  // Four filters: all three kinds together, then images, GIF images and movies each on their own.
  return {QStringLiteral("Images, GIF images and movies (%1 %2 %3)").arg(images, gifs, movies),
          QStringLiteral("Images (%1)").arg(images), QStringLiteral("GIF images (%1)").arg(gifs),
          QStringLiteral("Movies (%1)").arg(movies)};
}

// The medium's file name, shortened in the middle to the width it gets: 200
// where the bar has room, down to 100 where it has not.
class MediumNameLabel final : public QLabel {
 public:
  // Plain text keeps a file name from being read as markup. The Maximum policy lets the label
  // shrink below its 200 px size hint but not grow past it.
  explicit MediumNameLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
  }
  void setName(const QString& name) {
    name_ = name;
    elide();
  }
  QSize sizeHint() const override { return {kWidest, QLabel::sizeHint().height()}; }
  QSize minimumSizeHint() const override { return {kNarrowest, QLabel::minimumSizeHint().height()}; }

 protected:
  // The elided text depends on the width, so it is recomputed after every resize.
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    elide();
  }

 private:
  static constexpr int kWidest = 200;
  static constexpr int kNarrowest = 100;
  void elide() {
    // name_ keeps the full name, and the label shows the version elided in the middle to the
    // current width. Setting the text only on a change avoids needless relayouts.
    const QString shown = QFontMetrics(font()).elidedText(name_, Qt::ElideMiddle, width());
    if (text() != shown) setText(shown);
  }
  QString name_;
};

// Combines the overlay card (file, Replace/Remove and opacity) with PlacementCards. Those cards
// read and write the active view's transform through the two lambdas passed in. refresh hides the
// size, position and rotation cards while no medium is set.
class MixPanel : public ToolPanel {
 public:
  // cards_ is built in the initialiser list with a getter and a setter. Each transform edit is a
  // read, change and write of the active MixSettings.
  MixPanel(AppState& state, const ToolBarEnvironment& env, QWidget* parent)
      : ToolPanel(state, parent),
        env_(env),
        cards_({[this] { return this->state().toolSwitching().activeMixSettings().transform; },
                [this](const LayerTransform& t) {
                  MixSettings m = this->state().toolSwitching().activeMixSettings();
                  m.transform = t;
                  this->state().toolSwitching().setActiveMixSettings(m);
                }},
               this) {
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(6);
    auto* row = new ToolCardsRow(QString::fromUtf8(kMixCaption), this);

    auto* overlay = new ToolCard(QStringLiteral("Overlay"), this);
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    choose_ = smallButton({}, overlay, "photo.on.rectangle");
    choose_->setObjectName("choose");
    connect(choose_, &QPushButton::clicked, this, [this] { chooseMixMedia(); });
    buttons->addWidget(choose_);
    remove_ = smallButton(QStringLiteral("Remove"), overlay);
    remove_->setObjectName("Remove");
    connect(remove_, &QPushButton::clicked, this, [this] { removeMedium(); });
    buttons->addWidget(remove_);
    buttons->addStretch(1);
    overlay->content()->addLayout(buttons);
    file_ = new MediumNameLabel(overlay);
    file_->setObjectName("file");
    file_->setFont(look::textFont(11));
    overlay->content()->addWidget(file_);
    opacity_ = new SliderRow(QStringLiteral("Opacity"), 0, 100, 100, QStringLiteral("%"), overlay);
    // Like every edit here, the opacity is written into a fresh copy of the active settings, so
    // the path and transform are kept.
    connect(opacity_, &SliderRow::valueChanged, this, [this](double x) {
      MixSettings m = this->state().toolSwitching().activeMixSettings();
      m.opacity = x;
      this->state().toolSwitching().setActiveMixSettings(m);
    });
    overlay->content()->addWidget(opacity_);

    row->addCard(overlay);
    row->addCard(cards_.sizeCard());
    row->addCard(cards_.positionCard());
    row->addCard(cards_.rotationCard());
    auto* copy = makeCopyButton(MonitorTool::mix, [this] { this->state().toolSwitching().copyMixSettingsToOtherView(); }, this);
    row->addCard(cards_.makeActionsCard(copy, this), false);
    v->addWidget(row);
  }

  void refresh() override {
    const MixSettings m = state().toolSwitching().activeMixSettings();
    const bool medium = hasMedium(m);
    // The same button reads "Choose File…" without a medium and "Replace…" with one; Remove is
    // shown only with a medium.
    choose_->setText(medium ? QStringLiteral("Replace…") : QStringLiteral("Choose File…"));
    remove_->setVisible(medium);
    const QString path = medium ? QString::fromStdString(*m.mediaPath) : QString();
    const QString name = medium ? QFileInfo(path).fileName() : QString::fromUtf8(kNoFile);
    file_->setName(name);
    setTextColour(file_, look::white(medium ? 0.75 : 0.35));
    // The tool tip holds the full path, which the label may elide; without a medium the path is
    // empty.
    file_->setToolTip(plainToolTip(path));
    opacity_->showValue(m.opacity, colours());
    cards_.sizeCard()->setVisible(medium);
    cards_.positionCard()->setVisible(medium);
    cards_.rotationCard()->setVisible(medium);
    cards_.refresh(colours());
    refreshCopyButtons();
  }

 private:
  // Uses the environment's chooser when one is set, and the dialog otherwise. A cancelled or empty
  // result changes nothing; a file is handed to setMixMedia.
  void chooseMixMedia() {
    OverlayMediaRequest request;
    request.prompt = QStringLiteral("Use as Overlay");
    request.message = QStringLiteral("Choose a still image, GIF or video to lay over ") + activeInputName();
    request.nameFilters = overlayFilters();
    request.folder = state().projectFolderPath();
    const std::optional<QString> file = env_.chooseOverlayMedia ? env_.chooseOverlayMedia(window(), request)
                                                                : chooseOverlayMediaWithDialog(window(), request);
    if (!file || file->isEmpty()) return;
    state().overlayMedia().setMixMedia(*file);
  }

  // Reads the record through tools() for the active input, clears only the path and writes it back
  // through toolSwitching(). The project is then saved, so opacity and transform are kept.
  void removeMedium() {
    MixSettings m = state().tools().mixSettings(state().inputs().activeInput());
    m.mediaPath.reset();
    state().toolSwitching().setActiveMixSettings(m);
    state().saveProject();
  }

  ToolBarEnvironment env_;
  PlacementCards cards_;
  QPushButton* choose_ = nullptr;
  QPushButton* remove_ = nullptr;
  MediumNameLabel* file_ = nullptr;
  SliderRow* opacity_ = nullptr;
};

}  // namespace

ToolPanel* makeMixPanel(AppState& state, const ToolBarEnvironment& env, QWidget* parent) {
  return new MixPanel(state, env, parent);
}

}  // namespace ox
