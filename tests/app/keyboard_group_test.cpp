#include "app/keyboard_group.h"

#include <gtest/gtest.h>

#include <QTimer>

#include "test_app.h"

namespace ox {
namespace {

// A keyboard as the X server keeps it: a lock is a request the server
// carries out later, and what it changes is told afterwards, in the event
// loop; nothing can be asked and waited for.
struct FakeKeyboard {
  int group = 0;      // the server's
  bool known = true;  // told at the start
  QList<int> locks;
  std::function<void(int)> told;
  QObject events;

  void setGroup(int g) {
    QTimer::singleShot(0, &events, [this, g] {
      if (group == g) return;
      group = g;
      if (told) told(g);
    });
  }
  KeyboardGroupBackend backend() {
    KeyboardGroupBackend b;
    b.watch = [this](std::function<void(int)> t) {
      told = std::move(t);
      if (known) QTimer::singleShot(0, &events, [this] { told(group); });
    };
    b.lockGroup = [this](int g) {
      locks << g;
      setGroup(g);
    };
    return b;
  }
};

void settle() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

TEST(EnglishInput, HeldWhileActiveAndGivenBackAfter) {
  test::ensureApp();
  FakeKeyboard kb;
  kb.group = 2;
  EnglishInputKeeper keeper(kb.backend());
  settle();
  keeper.applicationDidBecomeActive();
  EXPECT_EQ(kb.locks, QList<int>{0});
  settle();
  EXPECT_EQ(kb.group, 0);
  kb.setGroup(1);  // the operator switches layout while we are in front
  settle();
  EXPECT_EQ(kb.locks, (QList<int>{0, 0}));
  EXPECT_EQ(kb.group, 0);
  keeper.applicationDidResignActive();
  EXPECT_EQ(kb.locks, (QList<int>{0, 0, 2}));
  EXPECT_FALSE(keeper.groupBeforeActivation().has_value());
  settle();
  EXPECT_EQ(kb.group, 2);
  kb.setGroup(1);  // not active: left alone
  settle();
  EXPECT_EQ(kb.locks.size(), 3);
  EXPECT_EQ(kb.group, 1);
}

TEST(EnglishInput, AlreadyEnglishSelectsNothing) {
  test::ensureApp();
  FakeKeyboard kb;
  EnglishInputKeeper keeper(kb.backend());
  settle();
  keeper.applicationDidBecomeActive();
  settle();
  keeper.applicationDidResignActive();
  settle();
  EXPECT_TRUE(kb.locks.isEmpty());
}

// Active before the server has told the group: English is selected once it
// is told, and the told group is the one given back.
TEST(EnglishInput, ActiveBeforeTheGroupIsKnown) {
  test::ensureApp();
  FakeKeyboard kb;
  kb.group = 3;
  kb.known = false;
  EnglishInputKeeper keeper(kb.backend());
  keeper.applicationDidBecomeActive();
  EXPECT_TRUE(kb.locks.isEmpty());
  kb.told(3);
  EXPECT_EQ(kb.locks, QList<int>{0});
  EXPECT_EQ(keeper.groupBeforeActivation(), 3);
  settle();
  keeper.applicationDidResignActive();
  EXPECT_EQ(kb.locks, (QList<int>{0, 3}));
  settle();
  EXPECT_EQ(kb.group, 3);
}

// Back in front before the server told the group it gave back: the layout
// the operator had is given back again at the next switch away.
TEST(EnglishInput, QuickSwitchesGiveBackTheOperatorsLayout) {
  test::ensureApp();
  FakeKeyboard kb;
  kb.group = 1;
  EnglishInputKeeper keeper(kb.backend());
  settle();
  keeper.applicationDidBecomeActive();
  keeper.applicationDidResignActive();
  keeper.applicationDidBecomeActive();  // the server has told nothing meanwhile
  settle();
  EXPECT_EQ(kb.group, 0);
  keeper.applicationDidResignActive();
  settle();
  EXPECT_EQ(kb.group, 1);
}

}  // namespace
}  // namespace ox
