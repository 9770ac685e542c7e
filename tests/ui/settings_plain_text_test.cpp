// Names that come from a peer, a folder or the operator show as their own
// characters wherever they appear: markup in them is never obeyed.
#include <QMessageBox>
#include <QPushButton>
#include <QTextDocument>

#include "base/main_thread.h"
#include "output/stream/network_stream_service.h"
#include "../support/stream_test_viewer.h"
#include "settings_support.h"
#include "ui/settings/plain_text.h"
#include "ui/settings/projects_page.h"
#include "ui/settings/settings_widgets.h"
#include "ui/settings/stream_page.h"

namespace ox::settings_test {
namespace {

const QString kMarkup = QStringLiteral("<img src=x width=2000 height=2000>");

// What Qt draws for a text it may take as markup.
QString shown(const QString& text, Qt::TextFormat format) {
  const bool rich = format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(text));
  if (!rich) return text;
  QTextDocument doc;
  doc.setHtml(text);
  return doc.toPlainText();
}

// Every label under `root` that holds the name draws it literally and at text
// size; returns how many there were.
int expectLiteralLabels(QWidget* root, const char* where) {
  int seen = 0;
  for (QLabel* l : root->findChildren<QLabel*>()) {
    if (!l->text().contains(kMarkup)) continue;
    ++seen;
    EXPECT_TRUE(shown(l->text(), l->textFormat()).contains(kMarkup)) << where << ": " << l->text().toStdString();
    EXPECT_LT(l->sizeHint().height(), 200) << where << ": " << l->text().toStdString();
  }
  return seen;
}

class SettingsPlainText : public SettingsTest {};

TEST_F(SettingsPlainText, MarkupInNamesShowsAsTyped) {
  struct Case {
    const char* where;
    std::function<QWidget*()> show;  // the widget tree that now shows the name
  };
  NetworkStreamService::Options options;
  options.server.address = QHostAddress::LocalHost;
  options.server.makeAdvertiser = nullptr;
  const EndOfRunScope outsideTheRun;  // a service of the test's own, ended by it
  NetworkStreamService service(options);
  StreamPage streamPage(*state_, service, [] { return QStringLiteral("Stage"); });
  test::StreamTestViewer viewer;
  QMessageBox box;
  std::unique_ptr<QWidget> elided;

  const Case cases[] = {
      {"stream viewer",
       [&]() -> QWidget* {
         streamPage.show();
         service.start({});
         EXPECT_TRUE(test::waitUntil([&] { return service.server().port() != 0; }));
         EXPECT_TRUE(viewer.connect(service.server().port()));
         viewer.sendViewerHello(kMarkup.toStdString());
         EXPECT_TRUE(test::waitUntil([&] { return streamPage.networkLines().contains(kMarkup); }));
         return &streamPage;
       }},
      {"projects list, folder path and status line",
       [&]() -> QWidget* {
         ProjectsPage& page = *view().projectsPage();
         page.nameField()->setText(kMarkup);
         page.renameButton()->click();
         EXPECT_TRUE(test::waitUntil([&] { return page.statusLabel()->text().contains(kMarkup); }))
             << page.statusLabel()->text().toStdString();
         return &page;
       }},
      {"message box",
       [&]() -> QWidget* {
         setPlainTexts(box, kMarkup, kMarkup, "Delete " + kMarkup + "?");
         return &box;
       }},
  };
  for (const auto& c : cases) {
    QWidget* root = c.show();
    EXPECT_GT(expectLiteralLabels(root, c.where), 0) << c.where;
  }
  EXPECT_EQ(box.windowTitle(), kMarkup);
  EXPECT_EQ(box.informativeText(), "Delete " + kMarkup + "?");
  auto* detail = box.findChild<QLabel*>("qt_msgbox_informativelabel");
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(shown(detail->text(), detail->textFormat()), "Delete " + kMarkup + "?");
  // The projects list names the renamed project in a row of its own.
  bool inRow = false;
  ASSERT_TRUE(test::waitUntil([&] { return !view().projectsPage()->isListing(); }));  // read off the window's thread
  for (auto* r : view().projectsPage()->rows()) inRow = inRow || expectLiteralLabels(r, "project row") > 0;
  EXPECT_TRUE(inRow);

  // Tooltips take markup on sight.
  elided = std::make_unique<settings::ElidedLabel>(kMarkup, QFont(), Qt::white);
  EXPECT_EQ(shown(elided->toolTip(), Qt::AutoText), kMarkup);
  for (const QString& text : {kMarkup, QStringLiteral("<b>bold</b> & more"), QStringLiteral("plain a < b")})
    EXPECT_EQ(shown(plainToolTip(text), Qt::AutoText).trimmed(), text) << text.toStdString();
  service.stop();
}

}  // namespace
}  // namespace ox::settings_test
