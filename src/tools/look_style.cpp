/*
 * Sets up the whole program's widget look and the helpers that ride on it. applyAppearance has to
 * run once the QApplication exists: it installs DarkStyle, a proxy over Fusion, then the dark
 * palette and fonts, and finally one application-wide event filter. That filter sees every event
 * of every object. It rewrites tooltips and label text formats, gives file dialogs symbol icons
 * and a wider first size, and moves a single shared focus ring between keyboard controls.
 * DarkStyle redraws scroll bars, check boxes, default buttons, the focus ring and destructive
 * items in red, and turns the toolkit's standard pictures into icon-font symbols that it caches
 * per picture. presentAsSheet adds a SheetDim overlay to the parent window while a dialog is open.
 */
#include "tools/look_style.h"

#include <QAbstractFileIconProvider>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QAbstractButton>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QDateTime>
#include <QFileDialog>
#include <QHeaderView>
#include <QLocale>
#include <QMenu>
#include <QTreeView>
#include <QFileInfo>
#include <QFocusFrame>
#include <QHelpEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTextDocument>
#include <QToolTip>

#include <algorithm>
#include <utility>

#include "tools/look.h"

namespace ox::look {

namespace {

// The colour class of a standard symbol; toneColour turns each tone into exactly one colour, so
// every symbol of the same tone matches.
enum class Tone { neutral, folder, warning, critical, info };

// Folder and info share the accent blue. Neutral breaks out of the switch to white at 75% opacity,
// which is also what any value outside the listed cases gets.
QColor toneColour(Tone tone) {
  switch (tone) {
    case Tone::folder:
    case Tone::info: return accent(AccentColorChoice::blue);
    case Tone::warning: return orange();
    case Tone::critical: return red();
    case Tone::neutral: break;
  }
  return white(0.75);
}

// One row per toolkit picture: the symbol name handed to symbolIcon and the tone that colours it.
// standardIcon scans the rows in order and uses the first one whose picture matches.
struct StandardSymbol {
  QStyle::StandardPixmap pixmap;
  std::string_view symbol;
  Tone tone;
};

// The toolkit's own pictures that dialogs show, as symbols of the icon font.
constexpr StandardSymbol kStandardSymbols[] = {
    {QStyle::SP_MessageBoxInformation, "info.circle", Tone::info},
    {QStyle::SP_MessageBoxWarning, "exclamationmark.triangle.fill", Tone::warning},
    {QStyle::SP_MessageBoxCritical, "exclamationmark.octagon.fill", Tone::critical},
    {QStyle::SP_MessageBoxQuestion, "questionmark.circle", Tone::info},
    {QStyle::SP_DirIcon, "folder", Tone::folder},
    {QStyle::SP_DirOpenIcon, "folder", Tone::folder},
    {QStyle::SP_DirClosedIcon, "folder", Tone::folder},
    {QStyle::SP_DirLinkIcon, "folder", Tone::folder},
    {QStyle::SP_DirLinkOpenIcon, "folder", Tone::folder},
    {QStyle::SP_FileIcon, "doc", Tone::neutral},
    {QStyle::SP_FileLinkIcon, "doc", Tone::neutral},
    {QStyle::SP_DriveHDIcon, "internaldrive", Tone::neutral},
    {QStyle::SP_DriveFDIcon, "internaldrive", Tone::neutral},
    {QStyle::SP_DriveCDIcon, "opticaldisc", Tone::neutral},
    {QStyle::SP_DriveDVDIcon, "opticaldisc", Tone::neutral},
    {QStyle::SP_DriveNetIcon, "network", Tone::neutral},
    {QStyle::SP_ComputerIcon, "desktopcomputer", Tone::neutral},
    {QStyle::SP_DesktopIcon, "desktopcomputer", Tone::neutral},
    {QStyle::SP_DirHomeIcon, "house", Tone::neutral},
    {QStyle::SP_TrashIcon, "trash", Tone::neutral},
    {QStyle::SP_FileDialogToParent, "arrow.up", Tone::neutral},
    {QStyle::SP_FileDialogNewFolder, "folder.badge.plus", Tone::neutral},
    {QStyle::SP_FileDialogDetailedView, "list.bullet", Tone::neutral},
    {QStyle::SP_FileDialogListView, "square.grid.2x2", Tone::neutral},
    {QStyle::SP_FileDialogInfoView, "info.circle", Tone::neutral},
    {QStyle::SP_FileDialogContentsView, "list.bullet", Tone::neutral},
    {QStyle::SP_FileDialogBack, "chevron.left", Tone::neutral},
    {QStyle::SP_ArrowBack, "chevron.left", Tone::neutral},
    {QStyle::SP_ArrowForward, "chevron.right", Tone::neutral},
    {QStyle::SP_ArrowLeft, "chevron.left", Tone::neutral},
    {QStyle::SP_ArrowRight, "chevron.right", Tone::neutral},
    {QStyle::SP_ArrowUp, "arrow.up", Tone::neutral},
    {QStyle::SP_ArrowDown, "arrow.down", Tone::neutral},
    {QStyle::SP_BrowserReload, "arrow.clockwise", Tone::neutral},
};

// Buttons carry their text only: no coloured pictures beside "Cancel".
constexpr QStyle::StandardPixmap kButtonPixmaps[] = {
    QStyle::SP_DialogOkButton,     QStyle::SP_DialogCancelButton, QStyle::SP_DialogHelpButton,
    QStyle::SP_DialogOpenButton,   QStyle::SP_DialogSaveButton,   QStyle::SP_DialogCloseButton,
    QStyle::SP_DialogApplyButton,  QStyle::SP_DialogResetButton,  QStyle::SP_DialogDiscardButton,
    QStyle::SP_DialogYesButton,    QStyle::SP_DialogNoButton,     QStyle::SP_DialogAbortButton,
    QStyle::SP_DialogRetryButton,  QStyle::SP_DialogIgnoreButton, QStyle::SP_DialogYesToAllButton,
    QStyle::SP_DialogNoToAllButton, QStyle::SP_DialogSaveAllButton,
};

// File panels list folders and files with the same symbols as the rest.
class SymbolFileIcons final : public QAbstractFileIconProvider {
 public:
  // File, and any icon type not listed, falls through to the neutral "doc" symbol; only folders
  // take the accent tone.
  QIcon icon(IconType type) const override {
    switch (type) {
      case Computer:
      case Desktop: return symbolIcon("desktopcomputer", toneColour(Tone::neutral));
      case Trashcan: return symbolIcon("trash", toneColour(Tone::neutral));
      case Network: return symbolIcon("network", toneColour(Tone::neutral));
      case Drive: return symbolIcon("internaldrive", toneColour(Tone::neutral));
      case Folder: return symbolIcon("folder", toneColour(Tone::folder));
      case File: break;
    }
    return symbolIcon("doc", toneColour(Tone::neutral));
  }
  // Filesystem roots get the drive symbol; every other path is a folder or a file according to
  // isDir.
  QIcon icon(const QFileInfo& info) const override {
    if (info.isRoot()) return icon(Drive);
    return icon(info.isDir() ? Folder : File);
  }
};

// The tooltip label has no public type to cast to, so it is recognised by its meta-object class
// name, one string comparison per call.
bool isTipLabel(const QObject* o) { return qstrcmp(o->metaObject()->className(), "QTipLabel") == 0; }

// Controls the operator works with from the keyboard; a room or a list that
// takes the focus shows it in its own way.
bool takesFocusRing(const QWidget* w) {
  // Windows and widgets that never take focus are dropped first, so the chain of inherits checks
  // only runs for focusable child controls; inherits also matches any subclass of the listed
  // classes.
  if (w->isWindow() || w->focusPolicy() == Qt::NoFocus) return false;
  if (qobject_cast<const QAbstractItemView*>(w)) return false;
  return w->inherits("QAbstractButton") || w->inherits("QComboBox") || w->inherits("QAbstractSlider") ||
         w->inherits("QAbstractSpinBox") || w->inherits("QLineEdit");
}

// Installed on the application, so it sees every object's events. It returns false (the event goes
// on to its target) except for tooltip events that it shows or hides itself. It owns one icon
// provider shared by all file dialogs and at most one focus frame at a time.
class AppearanceFilter final : public QObject {
 public:
  using QObject::QObject;

  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    // Only widgets go further, which is what makes the static_cast below valid.
    if (!watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    switch (type) {
      case QEvent::Resize:
        // The tooltip label is resized after each text change, and that is where a long plain tip
        // gets wrapped.
        if (isTipLabel(watched)) wrapTip(static_cast<QLabel*>(watched));
        break;
      case QEvent::Show:
        // The provider test makes this run once per dialog: a later Show finds the provider
        // already set and skips openWide, so a panel the operator has resized is not grown again.
        if (auto* panel = qobject_cast<QFileDialog*>(watched); panel && panel->iconProvider() != &icons_) {
          panel->setIconProvider(&icons_);
          openWide(panel);
        }
        break;
      // Polish comes before a widget's first show. Labels explicitly set to rich text or Markdown
      // keep their format, and the tooltip label is excluded because it shows what
      // plainToolTipText produces.
      case QEvent::Polish:
        // A label shows its text as typed unless it asked for markup.
        if (auto* label = qobject_cast<QLabel*>(watched);
            label && !isTipLabel(label) && label->textFormat() == Qt::AutoText)
          label->setTextFormat(Qt::PlainText);
        break;
      // The helper's result decides whether the event stops here (true) or Qt's own tooltip
      // handling runs (false).
      case QEvent::ToolTip: return showPlainToolTip(widget, static_cast<QHelpEvent*>(event));
      case QEvent::FocusIn:
        // A single QFocusFrame follows the focus. FocusOut detaches it only while it still sits on
        // the widget losing focus, so a ring that has already moved to another control is left
        // there.
        if (takesFocusRing(widget)) ring()->setWidget(widget);
        break;
      case QEvent::FocusOut:
        // ring_ is a QPointer and reads null if the frame was deleted; ring() then makes a new one
        // on the next FocusIn.
        if (ring_ && ring_->widget() == widget) ring_->setWidget(nullptr);
        break;
      default: break;
    }
    return false;
  }

 private:
  // Tooltips of widgets and of list cells show their text as typed.
  static bool showPlainToolTip(QWidget* widget, QHelpEvent* help) {
    // A widget's own tooltip: if converting it changes nothing, false lets Qt show it unchanged;
    // otherwise the converted text is shown here and the event is consumed.
    if (!widget->toolTip().isEmpty()) {
      const QString shown = plainToolTipText(widget->toolTip());
      if (shown == widget->toolTip()) return false;  // Qt shows it as it is
      QToolTip::showText(help->globalPos(), shown, widget, QRect(), widget->toolTipDuration());
      return true;
    }
    // Cell tips only apply when the event arrives on an item view's viewport. Any other widget
    // without a tooltip of its own is left to Qt.
    auto* view = widget->parentWidget() ? qobject_cast<QAbstractItemView*>(widget->parentWidget()) : nullptr;
    if (!view || view->viewport() != widget) return false;
    QString tip;
    QRect cell;
    // QHeaderView is itself an item view, so headers also reach this code and take this branch.
    if (auto* header = qobject_cast<QHeaderView*>(view)) {
      // A header's cells are its sections: it has no index at any place.
      const int section = header->logicalIndexAt(help->pos());
      if (section >= 0 && header->model()) {
        tip = header->model()->headerData(section, header->orientation(), Qt::ToolTipRole).toString();
        // The cell rectangle passed to showText keeps the tip up only while the pointer stays
        // inside it. For example, a horizontal section at viewport x 120 that is 80 wide gives
        // QRect(120, 0, 80, viewport height).
        const int at = header->sectionViewportPosition(section), size = header->sectionSize(section);
        cell = header->orientation() == Qt::Horizontal ? QRect(at, 0, size, widget->height())
                                                       : QRect(0, at, widget->width(), size);
      }
    } else if (const QModelIndex index = view->indexAt(help->pos()); index.isValid()) {
      tip = index.data(Qt::ToolTipRole).toString();
      cell = view->visualRect(index);
    }
    // With no tip for this cell, any tip still showing from a previous cell is hidden. Returning
    // true stops Qt from showing a tip of its own.
    if (tip.isEmpty()) {
      QToolTip::hideText();
      help->ignore();
      return true;
    }
    QToolTip::showText(help->globalPos(), plainToolTipText(tip), widget, cell);
    return true;
  }

  // Created on the first FocusIn of a ring control, without a parent, and reused for every control
  // after that.
  QFocusFrame* ring() {
    if (!ring_) ring_ = new QFocusFrame();
    return ring_;
  }


  // The tooltip label switches wrapping off for plain text each time its text
  // changes, so a long text is wrapped again at every resize.
  static void wrapTip(QLabel* tip) {
    // Labels that already wrap or are at most 360 wide are left alone. A 500-wide tip becomes 360
    // wide with the height the label needs at that width. The resize raises another Resize event,
    // which stops here because the width is now 360.
    if (tip->wordWrap() || tip->width() <= kTooltipWidth) return;
    tip->setWordWrap(true);
    tip->resize(kTooltipWidth, tip->heightForWidth(kTooltipWidth));
  }

  // Qt's own sizes leave the date column too narrow for a date and time.
  // The panel never grows past its parent window.
  static void openWide(QFileDialog* panel) {
    // The wanted size is capped by the parent window, and the panel only grows. With a 700×900
    // parent window, want becomes 700×480, and a 600×400 panel is resized to 700×480.
    QSize want(kFileDialogWidth, kFileDialogHeight);
    if (QWidget* parent = panel->parentWidget()) want = want.boundedTo(parent->window()->size());
    panel->resize(panel->size().expandedTo(want));
    // The first tree view found is the detail view, and its last section is taken as the date
    // column.
    auto* view = panel->findChild<QTreeView*>();
    if (!view || view->header()->count() == 0) return;
    QHeaderView* header = view->header();
    const int last = header->count() - 1;
    // The width needed is the wider of the system's short date-time format for a sample moment and
    // a fixed long spelled-out form, plus 16 pixels. The column is only ever widened.
    const QFontMetrics metrics(view->font());
    const QString sample =
        QLocale::system().toString(QDateTime(QDate(2026, 12, 28), QTime(22, 48, 58)), QLocale::ShortFormat);
    const int need = std::max(metrics.horizontalAdvance(sample), metrics.horizontalAdvance(QStringLiteral("28 Dec 2026 22:48:58"))) + 16;
    if (header->sectionSize(last) < need) header->resizeSection(last, need);
  }

  // One provider shared by every file dialog. It lives as long as the filter, which is a child of
  // the application.
  SymbolFileIcons icons_;
  QPointer<QFocusFrame> ring_;
};

// The dimmed window behind an open sheet.
class SheetDim final : public QWidget {
 public:
  // A child of the host window that covers it completely. Because it ignores the mouse, clicks
  // reach the widgets below, which window modality blocks anyway. It follows the host's size
  // through its own event filter on the host.
  explicit SheetDim(QWidget* host) : QWidget(host) {
    setObjectName(QStringLiteral("sheetDim"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    host->installEventFilter(this);
    setGeometry(host->rect());
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Only the host's resizes matter; returning false lets the host handle its events as usual.
    if (watched == parent() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    return false;
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), black(0.4));
  }
};

}  // namespace

QString plainToolTipText(const QString& text) {
  // mightBeRichText is a heuristic, so text that does not look like markup comes back unchanged.
  // "a<p>b" also stays as it is: with the allowed tags removed, "ab" has no '<' left. In
  // "<b>x</b>" a '<' remains, so the text is converted and its tags show literally.
  if (!Qt::mightBeRichText(text)) return text;
  // Paragraphs and line breaks alone cannot change the look (an escaped text
  // is made of them): anything else is shown as typed.
  QString tags = text;
  for (const char* allowed : {"<p>", "</p>", "<br>"}) tags.remove(QLatin1String(allowed));
  if (!tags.contains(QLatin1Char('<'))) return text;
  // The converted result always differs from the input, which is how showPlainToolTip knows to
  // show the tip itself.
  return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

// Grey levels rise from Dark (0.06) to Light (0.24). The Disabled group dims the three text roles
// to 35% white, the same opacity used for disabled icons and disabled destructive red.
QPalette darkPalette() {
  QPalette dark;
  dark.setColor(QPalette::Window, grey(0.11));
  dark.setColor(QPalette::WindowText, white(0.88));
  dark.setColor(QPalette::Base, grey(0.08));
  dark.setColor(QPalette::AlternateBase, grey(0.12));
  dark.setColor(QPalette::Text, white(0.88));
  dark.setColor(QPalette::Button, grey(0.16));
  dark.setColor(QPalette::ButtonText, white(0.88));
  dark.setColor(QPalette::Light, grey(0.24));
  dark.setColor(QPalette::Midlight, grey(0.2));
  dark.setColor(QPalette::Mid, grey(0.14));
  dark.setColor(QPalette::Dark, grey(0.06));
  dark.setColor(QPalette::Shadow, black(0.6));
  dark.setColor(QPalette::BrightText, Qt::white);
  dark.setColor(QPalette::ToolTipBase, grey(0.16));
  dark.setColor(QPalette::ToolTipText, white(0.88));
  dark.setColor(QPalette::PlaceholderText, white(0.35));
  dark.setColor(QPalette::Highlight, accent(AccentColorChoice::blue));
  dark.setColor(QPalette::HighlightedText, Qt::white);
  dark.setColor(QPalette::Link, accent(AccentColorChoice::blue));
  dark.setColor(QPalette::Disabled, QPalette::Text, white(0.35));
  dark.setColor(QPalette::Disabled, QPalette::ButtonText, white(0.35));
  dark.setColor(QPalette::Disabled, QPalette::WindowText, white(0.35));
  return dark;
}

QFont applicationFont() { return textFont(kApplicationFontSize); }

void applyAppearance() {
  // QApplication takes ownership of the style object. The palette and fonts are set after the
  // style.
  QApplication::setStyle(new DarkStyle);
  const QPalette dark = darkPalette();
  QApplication::setPalette(dark);
  QApplication::setFont(applicationFont());
  // Tooltips keep a palette and font of their own.
  QToolTip::setPalette(dark);
  QToolTip::setFont(textFont(kTooltipFontSize));
  // Parented to the application, so the filter, its shared icon provider and its focus-ring logic
  // last until the application is destroyed.
  qApp->installEventFilter(new AppearanceFilter(qApp));
}

namespace {
// A dynamic property name set on QAction objects; it only needs to be unique among the actions'
// properties.
constexpr char kDestructiveProperty[] = "oxbrillDestructive";

// The action a menu is drawing an item of, found by the item's place.
const QAction* menuActionAt(const QWidget* widget, const QRect& rect) {
  // The menu-item style option carries no action, so the action is found by comparing each
  // action's geometry with the rectangle being drawn. The first exact match wins. The result is
  // null when the widget is not a QMenu or no geometry matches.
  const auto* menu = qobject_cast<const QMenu*>(widget);
  if (!menu) return nullptr;
  for (const QAction* action : menu->actions())
    if (menu->actionGeometry(const_cast<QAction*>(action)) == rect) return action;
  return nullptr;
}


// A question's button whose action destroys something (its role in the
// question's button box).
bool isDestructiveButton(const QWidget* widget) {
  // Only buttons whose direct parent is a QDialogButtonBox count; a destructive-looking button
  // anywhere else returns false.
  auto* button = qobject_cast<QAbstractButton*>(const_cast<QWidget*>(widget));
  auto* box = button ? qobject_cast<QDialogButtonBox*>(button->parentWidget()) : nullptr;
  return box && box->buttonRole(button) == QDialogButtonBox::DestructiveRole;
}
}  // namespace

void markDestructive(QAction* action) { action->setProperty(kDestructiveProperty, true); }

// A null action counts as not destructive, so menuActionAt's null result can be passed straight
// in.
bool isDestructive(const QAction* action) { return action && action->property(kDestructiveProperty).toBool(); }

// Builds 12 pixmaps: six square sizes, each in a normal and a disabled variant. The symbol is
// drawn at a point size equal to the pixel size, centred, and the disabled variant uses 35% of the
// colour's opacity.
QIcon symbolIcon(std::string_view symbol, const QColor& colour) {
  QIcon icon;
  for (int size : {16, 20, 24, 32, 48, 64}) {
    for (auto [mode, tint] : {std::pair{QIcon::Normal, colour}, std::pair{QIcon::Disabled, withOpacity(colour, 0.35)}}) {
      QPixmap pixmap(size, size);
      pixmap.fill(Qt::transparent);
      QPainter p(&pixmap);
      p.setRenderHint(QPainter::Antialiasing);
      p.setRenderHint(QPainter::TextAntialiasing);
      paintSymbol(p, symbol, QPointF(size / 2.0, size / 2.0), size, tint);
      p.end();
      icon.addPixmap(pixmap, mode);
    }
  }
  return icon;
}

void presentAsSheet(QDialog* sheet) {
  // The dim and the placement apply to the parent's top-level window. A sheet without a parent is
  // only made frameless and window-modal, then opened.
  QWidget* host = sheet->parentWidget() ? sheet->parentWidget()->window() : nullptr;
  sheet->setWindowFlag(Qt::FramelessWindowHint, true);
  sheet->setWindowModality(Qt::WindowModal);
  if (host) {
    auto* dim = new SheetDim(host);
    dim->raise();
    dim->show();
    QPointer<SheetDim> guard(dim);
    // finished hides the dim at once and deletes it later. The destroyed connection covers a sheet
    // deleted without finishing. The QPointer reads null once the dim is gone, so it is never
    // deleted twice.
    QObject::connect(sheet, &QDialog::finished, dim, [dim] {
      dim->hide();  // at once: the window is usable again before the next paint
      dim->deleteLater();
    });
    QObject::connect(sheet, &QObject::destroyed, dim, [guard] {
      if (guard) guard->deleteLater();
    });
    // The sheet is sized before it is placed so that its width is final. Its top sits on the
    // host's top edge, centred: a host at global x 100 that is 1000 wide gives top.x 600, so a
    // sheet 400 wide goes to x 400.
    sheet->adjustSize();
    const QPoint top = host->mapToGlobal(QPoint(host->width() / 2, 0));
    sheet->move(top.x() - sheet->width() / 2, top.y());
  }
  // open returns at once, unlike exec; the caller learns the outcome through finished.
  sheet->open();
}

// --- the style ---

DarkStyle::DarkStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

// Thin 8-pixel bars with a thumb of at least 24 and no gap beside the scroll area. Indicators are
// 14, matching the cap in the check-box drawing. The focus-frame margin sets how far the frame
// reaches outside the control, which is the space the ring is drawn in.
int DarkStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
  switch (metric) {
    case PM_ScrollBarExtent: return kScrollBarWidth;
    case PM_ScrollBarSliderMin: return 24;
    case PM_ScrollView_ScrollBarSpacing: return 0;
    case PM_IndicatorWidth:
    case PM_IndicatorHeight: return 14;
    case PM_CheckBoxLabelSpacing: return 6;
    case PM_FocusFrameHMargin:
    case PM_FocusFrameVMargin: return kFocusRingMargin;
    default: return QProxyStyle::pixelMetric(metric, option, widget);
  }
}

int DarkStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                         QStyleHintReturn* data) const {
  switch (hint) {
    // Dialog buttons never show icons, scroll bars offer no context menu, and tooltips are fully
    // opaque.
    case SH_DialogButtonBox_ButtonsHaveIcons: return 0;
    case SH_ScrollBar_ContextMenu: return 0;
    case SH_ToolTipLabel_Opacity: return 255;
    // The ring lives in the window (or the scroll area's viewport) over the
    // control, not in the control's parent, which would cut it where the
    // control sits flush: a button box, a footer's row of fields.
    case SH_FocusFrame_AboveWidget: return 1;
    default: return QProxyStyle::styleHint(hint, option, widget, data);
  }
}

QRect DarkStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                                const QWidget* widget) const {
  const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
  // Only scroll bars with a slider option are laid out here; everything else keeps Fusion's
  // layout.
  if (control != CC_ScrollBar || !bar) return QProxyStyle::subControlRect(control, option, sub, widget);
  // No arrow buttons: the groove is the whole bar.
  const QRect r = bar->rect;
  const bool horizontal = bar->orientation == Qt::Horizontal;
  const int length = horizontal ? r.width() : r.height();
  // The range is taken in 64 bits so that maximum minus minimum cannot overflow for extreme int
  // bounds.
  const qint64 range = qint64(bar->maximum) - bar->minimum;
  int sliderLength = length;
  // The thumb's share of the bar is pageStep / (range + pageStep), clamped between the 24-pixel
  // minimum (or the bar length, if shorter) and the full length. A 200-pixel bar over 0..800 with
  // pageStep 200 gets 200·200/1000 = 40. At position 400 the thumb starts at 400/800 · 160 = 80.
  // With a range of 0 the thumb fills the bar.
  if (range > 0)
    sliderLength = int(std::clamp<qint64>(qint64(length) * bar->pageStep / (range + bar->pageStep),
                                          std::min(length, pixelMetric(PM_ScrollBarSliderMin, option, widget)),
                                          length));
  const int start = sliderPositionFromValue(bar->minimum, bar->maximum, bar->sliderPosition, length - sliderLength,
                                            bar->upsideDown);
  auto along = [&](int from, int size) {
    return horizontal ? QRect(r.x() + from, r.y(), size, r.height()) : QRect(r.x(), r.y() + from, r.width(), size);
  };
  QRect out;
  switch (sub) {
    case SC_ScrollBarGroove: out = r; break;
    case SC_ScrollBarSlider: out = along(start, sliderLength); break;
    case SC_ScrollBarSubPage: out = along(0, start); break;
    case SC_ScrollBarAddPage: out = along(start + sliderLength, length - start - sliderLength); break;
    // An empty rectangle for arrows and first/last means those sub-controls have no area, so they
    // can never be hit.
    default: return {};  // arrows, first, last
  }
  // visualRect mirrors the result for right-to-left layouts.
  return visualRect(bar->direction, r, out);
}

void DarkStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                   const QWidget* widget) const {
  const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
  if (control != CC_ScrollBar || !bar) return QProxyStyle::drawComplexControl(control, option, painter, widget);
  // When there is nothing to scroll, nothing at all is drawn: no thumb and no groove.
  if (bar->maximum <= bar->minimum) return;  // nothing to scroll: no thumb
  // Insetting by 2 on each side turns the 8-pixel bar into a 4-pixel-wide thumb. With a radius of
  // half its narrow side, the thumb is a pill.
  const QRectF slider = QRectF(subControlRect(control, option, SC_ScrollBarSlider, widget)).adjusted(2, 2, -2, -2);
  // Pressed needs the thumb itself to be the active sub-control, so a click on the page area does
  // not brighten the thumb.
  const bool pressed = bar->state & State_Sunken && bar->activeSubControls & SC_ScrollBarSlider;
  const bool hovered = bar->state & State_MouseOver;
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setPen(Qt::NoPen);
  painter->setBrush(white(pressed ? 0.55 : hovered ? 0.42 : 0.28));
  const double radius = std::min(slider.width(), slider.height()) / 2;
  painter->drawRoundedRect(slider, radius, radius);
  painter->restore();
}

void DarkStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                            const QWidget* widget) const {
  // The option is copied and its three text roles recoloured red in every group, with the disabled
  // ones at 35%. The hover highlight also turns red, with white text.
  if (element == CE_MenuItem && isDestructive(menuActionAt(widget, option->rect))) {
    auto item = *qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    for (auto role : {QPalette::Text, QPalette::ButtonText, QPalette::WindowText}) {
      item.palette.setColor(QPalette::Active, role, red());
      item.palette.setColor(QPalette::Inactive, role, red());
      item.palette.setColor(QPalette::Disabled, role, withOpacity(red(), 0.35));
    }
    item.palette.setColor(QPalette::Highlight, red());
    item.palette.setColor(QPalette::HighlightedText, Qt::white);
    return QProxyStyle::drawControl(element, &item, painter, widget);
  }
  // Destructive dialog buttons only get ButtonText recoloured, and only when Qt is drawing the
  // button's label; the panel stays Fusion's.
  if (const auto* label = qstyleoption_cast<const QStyleOptionButton*>(option);
      label && element == CE_PushButtonLabel && isDestructiveButton(widget)) {
    // The label in red, as the menu item that destroys something is.
    QStyleOptionButton button = *label;
    for (auto group : {QPalette::Active, QPalette::Inactive})
      button.palette.setColor(group, QPalette::ButtonText, red());
    button.palette.setColor(QPalette::Disabled, QPalette::ButtonText, withOpacity(red(), 0.35));
    return QProxyStyle::drawControl(element, &button, painter, widget);
  }
  if (element != CE_FocusFrame) return QProxyStyle::drawControl(element, option, painter, widget);
  // The ring around the focused control, in the margin the focus frame
  // leaves outside it (the control's own drawing stays as it is).
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  // The ring uses the palette's highlight colour. It is inset by half the pen width so the 2-pixel
  // stroke lies inside the frame's rectangle, which reaches kFocusRingMargin beyond the control.
  painter->setPen(QPen(option->palette.color(QPalette::Highlight), kFocusRingWidth));
  painter->setBrush(Qt::NoBrush);
  const double inset = kFocusRingWidth / 2.0;
  painter->drawRoundedRect(QRectF(option->rect).adjusted(inset, inset, -inset, -inset), 5, 5);
  painter->restore();
}

void DarkStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                              const QWidget* widget) const {
  switch (element) {
    case PE_IndicatorCheckBox:
    case PE_IndicatorItemViewItemCheck: {
      // The partial state counts as on and draws a dash instead of a tick. The box side is capped
      // at 14 and centred in the option rectangle.
      const bool on = option->state & (State_On | State_NoChange);
      const bool enabled = option->state & State_Enabled;
      const bool hovered = option->state & State_MouseOver;
      const int side = std::min({option->rect.width(), option->rect.height(), 14});
      QRectF box(0, 0, side, side);
      box.moveCenter(QRectF(option->rect).center());
      painter->save();
      painter->setRenderHint(QPainter::Antialiasing);
      if (on) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(enabled ? option->palette.color(QPalette::Highlight) : white(0.2));
        painter->drawRoundedRect(box, 3.5, 3.5);
        painter->setPen(QPen(enabled ? QColor(Qt::white) : white(0.5), 1.8, Qt::SolidLine, Qt::RoundCap,
                             Qt::RoundJoin));
        painter->setBrush(Qt::NoBrush);
        QPainterPath mark;
        if (option->state & State_NoChange) {
          mark.moveTo(box.left() + 3.5, box.center().y());
          mark.lineTo(box.right() - 3.5, box.center().y());
        } else {
          // The tick scales with the side. At 14 it runs from (left+3.3, top+7.42) down to
          // (left+5.88, bottom−3.6) and up to (right−3, top+3.6).
          mark.moveTo(box.left() + 3.3, box.top() + side * 0.53);
          mark.lineTo(box.left() + side * 0.42, box.bottom() - 3.6);
          mark.lineTo(box.right() - 3.0, box.top() + 3.6);
        }
        painter->drawPath(mark);
      } else {
        // An unchecked box is a 1-pixel outline at 18% white when disabled, 60% when hovered and
        // 45% otherwise, over an 8% fill. The half-pixel inset puts the pen on whole pixels.
        painter->setPen(QPen(white(!enabled ? 0.18 : hovered ? 0.6 : 0.45), 1));
        painter->setBrush(white(0.08));
        painter->drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 3.5, 3.5);
      }
      painter->restore();
      return;
    }
    case PE_PanelButtonCommand:
      if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
          button && (button->features & QStyleOptionButton::DefaultButton)) {
        // The default button is filled with the accent, not outlined: an
        // outline is what the focus ring looks like.
        QStyleOptionButton plain = *button;
        // Both the default flag and the focus state are removed so Fusion draws a plain panel with
        // no outline. The 55% accent fill, inset 1 pixel, is then laid over it.
        plain.features &= ~QStyleOptionButton::DefaultButton;
        plain.state &= ~State_HasFocus;
        QProxyStyle::drawPrimitive(element, &plain, painter, widget);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(withOpacity(option->palette.color(QPalette::Highlight), 0.55));
        painter->drawRoundedRect(QRectF(option->rect).adjusted(1, 1, -1, -1), 3, 3);
        painter->restore();
        return;
      }
      QProxyStyle::drawPrimitive(element, option, painter, widget);
      return;
    case PE_PanelTipLabel:
      // A flat fill with a 1-pixel border at 15% white. The −1 adjustment keeps the border inside
      // the rectangle.
      painter->fillRect(option->rect, option->palette.color(QPalette::ToolTipBase));
      painter->setPen(white(0.15));
      painter->drawRect(option->rect.adjusted(0, 0, -1, -1));
      return;
    case PE_PanelScrollAreaCorner: return;  // the thin bars leave no corner to fill
    default: QProxyStyle::drawPrimitive(element, option, painter, widget);
  }
}

QIcon DarkStyle::standardIcon(StandardPixmap pixmap, const QStyleOption* option, const QWidget* widget) const {
  // Dialog-button pictures give a null icon, so those buttons show text only.
  if (std::find(std::begin(kButtonPixmaps), std::end(kButtonPixmaps), pixmap) != std::end(kButtonPixmaps))
    return {};
  for (const StandardSymbol& s : kStandardSymbols) {
    if (s.pixmap != pixmap) continue;
    // Each mapped picture's icon is built on first request and cached in icons_, which is mutable
    // because this method is const. Pictures with no row fall back to Fusion's.
    auto found = icons_.find(int(pixmap));
    if (found == icons_.end()) found = icons_.emplace(int(pixmap), symbolIcon(s.symbol, toneColour(s.tone))).first;
    return found->second;
  }
  return QProxyStyle::standardIcon(pixmap, option, widget);
}

}  // namespace ox::look
