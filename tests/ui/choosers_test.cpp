// The file and folder choosers open where the operator's work is, list
// folders without a file-type row, and offer no way to delete or rename a
// file from inside them.
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QShortcut>
#include <QTemporaryDir>

#include "ui/settings/file_chooser.h"
#include "window_test_support.h"

namespace ox {
namespace {

QString madeFolder(const QTemporaryDir& root, const QString& name) {
  const QString path = root.path() + "/" + name;
  EXPECT_TRUE(QDir().mkpath(path));
  return QDir::cleanPath(path);
}

TEST(Choosers, OpenAtTheWorkFolderOrTheFolderChosenLast) {
  window_test::ensureWidgetsApp();
  QTemporaryDir root;
  const QString work = madeFolder(root, "Destination");
  const QString browsed = madeFolder(root, "Card A");

  ChooserRequest folder;
  folder.mode = QFileDialog::Directory;
  folder.workFolder = work;
  EXPECT_EQ(chooserStartFolder(folder), work);
  ChooserRequest media;
  media.workFolder = work;
  media.lastChosenFirst = true;
  rememberChosenFolder(browsed + "/clip.mov");
  EXPECT_EQ(chooserStartFolder(media), browsed) << "the folder of the file chosen last";
  EXPECT_EQ(chooserStartFolder(folder), work) << "the work folder comes first here";
  folder.workFolder = root.path() + "/gone";
  EXPECT_EQ(chooserStartFolder(folder), browsed) << "a work folder that is not there";
  rememberChosenFolder(root.path() + "/never made/clip.mov");
  folder.workFolder.clear();
  media.workFolder.clear();
  EXPECT_EQ(chooserStartFolder(media), QDir::homePath()) << "nothing that exists: the home folder";

  QFileDialog panel;
  folder.workFolder = work;
  prepareChooser(panel, folder);
  EXPECT_EQ(QDir::cleanPath(panel.directory().absolutePath()), work);
  EXPECT_TRUE(panel.testOption(QFileDialog::DontUseNativeDialog)) << "the same dialog on every desktop";
}

TEST(Choosers, FolderChoosersHaveNoTypeRowAndNoChooserDeletesOrRenames) {
  window_test::ensureWidgetsApp();
  QTemporaryDir root;
  {
    QFile take(root.path() + "/Clip 003.mov");
    ASSERT_TRUE(take.open(QIODevice::WriteOnly));
  }
  for (auto mode : {QFileDialog::Directory, QFileDialog::ExistingFiles, QFileDialog::AnyFile}) {
    QFileDialog panel;
    ChooserRequest r;
    r.mode = mode;
    r.workFolder = root.path();
    r.nameFilters = {QStringLiteral("Movies (*.mov)")};
    prepareChooser(panel, r);
    panel.show();
    ASSERT_TRUE(test::waitUntil([&] { return panel.isVisible(); }, 5000));
    QCoreApplication::processEvents();
    auto* types = panel.findChild<QWidget*>("fileTypeCombo");
    ASSERT_NE(types, nullptr);
    EXPECT_EQ(types->isVisible(), mode != QFileDialog::Directory) << mode;
    int deleteKeys = 0;
    for (QShortcut* s : panel.findChildren<QShortcut*>()) {
      if (s->key() != QKeySequence(QKeySequence::Delete)) continue;
      ++deleteKeys;
      EXPECT_FALSE(s->isEnabled()) << mode;
    }
    EXPECT_GT(deleteKeys, 0) << "the dialog's Delete key is still where it was looked for";
    for (const char* name : {"qt_delete_action", "qt_rename_action"}) {
      auto* action = panel.findChild<QAction*>(name);
      ASSERT_NE(action, nullptr) << name;
      EXPECT_FALSE(action->isVisible()) << name;
    }
    panel.reject();
  }
  EXPECT_TRUE(QFile::exists(root.path() + "/Clip 003.mov"));
}

}  // namespace
}  // namespace ox
