/*
 * Shows the focused take of the selected sequence in a 16:9 frame. Sequence, focus and library
 * signals, plus show and hide, all call refresh. refresh keeps at most one EditTakePlayerView and
 * rebuilds it only when the wanted take or file changes. place then fits the player and the name
 * badge into contentRect, and paintEvent draws a hint, a no-media placeholder or the frame.
 */
#include "ui/edit/edit_viewer.h"

#include <QPainter>
#include <cmath>

#include "app/app_state.h"
#include "app/edit_room_operations.h"
#include "app/edit_state.h"
#include "app/library_state.h"
#include "app/playback_control.h"
#include "tools/look.h"
#include "ui/playback/edit_take_player_view.h"

namespace ox {

namespace {

const QString kNoSequence = QStringLiteral("Select or create a sequence to start editing");
const QString kNoTake = QStringLiteral("Select up to 3 takes from the list to load them onto the timeline");
const QString kNoMedia = QStringLiteral("No media on disk");

constexpr double kAspect = 16.0 / 9.0;

// The take's name on a dark capsule, over the picture.
class NameBadge final : public QWidget {
 public:
  // Clicks pass through the badge to the player beneath it.
  explicit NameBadge(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }
  void setName(const QString& name) {
    name_ = name;
    const QFontMetricsF fm(font());
    // The badge is sized to the text plus 8 points each side and 5 above and below.
    resize(static_cast<int>(std::ceil(fm.horizontalAdvance(name_) + 16)), static_cast<int>(std::ceil(fm.height() + 10)));
    update();
  }
  const QString& name() const { return name_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(look::black(0.55));
    const QRectF r(rect());
    // A radius of half the height gives the rectangle round ends.
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    p.setPen(Qt::white);
    p.drawText(r, Qt::AlignCenter, name_);
  }

 private:
  QString name_;
};

}  // namespace

EditViewer::EditViewer(AppState& state, QWidget* parent) : QWidget(parent), state_(state) {
  setMinimumSize(160, 90);
  badge_ = new NameBadge(this);
  badge_->setFont(look::captionFont(QFont::DemiBold));
  badge_->hide();
  const EditState& edit = state_.edit();
  connect(&edit, &EditState::sequencesChanged, this, &EditViewer::refresh);
  connect(&edit, &EditState::selectedSequenceIDChanged, this, &EditViewer::refresh);
  connect(&edit, &EditState::editFocusedClipIDChanged, this, &EditViewer::refresh);
  connect(&state_.library(), &LibraryState::clipsChanged, this, &EditViewer::refresh);
  refresh();
}

std::optional<Clip> EditViewer::shownClip() const {
  if (!state_.editRoom().selectedSequence()) return std::nullopt;
  const auto& focused = state_.edit().editFocusedClipID();
  // Without a selected sequence nothing shows, even with a take focused; an ID playback cannot
  // resolve gives no take.
  return focused ? state_.playback().clip(*focused) : std::nullopt;
}

QString EditViewer::message() const {
  if (!state_.editRoom().selectedSequence()) return kNoSequence;
  if (!shownClip()) return kNoTake;
  return {};
}

QRectF EditViewer::contentRect() const {
  // A 12-point margin, then the largest centred 16:9 rectangle: a 424 x 224 widget gives a 400 x
  // 200 area, wider than 16:9, so the width becomes 200 × 16/9 ≈ 355.6.
  const QRectF area = QRectF(rect()).adjusted(12, 12, -12, -12);
  // A widget 24 points or less across gives an empty rect, so no division by zero follows.
  if (area.isEmpty()) return {};
  QSizeF size = area.size();
  if (size.width() / size.height() > kAspect) {
    size.setWidth(size.height() * kAspect);
  } else {
    size.setHeight(size.width() / kAspect);
  }
  QRectF r(QPointF(), size);
  r.moveCenter(area.center());
  return r;
}

void EditViewer::refresh() {
  const auto clip = shownClip();
  const std::optional<Uuid> wantClip =
      shown_ && clip && clip->fileURL ? std::optional<Uuid>(clip->id) : std::nullopt;
  const std::optional<QUrl> wantFile = clip ? clip->fileURL : std::nullopt;
  // Another take (or another file) means another player; the old one stops.
  if (wantClip != playerClip_ || wantFile != playerFile_) {
    // The old player goes before the new one is made, so two never coexist.
    delete player_;
    player_ = nullptr;
    playerClip_ = wantClip;
    playerFile_ = wantClip ? wantFile : std::nullopt;
    if (wantClip) {
      player_ = new EditTakePlayerView(wantFile->toLocalFile().toStdString(), *wantClip, state_, this);
      player_->show();
    }
  }
  auto* badge = static_cast<NameBadge*>(badge_);
  if (clip) badge->setName(QString::fromStdString(clip->name));
  badge_->setVisible(clip.has_value());
  place();
  update();
}

void EditViewer::place() {
  const QRectF content = contentRect();
  if (player_) player_->setGeometry(content.adjusted(1, 1, -1, -1).toAlignedRect());
  badge_->move((content.topLeft() + QPointF(10, 10)).toPoint());
  // A new player is a later sibling and would cover the badge; raising keeps the name on top.
  badge_->raise();
}

void EditViewer::resizeEvent(QResizeEvent*) { place(); }

void EditViewer::showEvent(QShowEvent*) {
  shown_ = true;
  refresh();
}

void EditViewer::hideEvent(QHideEvent*) {
  shown_ = false;
  refresh();
}

void EditViewer::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(rect(), Qt::black);
  const QString hint = message();
  if (!hint.isEmpty()) {
    const QFont font = look::captionFont();
    const double textH = QFontMetricsF(font).height();
    // The 32-point symbol, a 10-point gap and the text line are centred as one stack: at height
    // 300 with a 16-point line, top is 121 and the text starts at 163.
    const double top = height() / 2.0 - (32 + 10 + textH) / 2;
    look::paintSymbol(p, "rectangle.stack.badge.play", QPointF(width() / 2.0, top + 16), 32, look::white(0.2));
    p.setFont(font);
    p.setPen(look::white(0.3));
    p.drawText(QRectF(0, top + 32 + 10, width(), textH), Qt::AlignHCenter | Qt::AlignVCenter, hint);
    return;
  }
  const auto clip = shownClip();
  const QRectF content = contentRect();
  p.fillRect(content, look::grey(0.07));
  // A take without a file gets a symbol, its name and a note, stacked and centred in the content
  // rect.
  if (clip && !clip->fileURL) {
    const QFont nameFont = look::captionFont();
    const QFont noteFont = look::caption2Font();
    const double nameH = QFontMetricsF(nameFont).height();
    const double noteH = QFontMetricsF(noteFont).height();
    const double total = 28 + 8 + nameH + 8 + noteH;
    double y = content.center().y() - total / 2;
    look::paintSymbol(p, "film", QPointF(content.center().x(), y + 14), 28, look::white(0.22));
    y += 28 + 8;
    p.setFont(nameFont);
    p.setPen(look::white(0.4));
    p.drawText(QRectF(content.left(), y, content.width(), nameH), Qt::AlignCenter,
               QString::fromStdString(clip->name));
    y += nameH + 8;
    p.setFont(noteFont);
    p.setPen(look::white(0.25));
    p.drawText(QRectF(content.left(), y, content.width(), noteH), Qt::AlignCenter, kNoMedia);
  }
  p.setPen(QPen(look::white(0.08), 1));
  p.setBrush(Qt::NoBrush);
  // Half-point insets put the one-point frame on whole pixels, just outside the player's inset.
  p.drawRect(content.adjusted(0.5, 0.5, -0.5, -0.5));
}

}  // namespace ox
