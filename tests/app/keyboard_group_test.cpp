#include "app/keyboard_group.h"

#include <gtest/gtest.h>

#include "test_app.h"

namespace ox {
namespace {

struct FakeKeyboard {
  std::optional<int> group = 0;
  QList<int> locks;
  KeyboardGroupBackend backend() {
    return {[this] { return group; }, [this](int g) {
              locks << g;
              group = g;
            }};
  }
};

TEST(EnglishInput, HeldWhileActiveAndGivenBackAfter) {
  test::ensureApp();
  FakeKeyboard kb;
  kb.group = 2;
  EnglishInputKeeper keeper(kb.backend());
  keeper.applicationDidBecomeActive();
  EXPECT_EQ(kb.locks, QList<int>{0});
  kb.group = 1;  // the operator switches layout while we are in front
  keeper.checkWhileActive();
  EXPECT_EQ(kb.locks, (QList<int>{0, 0}));
  keeper.applicationDidResignActive();
  EXPECT_EQ(kb.locks, (QList<int>{0, 0, 2}));
  EXPECT_FALSE(keeper.groupBeforeActivation().has_value());
  kb.group = 1;
  keeper.checkWhileActive();  // not active: leave it
  EXPECT_EQ(kb.locks.size(), 3);
}

TEST(EnglishInput, AlreadyEnglishSelectsNothing) {
  test::ensureApp();
  FakeKeyboard kb;
  EnglishInputKeeper keeper(kb.backend());
  keeper.applicationDidBecomeActive();
  keeper.applicationDidResignActive();
  EXPECT_TRUE(kb.locks.isEmpty());
}

}  // namespace
}  // namespace ox
