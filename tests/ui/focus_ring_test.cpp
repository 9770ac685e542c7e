// In the dark look the control with the keyboard focus has a ring around
// it, however the focus got there (a dialog's first control has it without a
// Tab), so Space never acts on a control that does not look focused.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>

#include "tools/look.h"
#include "tools/look_style.h"
#include "window_test_support.h"

namespace ox {
namespace {

void applyDarkLookOnce() {
  static const bool applied = [] {
    look::applyAppearance();
    return true;
  }();
  (void)applied;
}

// Pixels that differ between the two pictures in the band just outside `r`.
int changedAround(const QImage& a, const QImage& b, QRect r) {
  const QRect band = r.adjusted(-look::kFocusRingMargin, -look::kFocusRingMargin, look::kFocusRingMargin,
                                look::kFocusRingMargin);
  int changed = 0;
  for (int y = band.top(); y <= band.bottom(); ++y)
    for (int x = band.left(); x <= band.right(); ++x)
      if (!r.contains(x, y) && a.rect().contains(x, y) && a.pixel(x, y) != b.pixel(x, y)) ++changed;
  return changed;
}

TEST(FocusRing, AFocusedCheckBoxAndButtonDrawARing) {
  window_test::ensureWidgetsApp();
  applyDarkLookOnce();
  QWidget host;
  host.resize(360, 140);
  auto* check = new QCheckBox(QStringLiteral("Shot log"), &host);
  check->move(20, 20);
  auto* button = new QPushButton(QStringLiteral("Choose Folder…"), &host);
  button->setDefault(true);
  button->move(20, 70);
  auto* elsewhere = new QPushButton(QStringLiteral("Cancel"), &host);
  elsewhere->move(240, 70);
  host.show();
  host.activateWindow();
  ASSERT_TRUE(test::waitUntil([&] { return host.isActiveWindow(); }, 5000));

  auto focusOn = [&](QWidget* w) {
    w->setFocus(Qt::OtherFocusReason);
    test::waitUntil([&] { return w->hasFocus(); }, 2000);
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    return host.grab().toImage();
  };
  for (QWidget* target : std::initializer_list<QWidget*>{check, button}) {
    const QImage without = focusOn(elsewhere);
    const QImage with = focusOn(target);
    ASSERT_TRUE(target->hasFocus());
    const QRect r = target->geometry();
    // A ring all round: at least its four sides' worth of changed pixels.
    EXPECT_GT(changedAround(without, with, r), r.width() + r.height()) << target->metaObject()->className();
    // Drawn in the highlight colour, at the middle of the top side.
    const QColor ring = with.pixelColor(r.center().x(), r.top() - look::kFocusRingMargin / 2 - 1);
    const QColor highlight = host.palette().color(QPalette::Highlight);
    EXPECT_LT(std::abs(ring.blue() - highlight.blue()) + std::abs(ring.red() - highlight.red()), 60)
        << target->metaObject()->className() << " " << ring.name().toStdString();
  }
}

// Pixels that differ between the two pictures in a band just outside one
// side of `r`, leaving out the rounded corners.
int changedAlongSide(const QImage& a, const QImage& b, QRect r, int side) {
  const int m = look::kFocusRingMargin;
  const QRect bands[] = {
      QRect(r.left() + 6, r.top() - m, r.width() - 12, m),     // top
      QRect(r.left() + 6, r.bottom() + 1, r.width() - 12, m),  // bottom
      QRect(r.left() - m, r.top() + 6, m, r.height() - 12),    // left
      QRect(r.right() + 1, r.top() + 6, m, r.height() - 12),   // right
  };
  const QRect band = bands[side];
  int changed = 0;
  for (int y = band.top(); y <= band.bottom(); ++y)
    for (int x = band.left(); x <= band.right(); ++x)
      if (a.rect().contains(x, y) && a.pixel(x, y) != b.pixel(x, y)) ++changed;
  return changed;
}

// A control that sits flush in its box (a question's default button, a
// footer's field) has its ring on all four sides: the ring is not cut by the
// box it sits in.
TEST(FocusRing, AControlFlushInItsBoxHasTheWholeRing) {
  window_test::ensureWidgetsApp();
  applyDarkLookOnce();
  QWidget host;
  host.resize(460, 200);
  auto* buttons = new QDialogButtonBox(&host);
  buttons->addButton(QStringLiteral("Delete"), QDialogButtonBox::DestructiveRole);
  QPushButton* cancel = buttons->addButton(QDialogButtonBox::Cancel);
  cancel->setDefault(true);
  buttons->resize(buttons->sizeHint());
  buttons->move(60, 30);
  auto* row = new QWidget(&host);
  auto* rowLayout = new QHBoxLayout(row);
  rowLayout->setContentsMargins(0, 0, 0, 0);
  rowLayout->setSpacing(10);
  auto* field = new QLineEdit(row);
  rowLayout->addWidget(field);
  rowLayout->addWidget(new QLineEdit(row));
  row->setGeometry(60, 120, 300, field->sizeHint().height());
  auto* elsewhere = new QPushButton(QStringLiteral("Elsewhere"), &host);
  elsewhere->move(360, 160);
  host.show();
  host.activateWindow();
  ASSERT_TRUE(test::waitUntil([&] { return host.isActiveWindow(); }, 5000));

  auto focusOn = [&](QWidget* w) {
    w->setFocus(Qt::TabFocusReason);
    test::waitUntil([&] { return w->hasFocus(); }, 2000);
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    return host.grab().toImage();
  };
  const QColor highlight = host.palette().color(QPalette::Highlight);
  for (QWidget* target : std::initializer_list<QWidget*>{cancel, field}) {
    const QRect r(target->mapTo(&host, QPoint(0, 0)), target->size());
    const QRect box(target->parentWidget()->mapTo(&host, QPoint(0, 0)), target->parentWidget()->size());
    ASSERT_TRUE(r.top() == box.top() && r.bottom() == box.bottom()) << "flush at the top and bottom of its box";
    const QImage without = focusOn(elsewhere);
    const QImage with = focusOn(target);
    const char* sides[] = {"top", "bottom", "left", "right"};
    for (int side = 0; side < 4; ++side) {
      const int length = side < 2 ? r.width() - 12 : r.height() - 12;
      EXPECT_GE(changedAlongSide(without, with, r, side), length)
          << target->metaObject()->className() << " " << sides[side];
    }
    const QColor bottom = with.pixelColor(r.center().x(), r.bottom() + look::kFocusRingMargin / 2 + 1);
    EXPECT_LT(std::abs(bottom.blue() - highlight.blue()) + std::abs(bottom.red() - highlight.red()), 60)
        << target->metaObject()->className() << " " << bottom.name().toStdString();
  }
}

// The ring follows the focus when the focused control goes away, and when
// the box that holds it does.
TEST(FocusRing, OutlivesTheControlItSurrounds) {
  window_test::ensureWidgetsApp();
  applyDarkLookOnce();
  QWidget host;
  host.resize(300, 100);
  auto* box = new QWidget(&host);
  box->setGeometry(0, 0, 200, 100);
  auto* doomed = new QPushButton(QStringLiteral("Delete"), box);
  auto* other = new QPushButton(QStringLiteral("Cancel"), &host);
  other->move(220, 10);
  host.show();
  host.activateWindow();
  ASSERT_TRUE(test::waitUntil([&] { return host.isActiveWindow(); }, 5000));
  doomed->setFocus(Qt::OtherFocusReason);
  ASSERT_TRUE(test::waitUntil([&] { return doomed->hasFocus(); }, 2000));
  delete doomed;
  QCoreApplication::processEvents();
  other->setFocus(Qt::OtherFocusReason);
  ASSERT_TRUE(test::waitUntil([&] { return other->hasFocus(); }, 2000));
  auto* inner = new QPushButton(QStringLiteral("Inner"), box);
  inner->show();
  inner->setFocus(Qt::OtherFocusReason);
  ASSERT_TRUE(test::waitUntil([&] { return inner->hasFocus(); }, 2000));
  delete box;  // the focused control goes with its box
  QCoreApplication::processEvents();
  other->setFocus(Qt::OtherFocusReason);
  EXPECT_TRUE(test::waitUntil([&] { return other->hasFocus(); }, 2000));
  EXPECT_FALSE(host.grab().isNull());
}

}  // namespace
}  // namespace ox
