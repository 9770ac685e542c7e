/*
 * Builds the dark-styled controls the settings pages are made of. Factory functions set fonts and
 * style sheets from look's colours. Small widget classes either lay out sections, labelled fields
 * and switch rows, or paint themselves (the pill switch, the elided label, the symbol). Painted
 * widgets keep their colour in a field read by paintEvent, so a colour change goes through their
 * setter, which repaints.
 */
#include "ui/settings/settings_widgets.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "tools/look.h"
#include "ui/settings/plain_text.h"

namespace ox::settings {

QLabel* makeLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent, bool wrap) {
  auto* l = new QLabel(text, parent);
  makePlain(l);
  l->setFont(font);
  l->setWordWrap(wrap);
  // A wrapping label takes the Minimum vertical policy, so it may grow to as many lines as it
  // needs but is never squeezed below its hint.
  if (wrap) l->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
  setLabelColour(l, colour);
  return l;
}

void setLabelColour(QLabel* label, const QColor& colour) {
  const QString sheet = QStringLiteral("color: %1; background: transparent;").arg(css(colour));
  // Setting a style sheet makes Qt restyle the widget, so an unchanged sheet is skipped on
  // repeated refreshes.
  if (label->styleSheet() != sheet) label->setStyleSheet(sheet);
}

QPushButton* makeButton(const QString& text, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setFont(look::textFont(12));
  b->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: 1px solid %3; border-radius: 5px;"
                                  " padding: 3px 10px; }"
                                  "QPushButton:hover { background: %4; }"
                                  "QPushButton:disabled { color: %5; background: %6; }")
                       .arg(css(look::white(0.9)), css(look::white(0.1)), css(look::white(0.15)),
                            css(look::white(0.16)), css(look::white(0.3)), css(look::white(0.04))));
  return b;
}

QString controlSheet() {
  return QStringLiteral("QLineEdit { color: white; background: %1; border: none; border-radius: 6px; padding: 8px; }"
                        "QComboBox { color: white; background: %2; border: 1px solid %3; border-radius: 5px;"
                        " padding: 3px 8px; }"
                        "QComboBox QAbstractItemView { color: white; background: %4; selection-background-color: %5; }")
      .arg(css(look::white(0.09)), css(look::white(0.1)), css(look::white(0.15)), css(look::grey(0.12)),
           css(look::white(0.2)));
}

QLineEdit* makeField(const QString& placeholder, QWidget* parent, double points, QFont::Weight weight) {
  auto* f = new QLineEdit(parent);
  f->setPlaceholderText(placeholder);
  f->setFont(look::textFont(points, weight));
  f->setStyleSheet(controlSheet());
  return f;
}

Section::Section(const QString& title, QWidget* parent) : QWidget(parent) {
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(10);
  // The title is shown in capitals ("Stream" becomes "STREAM") and named sectionTitle so it can be
  // looked up by object name.
  title_ = makeLabel(title.toUpper(), look::captionFont(QFont::Bold), look::white(0.4), this);
  title_->setObjectName(QStringLiteral("sectionTitle"));
  v->addWidget(title_);
  content_ = new QVBoxLayout;
  content_->setSpacing(10);
  content_->setContentsMargins(0, 0, 0, 0);
  v->addLayout(content_);
}

LabeledField::LabeledField(const QString& label, QWidget* parent) : QWidget(parent) {
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(4);
  v->addWidget(makeLabel(label, look::captionFont(), look::white(0.55), this));
  field_ = makeField(label, this);
  v->addWidget(field_);
}

PillSwitch::PillSwitch(const QString& title, QWidget* parent) : QAbstractButton(parent), tint_(look::accent(AccentColorChoice::blue)) {
  setText(title);
  setCheckable(true);
  setFont(look::textFont(12.5));
  setCursor(Qt::PointingHandCursor);
}

void PillSwitch::setTint(const QColor& tint) {
  if (tint_ == tint) return;
  tint_ = tint;
  update();
}

QSize PillSwitch::sizeHint() const {
  const QFontMetrics fm(font());
  // Width is the 30-point switch area, an 8-point gap, the text and 2 more. Height is at least 18:
  // a 15-pixel font line gives max(18, 17) = 18.
  return QSize(30 + 8 + fm.horizontalAdvance(text()) + 2, std::max(18, fm.height() + 2));
}

void PillSwitch::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double h = 16, w = 28;
  // The 28 by 16 track is centred vertically and starts half a pixel from the left edge.
  const QRectF track(0.5, (height() - h) / 2, w, h);
  p.setPen(Qt::NoPen);
  p.setBrush(isChecked() ? tint_ : look::white(0.18));
  // The opacity stays set for the rest of the painting, so a disabled switch draws track, knob and
  // title at half strength.
  if (!isEnabled()) p.setOpacity(0.5);
  p.drawRoundedRect(track, h / 2, h / 2);
  const double knob = h - 4;
  // The 12-point knob sits 2 points inside the track. It is at the right end when checked (0.5 +
  // 28 − 2 − 12 = 14.5) and at the left otherwise (0.5 + 2 = 2.5).
  const double x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
  p.setBrush(Qt::white);
  p.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
  p.setPen(look::white(0.9));
  p.setFont(font());
  p.drawText(QRectF(w + 8, 0, width() - w - 8, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

SwitchRow::SwitchRow(const QString& title, const QString& detail, QWidget* parent) : QWidget(parent) {
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 4, 0, 4);
  v->setSpacing(4);
  toggle_ = new PillSwitch(title, this);
  v->addWidget(toggle_, 0, Qt::AlignLeft);
  detail_ = makeLabel(detail, look::captionFont(), look::white(0.4), this, true);
  v->addWidget(detail_);
}

SegmentedControl::SegmentedControl(const QStringList& segments, int width, QWidget* parent)
    : QWidget(parent), group_(new QButtonGroup(this)), tint_(look::white(0.25)) {
  setFixedWidth(width);
  auto* h = new QHBoxLayout(this);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(0);
  group_->setExclusive(true);
  // Each button's id in the group is its index, so chosen, current, setCurrent and segment all use
  // segment indexes.
  for (int i = 0; i < segments.size(); ++i) {
    auto* b = new QPushButton(segments[i], this);
    b->setCheckable(true);
    b->setFont(look::textFont(12));
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    group_->addButton(b, i);
    h->addWidget(b);
  }
  setTint(tint_);
  // idClicked follows clicks, not setChecked, which is why setCurrent never emits chosen.
  connect(group_, &QButtonGroup::idClicked, this, [this](int id) { emit chosen(id); });
}

void SegmentedControl::setTint(const QColor& tint) {
  tint_ = tint;
  const auto buttons = group_->buttons();
  for (int i = 0; i < buttons.size(); ++i) {
    // Only the outer ends are rounded. With three segments the first gets 5px left corners, the
    // last 5px right corners and the middle none; a single segment gets all four.
    const bool first = i == 0, last = i == buttons.size() - 1;
    const QString radius = QStringLiteral("border-top-left-radius: %1px; border-bottom-left-radius: %1px;"
                                          "border-top-right-radius: %2px; border-bottom-right-radius: %2px;")
                               .arg(first ? 5 : 0)
                               .arg(last ? 5 : 0);
    buttons[i]->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: 1px solid %3; %4"
                                             " padding: 3px 6px; }"
                                             "QPushButton:checked { color: white; background: %5; }")
                                  .arg(css(look::white(0.75)), css(look::white(0.08)), css(look::white(0.12)), radius,
                                       css(tint)));
  }
}

void SegmentedControl::setCurrent(int index) {
  if (auto* b = group_->button(index)) {
    // An index with no button is ignored, leaving the current segment as it was; checking one
    // unchecks the others through the exclusive group.
    if (!b->isChecked()) b->setChecked(true);
  }
}

// checkedId gives -1 while no segment is checked.
int SegmentedControl::current() const { return group_->checkedId(); }

QAbstractButton* SegmentedControl::segment(int index) const { return group_->button(index); }

ElidedLabel::ElidedLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent)
    : QWidget(parent), text_(text), colour_(colour) {
  setFont(font);
  setToolTip(plainToolTip(text));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize ElidedLabel::sizeHint() const {
  const QFontMetrics fm(font());
  // The hint asks for the whole text on one line; the layout may give less, and paintEvent then
  // elides to fit.
  return QSize(fm.horizontalAdvance(text_), fm.height());
}

// Only 40 pixels wide at minimum, so the label can shrink far below its text.
QSize ElidedLabel::minimumSizeHint() const { return QSize(40, QFontMetrics(font()).height()); }

void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setPen(colour_);
  p.setFont(font());
  // Eliding in the middle keeps both the start and the end of a long text; the tooltip keeps the
  // full text.
  p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, QFontMetrics(font()).elidedText(text_, Qt::ElideMiddle, width()));
}

SymbolView::SymbolView(std::string symbol, double points, QColor colour, QWidget* parent)
    : QWidget(parent), symbol_(std::move(symbol)), points_(points), colour_(colour) {
  // A square 4 pixels larger than the rounded-up point size: 12.3 points gives 17 by 17.
  setFixedSize(static_cast<int>(std::ceil(points_)) + 4, static_cast<int>(std::ceil(points_)) + 4);
  // Clicks pass through to the widget underneath.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SymbolView::setColour(const QColor& c) {
  if (colour_ == c) return;
  colour_ = c;
  update();
}

void SymbolView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  look::paintSymbol(p, symbol_, QPointF(width() / 2.0, height() / 2.0), points_, colour_);
}

}  // namespace ox::settings
