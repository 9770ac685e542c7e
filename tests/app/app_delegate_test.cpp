/*
 * Checks that termination steps run in the order they were added, and that a second
 * applicationWillTerminate call runs none of them again.
 */
#include "app/app_delegate.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace ox {
namespace {

TEST(AppDelegate, TerminationStepsRunOnceInOrder) {
  AppDelegate delegate;
  QStringList calls;
  delegate.addTerminationStep([&] { calls << "aja captures"; });
  delegate.addTerminationStep([&] { calls << "aja outputs"; });
  delegate.addTerminationStep([&] { calls << "decklink captures"; });
  delegate.applicationWillTerminate();
  delegate.applicationWillTerminate();  // a quit after SIGTERM must not stop twice
  EXPECT_EQ(calls, (QStringList{"aja captures", "aja outputs", "decklink captures"}));
}

}  // namespace
}  // namespace ox
