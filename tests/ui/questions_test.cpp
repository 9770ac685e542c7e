// Questions whose action destroys something (takes' files, a sequence, a
// project, a take being recorded) keep Cancel as the default and focused
// button: a Space or a Return typed in a hurry answers Cancel.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>

#include "app/clip_library_operations.h"
#include "app/library_state.h"
#include "app/project_operations.h"
#include "app/project_state.h"
#include "ui/cliplist/clip_cells.h"
#include "tools/look.h"
#include "tools/look_style.h"
#include "ui/cliplist/clip_list_sidebar.h"
#include "ui/edit/sequence_list_sidebar.h"
#include "ui/settings/project_file_choices.h"
#include "ui/settings/projects_page.h"
#include "ui/settings/settings_environment.h"
#include "ui/window/live_shoot_view.h"
#include "ui/window/root_window.h"
#include "window_test_support.h"

namespace ox {
namespace {

// What the box showed when it came up, and whether the key closed it.
struct BoxSeen {
  bool shown = false;
  QString defaultButton;
  QString focusedButton;
  QString text;
  QString detail;
  bool closedByKey = false;
};

using window_test::onNextBox;

// Waits for the next message box, notes what it shows, and types `key` into
// its window as the platform delivers it. A box the key left open is closed
// with Escape's answer, so a fault shows as a failed expectation, not a hang.
std::shared_ptr<BoxSeen> typeIntoNextBox(int key) {
  auto seen = std::make_shared<BoxSeen>();
  onNextBox([seen, key](QMessageBox* box) {
    seen->shown = true;
    if (box->defaultButton()) seen->defaultButton = box->defaultButton()->text();
    if (auto* focused = qobject_cast<QAbstractButton*>(box->focusWidget())) seen->focusedButton = focused->text();
    seen->text = box->text();
    seen->detail = box->informativeText();
    const QString typed = key == Qt::Key_Space ? QStringLiteral(" ") : QStringLiteral("\r");
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, typed);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, typed);
    QApplication::sendEvent(box->windowHandle(), &press);
    QApplication::sendEvent(box->windowHandle(), &release);
    seen->closedByKey = !box->isVisible();
    if (!seen->closedByKey) box->reject();
  });
  return seen;
}

Clip takeWithFile(const QString& name, const QString& file) {
  Clip c;
  c.name = name.toStdString();
  c.fileURL = QUrl::fromLocalFile(file);
  return c;
}

// The project delete question's shape, through the settings' real alert:
// the index of the button pressed.
int askToMoveAProjectToTheTrash(QWidget* parent) {
  AlertRequest r;
  r.title = QStringLiteral("Delete \"Shoot\"?");
  r.message = QStringLiteral("Its folder goes to the Trash.");
  r.buttons = {QStringLiteral("Move to Trash")};
  r.destructiveButton = 0;
  return SettingsEnvironment{}.withDefaults().alert(parent, r);
}

TEST(Questions, DestructiveActionsAreNeverOnTheDefaultOrFocusedButton) {
  window_test::WindowFixture f;
  QWidget parent;
  parent.resize(600, 400);
  parent.show();

  struct Case {
    const char* what;
    // Opens the real question; true when the destructive action was taken.
    std::function<bool()> ask;
  };
  const Case cases[] = {
      {"deleting a sequence",
       [&] { return askToDeleteSequence(&parent, SequenceListSidebar::deleteConfirmation()); }},
      {"quitting while recording", [&] { return askToQuit(&parent, true); }},
      {"moving a project to the Trash", [&] { return askToMoveAProjectToTheTrash(&parent) == 0; }},
  };
  for (const Case& c : cases) {
    for (int key : {Qt::Key_Space, Qt::Key_Return}) {
      auto seen = typeIntoNextBox(key);
      EXPECT_FALSE(c.ask()) << c.what << " key " << key;
      ASSERT_TRUE(seen->shown) << c.what;
      EXPECT_EQ(seen->defaultButton, "Cancel") << c.what;
      EXPECT_EQ(seen->focusedButton, "Cancel") << c.what;
      EXPECT_TRUE(seen->closedByKey) << c.what << " key " << key;
    }
  }

  // Saving over a file that is there: the chooser asks, and No is the answer
  // that Space and Return give.
  QTemporaryDir folder;
  const QString existing = folder.path() + "/Shoot.zip";
  {
    QFile old(existing);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("kept");
  }
  for (int key : {Qt::Key_Space, Qt::Key_Return}) {
    auto seen = typeIntoNextBox(key);
    bool askedToReplace = false;
    QTimer::singleShot(0, [&] {
      auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(chooser, nullptr);
      chooser->selectFile(existing);
      static_cast<QDialog*>(chooser)->accept();  // asks before it replaces, and waits for the answer
      askedToReplace = seen->shown;
      if (chooser->isVisible()) chooser->reject();
    });
    SavePanelRequest r;
    r.prompt = QStringLiteral("Export");
    r.nameFilters = {QStringLiteral("Zip archives (*.zip)")};
    r.folder = folder.path();
    EXPECT_FALSE(SettingsEnvironment{}.withDefaults().savePanel(&parent, r).has_value()) << "key " << key;
    EXPECT_TRUE(askedToReplace);
    EXPECT_TRUE(seen->closedByKey) << "key " << key;
    EXPECT_EQ(seen->focusedButton, seen->defaultButton);
    EXPECT_EQ(QString(seen->defaultButton).remove('&'), "No");
  }
  QFile kept(existing);
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), "kept");

  // Quitting with no take running destroys nothing: Quit stays the default.
  auto seen = typeIntoNextBox(Qt::Key_Return);
  EXPECT_TRUE(askToQuit(&parent, false));
  EXPECT_EQ(seen->defaultButton, "Quit");
}

// "Shoot" with one take, Clip 003, whose (empty) file is in its `sub` folder.
QString shootWithOneTakeFile(window_test::WindowFixture& f, const QString& sub) {
  f.state->project().setProjectName("Shoot");
  const QString folder = f.state->projectFolderPath();
  const QString file = folder + "/" + sub + "/Clip 003.mov";
  QDir().mkpath(folder + "/" + sub);
  QFile out(file);
  EXPECT_TRUE(out.open(QIODevice::WriteOnly)) << file.toStdString();
  f.state->library().setClips({takeWithFile("Clip 003", file)});
  return file;
}

// The take's file stays on disk when Delete, Space and Return are typed in
// a row: the box opens on Cancel.
TEST(Questions, SpaceOrReturnInTheDeleteConfirmationKeepsTheFiles) {
  window_test::WindowFixture f;
  const QString file = shootWithOneTakeFile(f, "Clips");
  ClipListSidebar sidebar(*f.state, {});
  sidebar.resize(500, 700);
  sidebar.show();
  f.state->clipLibrary().toggleClipSelectMode();
  f.state->library().setSelectedClipIDs({f.state->library().clips()[0].id});
  QCoreApplication::processEvents();
  ASSERT_TRUE(sidebar.deleteButton()->isEnabled());

  for (int key : {Qt::Key_Space, Qt::Key_Return}) {
    auto seen = typeIntoNextBox(key);
    sidebar.deleteButton()->click();
    // Asked once the other projects' files are read.
    ASSERT_TRUE(test::waitUntil([&] { return seen->shown && seen->closedByKey; }));
    EXPECT_EQ(seen->defaultButton, "Cancel");
    EXPECT_EQ(seen->focusedButton, "Cancel");
    EXPECT_TRUE(seen->closedByKey);
    EXPECT_EQ(seen->text, "Delete 1 clip?");
    EXPECT_EQ(seen->detail, ClipCells::kDeleteMessage + "\n  Clip 003.mov");
    EXPECT_TRUE(QFile::exists(file)) << "key " << key;
    EXPECT_EQ(f.state->library().clips().size(), 1);
  }
}

// A click on a button as the platform delivers it.
void pressWithMouse(QWidget* button) {
  const QPoint at = button->rect().center();
  QMouseEvent press(QEvent::MouseButtonPress, at, button->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, at, button->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(button, &press);
  QApplication::sendEvent(button, &release);
}

// The delete question is up at the click, while the other projects' files
// are still searched (held here as a search begun earlier holds it): its
// Delete can't be chosen until the search has completed the question.
TEST(Questions, TheDeleteQuestionsDeleteWaitsForTheWholeQuestion) {
  window_test::WindowFixture f;
  const QString file = shootWithOneTakeFile(f, "Videos");
  const QString folder = f.state->projectFolderPath();
  ClipListSidebar sidebar(*f.state, {});
  sidebar.resize(500, 700);
  sidebar.show();
  auto search = f.state->projects().takeOwners(folder).listings->oneSearchAtATime();
  f.state->clipLibrary().toggleClipSelectMode();
  f.state->library().setSelectedClipIDs({f.state->library().clips()[0].id});
  QCoreApplication::processEvents();

  struct Seen {
    bool shown = false, enabledAtFirst = true, upAfterEarlyClick = false;
    QString firstDetail, wholeDetail;
  };
  auto seen = std::make_shared<Seen>();
  onNextBox(
      [seen, &search](QMessageBox* box) {
        seen->shown = true;
        seen->firstDetail = box->informativeText();
        QAbstractButton* del = nullptr;
        for (QAbstractButton* b : box->buttons())
          if (b->text() == "Delete") del = b;
        if (!del) return box->reject();
        seen->enabledAtFirst = del->isEnabled();
        pressWithMouse(del);
        seen->upAfterEarlyClick = box->isVisible();
        search.unlock();
        if (!test::waitUntil([&] { return del->isEnabled(); }, 20000)) return box->reject();
        seen->wholeDetail = box->informativeText();
        pressWithMouse(del);
        if (box->isVisible()) box->reject();
      },
      false);
  sidebar.deleteButton()->click();
  ASSERT_TRUE(seen->shown);
  EXPECT_EQ(seen->firstDetail, ClipCells::kDeleteMessage + "\n  Clip 003.mov\n\n" + ClipCells::kCheckingOtherProjectsNote);
  EXPECT_FALSE(seen->enabledAtFirst);
  EXPECT_TRUE(seen->upAfterEarlyClick) << "Delete chosen before the question was whole";
  EXPECT_EQ(seen->wholeDetail, ClipCells::kDeleteMessage + "\n  Clip 003.mov");
  EXPECT_TRUE(f.state->library().clips().isEmpty());
  EXPECT_TRUE(test::waitUntil([&] { return !QFile::exists(file); }));
}

// A question box is laid out whole: its texts get a readable width however
// short the title, and buttons that do not fit side by side stand one above
// the other, each as wide as the box, never past its edge.
TEST(Questions, BoxesAreLaidOutWhole) {
  window_test::WindowFixture f;
  QWidget parent;
  parent.resize(1100, 720);
  parent.show();
  struct Case {
    const char* what;
    QStringList actions;
    bool stacked;
  };
  const Case cases[] = {
      {"duplicate", {QStringLiteral("Duplicate")}, false},
      {"export", {QStringLiteral("With Recorded Takes (12 MB)"), QStringLiteral("Project Only — Clip List, Marks, Screenshots")},
       true},
  };
  for (const Case& c : cases) {
    struct Seen {
      QRect box;
      std::vector<QRect> buttons;
    };
    auto seen = std::make_shared<Seen>();
    onNextBox([seen](QMessageBox* box) {
      for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
      seen->box = box->rect();
      for (QAbstractButton* b : box->buttons()) seen->buttons.push_back(QRect(b->mapTo(box, QPoint(0, 0)), b->size()));
      box->reject();
    });
    AlertRequest r;
    r.title = QStringLiteral("Duplicate “Untitled Project”?");
    r.message = QStringLiteral("Copies the whole project folder (12 MB) — clips, takes, marks and settings — to a new "
                               "project next to it.");
    r.buttons = c.actions;
    EXPECT_EQ(SettingsEnvironment{}.withDefaults().alert(&parent, r), -1);
    ASSERT_EQ(seen->buttons.size(), size_t(c.actions.size() + 1)) << c.what;
    EXPECT_GE(seen->box.width(), 360) << c.what;
    for (size_t i = 0; i < seen->buttons.size(); ++i) {
      const QRect b = seen->buttons[i];
      EXPECT_TRUE(seen->box.adjusted(8, 8, -8, -8).contains(b)) << c.what << " button " << i << " inside the box";
      for (size_t j = i + 1; j < seen->buttons.size(); ++j)
        EXPECT_FALSE(b.intersects(seen->buttons[j])) << c.what << " buttons " << i << " and " << j;
      if (c.stacked) {
        EXPECT_GE(b.width(), seen->box.width() - 2 * 24) << c.what << " button " << i << " full width";
      }
    }
  }
}


// Screens of the window's two sizes. A message box sizes itself by its
// screen, and the default one here (800 wide) hid a cut headline. Given
// before the application is made, as when CTest runs the test on its own.
void ensureAppOnScreensOfTheWindowSizes() {
  if (QCoreApplication::instance()) return;
  const QString file = QDir::temp().filePath(QStringLiteral("oxbrill-screens-%1.json").arg(QCoreApplication::applicationPid()));
  QFile out(file);
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
  out.write(R"({"screens": [
    {"name": "window", "x": 0, "y": 0, "width": 1100, "height": 720, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
    {"name": "wide", "x": 1100, "y": 0, "width": 1920, "height": 1080, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
  out.close();
  qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + file.toUtf8());
  window_test::ensureWidgetsApp();
  QFile::remove(file);
}

// Whether a label shows all of its text: on one line, or wrapped, within its
// own rectangle and the box's.
std::string cutText(const QLabel* label, const QWidget* box) {
  if (!label || label->text().isEmpty()) return {};
  const QRect area = label->contentsRect();
  const QRect need = label->fontMetrics().boundingRect(QRect(0, 0, area.width(), 100000),
                                                       label->wordWrap() ? int(Qt::TextWordWrap) : 0, label->text());
  const QRect inBox(label->mapTo(box, QPoint(0, 0)), label->size());
  if (need.width() <= area.width() && need.height() <= area.height() && box->rect().contains(inBox)) return {};
  return "\"" + label->text().toStdString() + "\" needs " + std::to_string(need.width()) + "x" +
         std::to_string(need.height()) + ", has " + std::to_string(area.width()) + "x" + std::to_string(area.height());
}

// Every question of the Project room, of the project file's conflict and of
// the quit shows its whole headline and detail in windows of 1100 by 720 and
// 1920 by 1080, with a project name of 40 characters.
TEST(Questions, EveryQuestionShowsItsWholeTextAtTheWindowsSizes) {
  ensureAppOnScreensOfTheWindowSizes();
  window_test::WindowFixture f;
  const QString project = QStringLiteral("Second Unit Pickups Stage B, Day 12 copy");
  ASSERT_EQ(project.size(), 40);
  ProjectSummary row;
  row.name = project.toStdString();
  row.folderURL = QUrl::fromLocalFile(f.dir.path() + "/Projects/" + project);
  row.clipCount = 12;
  const QString refusal = "Couldn't save the open project to " + f.dir.path() + "/Projects/" + project +
                          ": Permission denied. Quitting now leaves your changes only in Oxbrill's last session, "
                          "which the next start keeps. To keep them in a project now, make the folder writable, then "
                          "quit again.";
  const QList<QScreen*> screens = QGuiApplication::screens();
  const QSize sizes[] = {QSize(1100, 720), QSize(1920, 1080)};
  for (int i = 0; i < 2; ++i) {
    QScreen* screen = screens.at(std::min<int>(i, int(screens.size()) - 1));
    QWidget parent;
    parent.setScreen(screen);
    parent.move(screen->geometry().topLeft());
    parent.resize(sizes[i].boundedTo(screen->availableGeometry().size()));
    parent.show();
    ProjectsPage page(*f.state, SettingsEnvironment{}.withDefaults(), &parent);
    struct Case {
      const char* what;
      std::function<void()> ask;
    };
    const Case cases[] = {
        {"Open File on Disk", [&] { askOpenFileOnDisk(*f.state, &parent, project); }},
        {"Duplicate", [&] { page.askDuplicate(row); }},
        {"Delete", [&] { page.askDelete(row); }},
        {"Export", [&] { page.askExport(row); }},
        {"Quit Anyway", [&] { askQuitAnyway(&parent, refusal); }},
        {"Quit while recording", [&] { askToQuit(&parent, true); }},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(sizes[i].width()));
      struct Seen {
        bool shown = false;
        std::string headline, detail;
        bool onScreen = false;
      };
      auto seen = std::make_shared<Seen>();
      onNextBox([seen](QMessageBox* box) {
        for (int n = 0; n < 5; ++n) QCoreApplication::processEvents();
        seen->shown = true;
        seen->headline = cutText(box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label")), box);
        seen->detail = cutText(box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")), box);
        seen->onScreen = box->screen()->availableGeometry().contains(box->geometry());
        box->reject();
      });
      c.ask();
      ASSERT_TRUE(seen->shown);
      EXPECT_EQ(seen->headline, "") << "the headline is cut";
      EXPECT_EQ(seen->detail, "") << "the detail is cut";
      EXPECT_TRUE(seen->onScreen);
    }
  }
}

// The button of a question that destroys something is drawn as the program's
// style draws such a button (its label red, as the red "Delete…" menu item),
// with room around its label inside its frame; the others keep the plain look.
TEST(Questions, DestructiveButtonsAreRedWithRoomInsideTheirFrame) {
  window_test::WindowFixture f;
  static const bool applied = [] {
    look::applyAppearance();  // the program's style draws the buttons
    return true;
  }();
  (void)applied;
  QWidget parent;
  parent.resize(1100, 720);
  parent.show();
  const Clip take = takeWithFile("Clip 003", f.dir.path() + "/Clip 003.mov");
  struct Case {
    const char* what;
    QString destructive;
    std::function<void()> ask;
  };
  const Case cases[] = {
      {"deleting takes", QStringLiteral("Delete"),
       [&] {
         withSystemDefaults({}, &parent, *f.state)
             .confirmDelete(&parent, ClipCells::deleteConfirmation({take}, {take.id}, f.dir.path()), nullptr);
       }},
      {"deleting a sequence", QStringLiteral("Delete"),
       [&] { askToDeleteSequence(&parent, SequenceListSidebar::deleteConfirmation()); }},
      {"moving a project to the Trash", QStringLiteral("Move to Trash"),
       [&] { askToMoveAProjectToTheTrash(&parent); }},
  };
  for (const Case& c : cases) {
    struct Look {
      int redPixels = 0;
      int roomEachSide = 0;  // between the label and the frame, the narrower side
    };
    auto seen = std::make_shared<std::map<QString, Look>>();
    onNextBox([seen](QMessageBox* box) {
      for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
      for (QAbstractButton* b : box->buttons()) {
        Look& l = (*seen)[b->text()];
        const QImage picture = b->grab().toImage();
        for (int y = 0; y < picture.height(); ++y)
          for (int x = 0; x < picture.width(); ++x) {
            const QColor px = picture.pixelColor(x, y);
            if (px.red() > 150 && px.green() < 110 && px.blue() < 110) ++l.redPixels;
          }
        l.roomEachSide = (b->width() - b->fontMetrics().horizontalAdvance(b->text())) / 2;
      }
      box->reject();
    });
    c.ask();
    ASSERT_TRUE(seen->count(c.destructive)) << c.what;
    EXPECT_GT((*seen)[c.destructive].redPixels, 20) << c.what << ": a red label";
    EXPECT_GE((*seen)[c.destructive].roomEachSide, 12) << c.what;
    ASSERT_TRUE(seen->count("Cancel")) << c.what;
    EXPECT_EQ((*seen)["Cancel"].redPixels, 0) << c.what;
  }
}

// "Open File on Disk" asks with the takes it adds, and tells them once the
// file is open; no word doubled, whatever the count.
TEST(Questions, OpenFileOnDiskNamesTheTakesItAdds) {
  struct Case {
    QStringList takes;
    QString detail;
    QString told;
  };
  const QString dropped = "changes Oxbrill kept that the file lacks are dropped. To keep them, choose “Keep My Version” first.";
  const Case cases[] = {
      {{}, "The " + dropped, "Opened “Day 1” as its project file on disk holds it."},
      {{"Clip 004"}, "The take recorded since the file was last saved (“Clip 004”) is added to it; the other " + dropped,
       "Opened “Day 1” as its project file on disk holds it, with the take recorded since it was last saved, “Clip 004”."},
      {{"Clip 005", "Clip 004"},
       "The takes recorded since the file was last saved (“Clip 005”, “Clip 004”) are added to it; the other " + dropped,
       "Opened “Day 1” as its project file on disk holds it, with the takes recorded since it was last saved, “Clip "
       "005”, “Clip 004”."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.takes.join(", ").toStdString());
    EXPECT_EQ(openFileOnDiskDetail(c.takes), c.detail);
    EXPECT_EQ(openedFromDiskText("Day 1", c.takes), c.told);
    for (const QString& text : {c.detail, c.told})
      for (const char* doubled : {"The the", "the the", "other the"})
        EXPECT_FALSE(text.contains(doubled)) << text.toStdString();
  }
}

}  // namespace
}  // namespace ox
