#include "ui/window/header_controls_bar.h"

#include <QPainter>

#include "app/app_state.h"
#include "model/enums.h"
#include "tools/look.h"

namespace ox {

namespace {
constexpr double kPadX = 16, kBarHeight = 53;
const QString kVideoOutCaption = QStringLiteral("VIDEO OUT");
const QString kProcessed = QStringLiteral("Processed");
const QString kPassthrough = QStringLiteral("Live Passthrough");

QColor dimmed() { return look::white(0.45); }
QFont nameFont() { return look::textFont(11, QFont::Medium); }
QFont switchFont() { return look::textFont(11, QFont::DemiBold); }

// One piece of the row: its width and how it draws into a rectangle.
struct Piece {
  double width = 0;
  bool flexible = false;
  std::function<void(QPainter&, QRectF, paint::HitList&)> draw;
};

Piece divider() {
  return {1, false, [](QPainter& p, QRectF r, paint::HitList&) {
            p.fillRect(QRectF(r.left(), r.center().y() - 11, 1, 22), look::white(0.08));
          }};
}
}  // namespace

HeaderControlsBarView::Arrangement HeaderControlsBarView::arrangement(int index) {
  switch (index) {
    case 0: return {true, false, false, 14};
    case 1: return {true, true, true, 10};
    case 2: return {false, false, false, 14};
    default: return {false, true, false, 10};
  }
}

HeaderControlsBarView::HeaderControlsBarView(AppState& state, QWidget* parent) : PaintedBar(parent), state_(state) {
  setFixedHeight(int(kBarHeight));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto repaint = [this] { update(); };
  connect(&state_.output(), &OutputState::videoOutProcessingEnabledChanged, this, repaint);
  connect(&state_.appearance(), &AppearanceState::accentColorChoiceChanged, this, repaint);
  ToolsState& tools = state_.tools();
  for (auto signal : {&ToolsState::cropSettingsChanged, &ToolsState::maskSettingsChanged, &ToolsState::mixSettingsChanged,
                      &ToolsState::transformSettingsChanged, &ToolsState::speedSettingsChanged,
                      &ToolsState::sideBySideSettingsChanged, &ToolsState::infoOverlaySettingsChanged,
                      &ToolsState::chromaKeySettingsChanged, &ToolsState::colorSettingsChanged})
    connect(&tools, signal, this, repaint);
  connect(&tools, &ToolsState::toolEnabledChanged, this, repaint);
  connect(&tools, &ToolsState::expandedToolChanged, this, repaint);
  connect(&state_.inputs(), &InputsState::inputCountChanged, this, repaint);
  connect(&state_.inputs(), &InputsState::viewLayoutModeChanged, this, repaint);
  connect(&state_.inputs(), &InputsState::activeInputChanged, this, repaint);
  connect(&state_.project(), &ProjectState::inputNameChanged, this, repaint);
  connect(&state_.library(), &LibraryState::clipsChanged, this, repaint);
  connect(&state_.players(), &PlayersState::playerStateChanged, this, repaint);
}

QSize HeaderControlsBarView::sizeHint() const { return QSize(int(requiredWidth(0)), int(kBarHeight)); }
QSize HeaderControlsBarView::minimumSizeHint() const { return QSize(0, int(kBarHeight)); }

double HeaderControlsBarView::requiredWidth(int index) const { return layOut(arrangement(index), nullptr, nullptr); }

int HeaderControlsBarView::chosenArrangement() const {
  for (int i = 0; i < kArrangements; ++i)
    if (requiredWidth(i) <= width()) return i;
  return kArrangements - 1;
}

void HeaderControlsBarView::draw(QPainter& p, paint::HitList& hits) {
  p.fillRect(rect(), look::grey(0.045));
  layOut(arrangement(chosenArrangement()), &p, &hits);
}

double HeaderControlsBarView::layOut(const Arrangement& a, QPainter* painter, paint::HitList* hitList) const {
  AppState& s = state_;
  const QColor accent = look::accent(s.appearance().accentColorChoice());
  std::vector<Piece> row;

  // Video out.
  {
    const bool on = s.output().videoOutProcessingEnabled();
    const QString mode = on ? kProcessed : kPassthrough;
    const QFont capFont = look::textFont(9, QFont::Bold), modeFont = nameFont();
    const double textW = a.compact ? 0 : std::max(paint::textWidth(capFont, kVideoOutCaption), paint::textWidth(modeFont, mode));
    const double w = 10 + 12 + (a.compact ? 0 : 7 + textW) + 10;
    const QString tip = QStringLiteral("Video Out: ") + mode +
                        QStringLiteral(" — toggle whether the AJA output carries the Oxbrill-processed signal or a raw live passthrough");
    row.push_back({w, false, [=, &s](QPainter& p, QRectF r, paint::HitList& hits) {
                     const double h = a.compact ? 12 + 12 : 37;
                     const QRectF box(r.left(), r.center().y() - h / 2, w, h);
                     paint::roundedBox(p, box, 6, on ? look::withOpacity(accent, 0.15) : look::white(0.04),
                                       on ? look::withOpacity(accent, 0.5) : look::white(0.08));
                     look::paintSymbol(p, "video.fill", QPointF(box.left() + 16, box.center().y()), 12,
                                       on ? accent : dimmed());
                     if (!a.compact) {
                       const double tx = box.left() + 10 + 12 + 7;
                       const double capH = paint::textHeight(capFont), modeH = paint::textHeight(modeFont);
                       const double top = box.center().y() - (capH + modeH) / 2;
                       paint::text(p, QRectF(tx, top, textW, capH), capFont, look::white(0.4), kVideoOutCaption);
                       paint::text(p, QRectF(tx, top + capH, textW, modeH), modeFont, look::white(0.88), mode);
                     }
                     hits.add({box, [&s] { s.outputRouting().toggleVideoOutProcessing(); }, tip, true});
                   }});
  }
  row.push_back(divider());

  // Tool buttons, as one piece.
  {
    const double pad = a.tightTools ? 6 : 10, inner = a.tightTools ? 4 : 5;
    const double between = a.tightTools ? 4 : a.toolLabels ? 8 : 6;
    std::vector<double> widths;
    double total = 0;
    const auto tools = allCases<MonitorTool>();
    for (MonitorTool tool : tools) {
      const QString name = QString::fromUtf8(rawValue(tool).data(), qsizetype(rawValue(tool).size()));
      const double w = pad + 11 + inner + (a.toolLabels ? paint::textWidth(nameFont(), name) + inner : 0) + 5 + pad;
      widths.push_back(w);
      total += w;
    }
    total += between * double(tools.size() - 1);
    row.push_back({total, false, [=, &s](QPainter& p, QRectF r, paint::HitList& hits) {
                     double x = r.left();
                     for (std::size_t i = 0; i < tools.size(); ++i) {
                       const MonitorTool tool = tools[i];
                       const QString name = QString::fromUtf8(rawValue(tool).data(), qsizetype(rawValue(tool).size()));
                       const bool open = s.tools().expandedTool() == tool;
                       const bool enabled = s.toolSwitching().isToolEnabled(tool);
                       const QRectF box(x, r.center().y() - 13, widths[i], 26);
                       paint::roundedBox(p, box, 6, open ? look::white(0.12) : Qt::transparent,
                                         open ? look::white(0.3) : look::white(0.08));
                       const QColor ink = open ? look::white(1) : dimmed();
                       double cx = box.left() + pad;
                       look::paintSymbol(p, monitorToolIcon(tool), QPointF(cx + 5.5, box.center().y()), 11, ink);
                       cx += 11 + inner;
                       if (a.toolLabels) {
                         const double nw = paint::textWidth(nameFont(), name);
                         paint::text(p, QRectF(cx, box.top(), nw, box.height()), nameFont(), ink, name);
                         cx += nw + inner;
                       }
                       if (enabled) {
                         p.save();
                         p.setRenderHint(QPainter::Antialiasing);
                         p.setPen(Qt::NoPen);
                         p.setBrush(accent);
                         p.drawEllipse(QRectF(cx, box.center().y() - 2.5, 5, 5));
                         p.restore();
                       }
                       const int digit = int(i + 1) % 10;
                       hits.add({box,
                                 [&s, tool] {
                                   auto& t = s.tools();
                                   t.setExpandedTool(t.expandedTool() == tool ? std::nullopt
                                                                              : std::optional<MonitorTool>(tool));
                                 },
                                 name + QStringLiteral(" (Ctrl+%1)").arg(digit), true});
                       x += widths[i] + between;
                     }
                   }});
  }
  row.push_back({8, true, {}});

  // A group of switch buttons on a rounded backdrop.
  struct Button {
    const char* symbol = nullptr;  // none: text only
    QString label;
    bool selected = false;
    bool enabled = true;
    QColor selectedFill;
    QString tooltip;
    std::function<void()> action;
  };
  auto group = [&](std::vector<Button> buttons, bool compact, double padX) {
    std::vector<double> widths;
    double total = 6;
    for (const Button& b : buttons) {
      const bool showText = !b.symbol || !compact;
      const double w = padX + (b.symbol ? 11 : 0) + (b.symbol && showText ? 5 : 0) +
                       (showText ? paint::textWidth(switchFont(), b.label) : 0) + padX;
      widths.push_back(w);
      total += w;
    }
    total += 2 * double(buttons.size() - 1);
    row.push_back({total, false, [=](QPainter& p, QRectF r, paint::HitList& hits) {
                     const QRectF backdrop(r.left(), r.center().y() - 15, total, 30);
                     paint::roundedBox(p, backdrop, 7, look::white(0.04));
                     double x = backdrop.left() + 3;
                     for (std::size_t i = 0; i < buttons.size(); ++i) {
                       const Button& b = buttons[i];
                       const QRectF box(x, backdrop.top() + 3, widths[i], 24);
                       p.save();
                       if (!b.enabled) p.setOpacity(0.35);
                       if (b.selected) paint::roundedBox(p, box, 5, b.selectedFill);
                       const QColor ink = b.selected ? look::white(1) : dimmed();
                       double cx = box.left() + padX;
                       if (b.symbol) {
                         look::paintSymbol(p, b.symbol, QPointF(cx + 5.5, box.center().y()), 11, ink);
                         cx += 11 + 5;
                       }
                       if (!b.symbol || !compact)
                         paint::text(p, QRectF(cx, box.top(), widths[i], box.height()), switchFont(), ink, b.label);
                       p.restore();
                       hits.add({box, b.action, b.tooltip, b.enabled});
                       x += widths[i] + 2;
                     }
                   }});
  };

  const QColor selectedAccent = look::withOpacity(accent, 0.3);
  if (s.inputs().inputCount() == 2) {
    std::vector<Button> layout;
    for (ViewLayoutMode mode : {ViewLayoutMode::dual, ViewLayoutMode::full}) {
      const QString label = mode == ViewLayoutMode::dual ? QStringLiteral("Dual") : QStringLiteral("Full");
      layout.push_back({mode == ViewLayoutMode::dual ? "rectangle.split.2x1" : "arrow.up.left.and.arrow.down.right",
                        label, s.inputs().viewLayoutMode() == mode, true, selectedAccent, label,
                        [&s, mode] { s.inputs().setViewLayoutMode(mode); }});
    }
    group(layout, a.compact, a.compact ? 8 : 12);
    row.push_back(divider());
  }
  {
    std::vector<Button> inputs;
    for (InputSource input : {InputSource::input1, InputSource::input2})
      inputs.push_back({nullptr, s.project().inputName(input),
                        s.inputs().activeInput() == input, true, selectedAccent, {}, [&s, input] { s.inputs().setActiveInput(input); }});
    group(inputs, false, 12);
  }
  row.push_back(divider());
  {
    const ViewSourceMode mode = s.players().playerState(s.inputs().activeInput()).mode;
    const bool hasTakes = !s.library().clips().isEmpty();
    std::vector<Button> sources;
    sources.push_back({"dot.radiowaves.left.and.right", QStringLiteral("Live"), mode == ViewSourceMode::live, true,
                       look::withOpacity(paint::red(), 0.35), QStringLiteral("Live"),
                       [&s] { s.toolSwitching().setViewSourceMode(ViewSourceMode::live); }});
    sources.push_back({"opticaldisc", QStringLiteral("Disk"), mode == ViewSourceMode::disk, hasTakes, selectedAccent,
                       QStringLiteral("Disk"), [&s] { s.toolSwitching().switchActiveViewToDisk(); }});
    group(sources, a.compact, a.compact ? 8 : 12);
  }

  double fixed = 0;
  for (const Piece& piece : row) fixed += piece.width;
  const double total = kPadX + fixed + a.spacing * double(row.size() - 1) + kPadX;
  if (painter) {
    const double extra = std::max(0.0, width() - total);
    double x = kPadX;
    for (const Piece& piece : row) {
      const double w = piece.width + (piece.flexible ? extra : 0);
      if (piece.draw) piece.draw(*painter, QRectF(x, 0, w, height()), *hitList);
      x += w + a.spacing;
    }
  }
  return total;
}

}  // namespace ox
