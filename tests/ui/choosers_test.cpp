// The file and folder choosers open where the operator's work is, list
// folders without a file-type row, offer no way to delete or rename a file
// from inside them, and a chooser of folders answers with the folder chosen.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAction>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QShortcut>
#include <QTemporaryDir>

#include "ui/settings/file_chooser.h"
#include "window_test_support.h"

namespace ox {
namespace {

// Creates the folder, parents included, under the temporary root and returns it through
// QDir::cleanPath, so it compares equal to the cleaned paths read back from the choosers; a failed
// mkpath is recorded without stopping the test.
QString madeFolder(const QTemporaryDir& root, const QString& name) {
  const QString path = root.path() + "/" + name;
  EXPECT_TRUE(QDir().mkpath(path));
  return QDir::cleanPath(path);
}

// Start folder order. A folder request uses its work folder, then the remembered folder, then
// home. A request with lastChosenFirst tries the remembered folder before the work folder. The
// remembered folder lasts beyond a single request.
TEST(Choosers, OpenAtTheWorkFolderOrTheFolderChosenLast) {
  window_test::ensureWidgetsApp();
  QTemporaryDir root;
  const QString work = madeFolder(root, "Destination");
  const QString browsed = madeFolder(root, "Card A");

  ChooserRequest folder;
  folder.kind = ChooserKind::folder;
  folder.workFolder = work;
  EXPECT_EQ(chooserStartFolder(folder), work);
  ChooserRequest media;
  media.workFolder = work;
  media.lastChosenFirst = true;
  // Given a file path, the folder remembered is its parent, as the next expectation shows: "Card
  // A/clip.mov" gives "Card A".
  rememberChosenFolder(browsed + "/clip.mov");
  EXPECT_EQ(chooserStartFolder(media), browsed) << "the folder of the file chosen last";
  EXPECT_EQ(chooserStartFolder(folder), work) << "the work folder comes first here";
  // A work folder that does not exist is passed over, and the remembered folder answers instead.
  folder.workFolder = root.path() + "/gone";
  EXPECT_EQ(chooserStartFolder(folder), browsed) << "a work folder that is not there";
  // Remembering a folder that does not exist, with no work folder set, leaves nothing that exists,
  // so both kinds fall back to the home folder.
  rememberChosenFolder(root.path() + "/never made/clip.mov");
  folder.workFolder.clear();
  media.workFolder.clear();
  EXPECT_EQ(chooserStartFolder(media), QDir::homePath()) << "nothing that exists: the home folder";

  folder.workFolder = work;
  const auto panel = makeChooser(nullptr, folder);
  EXPECT_EQ(QDir::cleanPath(panel->directory().absolutePath()), work);
  // The later tests find Qt's own child widgets by object name, and only the non-native dialog has
  // them.
  EXPECT_TRUE(panel->testOption(QFileDialog::DontUseNativeDialog)) << "the same dialog on every desktop";
}

TEST(Choosers, FolderChoosersHaveNoTypeRowAndNoChooserDeletesOrRenames) {
  window_test::ensureWidgetsApp();
  QTemporaryDir root;
  {
    // An empty file in the root, checked for at the end, shows that none of the four choosers
    // removed anything.
    QFile take(root.path() + "/Clip 003.mov");
    ASSERT_TRUE(take.open(QIODevice::WriteOnly));
  }
  for (auto kind : {ChooserKind::folder, ChooserKind::files, ChooserKind::fileOrFolder, ChooserKind::saveFile}) {
    const int mode = int(kind);
    ChooserRequest r;
    r.kind = kind;
    r.workFolder = root.path();
    // A name filter is given to every kind, so a hidden type row comes from the folder kind and
    // not from a missing filter.
    r.nameFilters = {QStringLiteral("Movies (*.mov)")};
    const auto chooser = makeChooser(nullptr, r);
    QFileDialog& panel = *chooser;
    panel.show();
    ASSERT_TRUE(test::waitUntil([&] { return panel.isVisible(); }, 5000));
    // Lets the shown dialog finish its layout so the type row's visibility is settled before it is
    // read.
    QCoreApplication::processEvents();
    auto* types = panel.findChild<QWidget*>("fileTypeCombo");
    ASSERT_NE(types, nullptr);
    EXPECT_EQ(types->isVisible(), kind != ChooserKind::folder) << mode;
    int deleteKeys = 0;
    for (QShortcut* s : panel.findChildren<QShortcut*>()) {
      if (s->key() != QKeySequence(QKeySequence::Delete)) continue;
      ++deleteKeys;
      EXPECT_FALSE(s->isEnabled()) << mode;
    }
    // Counting the Delete shortcuts keeps the loop above from passing with nothing checked if the
    // dialog stops creating them.
    EXPECT_GT(deleteKeys, 0) << "the dialog's Delete key is still where it was looked for";
    // The dialog's own context-menu actions are looked up by object name; each must exist and be
    // hidden.
    for (const char* name : {"qt_delete_action", "qt_rename_action"}) {
      auto* action = panel.findChild<QAction*>(name);
      ASSERT_NE(action, nullptr) << name;
      EXPECT_FALSE(action->isVisible()) << name;
    }
    panel.reject();
  }
  EXPECT_TRUE(QFile::exists(root.path() + "/Clip 003.mov"));
}

// A chooser shown on its own, driven as the operator drives it.
class ShownChooser {
 public:
  // The prompt becomes the accept button's label, which clickPrompt looks for. The constructor
  // waits until the dialog is the active window, since typing and focus checks need it. Then it
  // takes the dialog's list and file-name line edit by their object names.
  ShownChooser(ChooserKind kind, const QString& folder) {
    ChooserRequest r;
    r.kind = kind;
    r.workFolder = folder;
    r.prompt = QStringLiteral("Open Project");
    panel_ = makeChooser(nullptr, r);
    panel_->show();
    panel_->activateWindow();
    EXPECT_TRUE(test::waitUntil([&] { return QApplication::activeWindow() == panel_.get(); }, 5000));
    list_ = panel_->findChild<QListView*>(QStringLiteral("listView"));
    name_ = panel_->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  }
  // Rejects a chooser that is still up, so a failed case leaves no visible dialog behind for the
  // next one.
  ~ShownChooser() {
    if (panel_->isVisible()) panel_->reject();
  }

  // QFileSystemModel fills in asynchronously, so the index for the path is invalid until it has
  // been listed. The helper waits for it, then makes it the only current, selected row with the
  // list focused. A failed ASSERT here returns from this helper only.
  void select(const QString& path) {
    auto* model = qobject_cast<QFileSystemModel*>(list_->model());
    ASSERT_NE(model, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return model->index(path).isValid(); }, 5000)) << path.toStdString();
    list_->setFocus();
    list_->selectionModel()->setCurrentIndex(model->index(path),
                                             QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
  // Sends one key press and release per character, with the character as the event text, so the
  // line edit and its completer react as they would to typing.
  void type(const QString& text) {
    name_->setFocus();
    ASSERT_TRUE(test::waitUntil([&] { return name_->hasFocus(); }, 2000));
    for (QChar c : text) key(name_, Qt::Key_unknown, QString(c));
  }
  // Finds the accept button by the prompt text; it must be enabled before the click.
  void clickPrompt() {
    QPushButton* open = nullptr;
    for (auto* b : panel_->findChild<QDialogButtonBox*>()->buttons())
      if (b->text() == QLatin1String("Open Project")) open = qobject_cast<QPushButton*>(b);
    ASSERT_NE(open, nullptr) << "the prompt stays on the button";
    ASSERT_TRUE(open->isEnabled());
    open->click();
  }
  // Return in the widget with the focus, up to `times` while the chooser is up.
  void pressReturn(int times = 1) {
    // Stops once the chooser hides, so a spare Return never reaches another window; with no focus
    // widget, the keys go to the dialog itself.
    for (int i = 0; i < times && panel_->isVisible(); ++i) {
      key(QApplication::focusWidget() ? QApplication::focusWidget() : panel_.get(), Qt::Key_Return, "\r");
      QCoreApplication::processEvents();
    }
  }
  // Accepted only when the dialog is hidden and its result is Accepted; a rejected or still-open
  // chooser gives false.
  bool accepted() const { return !panel_->isVisible() && panel_->result() == QDialog::Accepted; }
  QString chosen() const {
    const QStringList files = panel_->selectedFiles();
    // Empty unless exactly one path was selected, so a multiple or empty selection never matches
    // an expected answer.
    return files.size() == 1 ? QDir::cleanPath(files.first()) : QString();
  }
  QString shownFolder() const { return QDir::cleanPath(panel_->directory().absolutePath()); }

 private:
  // Both events are sent synchronously through sendEvent, so their effects are in place when the
  // call returns.
  static void key(QWidget* to, int code, const QString& text) {
    QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier, text);
    QKeyEvent release(QEvent::KeyRelease, code, Qt::NoModifier, text);
    QApplication::sendEvent(to, &press);
    QApplication::sendEvent(to, &release);
  }
  std::unique_ptr<QFileDialog> panel_;
  QListView* list_ = nullptr;
  QLineEdit* name_ = nullptr;
};

TEST(Choosers, AChooserOfFoldersAnswersWithTheFolderSelectedOrTyped) {
  window_test::ensureWidgetsApp();
  QTemporaryDir root;
  const QString project = madeFolder(root, "Untitled Project");
  madeFolder(root, "Untitled Project/Videos");
  // The project folder holds both a subfolder and a file, so typing into it completes against more
  // than one entry.
  const QString json = project + "/project.oxproj.json";
  {
    QFile f(json);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  enum class How { selectAndClick, selectAndReturn, typeAndReturn };
  struct Case {
    ChooserKind kind;
    How how;
    QString item;    // the name selected or typed
    QString answer;  // empty: the chooser stays up, showing `answer`'s folder
  };
  const Case cases[] = {
      {ChooserKind::fileOrFolder, How::selectAndClick, "Untitled Project", project},
      {ChooserKind::fileOrFolder, How::selectAndReturn, "Untitled Project", project},
      {ChooserKind::fileOrFolder, How::typeAndReturn, "Untitled Project", project},
      {ChooserKind::fileOrFolder, How::typeAndReturn, "Untitled Project/project.oxproj.json", json},
      {ChooserKind::folder, How::selectAndClick, "Untitled Project", project},
      {ChooserKind::folder, How::selectAndReturn, "Untitled Project", project},
      {ChooserKind::folder, How::typeAndReturn, "Untitled Project", project},
  };
  // Each case gets a fresh chooser rooted at the temporary folder; its destructor rejects it if
  // the case left it open.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "kind " << int(c.kind) << " way " << int(c.how) << " "
                                    << c.item.toStdString());
    ShownChooser chooser(c.kind, root.path());
    const QString path = QDir::cleanPath(root.path() + "/" + c.item);
    switch (c.how) {
      case How::selectAndClick:
        chooser.select(path);
        chooser.clickPrompt();
        break;
      case How::selectAndReturn:
        chooser.select(path);
        chooser.pressReturn();
        break;
      case How::typeAndReturn:
        chooser.type(c.item);
        chooser.pressReturn(2);  // the first may only take the completion
        break;
    }
    // An unaccepted chooser ends the test, since its chosen() would be meaningless.
    ASSERT_TRUE(chooser.accepted());
    EXPECT_EQ(chooser.chosen().toStdString(), c.answer.toStdString());
  }

  // A chooser of files steps into a folder instead: it cannot answer with one.
  ShownChooser files(ChooserKind::file, root.path());
  // With the file kind, the same typed folder name and two Returns leave the chooser open, now
  // showing the project folder.
  files.type("Untitled Project");
  files.pressReturn(2);
  EXPECT_FALSE(files.accepted());
  EXPECT_EQ(files.shownFolder(), project);
}

}  // namespace
}  // namespace ox
