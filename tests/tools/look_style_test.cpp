// The application-wide look: one typeface, dark tooltips that wrap, thin
// scroll bars without arrows, check boxes that read on the dark palette,
// dialogs with the icon font's symbols, sheets that dim their window.
#include <gtest/gtest.h>

#include <QAbstractFileIconProvider>
#include <QCheckBox>
#include <QDialog>
#include <QFileDialog>
#include <QHeaderView>
#include <QTreeView>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QToolTip>

#include <algorithm>

#include "tools/look.h"
#include "tools/look_style.h"
#include "tools_test_support.h"

namespace ox {
namespace {

// The static flag applies the appearance once per process. Each test can then call `app()` in any
// order without applying it again.
QApplication& app() {
  QApplication& a = testing::toolsApp();
  static bool applied = false;
  if (!applied) look::applyAppearance();
  applied = true;
  return a;
}

// The tooltip widget is found by Qt's internal class name among the visible top-level widgets.
// This returns null while no tip is shown.
QLabel* shownTip() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && qstrcmp(w->metaObject()->className(), "QTipLabel") == 0) return static_cast<QLabel*>(w);
  return nullptr;
}

// QFontInfo reports the family actually resolved. A requested family that is missing therefore
// shows as its fallback and fails the check.
QString resolvedFamily(const QFont& f) { return QFontInfo(f).family(); }

// The share of a picture's opaque pixels whose colour is near `colour`.
double shareNear(const QImage& image, const QColor& colour) {
  // Pixels with alpha under 200 are skipped. "Near" means each channel is within 29 of `colour`.
  // An image with no opaque pixel gives 0, not a division by zero.
  int opaque = 0, near = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.alpha() < 200) continue;
      ++opaque;
      if (std::abs(c.red() - colour.red()) < 30 && std::abs(c.green() - colour.green()) < 30 &&
          std::abs(c.blue() - colour.blue()) < 30)
        ++near;
    }
  return opaque ? double(near) / opaque : 0;
}

// `initViewItemOption` is protected, so a subclass exposes it to read the font that cells are
// drawn with.
class CellOptions : public QTableWidget {
 public:
  using QTableWidget::QTableWidget;
  QFont cellFont() {
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    return option.font;
  }
};

// Checks the resolved family on a label, a table cell, a message box's text label and a shown
// tooltip.
TEST(LookStyle, OneTypefaceOnLabelsTableCellsDialogsAndTooltips) {
  app();
  QLabel label(QStringLiteral("Take 12"));
  EXPECT_EQ(resolvedFamily(label.font()), "Inter");

  CellOptions table(2, 2);
  table.setItem(0, 0, new QTableWidgetItem(QStringLiteral("A001")));
  EXPECT_EQ(resolvedFamily(table.cellFont()), "Inter");

  QMessageBox box(QMessageBox::Warning, QStringLiteral("Oxbrill"), QStringLiteral("Quit Oxbrill?"));
  auto* text = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(resolvedFamily(text->font()), "Inter");

  QWidget anchor;
  anchor.resize(200, 100);
  anchor.show();
  QToolTip::showText(anchor.mapToGlobal(QPoint(10, 10)), QStringLiteral("Sort by Name"), &anchor);
  // Tooltips appear asynchronously, so the test polls until one is visible before reading its
  // font.
  ASSERT_TRUE(testing::waitFor([] { return shownTip() != nullptr; }, 5));
  EXPECT_EQ(resolvedFamily(shownTip()->font()), "Inter");
  QToolTip::hideText();
}

// A long tip must wrap to at least two lines, no wider than `kTooltipWidth`. It must sample dark
// two pixels below its top, at mid-width, with light text. A short tip must stay under two line
// heights.
TEST(LookStyle, TooltipsAreDarkAndLongOnesWrapAtAReadableWidth) {
  app();
  QWidget anchor;
  anchor.resize(200, 100);
  anchor.show();
  const QString longText = QStringLiteral(
      "Sends the processed picture of the active view to the SDI output card, with its overlays, frame lines and "
      "looks, so the video village and the director's monitor see what this screen shows");
  QToolTip::showText(anchor.mapToGlobal(QPoint(10, 10)), longText, &anchor);
  ASSERT_TRUE(testing::waitFor([] { return shownTip() != nullptr; }, 5));
  QLabel* tip = shownTip();
  EXPECT_LE(tip->width(), look::kTooltipWidth);
  EXPECT_GE(tip->height(), 2 * QFontMetrics(tip->font()).height()) << "wrapped onto several lines";
  const QImage picture = tip->grab().toImage();
  EXPECT_LT(picture.pixelColor(picture.width() / 2, 2).lightness(), 80) << "a dark tooltip";
  EXPECT_GT(tip->palette().color(QPalette::ToolTipText).lightness(), 180);

  QToolTip::showText(anchor.mapToGlobal(QPoint(10, 10)), QStringLiteral("Sort by Name"), &anchor);
  // The wait also requires the new text, because the long tip can still be the one shown when the
  // second `showText` returns.
  ASSERT_TRUE(testing::waitFor([] { return shownTip() && shownTip()->text() == "Sort by Name"; }, 5));
  EXPECT_LT(shownTip()->height(), 2 * QFontMetrics(shownTip()->font()).height()) << "a short text stays one line";
  QToolTip::hideText();
}

// The range 0..900 with a page of 100 gives content of 1000, of which a page is a tenth. On a
// 400-high bar the thumb is 40. At the maximum the thumb ends on row 399, so a click at y 380 hits
// it.
TEST(LookStyle, ScrollBarsAreThinWithoutArrowsAndTheThumbReachesBothEnds) {
  app();
  QScrollBar bar(Qt::Vertical);
  bar.setRange(0, 900);
  bar.setPageStep(100);
  bar.resize(bar.sizeHint().width(), 400);
  EXPECT_EQ(bar.sizeHint().width(), look::kScrollBarWidth);
  QStyleOptionSlider option;
  option.initFrom(&bar);
  option.orientation = Qt::Vertical;
  option.minimum = 0;
  option.maximum = 900;
  option.pageStep = 100;
  // The option is filled by hand, with a rect of the bar's own width and 400 high, so the style
  // computes geometry for this exact bar.
  option.rect = QRect(0, 0, look::kScrollBarWidth, 400);
  QStyle* style = bar.style();
  for (auto arrow : {QStyle::SC_ScrollBarAddLine, QStyle::SC_ScrollBarSubLine})
    EXPECT_TRUE(style->subControlRect(QStyle::CC_ScrollBar, &option, arrow, &bar).isEmpty());
  option.sliderPosition = 0;
  const QRect top = style->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, &bar);
  EXPECT_EQ(top.top(), 0);
  EXPECT_EQ(top.height(), 40) << "a tenth of the bar for a tenth of the content";
  option.sliderPosition = 900;
  const QRect bottom = style->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, &bar);
  EXPECT_EQ(bottom.bottom(), 399);
  EXPECT_EQ(style->hitTestComplexControl(QStyle::CC_ScrollBar, &option, QPoint(4, 380), &bar),
            QStyle::SC_ScrollBarSlider);
}

// Assumes the indicator lies in the leftmost 16 pixels of each grabbed check box. The unchecked
// edge must be at least 60 lighter than the window colour. At least 15 % of the checked box's
// opaque pixels must be near the blue accent.
TEST(LookStyle, CheckBoxesShowTheirStateOnTheDarkPalette) {
  app();
  QWidget host;
  host.resize(200, 60);
  QCheckBox off(QStringLiteral("Copy media files"), &host);
  QCheckBox on(QStringLiteral("Shot log"), &host);
  on.setChecked(true);
  off.move(0, 0);
  on.move(0, 30);
  host.show();
  const QImage offPicture = off.grab().toImage();
  const QImage onPicture = on.grab().toImage();
  const QRect box(0, 0, 16, offPicture.height());
  auto maxLightness = [&](const QImage& image) {
    int best = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
      for (int x = box.left(); x <= box.right(); ++x) best = std::max(best, image.pixelColor(x, y).lightness());
    return best;
  };
  const int background = host.palette().color(QPalette::Window).lightness();
  EXPECT_GT(maxLightness(offPicture), background + 60) << "an empty box has a visible edge";
  EXPECT_GT(shareNear(onPicture.copy(box), look::accent(AccentColorChoice::blue)), 0.15)
      << "a ticked box is filled in the accent colour";
}

// Dialog button boxes carry no icons, and the cancel standard icon is empty. At least 80 % of the
// opaque pixels of the warning icon at 48 and of the folder icon at 32 must match the orange or
// the blue accent.
TEST(LookStyle, DialogsUseTheIconFontAndButtonsCarryNoPictures) {
  app();
  QStyle* style = QApplication::style();
  EXPECT_EQ(style->styleHint(QStyle::SH_DialogButtonBox_ButtonsHaveIcons), 0);
  EXPECT_TRUE(style->standardIcon(QStyle::SP_DialogCancelButton).isNull());
  const QImage warning = style->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(48).toImage();
  EXPECT_GT(shareNear(warning, look::orange()), 0.8) << "the warning symbol in the one orange";

  QTemporaryDir dir;
  QFileDialog panel(nullptr, QString(), dir.path());
  panel.setOption(QFileDialog::DontUseNativeDialog);
  panel.show();
  ASSERT_NE(panel.iconProvider(), nullptr);
  const QImage folder = panel.iconProvider()->icon(QFileInfo(dir.path())).pixmap(32).toImage();
  EXPECT_GT(shareNear(folder, look::accent(AccentColorChoice::blue)), 0.8);
  panel.reject();
}

// Qt's own size cuts a date and time in the detail view's last column.
TEST(LookStyle, FileChoosersOpenWideEnoughForTheirDates) {
  // The non-native dialog is forced so the test can find its own tree view. Events are processed
  // before the last column's width is read.
  app();
  QTemporaryDir dir;
  QFileDialog panel(nullptr, QString(), dir.path());
  panel.setOption(QFileDialog::DontUseNativeDialog);
  panel.setViewMode(QFileDialog::Detail);
  panel.show();
  QCoreApplication::processEvents();
  auto* view = panel.findChild<QTreeView*>();
  ASSERT_NE(view, nullptr);
  const QHeaderView* header = view->header();
  // The last header section holds the dates. It must fit a sample date and time at the view's
  // font, plus 8 pixels.
  const int dates = header->sectionSize(header->count() - 1);
  EXPECT_GE(dates, QFontMetrics(view->font()).horizontalAdvance(QStringLiteral("13 Dec 2026 15:41:55")) + 8);
  panel.reject();

  QWidget small;
  small.resize(500, 300);
  // Inside a 500-wide parent, the dialog must stay narrower than `kFileDialogWidth` rather than be
  // widened to it.
  QFileDialog inside(&small, QString(), dir.path());
  inside.setOption(QFileDialog::DontUseNativeDialog);
  inside.show();
  EXPECT_LT(inside.width(), look::kFileDialogWidth) << "not widened past its window";
  inside.reject();
}

// The inner widget stands for a sidebar on x 500..800. The sheet is opened on it but must centre
// on the window's x 400, not on the sidebar's x 650. The dim widget is held in a QPointer because
// it may be destroyed once the sheet closes. The wait therefore accepts either null or hidden.
TEST(LookStyle, ASheetDimsItsWindowUntilItCloses) {
  app();
  QWidget window;
  window.resize(800, 500);
  window.show();
  auto* inner = new QWidget(&window);
  inner->setGeometry(500, 0, 300, 500);
  const QColor before = window.grab().toImage().pixelColor(100, 300);
  auto* sheet = new QDialog(inner);
  sheet->resize(400, 200);
  look::presentAsSheet(sheet);
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
  QPointer<QWidget> dim = window.findChild<QWidget*>(QStringLiteral("sheetDim"));
  ASSERT_NE(dim, nullptr);
  EXPECT_EQ(dim->geometry(), window.rect());
  EXPECT_LT(window.grab().toImage().pixelColor(100, 300).lightness(), before.lightness());
  const QPoint windowTop = window.mapToGlobal(QPoint(400, 0));
  EXPECT_LE(std::abs(sheet->geometry().center().x() - windowTop.x()), 1) << "centred on the window, not the sidebar";
  sheet->reject();
  EXPECT_TRUE(testing::waitFor([&] { return !dim || !dim->isVisible(); }, 5));
  EXPECT_EQ(window.grab().toImage().pixelColor(100, 300), before) << "the window is bright again";
  delete sheet;
}

// A menu item that destroys something reads red, enabled or not; its
// neighbours keep the menu's own text colour.
TEST(LookStyle, ADestructiveMenuItemIsRed) {
  // `reddest` grabs the menu again on each call, so the disabled state is drawn. It scores red
  // minus the larger of green and blue over the item's geometry. The destructive item must score
  // over 80 enabled and over 15 disabled, and its neighbour under 30.
  app();
  QMenu menu;
  QAction* keep = menu.addAction(QStringLiteral("Show in File Manager"));
  QAction* del = menu.addAction(QStringLiteral("Delete…"));
  look::markDestructive(del);
  EXPECT_TRUE(look::isDestructive(del));
  EXPECT_FALSE(look::isDestructive(keep));
  auto reddest = [&](QAction* a) {
    const QImage img = menu.grab().toImage();
    int best = 0;
    const QRect r = menu.actionGeometry(a);
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x) {
        const QColor c = img.pixelColor(x, y);
        best = std::max(best, c.red() - std::max(c.green(), c.blue()));
      }
    return best;
  };
  menu.show();
  EXPECT_GT(reddest(del), 80);
  EXPECT_LT(reddest(keep), 30);
  del->setEnabled(false);
  EXPECT_GT(reddest(del), 15) << "still red when it cannot be chosen";
  menu.hide();
}

}  // namespace
}  // namespace ox
