/*
 * Shows and edits the slate, rating, clip name and comment for the active input in one footer row.
 * makeClipInfoModel reads the clip loaded in the active input, falling back to the slate when none
 * is loaded. refresh pushes that model and the slate texts into the child widgets; it is connected
 * to every state signal that can change them. Edits flow the other way: slate fields write
 * SlateState on each keystroke, while star clicks and comment edits go through playback for the
 * active input. fitWidth spreads a given width over the fields, between their minimum and natural
 * widths.
 */
#include "ui/footer/clip_info_panel.h"

#include <algorithm>
#include <cmath>

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/app_state.h"
#include "app/appearance_state.h"
#include "app/inputs_state.h"
#include "app/library_state.h"
#include "app/playback_control.h"
#include "app/players_state.h"
#include "app/slate_state.h"
#include "app/take_state.h"
#include "library/restored_names.h"
#include "tools/look.h"
#include "ui/footer/footer_look.h"
#include "ui/restored_length_validator.h"

namespace ox {

namespace {

const char* const kNoClipName = "—";
const char* const kPlaceholderLoaded = "Add a note about this clip…";
const char* const kPlaceholderRecording = "Note for this take…";
const char* const kPlaceholderNext = "Note for the next take…";

QLabel* smallLabel(const QString& text, double points, QFont::Weight weight, double opacity, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  // Plain text, so a label is never read as rich text.
  l->setTextFormat(Qt::PlainText);
  l->setFont(look::textFont(points, weight));
  QPalette pal = l->palette();
  pal.setColor(QPalette::WindowText, look::white(opacity));
  l->setPalette(pal);
  return l;
}

// A borderless single-line field on a dark rounded box.
QLineEdit* darkField(int width, int padX, int padY, QWidget* parent) {
  auto* e = new QLineEdit(parent);
  e->setFrame(false);
  e->setFont(look::textFont(11));
  e->setFixedWidth(width);
  e->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: rgba(255,255,255,235); border: none;"
                                  " border-radius: 4px; padding: %2px %3px; }")
                       .arg(look::grey(0.1).name())
                       .arg(padY)
                       .arg(padX));
  return e;
}

// refresh can run right after each keystroke. The equality check keeps the cursor where the
// operator is typing. When the text really changes, the cursor is clamped: cursor 5 with new text
// "ab" ends at 2.
void setTextKeepingCursor(QLineEdit* e, const QString& text) {
  if (e->text() == text) return;
  const int cursor = e->cursorPosition();
  e->setText(text);
  e->setCursorPosition(std::min<int>(cursor, static_cast<int>(text.size())));
}

}  // namespace

ClipInfoModel makeClipInfoModel(const AppState& s) {
  const InputSource input = s.inputs().activeInput();
  const auto loaded = s.playback().loadedClip(input);
  ClipInfoModel m;
  // Only input2 gives "B"; every other input shows "A".
  m.cameraLetter = input == InputSource::input2 ? QStringLiteral("B") : QStringLiteral("A");
  // With no clip loaded, the rating and comment describe the next take, so the slate's rating is
  // shown.
  m.rating = loaded ? static_cast<int>(loaded->rating) : s.slate().slateRating();
  m.clipName = loaded ? QString::fromStdString(loaded->name) : QString::fromUtf8(kNoClipName);
  m.comment = QString::fromStdString(s.playback().loadedClipComment(input));
  // A loaded clip takes priority, then an ongoing recording, then the next take.
  m.commentPlaceholder = QString::fromUtf8(loaded            ? kPlaceholderLoaded
                                           : s.take().isRecording() ? kPlaceholderRecording
                                                             : kPlaceholderNext);
  m.accent = look::accent(s.appearance().accentColorChoice());
  return m;
}

// ---------------------------------------------------------------- badge

CameraBadge::CameraBadge(QWidget* parent) : QWidget(parent) {
  // Height 36 holds the 10-point "CAM" caption, a 2-point gap and the 24-point letter box.
  setFixedSize(30, 36);
  setToolTip(QStringLiteral("Auto-filled from the active input"));
}

void CameraBadge::set(const QString& letter, const QColor& accent) {
  // Unchanged values skip the repaint, since refresh calls this on many unrelated signals.
  if (letter == letter_ && accent == accent_) return;
  letter_ = letter;
  accent_ = accent;
  update();
}

void CameraBadge::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setFont(look::textFont(8, QFont::Bold));
  p.setPen(look::white(0.35));
  // TextDontClip lets the caption draw past the 10-point box if the font is taller.
  p.drawText(QRectF(0, 0, width(), 10), Qt::AlignCenter | Qt::TextDontClip, QStringLiteral("CAM"));
  const QRectF box(0, 12, 30, 24);
  QPainterPath path;
  path.addRoundedRect(box, 5, 5);
  p.fillPath(path, look::withOpacity(accent_, 0.15));
  p.setFont(look::textFont(15, QFont::Bold));
  p.setPen(accent_);
  p.drawText(box, Qt::AlignCenter, letter_);
}

// ---------------------------------------------------------------- stars

namespace {
constexpr double kStarBox = 11 + 8;  // symbol plus its inset of 4 all round
constexpr double kStarGap = 4;
}  // namespace

RatingRow::RatingRow(AppState& state, QWidget* parent) : QWidget(parent), state_(state) {
  labelWidth_ = QFontMetricsF(look::textFont(9)).horizontalAdvance(QStringLiteral("Rating"));
  // Room for the label and five gap-plus-star slots. With stars of 19 and gaps of 4, the stars
  // take 5 * 23 = 115.
  setFixedSize(static_cast<int>(std::ceil(labelWidth_ + 5 * (kStarGap + kStarBox))), static_cast<int>(kStarBox));
}

void RatingRow::set(int rating, const QColor& accent) {
  if (rating == rating_ && accent == accent_) return;
  rating_ = rating;
  accent_ = accent;
  update();
}

QRectF RatingRow::starRect(int star) const {
  // Stars are numbered 1 to 5. Star 3 starts at labelWidth_ + 4 + 2 * 23.
  return QRectF(labelWidth_ + kStarGap + (star - 1) * (kStarBox + kStarGap), 0, kStarBox, kStarBox);
}

void RatingRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setFont(look::textFont(9));
  p.setPen(look::white(0.35));
  p.drawText(QRectF(0, 0, labelWidth_ + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Rating"));
  for (int n = 1; n <= 5; ++n) {
    const bool lit = n <= rating_;
    look::paintSymbol(p, lit ? "star.fill" : "star", starRect(n).center(), 11, lit ? accent_ : look::white(0.25));
  }
}

void RatingRow::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  for (int n = 1; n <= 5; ++n) {
    // Clicks in the gaps or on the label match no star and change nothing.
    if (!starRect(n).contains(e->position())) continue;
    // Clicking the highest lit star clears the rating.
    state_.playback().setLoadedClipRating(n == rating_ ? 0 : n, state_.inputs().activeInput());
    return;
  }
}

// ---------------------------------------------------------------- name

ClipNameBox::ClipNameBox(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ClipNameBox::setName(const QString& name) {
  if (name == name_) return;
  name_ = name;
  // updateGeometry passes the new sizeHint to the layout, and fitWidth reads that hint for long
  // names.
  updateGeometry();
  update();
}

QSize ClipNameBox::sizeHint() const {
  const QFontMetricsF m(look::textFont(11, QFont::Medium));
  // The text plus 8 on each side, matching the inset paintEvent uses, but never under 110 wide.
  return QSize(std::max(110, static_cast<int>(std::ceil(m.horizontalAdvance(name_) + 16))),
               static_cast<int>(std::ceil(m.height() + 10)));
}

QSize ClipNameBox::minimumSizeHint() const { return QSize(110, sizeHint().height()); }

void ClipNameBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), 4, 4);
  p.fillPath(path, look::grey(0.1));
  const QFont f = look::textFont(11, QFont::Medium);
  p.setFont(f);
  p.setPen(look::white(0.8));
  const QRectF text = QRectF(rect()).adjusted(8, 5, -8, -5);
  // One line; what does not fit is cut.
  p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, QFontMetricsF(f).elidedText(name_, Qt::ElideRight, text.width()));
}

// ---------------------------------------------------------------- panel

QWidget* ClipInfoPanel::slateColumn(const QString& label, QLineEdit* field) {
  auto* col = new QWidget(this);
  auto* v = new QVBoxLayout(col);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(2);
  v->addWidget(smallLabel(label, 8, QFont::Bold, 0.35, col), 0, Qt::AlignLeft);
  // The field moves into the column, which becomes its parent.
  field->setParent(col);
  v->addWidget(field, 0, Qt::AlignLeft);
  return col;
}

ClipInfoPanel::ClipInfoPanel(AppState& state, QWidget* parent) : QWidget(parent), state_(state) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  column->addWidget(smallLabel(footer::panelTitle(QStringLiteral("Clip Info")), 9, QFont::Bold, 0.3, this));

  auto* row = new QHBoxLayout();
  row->setSpacing(18);
  column->addLayout(row);

  auto* slate = new QHBoxLayout();
  slate->setSpacing(10);
  badge_ = new CameraBadge(this);
  slate->addWidget(badge_, 0, Qt::AlignVCenter);
  SlateState& s = state_.slate();
  const char* labels[] = {"Ep", "Sc", "Sh", "Tk"};
  using Setter = void (SlateState::*)(const QString&);
  // Index-aligned with labels and slate_: field i writes through setters[i].
  const Setter setters[] = {&SlateState::setSlateEpisode, &SlateState::setSlateScene, &SlateState::setSlateShot,
                            &SlateState::setSlateTake};
  for (int i = 0; i < 4; ++i) {
    slate_[i] = darkField(kSlateWidth, 6, 4, this);
    slate_[i]->setValidator(new RestoredLengthValidator(RestoredNames::kMaxNameBytes, false, slate_[i]));
    slate->addWidget(slateColumn(QString::fromLatin1(labels[i]), slate_[i]), 0, Qt::AlignVCenter);
    // Every keystroke goes straight into the slate; nothing is saved here.
    connect(slate_[i], &QLineEdit::textEdited, this, [&s, setter = setters[i]](const QString& t) { (s.*setter)(t); });
  }
  row->addLayout(slate);
  row->addWidget(new footer::DividerLine(true, 0.10, 30, this), 0, Qt::AlignVCenter);

  rating_ = new RatingRow(state_, this);
  row->addWidget(rating_, 0, Qt::AlignVCenter);
  row->addWidget(new footer::DividerLine(true, 0.10, 30, this), 0, Qt::AlignVCenter);

  auto* nameCol = new QWidget(this);
  auto* nv = new QVBoxLayout(nameCol);
  nv->setContentsMargins(0, 0, 0, 0);
  nv->setSpacing(2);
  nv->addWidget(smallLabel(QStringLiteral("Clip Name"), 8, QFont::Bold, 0.35, nameCol), 0, Qt::AlignLeft);
  name_ = new ClipNameBox(nameCol);
  name_->setFixedWidth(kNameWidth);
  nv->addWidget(name_, 0, Qt::AlignLeft);
  nameCol->setToolTip(QStringLiteral("Auto-filled from the clip loaded in the active view"));
  row->addWidget(nameCol, 0, Qt::AlignVCenter);
  row->addWidget(new footer::DividerLine(true, 0.10, 30, this), 0, Qt::AlignVCenter);

  auto* commentCol = new QWidget(this);
  auto* cv = new QVBoxLayout(commentCol);
  cv->setContentsMargins(0, 0, 0, 0);
  cv->setSpacing(2);
  cv->addWidget(smallLabel(QStringLiteral("Comment"), 8, QFont::Bold, 0.35, commentCol), 0, Qt::AlignLeft);
  comment_ = darkField(kCommentWidth, 8, 5, commentCol);
  comment_->setValidator(new RestoredLengthValidator(RestoredNames::kMaxNoteBytes, true, comment_));
  cv->addWidget(comment_, 0, Qt::AlignLeft);
  row->addWidget(commentCol, 0, Qt::AlignVCenter);
  row->addStretch(1);
  // Each keystroke is written for the active input at the moment of typing.
  connect(comment_, &QLineEdit::textEdited, this, [this](const QString& t) {
    state_.playback().setLoadedClipComment(t.toStdString(), state_.inputs().activeInput());  // saves the project
  });

  // The badge, the rating row, the dividers and the gaps never change width:
  // measured once, while every field still has its full width.
  layout()->activate();
  // What the row needs beyond the fields, taken while they still have their full widths. A hint of
  // 900 with fields summing 700 gives 200.
  fixedPart_ = row->sizeHint().width() - (4 * kSlateWidth + kNameWidth + kCommentWidth);

  // One generic lambda connects any state object's signal to refresh.
  auto follow = [this](auto* sender, auto signal) { connect(sender, signal, this, &ClipInfoPanel::refresh); };
  follow(&state_.inputs(), &InputsState::activeInputChanged);
  follow(&state_.players(), &PlayersState::playerStateChanged);
  follow(&state_.take(), &TakeState::isRecordingChanged);
  follow(&state_.library(), &LibraryState::clipsChanged);
  follow(&s, &SlateState::slateEpisodeChanged);
  follow(&s, &SlateState::slateSceneChanged);
  follow(&s, &SlateState::slateShotChanged);
  follow(&s, &SlateState::slateTakeChanged);
  follow(&s, &SlateState::slateRatingChanged);
  follow(&s, &SlateState::slateCommentChanged);
  follow(&state_.appearance(), &AppearanceState::accentColorChoiceChanged);
  refresh();
}

int ClipInfoPanel::fixedPartWidth() const { return fixedPart_; }

int ClipInfoPanel::naturalWidth() const { return fixedPartWidth() + 4 * kSlateWidth + kNameWidth + kCommentWidth; }

int ClipInfoPanel::minimumWidth() const {
  return fixedPartWidth() + 4 * kSlateMinWidth + kNameMinWidth + kCommentMinWidth;
}

void ClipInfoPanel::fitWidth(int width) {
  const int natural = naturalWidth(), least = minimumWidth();
  // The share is how far the width lies between minimum and natural, kept to 0..1; with equal
  // bounds it is 1. With least 500, natural 700 and width 600, it is 0.5, and a field of 40 to 60
  // gets floor(40 + 20 * 0.5) = 50.
  const double share = natural > least ? std::clamp(double(width - least) / (natural - least), 0.0, 1.0) : 1.0;
  auto between = [share](int least, int full) { return int(std::floor(least + (full - least) * share)); };
  const int slate = between(kSlateMinWidth, kSlateWidth);
  int name = between(kNameMinWidth, kNameWidth);
  // A long name takes only what is left over at full widths.
  if (width > natural) name = std::clamp(name_->sizeHint().width(), kNameWidth, kNameWidth + width - natural);
  const int comment = between(kCommentMinWidth, kCommentWidth);
  // Remembered so refresh can refit when a new name changes the name's hint.
  fittedFor_ = width;
  for (QLineEdit* e : slate_)
    if (e->minimumWidth() != slate) e->setFixedWidth(slate);
  if (name_->minimumWidth() != name) name_->setFixedWidth(name);
  if (comment_->minimumWidth() != comment) comment_->setFixedWidth(comment);
}

void ClipInfoPanel::refresh() {
  model_ = makeClipInfoModel(state_);
  badge_->set(model_.cameraLetter, model_.accent);
  const SlateState& s = state_.slate();
  const QString values[] = {s.slateEpisode(), s.slateScene(), s.slateShot(), s.slateTake()};
  for (int i = 0; i < 4; ++i) setTextKeepingCursor(slate_[i], values[i]);
  rating_->set(model_.rating, model_.accent);
  if (model_.clipName != name_->name()) {
    name_->setName(model_.clipName);
    // Refits only after fitWidth has run once, while fittedFor_ is not negative.
    if (fittedFor_ >= 0) fitWidth(fittedFor_);
  }
  setTextKeepingCursor(comment_, model_.comment);
  // The placeholder is reset on every refresh, as loading or recording changes it.
  comment_->setPlaceholderText(model_.commentPlaceholder);
}

}  // namespace ox
