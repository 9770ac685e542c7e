// Mask: the shape, the centre cross, and one row per frame line of the
// active view (on/off, standard, colour, scale). The list's length belongs
// to the record: rows are neither added nor removed here.
#include <QComboBox>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "app/app_state.h"
#include "app/tool_switching.h"
#include "tools/look.h"
#include "tools/preview_panel_model.h"
#include "ui/tools/tool_bar_text.h"
#include "ui/tools/tool_panel.h"

namespace ox {

namespace {

using namespace look;

// A 14 px round button for one frame-line colour. The object name is the colour's raw value, and
// ringed marks the line's current colour.
class ColorSwatch : public QAbstractButton {
 public:
  ColorSwatch(FrameLineColor colour, QWidget* parent) : QAbstractButton(parent), colour_(colour) {
    setObjectName(QString::fromUtf8(rawValue(colour)));
    setFixedSize(14, 14);
    setFocusPolicy(Qt::NoFocus);
  }
  FrameLineColor colour() const { return colour_; }
  bool ringed() const { return ringed_; }
  void setRinged(bool on) {
    // Unchanged states return early, so the property is not reset and the swatch is not repainted.
    if (ringed_ == on) return;
    ringed_ = on;
    setProperty("ringed", on);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(frameLineColour(colour_));  // the colour the lines are drawn in
    p.drawEllipse(QRectF(rect()));
    if (ringed_) {
      p.setBrush(Qt::NoBrush);
      p.setPen(QPen(Qt::white, 2));
      // The ring is inset by 1 px so the 2 px pen stays inside the 14 px widget.
      p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
  }
  // A click counts only within 7 px of the centre, which is the drawn circle. Example: the corner
  // (0,0) is at (-7,-7) from the centre, 49+49 = 98 > 49, so it misses.
  bool hitButton(const QPoint& pos) const override {
    const QPointF d = QPointF(pos) - QRectF(rect()).center();
    return d.x() * d.x() + d.y() * d.y() <= 7.0 * 7.0;
  }

 private:
  FrameLineColor colour_;
  bool ringed_ = false;
};

// The controls for one frame line. The row knows only its index and passes every change to Edit as
// (index, change to apply), so the panel applies it to the stored list.
class FrameLineRow : public QWidget {
 public:
  using Edit = std::function<void(std::size_t, const std::function<void(FrameLineLayer&)>&)>;

  FrameLineRow(std::size_t index, Edit edit, QWidget* parent) : QWidget(parent), index_(index), edit_(std::move(edit)) {
    setObjectName(QStringLiteral("frameLine%1").arg(index));
    auto* h = new QHBoxLayout(this);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(10);
    // The label counts from 1; index_ counts from 0.
    on_ = new ToolCheckbox(QStringLiteral("Line %1").arg(index + 1), this);
    on_->setFixedWidth(76);
    connect(on_, &QCheckBox::clicked, this, [this](bool v) { change([v](FrameLineLayer& l) { l.isEnabled = v; }); });
    h->addWidget(on_);
    standard_ = new QComboBox(this);
    standard_->setObjectName("standard");
    standard_->setFont(textFont(11));
    standard_->setFixedWidth(80);
    standard_->setFocusPolicy(Qt::NoFocus);
    // The items follow allCases order, so the activated index maps straight back through allCases.
    for (FrameLineStandard s : allCases<FrameLineStandard>()) standard_->addItem(QString::fromUtf8(rawValue(s)));
    connect(standard_, &QComboBox::activated, this, [this](int i) {
      const FrameLineStandard s = allCases<FrameLineStandard>()[static_cast<std::size_t>(i)];
      change([s](FrameLineLayer& l) { l.standard = s; });
    });
    h->addWidget(standard_);
    auto* swatches = new QHBoxLayout();
    swatches->setSpacing(5);
    for (FrameLineColor c : allCases<FrameLineColor>()) {
      auto* sw = new ColorSwatch(c, this);
      connect(sw, &QAbstractButton::clicked, this, [this, c] { change([c](FrameLineLayer& l) { l.color = c; }); });
      swatches->addWidget(sw);
      swatches_.push_back(sw);
    }
    h->addLayout(swatches);
    h->addWidget(plainLabel(QStringLiteral("Scale"), textFont(10), 0.4, this));
    scale_ = new ValueSlider(50, 100, 100, this);
    scale_->setFixedWidth(110);
    connect(scale_, &ValueSlider::delivered, this, [this](double v) { change([v](FrameLineLayer& l) { l.scale = v; }); });
    h->addWidget(scale_);
    value_ = plainLabel({}, monoFont(10), 0.5, this);
    value_->setObjectName("scaleValue");
    value_->setFixedWidth(34);
    value_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    h->addWidget(value_);
    h->addStretch(1);
  }

  // Puts one layer into the controls without writing anything back. The combo is set only when its
  // index differs, and a QSignalBlocker keeps its change signals silent meanwhile.
  void showLine(const FrameLineLayer& l) {
    on_->showValue(l.isEnabled);
    int i = 0;
    for (FrameLineStandard s : allCases<FrameLineStandard>()) {
      if (s == l.standard && standard_->currentIndex() != i) {
        const QSignalBlocker quiet(standard_);
        standard_->setCurrentIndex(i);
      }
      ++i;
    }
    // Exactly the swatch whose colour equals the layer's colour is ringed; all others lose their
    // ring.
    for (auto* sw : swatches_) sw->setRinged(sw->colour() == l.color);
    scale_->showValue(l.scale);
    value_->setText(toolbar::wholeNumberText(l.scale, QStringLiteral("%")));
  }

 private:
  void change(const std::function<void(FrameLineLayer&)>& f) { edit_(index_, f); }

  std::size_t index_;
  Edit edit_;
  ToolCheckbox* on_ = nullptr;
  QComboBox* standard_ = nullptr;
  std::vector<ColorSwatch*> swatches_;
  ValueSlider* scale_ = nullptr;
  QLabel* value_ = nullptr;
};

// The shape and the centre cross sit in the top row, with the frame-line rows below them in
// column_. On each refresh the rows are grown or trimmed to the number of lines the view draws.
class MaskPanel : public ToolPanel {
 public:
  MaskPanel(AppState& state, QWidget* parent) : ToolPanel(state, parent) {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(8);
    auto* row = new QHBoxLayout();
    row->setSpacing(20);
    QStringList shapes;
    for (MaskShape s : allCases<MaskShape>()) shapes << QString::fromUtf8(rawValue(s));
    shape_ = new SegmentedRow(QStringLiteral("Shading"), shapes, 200, this);
    // A click picks allCases<MaskShape>()[i], while refresh shows rectangle as 0 and every other
    // shape as 1.
    connect(shape_, &SegmentedRow::chosen, this, [this](int i) {
      MaskSettings m = this->state().toolSwitching().activeMaskSettings();
      m.shape = allCases<MaskShape>()[static_cast<std::size_t>(i)];
      this->state().toolSwitching().setActiveMaskSettings(m);
    });
    row->addWidget(shape_);
    cross_ = new ToolCheckbox(QStringLiteral("Center Cross"), this);
    connect(cross_, &QCheckBox::clicked, this, [this](bool on) {
      MaskSettings m = this->state().toolSwitching().activeMaskSettings();
      m.centerCrossEnabled = on;
      this->state().toolSwitching().setActiveMaskSettings(m);
    });
    row->addWidget(cross_);
    row->addWidget(makeCopyButton(MonitorTool::mask, [this] { this->state().toolSwitching().copyMaskSettingsToOtherView(); }, this));
    row->addStretch(1);
    column_->addLayout(row);
  }

  std::size_t rowCount() const { return rows_.size(); }

  void refresh() override {
    const MaskSettings m = state().toolSwitching().activeMaskSettings();
    shape_->showIndex(m.shape == MaskShape::rectangle ? 0 : 1);
    cross_->showValue(m.centerCrossEnabled);
    // A project or a copy can bring another number of lines; the panel
    // edits the ones the view draws.
    const std::size_t shown = m.shownFrameLineCount();
    // Surplus rows are hidden at once and destroyed later via deleteLater. They are taken off the
    // back, so the remaining rows keep indices 0 to shown-1.
    while (rows_.size() > shown) {
      rows_.back()->hide();
      rows_.back()->deleteLater();
      rows_.pop_back();
    }
    while (rows_.size() < shown) {
      // A new row gets the next index. Its callback routes edits to editLine, which applies them
      // to the line of that index.
      auto* r = new FrameLineRow(rows_.size(), [this](std::size_t i, const auto& f) { editLine(i, f); }, this);
      column_->addWidget(r);
      rows_.push_back(r);
    }
    for (std::size_t i = 0; i < rows_.size(); ++i) rows_[i]->showLine(m.frameLines[i]);
    refreshCopyButtons();
  }

 private:
  // Reads the active settings again and ignores an index past the current list, so a row left from
  // a longer list writes nothing. Example: index 3 with 2 lines returns early.
  void editLine(std::size_t index, const std::function<void(FrameLineLayer&)>& f) {
    MaskSettings m = state().toolSwitching().activeMaskSettings();
    if (index >= m.frameLines.size()) return;
    f(m.frameLines[index]);
    state().toolSwitching().setActiveMaskSettings(m);
  }

  QVBoxLayout* column_ = nullptr;
  SegmentedRow* shape_ = nullptr;
  ToolCheckbox* cross_ = nullptr;
  std::vector<FrameLineRow*> rows_;
};

}  // namespace

ToolPanel* makeMaskPanel(AppState& state, QWidget* parent) { return new MaskPanel(state, parent); }

}  // namespace ox
