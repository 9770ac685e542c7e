// A take named with markup, in the list, the views, the footer and the hover
// card: every label, tooltip and list cell tooltip of the window shows the
// name as typed; none draws it bold or loads the picture it names.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QLabel>
#include <QTableView>
#include <QTextDocument>
#include <QToolTip>

#include "app/inputs_state.h"
#include "app/notices_state.h"
#include "app/project_state.h"
#include "app/tools_state.h"
#include "tools/look_style.h"
#include "ui/cliplist/clip_list_sidebar.h"
#include "ui/cliplist/clip_table.h"
#include "window_test_support.h"

namespace ox {
namespace {

const QString kMarkupName = QStringLiteral("<b>x</b><img src=\"/tmp/x.png\" width=600 height=340>");

// What Qt draws for a text that it may take as markup.
QString drawnText(const QString& text, Qt::TextFormat format) {
  const bool rich = format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(text));
  if (!rich) return text;
  QTextDocument doc;
  doc.setHtml(text);
  return doc.toPlainText();
}

bool carriesTheName(const QString& text) {
  return text.contains(QStringLiteral("x.png")) || text.contains(QStringLiteral("&lt;img"));
}

// The tooltip the widget shows when the pointer rests at `at`.
QString toolTipShownAt(QWidget* w, QPoint at) {
  QToolTip::hideText();
  QHelpEvent help(QEvent::ToolTip, at, w->mapToGlobal(at));
  QApplication::sendEvent(w, &help);
  return QToolTip::isVisible() ? QToolTip::text() : QString();
}

TEST(WindowPlainText, AMarkupTakeNameShowsAsTypedEverywhere) {
  window_test::WindowFixture f;
  static const bool applied = [] {
    look::applyAppearance();
    return true;
  }();
  (void)applied;
  f.window->resize(1920, 1080);
  Clip take = f.addTake(kMarkupName);
  {
    auto clips = f.state->library().clips();
    clips[0].comment = kMarkupName.toStdString();
    clips[0].sourceLabel = kMarkupName.toStdString();
    clips[0].fileURL = QUrl::fromLocalFile(f.dir.path() + "/missing.mov");  // the card comes without a picture
    f.state->library().setClips(clips);
    take = clips[0];
  }
  f.loadTake(take);
  f.state->project().setInputName(kMarkupName, InputSource::input1);
  f.state->inputs().setInputCount(2);
  f.state->tools().setExpandedTool(MonitorTool::transform);  // its header and copy button name the input
  f.state->notices().setNotice(
      NoticesState::Notice{QUuid::createUuid(), QDateTime::currentDateTime(), kMarkupName + " saved",
                           NoticesState::Notice::Level::info});
  // A label or tooltip that some later view adds without asking is plain too.
  auto* added = new QLabel(kMarkupName, f.window.get());
  added->setToolTip(kMarkupName);
  added->setGeometry(0, 0, 300, 20);
  added->show();
  auto* sidebar = f.window->findChild<ClipListSidebar*>();
  ASSERT_NE(sidebar, nullptr);
  sidebar->hoverActive(take, 100);
  ASSERT_TRUE(test::waitUntil([&] { return sidebar->card() && sidebar->card()->isPresented(); }, 10000));
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();

  int labels = 0, toolTips = 0, cellToolTips = 0;
  for (QWidget* w : f.window->findChildren<QWidget*>()) {
    if (!w->isVisibleTo(f.window.get())) continue;
    if (auto* l = qobject_cast<QLabel*>(w); l && carriesTheName(l->text())) {
      ++labels;
      EXPECT_TRUE(drawnText(l->text(), l->textFormat()).contains(kMarkupName)) << l->text().toStdString();
    }
    if (carriesTheName(w->toolTip())) {
      ++toolTips;
      const QString shown = toolTipShownAt(w, w->rect().center());
      EXPECT_TRUE(drawnText(shown, Qt::AutoText).contains(kMarkupName))
          << w->metaObject()->className() << ": " << shown.toStdString();
    }
    auto* view = qobject_cast<QAbstractItemView*>(w);
    if (!view || !view->model()) continue;
    for (int r = 0; r < view->model()->rowCount(); ++r)
      for (int c = 0; c < view->model()->columnCount(); ++c) {
        const QModelIndex index = view->model()->index(r, c);
        auto* table = qobject_cast<QTableView*>(view);
        if (!carriesTheName(index.data(Qt::ToolTipRole).toString()) || (table && table->isColumnHidden(c))) continue;
        view->scrollTo(index);
        QCoreApplication::processEvents();
        const QRect cell = view->visualRect(index);
        if (!view->viewport()->rect().intersects(cell)) continue;
        ++cellToolTips;
        const QString shown = toolTipShownAt(view->viewport(), cell.center());
        EXPECT_TRUE(drawnText(shown, Qt::AutoText).contains(kMarkupName)) << "cell " << c << ": "
                                                                          << shown.toStdString();
      }
  }
  QToolTip::hideText();
  EXPECT_GT(labels, 1) << "the tool bar names the input";
  EXPECT_GT(toolTips, 1) << "the copy button names the input";
  EXPECT_GE(cellToolTips, 2) << "the list's name and comment cells";
  std::cout << labels << " labels, " << toolTips << " tooltips, " << cellToolTips << " cell tooltips\n";
}

}  // namespace
}  // namespace ox
