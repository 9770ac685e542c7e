#include "ui/tools/tool_bar_blocks.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QWheelEvent>
#include <QVBoxLayout>

#include <cmath>

#include "tools/look.h"
#include "ui/tools/tool_bar_text.h"
#include "ui/settings/plain_text.h"

namespace ox {

using namespace look;

namespace {

const char* const kResetTip = "Double-click to reset";

}  // namespace

void setTextColour(QWidget* w, const QColor& c) {
  QPalette pal = w->palette();
  // Panels redraw on every change of the state: a palette set again would
  // still cost a polish and a repaint.
  if (pal.color(QPalette::WindowText) == c && pal.color(QPalette::ButtonText) == c && pal.color(QPalette::Text) == c)
    return;
  pal.setColor(QPalette::WindowText, c);
  pal.setColor(QPalette::ButtonText, c);
  pal.setColor(QPalette::Text, c);
  w->setPalette(pal);
}

QLabel* plainLabel(const QString& text, const QFont& font, double opacity, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setTextFormat(Qt::PlainText);
  l->setFont(font);
  setTextColour(l, white(opacity));
  return l;
}

QLabel* hintLabel(const QString& text, QWidget* parent) {
  auto* l = plainLabel(text, caption2Font(), 0.35, parent);
  l->setWordWrap(false);
  return l;
}

QPushButton* smallButton(const QString& title, QWidget* parent, const std::string& symbol) {
  auto* b = new QPushButton(title, parent);
  b->setFont(textFont(11, QFont::Medium));
  b->setProperty("oxSmall", true);
  if (!symbol.empty()) {
    QPixmap pm(28, 28);
    pm.setDevicePixelRatio(2);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    paintSymbol(p, symbol, QPointF(7, 7), 12, white(0.85));
    p.end();
    b->setIcon(QIcon(pm));
    b->setIconSize(QSize(14, 14));
  }
  b->setCursor(Qt::ArrowCursor);
  return b;
}

// --- ValueSlider --------------------------------------------------------------

ValueSlider::ValueSlider(double lo, double hi, double resolution, QWidget* parent)
    : QSlider(Qt::Horizontal, parent), lo_(lo), hi_(hi), resolution_(resolution) {
  setRange(0, static_cast<int>(std::lround((hi - lo) * resolution)));
  setFocusPolicy(Qt::NoFocus);
  connect(this, &QSlider::valueChanged, this, [this](int position) {
    emit delivered((std::round(lo_ * resolution_) + position) / resolution_);
  });
}

int ValueSlider::positionOf(double value) const {
  const double v = toolbar::clampedTo(value, lo_, hi_);
  return static_cast<int>(std::lround((v - lo_) * resolution_));
}

void ValueSlider::showValue(double value) {
  const QSignalBlocker quiet(this);
  setValue(positionOf(value));
}

double ValueSlider::shownValue() const { return (std::round(lo_ * resolution_) + value()) / resolution_; }

void ValueSlider::slideTo(double value) { setValue(positionOf(value)); }

QRect ValueSlider::knobRect() const {
  QStyleOptionSlider opt;
  initStyleOption(&opt);
  return style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
}

// --- Readout --------------------------------------------------------------------

void Readout::setTextColour(const QColor& c) { ox::setTextColour(this, c); }

void Readout::mouseDoubleClickEvent(QMouseEvent* event) {
  event->accept();
  emit doubleClicked();
}

// --- Card -------------------------------------------------------------------------

ToolCard::ToolCard(const QString& title, QWidget* parent) : QFrame(parent), title_(title) {
  setObjectName(title);
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(10, 8, 10, 8);
  v->setSpacing(6);
  auto* heading = new QLabel(title.toUpper(), this);
  QFont f = textFont(9, QFont::Bold);
  heading->setFont(f);
  setTextColour(heading, white(0.35));
  v->addWidget(heading, 0, Qt::AlignLeft | Qt::AlignTop);
  content_ = new QVBoxLayout();
  content_->setSpacing(6);
  content_->setContentsMargins(0, 0, 0, 0);
  v->addLayout(content_);
  v->addStretch(1);
}

void ToolCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath path;
  path.addRoundedRect(r, 6, 6);
  p.fillPath(path, white(0.035));
  p.setPen(QPen(white(0.06), 1));
  p.drawPath(path);
}

// --- Tool-cards row ------------------------------------------------------------------

ToolCardsRow::ToolCardsRow(const QString& caption, QWidget* parent) : QWidget(parent) {
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(6);
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName("cardsScroll");
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidgetResizable(true);
  scroll->viewport()->setAutoFillBackground(false);
  strip_ = new QWidget(scroll);
  strip_->setObjectName("cardsStrip");
  strip_->setAutoFillBackground(false);
  cards_ = new QHBoxLayout(strip_);
  cards_->setContentsMargins(0, 0, 0, 0);
  cards_->setSpacing(10);
  cards_->addStretch(1);
  scroll->setWidget(strip_);
  strip_->setAutoFillBackground(false);
  v->addWidget(scroll);
  caption_ = hintLabel(caption, this);
  v->addWidget(caption_);
  // The strip keeps its ideal height; the scroll area follows it.
  scroll->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  scroll->setMinimumHeight(0);
  scroll_ = scroll;
  fit();
  strip_->installEventFilter(this);
  scroll->viewport()->installEventFilter(this);
}

void ToolCardsRow::fit() {
  const int h = strip_->sizeHint().height();
  if (scroll_->height() != h || scroll_->minimumHeight() != h) scroll_->setFixedHeight(h);
}

bool ToolCardsRow::eventFilter(QObject* watched, QEvent* event) {
  // A card that gains or loses rows changes the strip's ideal height.
  if (watched == strip_ && event->type() == QEvent::LayoutRequest) fit();
  // Without a vertical direction to go, an ordinary wheel scrolls the cards sideways.
  if (watched == scroll_->viewport() && event->type() == QEvent::Wheel) {
    auto* wheel = static_cast<QWheelEvent*>(event);
    const QPoint d = wheel->angleDelta();
    QScrollBar* bar = scroll_->horizontalScrollBar();
    const int step = std::abs(d.x()) > std::abs(d.y()) ? d.x() : d.y();
    if (step != 0 && bar->maximum() > 0) {
      bar->setValue(bar->value() - step * bar->singleStep() / 40);
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void ToolCardsRow::addCard(ToolCard* card) {
  cards_->insertWidget(cards_->count() - 1, card, 0);
  card->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  fit();
}

std::vector<ToolCard*> ToolCardsRow::visibleCards() const {
  std::vector<ToolCard*> out;
  for (int i = 0; i < cards_->count(); ++i)
    if (auto* c = dynamic_cast<ToolCard*>(cards_->itemAt(i)->widget()))
      if (!c->isHidden()) out.push_back(c);
  return out;
}

// --- Slider row ------------------------------------------------------------------------

SliderRow::SliderRow(const QString& label, double lo, double hi, double reset, const QString& unit, QWidget* parent)
    : QWidget(parent), reset_(reset), unit_(unit) {
  setObjectName(label);
  auto* h = new QHBoxLayout(this);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(6);
  auto* l = plainLabel(label, textFont(10), 0.45, this);
  l->setFixedWidth(40);
  h->addWidget(l);
  slider_ = new ValueSlider(lo, hi, 100, this);
  slider_->setProperty("oxSmall", true);
  slider_->setFixedWidth(110);
  h->addWidget(slider_);
  readout_ = new Readout(this);
  readout_->setFont(monoFont(10));
  readout_->setFixedWidth(38);
  readout_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  readout_->setToolTip(kResetTip);
  h->addWidget(readout_);
  connect(slider_, &ValueSlider::delivered, this, [this](double v) { emit valueChanged(toolbar::roundedSliderValue(v)); });
  connect(readout_, &Readout::doubleClicked, this, [this] { emit valueChanged(reset_); });
}

void SliderRow::showValue(double value, const ToolBarColours& colours) {
  slider_->showValue(value);
  readout_->setText(toolbar::wholeNumberText(value, unit_));
  readout_->setTextColour(value != reset_ ? colours.accent : white(0.4));
}

// --- Segmented row -----------------------------------------------------------------------

SegmentedRow::SegmentedRow(const QString& title, const QStringList& options, int width, QWidget* parent)
    : QWidget(parent), width_(width) {
  setObjectName(title);
  auto* h = new QHBoxLayout(this);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(8);
  if (!title.isEmpty()) h->addWidget(plainLabel(title, captionFont(), 0.45, this));
  segments_ = new QWidget(this);
  segments_->setFixedWidth(width);
  segmentLayout_ = new QHBoxLayout(segments_);
  segmentLayout_->setContentsMargins(0, 0, 0, 0);
  segmentLayout_->setSpacing(0);
  h->addWidget(segments_);
  group_ = new QButtonGroup(this);
  group_->setExclusive(true);
  connect(group_, &QButtonGroup::idClicked, this, [this](int id) { emit chosen(id); });
  setOptions(options);
}

void SegmentedRow::setOptions(const QStringList& options) {
  if (this->options() == options) return;
  for (auto* b : group_->buttons()) {
    group_->removeButton(b);
    b->hide();
    b->deleteLater();
  }
  for (int i = 0; i < options.size(); ++i) {
    auto* b = new QPushButton(options[i], segments_);
    b->setCheckable(true);
    b->setFont(textFont(11, QFont::Medium));
    b->setProperty("oxSegment", i == 0 ? "first" : i + 1 == options.size() ? "last" : "middle");
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    group_->addButton(b, i);
    segmentLayout_->addWidget(b);
  }
}

QStringList SegmentedRow::options() const {
  QStringList out;
  for (int i = 0;; ++i) {
    auto* b = group_->button(i);
    if (!b) break;
    out << b->text();
  }
  return out;
}

void SegmentedRow::showIndex(int index) {
  auto* b = group_->button(index);
  if (!b) {
    group_->setExclusive(false);
    for (auto* x : group_->buttons()) x->setChecked(false);
    group_->setExclusive(true);
    return;
  }
  if (!b->isChecked()) b->setChecked(true);
}

int SegmentedRow::shownIndex() const { return group_->checkedId(); }

void SegmentedRow::choose(int index) {
  if (auto* b = group_->button(index)) b->click();
}

// --- Opacity row ---------------------------------------------------------------------------

OpacityRow::OpacityRow(const QString& title, QWidget* parent) : QWidget(parent) {
  setObjectName(title);
  auto* h = new QHBoxLayout(this);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(8);
  h->addWidget(plainLabel(title, captionFont(), 0.45, this));
  slider_ = new ValueSlider(0, 100, 100, this);
  slider_->setFixedWidth(140);
  h->addWidget(slider_);
  readout_ = plainLabel({}, monoFont(11), 0.6, this);
  readout_->setFixedWidth(36);
  readout_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  h->addWidget(readout_);
  connect(slider_, &ValueSlider::delivered, this, &OpacityRow::valueChanged);
}

void OpacityRow::showValue(double value) {
  slider_->showValue(value);
  readout_->setText(toolbar::wholeNumberText(value, QStringLiteral("%")));
}

// --- Adjustment slider -------------------------------------------------------------------------

AdjustmentSlider::AdjustmentSlider(const QString& label, double lo, double hi, double step, Format format,
                                   QWidget* parent)
    : QWidget(parent), step_(step), format_(std::move(format)) {
  setObjectName(label);
  auto* h = new QHBoxLayout(this);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(8);
  h->addWidget(plainLabel(label, captionFont(), 0.45, this));
  slider_ = new ValueSlider(lo, hi, 1.0 / step, this);
  slider_->setFixedWidth(110);
  h->addWidget(slider_);
  readout_ = new Readout(this);
  readout_->setFont(monoFont(11));
  readout_->setFixedWidth(36);
  readout_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  readout_->setToolTip(kResetTip);
  h->addWidget(readout_);
  connect(slider_, &ValueSlider::delivered, this, &AdjustmentSlider::valueChanged);
  connect(readout_, &Readout::doubleClicked, this, [this] { emit valueChanged(0); });
}

void AdjustmentSlider::showValue(double value, const ToolBarColours& colours) {
  slider_->showValue(value);
  readout_->setText(format_(value));
  readout_->setTextColour(value != 0 ? colours.accent : white(0.4));
}

// --- Checkbox ------------------------------------------------------------------------------------

ToolCheckbox::ToolCheckbox(const QString& label, QWidget* parent, double points) : QCheckBox(label, parent) {
  setObjectName(label);
  setFont(textFont(points));
  setTextColour(this, white(0.7));
  setFocusPolicy(Qt::NoFocus);
}

void ToolCheckbox::showValue(bool on) {
  if (isChecked() == on) return;
  const QSignalBlocker quiet(this);
  setChecked(on);
}

// --- Switch ----------------------------------------------------------------------------------------

SwitchToggle::SwitchToggle(const QString& label, Size size, QWidget* parent)
    : QAbstractButton(parent), size_(size), tint_(accent(AccentColorChoice::blue)) {
  setObjectName(label);
  setText(label);
  setCheckable(true);
  setFocusPolicy(Qt::NoFocus);
  setFont(size == Size::regular ? textFont(11) : textFont(11, QFont::Medium));
  setCursor(Qt::ArrowCursor);
}

void SwitchToggle::showValue(bool on) {
  if (isChecked() == on) return;
  const QSignalBlocker quiet(this);
  setChecked(on);
  update();
}

void SwitchToggle::setTint(const QColor& c) {
  if (tint_ == c) return;
  tint_ = c;
  update();
}

QSize SwitchToggle::sizeHint() const {
  const QSize track = size_ == Size::regular ? QSize(30, 17) : QSize(22, 13);
  const int textWidth = QFontMetrics(font()).horizontalAdvance(text());
  return QSize(textWidth + 6 + track.width(), std::max(track.height(), QFontMetrics(font()).height()) + 2);
}

void SwitchToggle::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QSizeF track = size_ == Size::regular ? QSizeF(30, 17) : QSizeF(22, 13);
  const double textWidth = QFontMetrics(font()).horizontalAdvance(text());
  p.setFont(font());
  p.setPen(isEnabled() ? white(0.85) : white(0.35));
  p.drawText(QRectF(0, 0, textWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
  QRectF t(textWidth + 6, (height() - track.height()) / 2, track.width(), track.height());
  const double r = track.height() / 2;
  QColor fill = isChecked() ? tint_ : white(0.18);
  if (!isEnabled()) fill = withOpacity(fill, 0.5);
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawRoundedRect(t, r, r);
  const double knob = track.height() - 4;
  const double x = isChecked() ? t.right() - 2 - knob : t.left() + 2;
  p.setBrush(isEnabled() ? QColor(Qt::white) : white(0.6));
  p.drawEllipse(QRectF(x, t.top() + 2, knob, knob));
}

// --- Symbol ------------------------------------------------------------------------------------------

SymbolLabel::SymbolLabel(std::string symbol, double points, QColor colour, QWidget* parent)
    : QWidget(parent), symbol_(std::move(symbol)), points_(points), colour_(colour) {
  setFixedSize(sizeHint());
}

void SymbolLabel::setSymbol(std::string symbol) {
  if (symbol_ == symbol) return;
  symbol_ = std::move(symbol);
  update();
}

void SymbolLabel::setColour(const QColor& c) {
  if (colour_ == c) return;
  colour_ = c;
  update();
}

QSize SymbolLabel::sizeHint() const {
  const int s = static_cast<int>(std::ceil(points_)) + 2;
  return QSize(s, s);
}

void SymbolLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  paintSymbol(p, symbol_, QRectF(rect()).center(), points_, colour_);
}

// --- Copy button ------------------------------------------------------------------------------------------

CopyToOtherViewButton::CopyToOtherViewButton(QWidget* parent) : QAbstractButton(parent) {
  setObjectName("copyToOtherView");
  setFont(textFont(11, QFont::Medium));
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::ArrowCursor);
}

void CopyToOtherViewButton::setNames(const QString& activeName, const QString& otherName, const QString& toolTitle) {
  const QString label = QStringLiteral("Copy to ") + otherName;
  const QString tip = QStringLiteral("Copy ") + activeName + QStringLiteral("'s ") + toolTitle +
                      QStringLiteral(" settings to ") + otherName;
  if (text() != label) {
    setText(label);
    updateGeometry();
    update();
  }
  if (toolTip() != plainToolTip(tip)) setToolTip(plainToolTip(tip));
}

QSize CopyToOtherViewButton::sizeHint() const {
  const int textWidth = QFontMetrics(font()).horizontalAdvance(text());
  return QSize(8 + 12 + 5 + textWidth + 8, std::max(12, QFontMetrics(font()).height()) + 8);
}

void CopyToOtherViewButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), 5, 5);
  p.fillPath(path, isDown() ? white(0.12) : white(0.06));
  paintSymbol(p, "arrow.left.arrow.right", QPointF(8 + 6, height() / 2.0), 10, white(0.7));
  p.setFont(font());
  p.setPen(white(0.7));
  p.drawText(QRectF(8 + 12 + 5, 0, width() - 25, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
}

}  // namespace ox
