/*
 * Paints the control bar as one row of measured pieces and makes each drawn control a hit area
 * that writes back to the app state. measure builds a Layout for one arrangement in two passes.
 * The first pass gives each piece a width and a callback that places its marks. The second pass
 * sums those widths with padding and spacing, then runs the callbacks left to right in bar
 * coordinates. draw tries the arrangements in order and paints the first whose required width
 * fits, falling back to the last one. Every state signal only schedules a repaint, and the layout
 * is rebuilt from the state on each paint.
 */
#include "ui/window/header_controls_bar.h"

#include <QPainter>

#include <functional>
#include <optional>
#include <vector>

#include "app/app_state.h"
#include "app/appearance_state.h"
#include "app/inputs_state.h"
#include "app/library_state.h"
#include "app/output_routing.h"
#include "app/output_state.h"
#include "app/players_state.h"
#include "app/project_state.h"
#include "app/tool_switching.h"
#include "app/tools_state.h"
#include "model/enums.h"
#include "tools/look.h"

namespace ox {

namespace {
// The padding sits at each end of the row, and the height is fixed for the bar.
constexpr double kControlsPadX = 16, kControlsBarHeight = 53;
const QString kVideoOutCaption = QStringLiteral("VIDEO OUT");
const QString kProcessed = QStringLiteral("Processed");
const QString kPassthrough = QStringLiteral("Live Passthrough");

QColor dimmed() { return look::white(0.45); }
QFont nameFont() { return look::textFont(11, QFont::Medium); }
QFont switchFont() { return look::textFont(11, QFont::DemiBold); }
QFont controlsCaptionFont() { return look::textFont(9, QFont::Bold); }
}  // namespace

// What one paint draws, in bar coordinates: filled in by measure, read by paint.
struct HeaderControlsBarView::Layout {
  struct VideoOut {
    QRectF box;
    bool on = false;
    bool compact = false;
    QString mode;
    QRectF caption, modeText;
    QString tooltip;
  };
  struct Tool {
    QRectF box;
    MonitorTool tool{};
    QString name;
    bool open = false;
    QPointF symbol;
    QRectF label;  // empty without labels
    std::optional<QRectF> dot;  // the tool is on
    QString tooltip;
  };
  struct Switch {
    QRectF box;
    // Stays null for text-only switches, which then always show their label.
    const char* symbol = nullptr;
    QPointF symbolCentre;
    QString label;
    QRectF text;  // empty when only the symbol shows
    bool selected = false;
    bool enabled = true;
    QColor selectedFill;
    QString tooltip;
    // Runs on a click through the hit list. It is captured at measure time but reads the state
    // only when it runs.
    std::function<void()> action;
  };

  // Depends only on the arrangement and the state, never on the bar width passed to measure.
  double width = 0;  // the arrangement's required width
  QColor accent;
  VideoOut videoOut;
  std::vector<QRectF> dividers;
  std::vector<Tool> tools;
  std::vector<QRectF> backdrops;
  std::vector<Switch> switches;
};

// The fields are toolLabels, compact, tightTools and spacing. Index 0 has tool labels with roomy
// groups. Index 1 has labels with compact, tight groups. Index 2 has no labels with roomy groups.
// Index 3, and any other index, has compact groups without labels.
HeaderControlsBarView::Arrangement HeaderControlsBarView::arrangement(int index) {
  switch (index) {
    case 0: return {true, false, false, 14};
    case 1: return {true, true, true, 10};
    case 2: return {false, false, false, 14};
    default: return {false, true, false, 10};
  }
}

HeaderControlsBarView::HeaderControlsBarView(AppState& state, QWidget* parent) : PaintedBar(parent), state_(state) {
  setFixedHeight(int(kControlsBarHeight));
  // Only the width may change; the bar keeps its fixed height.
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto repaint = [this] { update(); };
  connect(&state_.output(), &OutputState::videoOutProcessingEnabledChanged, this, repaint);
  connect(&state_.appearance(), &AppearanceState::accentColorChoiceChanged, this, repaint);
  ToolsState& tools = state_.tools();
  // Each of these signals only schedules a repaint. The enabled dots, the open tool and the switch
  // selections are all re-read from the state when the layout is measured.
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

// Asks for the roomiest arrangement's width. The minimum width of 0 lets the bar shrink, and draw
// then falls back to tighter arrangements.
QSize HeaderControlsBarView::sizeHint() const { return QSize(int(requiredWidth(0)), int(kControlsBarHeight)); }
QSize HeaderControlsBarView::minimumSizeHint() const { return QSize(0, int(kControlsBarHeight)); }

// Passing bar width 0 is enough because the required width does not depend on the bar width.
double HeaderControlsBarView::requiredWidth(int index) const { return measure(index, 0).width; }

// Makes the same choice as draw: the first arrangement whose required width fits, or 3 when none
// does.
int HeaderControlsBarView::chosenArrangement() const {
  for (int i = 0; i < kArrangements; ++i)
    if (requiredWidth(i) <= width()) return i;
  return kArrangements - 1;
}

void HeaderControlsBarView::draw(QPainter& p, paint::HitList& hits) {
  p.fillRect(rect(), look::grey(0.045));
  for (int i = 0; i < kArrangements; ++i) {
    const Layout layout = measure(i, width());
    // The last arrangement is painted even when it is wider than the bar.
    if (layout.width <= width() || i == kArrangements - 1) return paint(p, layout, hits);
  }
}

// Builds the row in order: video out, divider, tool buttons, a flexible gap, optional layout
// switches with a divider, input switches, divider, then the live/disk switches.
HeaderControlsBarView::Layout HeaderControlsBarView::measure(int index, double barWidth) const {
  AppState& s = state_;
  const Arrangement a = arrangement(index);
  Layout out;
  out.accent = look::accent(s.appearance().accentColorChoice());
  const double midY = kControlsBarHeight / 2;

  // The row's pieces, left to right: a width each, and how to place the
  // piece's marks once its left edge is known.
  struct Piece {
    double width = 0;
    bool flexible = false;
    std::function<void(double left, double width)> place;
  };
  std::vector<Piece> row;
  auto divider = [&] {
    row.push_back({1, false, [&out, midY](double x, double) { out.dividers.push_back(QRectF(x, midY - 11, 1, 22)); }});
  };

  // Video out.
  {
    const bool on = s.output().videoOutProcessingEnabled();
    const QString mode = on ? kProcessed : kPassthrough;
    // Compact arrangements drop the caption and the mode text. Otherwise both sit in a column as
    // wide as the wider of the two.
    const double textW =
        a.compact ? 0 : std::max(paint::textWidth(controlsCaptionFont(), kVideoOutCaption), paint::textWidth(nameFont(), mode));
    // Left pad 10, symbol 12, optional gap 7 plus text, right pad 10. A compact box is therefore
    // 32 wide.
    const double w = 10 + 12 + (a.compact ? 0 : 7 + textW) + 10;
    row.push_back({w, false, [&out, a, on, mode, textW, w, midY](double x, double) {
                     Layout::VideoOut& v = out.videoOut;
                     // The box is 24 high when compact and 37 otherwise, centred vertically.
                     const double h = a.compact ? 12 + 12 : 37;
                     v.box = QRectF(x, midY - h / 2, w, h);
                     v.on = on;
                     v.compact = a.compact;
                     v.mode = mode;
                     v.tooltip = QStringLiteral("Video Out: ") + mode +
                                 QStringLiteral(" — toggle whether the AJA output carries the Oxbrill-processed "
                                                "signal or a raw live passthrough");
                     if (!a.compact) {
                       const double tx = v.box.left() + 10 + 12 + 7;
                       const double capH = paint::textHeight(controlsCaptionFont()), modeH = paint::textHeight(nameFont());
                       // Centres the caption and mode lines as a pair on the box's middle.
                       const double top = v.box.center().y() - (capH + modeH) / 2;
                       v.caption = QRectF(tx, top, textW, capH);
                       v.modeText = QRectF(tx, top + capH, textW, modeH);
                     }
                   }});
  }
  divider();

  // Tool buttons, as one piece.
  {
    // Tight tools use pad 6 and gap 4; the others use pad 10 and gap 5.
    const double pad = a.tightTools ? 6 : 10, inner = a.tightTools ? 4 : 5;
    const double between = a.tightTools ? 4 : a.toolLabels ? 8 : 6;
    std::vector<double> widths;
    double total = 0;
    const auto tools = allCases<MonitorTool>();
    for (MonitorTool tool : tools) {
      const QString name = QString::fromUtf8(rawValue(tool).data(), qsizetype(rawValue(tool).size()));
      // Pad, 11 for the symbol, a gap, an optional name plus gap, 5 for the dot, then pad. Without
      // labels or tightness this gives 10 + 11 + 5 + 5 + 10 = 41.
      const double w = pad + 11 + inner + (a.toolLabels ? paint::textWidth(nameFont(), name) + inner : 0) + 5 + pad;
      widths.push_back(w);
      total += w;
    }
    // Adds one gap between each pair of neighbouring tools.
    total += between * double(tools.size() - 1);
    row.push_back({total, false, [&out, &s, a, tools, widths, pad, inner, between, midY](double left, double) {
                     double x = left;
                     for (std::size_t i = 0; i < tools.size(); ++i) {
                       Layout::Tool t;
                       t.tool = tools[i];
                       t.name = QString::fromUtf8(rawValue(t.tool).data(), qsizetype(rawValue(t.tool).size()));
                       // Highlights the button of the state's expanded tool.
                       t.open = s.tools().expandedTool() == t.tool;
                       t.box = QRectF(x, midY - 13, widths[i], 26);
                       double cx = t.box.left() + pad;
                       t.symbol = QPointF(cx + 5.5, t.box.center().y());
                       cx += 11 + inner;
                       if (a.toolLabels) {
                         const double nw = paint::textWidth(nameFont(), t.name);
                         t.label = QRectF(cx, t.box.top(), nw, t.box.height());
                         cx += nw + inner;
                       }
                       // The dot is set only for enabled tools, placed after the symbol and any
                       // label.
                       if (s.toolSwitching().isToolEnabled(t.tool)) t.dot = QRectF(cx, t.box.center().y() - 2.5, 5, 5);
                       // Shortcuts count from 1, and the tenth tool's index wraps to 0 (10 % 10 =
                       // 0).
                       t.tooltip = t.name + QStringLiteral(" (Ctrl+%1)").arg(int(i + 1) % 10);
                       out.tools.push_back(t);
                       x += widths[i] + between;
                     }
                   }});
  }
  // The flexible gap, 8 at minimum, absorbs any spare width and pushes the groups after it towards
  // the right edge.
  row.push_back({8, true, {}});

  // A group of switch buttons on a rounded backdrop.
  auto group = [&](std::vector<Layout::Switch> buttons, bool compact, double padX) {
    std::vector<double> widths;
    // Starts at 6 for the backdrop's 3-pixel inset on each side. The buttons then take 2 between
    // neighbours.
    double total = 6;
    for (const Layout::Switch& b : buttons) {
      // In compact groups, buttons with a symbol show only the symbol. Buttons without one always
      // show their text.
      const bool showText = !b.symbol || !compact;
      // For example, padX 12 with a symbol and text gives 12 + 11 + 5 + text width + 12.
      const double w = padX + (b.symbol ? 11 : 0) + (b.symbol && showText ? 5 : 0) +
                       (showText ? paint::textWidth(switchFont(), b.label) : 0) + padX;
      widths.push_back(w);
      total += w;
    }
    total += 2 * double(buttons.size() - 1);
    row.push_back({total, false, [&out, buttons, widths, total, compact, padX, midY](double left, double) {
                     // The backdrop is 30 high, and its buttons are 24 high, inset by 3.
                     const QRectF backdrop(left, midY - 15, total, 30);
                     out.backdrops.push_back(backdrop);
                     double x = backdrop.left() + 3;
                     for (std::size_t i = 0; i < buttons.size(); ++i) {
                       Layout::Switch b = buttons[i];
                       b.box = QRectF(x, backdrop.top() + 3, widths[i], 24);
                       double cx = b.box.left() + padX;
                       if (b.symbol) {
                         b.symbolCentre = QPointF(cx + 5.5, b.box.center().y());
                         cx += 11 + 5;
                       }
                       if (!b.symbol || !compact) b.text = QRectF(cx, b.box.top(), widths[i], b.box.height());
                       out.switches.push_back(b);
                       x += widths[i] + 2;
                     }
                   }});
  };

  const QColor selectedAccent = look::withOpacity(out.accent, 0.3);
  // The Dual/Full layout switches, and the divider after them, appear only when there are exactly
  // two inputs.
  if (s.inputs().inputCount() == 2) {
    std::vector<Layout::Switch> layout;
    for (ViewLayoutMode mode : {ViewLayoutMode::dual, ViewLayoutMode::full}) {
      Layout::Switch b;
      b.symbol = mode == ViewLayoutMode::dual ? "rectangle.split.2x1" : "arrow.up.left.and.arrow.down.right";
      b.label = mode == ViewLayoutMode::dual ? QStringLiteral("Dual") : QStringLiteral("Full");
      b.selected = s.inputs().viewLayoutMode() == mode;
      b.selectedFill = selectedAccent;
      b.tooltip = b.label;
      // Captures the mode by value, since the loop variable changes before any click.
      b.action = [&s, mode] { s.inputs().setViewLayoutMode(mode); };
      layout.push_back(b);
    }
    group(layout, a.compact, a.compact ? 8 : 12);
    divider();
  }
  {
    std::vector<Layout::Switch> inputs;
    // There are always two input switches, labelled with the project's input names and never
    // compacted.
    for (InputSource input : {InputSource::input1, InputSource::input2}) {
      Layout::Switch b;
      b.label = s.project().inputName(input);
      b.selected = s.inputs().activeInput() == input;
      b.selectedFill = selectedAccent;
      b.action = [&s, input] { s.inputs().setActiveInput(input); };
      inputs.push_back(b);
    }
    group(inputs, false, 12);
  }
  divider();
  {
    // Live and Disk reflect the player mode of the currently active input.
    const ViewSourceMode mode = s.players().playerState(s.inputs().activeInput()).mode;
    Layout::Switch live;
    live.symbol = "dot.radiowaves.left.and.right";
    live.label = live.tooltip = QStringLiteral("Live");
    live.selected = mode == ViewSourceMode::live;
    live.selectedFill = look::withOpacity(look::red(), 0.35);
    live.action = [&s] { s.toolSwitching().setViewSourceMode(ViewSourceMode::live); };
    Layout::Switch disk;
    disk.symbol = "opticaldisc";
    disk.label = disk.tooltip = QStringLiteral("Disk");
    disk.selected = mode == ViewSourceMode::disk;
    // Disk is disabled while the library has no clips. Paint dims it and registers its hit as
    // disabled.
    disk.enabled = !s.library().clips().isEmpty();
    disk.selectedFill = selectedAccent;
    disk.action = [&s] { s.toolSwitching().switchActiveViewToDisk(); };
    group({live, disk}, a.compact, a.compact ? 8 : 12);
  }

  double fixed = 0;
  for (const Piece& piece : row) fixed += piece.width;
  // For example, spacing 14 and nine pieces totalling 700 give 16 + 700 + 112 + 16 = 844.
  out.width = kControlsPadX + fixed + a.spacing * double(row.size() - 1) + kControlsPadX;
  // The flexible gap takes what the bar has beyond the required width.
  const double extra = std::max(0.0, barWidth - out.width);
  // Each piece's left edge is the previous edge plus its width and the spacing. For example, a bar
  // of 1000 against a required 844 widens the flexible gap by 156.
  double x = kControlsPadX;
  for (const Piece& piece : row) {
    const double w = piece.width + (piece.flexible ? extra : 0);
    // The flexible gap has no place callback and only shifts the pieces after it.
    if (piece.place) piece.place(x, w);
    x += w + a.spacing;
  }
  return out;
}

void HeaderControlsBarView::paint(QPainter& p, const Layout& l, paint::HitList& hits) const {
  AppState& s = state_;
  {
    const Layout::VideoOut& v = l.videoOut;
    // The video out box takes the accent tint when processing is on and a neutral grey when it is
    // off.
    paint::roundedBox(p, v.box, 6, v.on ? look::withOpacity(l.accent, 0.15) : look::white(0.04),
                      v.on ? look::withOpacity(l.accent, 0.5) : look::white(0.08));
    look::paintSymbol(p, "video.fill", QPointF(v.box.left() + 16, v.box.center().y()), 12, v.on ? l.accent : dimmed());
    if (!v.compact) {
      paint::text(p, v.caption, controlsCaptionFont(), look::white(0.4), kVideoOutCaption);
      paint::text(p, v.modeText, nameFont(), look::white(0.88), v.mode);
    }
    // A click toggles video out processing through output routing.
    hits.add({v.box, [&s] { s.outputRouting().toggleVideoOutProcessing(); }, v.tooltip, true});
  }
  for (const QRectF& d : l.dividers) p.fillRect(d, look::white(0.08));
  for (const Layout::Tool& t : l.tools) {
    paint::roundedBox(p, t.box, 6, t.open ? look::white(0.12) : Qt::transparent,
                      t.open ? look::white(0.3) : look::white(0.08));
    const QColor ink = t.open ? look::white(1) : dimmed();
    look::paintSymbol(p, monitorToolIcon(t.tool), t.symbol, 11, ink);
    if (!t.label.isEmpty()) paint::text(p, t.label, nameFont(), ink, t.name);
    if (t.dot) {
      p.save();
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(Qt::NoPen);
      p.setBrush(l.accent);
      p.drawEllipse(*t.dot);
      p.restore();
    }
    const MonitorTool tool = t.tool;
    hits.add({t.box,
              [&s, tool] {
                auto& tools = s.tools();
                // Clicking the open tool collapses it; clicking any other tool expands that one
                // instead.
                tools.setExpandedTool(tools.expandedTool() == tool ? std::nullopt : std::optional<MonitorTool>(tool));
              },
              t.tooltip, true});
  }
  // Backdrops are drawn before all switches, so the selected fills sit on top of them.
  for (const QRectF& b : l.backdrops) paint::roundedBox(p, b, 7, look::white(0.04));
  for (const Layout::Switch& b : l.switches) {
    p.save();
    // Disabled switches are drawn at 35% opacity. save/restore keeps that opacity from reaching
    // later switches.
    if (!b.enabled) p.setOpacity(0.35);
    if (b.selected) paint::roundedBox(p, b.box, 5, b.selectedFill);
    const QColor ink = b.selected ? look::white(1) : dimmed();
    if (b.symbol) look::paintSymbol(p, b.symbol, b.symbolCentre, 11, ink);
    if (!b.text.isEmpty()) paint::text(p, b.text, switchFont(), ink, b.label);
    p.restore();
    // Registers the hit with the switch's enabled flag, so disabled switches get no working click.
    hits.add({b.box, b.action, b.tooltip, b.enabled});
  }
}

}  // namespace ox
