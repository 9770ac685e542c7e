/*
 * Builds the "Size", "Position" and "Rotation" cards, and the "Actions" card when asked for, whose
 * controls all edit one LayerTransform through a PlacementLink. Every control goes through
 * change(), which reads the whole transform with `get`, applies a small edit function to a copy
 * and writes the result with `set`, so the cards keep no copy of their own. refresh() reads the
 * transform once and shows it in every control, showing Scale or Width and Height according to the
 * aspect lock. The widgets are Qt children of the cards, and PlacementCards keeps only raw
 * pointers to them.
 */
#include "ui/tools/placement_cards.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "tools/look.h"
#include "ui/tools/tool_bar_text.h"

namespace ox {

using namespace look;

namespace {

// A borderless arrow key of the nudge pad.
class NudgeButton : public QAbstractButton {
 public:
  NudgeButton(std::string symbol, QWidget* parent) : QAbstractButton(parent), symbol_(std::move(symbol)) {
    // The object name is the symbol's name, so each arrow can be told apart; NoFocus keeps a click
    // from taking keyboard focus away from the canvas or a field.
    setObjectName(QString::fromStdString(symbol_));
    setFixedSize(20, 18);
    setToolTip(QStringLiteral("Move 1%"));
    setFocusPolicy(Qt::NoFocus);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 4, 4);
    // The key brightens while held: white at 0.15 opacity when down, 0.07 otherwise.
    p.fillPath(path, white(isDown() ? 0.15 : 0.07));
    paintSymbol(p, symbol_, QRectF(rect()).center(), 9, white(0.75));
  }

 private:
  std::string symbol_;
};

}  // namespace

PlacementCards::PlacementCards(PlacementLink link, QWidget* parent) : link_(std::move(link)) {
  // Wires a slider row to one double member of LayerTransform through a pointer to member. The
  // value the row emits replaces that field in a copy of the current transform; for example,
  // Height emitting 150 sets t.scaleY = 150 and writes the whole transform back.
  auto row = [this](SliderRow* r, double LayerTransform::*field) {
    QObject::connect(r, &SliderRow::valueChanged, r, [this, field](double v) {
      // This inner lambda runs inside change() before the outer one returns, so capturing `field`
      // and `v` by reference is enough.
      change([&](LayerTransform t) {
        t.*field = v;
        return t;
      });
    });
    return r;
  };

  size_ = new ToolCard(QStringLiteral("Size"), parent);
  lockAspect_ = new ToolCheckbox(QStringLiteral("Lock Aspect"), size_);
  // Uses clicked rather than toggled, so only the operator's clicks write the lock; refresh's
  // showValue does not feed back into change().
  QObject::connect(lockAspect_, &QCheckBox::clicked, lockAspect_,
                   [this](bool on) { change([on](LayerTransform t) { return toolbar::withAspectLock(t, on); }); });
  size_->content()->addWidget(lockAspect_);
  // Scale and Width both write scaleX, range 10–400 with reset 100. refresh shows Scale alone
  // while the aspect is locked and Width with Height otherwise.
  scale_ = row(new SliderRow(QStringLiteral("Scale"), 10, 400, 100, QStringLiteral("%"), size_), &LayerTransform::scaleX);
  width_ = row(new SliderRow(QStringLiteral("Width"), 10, 400, 100, QStringLiteral("%"), size_), &LayerTransform::scaleX);
  height_ =
      row(new SliderRow(QStringLiteral("Height"), 10, 400, 100, QStringLiteral("%"), size_), &LayerTransform::scaleY);
  size_->content()->addWidget(scale_);
  size_->content()->addWidget(width_);
  size_->content()->addWidget(height_);

  position_ = new ToolCard(QStringLiteral("Position"), parent);
  auto* pos = new QHBoxLayout();
  pos->setSpacing(10);
  auto* sliders = new QVBoxLayout();
  sliders->setSpacing(6);
  // Offsets run from -100 to 100 with reset 0 and no unit text.
  offsetX_ = row(new SliderRow(QStringLiteral("← →"), -100, 100, 0, {}, position_), &LayerTransform::offsetX);
  offsetY_ = row(new SliderRow(QStringLiteral("↑ ↓"), -100, 100, 0, {}, position_), &LayerTransform::offsetY);
  sliders->addWidget(offsetX_);
  sliders->addWidget(offsetY_);
  pos->addLayout(sliders);
  auto* pad = new QVBoxLayout();
  pad->setSpacing(2);
  // Each arrow passes a unit step to toolbar::nudged. Up is (0, -1), so y in these steps grows
  // downwards.
  auto nudge = [this](const char* symbol, double x, double y) {
    auto* b = new NudgeButton(symbol, position_);
    QObject::connect(b, &QAbstractButton::clicked, b,
                     [this, x, y] { change([x, y](LayerTransform t) { return toolbar::nudged(t, x, y); }); });
    return b;
  };
  // Inverted-T pad: up centred on top, then left, down and right in a row below it.
  pad->addWidget(nudge("arrow.up", 0, -1), 0, Qt::AlignHCenter);
  auto* lower = new QHBoxLayout();
  lower->setSpacing(2);
  lower->addWidget(nudge("arrow.left", -1, 0));
  lower->addWidget(nudge("arrow.down", 0, 1));
  lower->addWidget(nudge("arrow.right", 1, 0));
  pad->addLayout(lower);
  pos->addLayout(pad);
  position_->content()->addLayout(pos);

  rotation_ = new ToolCard(QStringLiteral("Rotation"), parent);
  // Angle runs from -180 to 180 degrees, with reset 0.
  angle_ = row(new SliderRow(QStringLiteral("Angle"), -180, 180, 0, QStringLiteral("°"), rotation_),
               &LayerTransform::rotation);
  rotation_->content()->addWidget(angle_);
  auto* turns = new QHBoxLayout();
  turns->setSpacing(4);
  // `f` is copied into the click lambda, so it lives as long as the button's connection.
  auto turn = [this](const QString& title, const std::string& symbol, std::function<LayerTransform(LayerTransform)> f) {
    auto* b = smallButton(title, rotation_, symbol);
    b->setObjectName(title);
    b->setFont(textFont(10));
    QObject::connect(b, &QPushButton::clicked, b, [this, f] { change(f); });
    return b;
  };
  turns->addWidget(turn(QStringLiteral("−90°"), "rotate.left", [](LayerTransform t) { return toolbar::rotated(t, -90); }));
  turns->addWidget(turn(QStringLiteral("+90°"), "rotate.right", [](LayerTransform t) { return toolbar::rotated(t, 90); }));
  // The empty symbol gives a button without an icon, because smallButton draws one only for a
  // non-empty symbol.
  turns->addWidget(turn(QStringLiteral("0°"), {}, [](LayerTransform t) {
    t.rotation = 0;
    return t;
  }));
  turns->addStretch(1);
  rotation_->content()->addLayout(turns);
}

// The card is optional: reset_ stays null until this is called, and refresh checks for that.
// `copy` is reparented into the card, so the card owns it from here on.
ToolCard* PlacementCards::makeActionsCard(QWidget* copy, QWidget* parent) {
  auto* card = new ToolCard(QStringLiteral("Actions"), parent);
  reset_ = smallButton(QStringLiteral("Reset"), card);
  reset_->setObjectName("Reset");
  QObject::connect(reset_, &QPushButton::clicked, reset_,
                   [this] { change([](LayerTransform) { return toolbar::defaultPlacement(); }); });
  card->content()->addWidget(reset_, 0, Qt::AlignLeft);
  copy->setParent(card);
  card->content()->addWidget(copy, 0, Qt::AlignLeft);
  return card;
}

// The single write path: read through the link, edit a copy, then write it back in one step.
void PlacementCards::change(const std::function<LayerTransform(LayerTransform)>& edit) {
  link_.set(edit(link_.get()));
}

// Only shows values. ValueSlider emits only what the operator moves, so showing a value does not
// loop back into change().
void PlacementCards::refresh(const ToolBarColours& colours) {
  const LayerTransform t = link_.get();
  lockAspect_->showValue(t.aspectLocked);
  scale_->setVisible(t.aspectLocked);
  width_->setVisible(!t.aspectLocked);
  height_->setVisible(!t.aspectLocked);
  scale_->showValue(t.scaleX, colours);
  width_->showValue(t.scaleX, colours);
  height_->showValue(t.scaleY, colours);
  offsetX_->showValue(t.offsetX, colours);
  offsetY_->showValue(t.offsetY, colours);
  angle_->showValue(t.rotation, colours);
  // Reset is enabled only while the transform differs from the default placement.
  if (reset_) reset_->setEnabled(!toolbar::isDefaultPlacement(t));
}

}  // namespace ox
