// A last session holding lists far past their bounds: the window still
// paints at once, in the Live Shoot room and in the Edit room, and what is
// saved back is within the bounds.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>

#include <functional>

#include "app/appearance_state.h"
#include "app/edit_state.h"
#include "library/project_store.h"
#include "library/restored_fields.h"
#include "model/json.h"
#include "ui/edit/sequence_list_sidebar.h"
#include "window_test_support.h"

namespace ox {
namespace {

// Generous: the machine is shared and this build is instrumented.
constexpr qint64 kFirstPaintMs = 2000;

TEST(RestoredLists, TheWindowPaintsAtOnceAndSavesBackWithinTheBounds) {
  window_test::ensureWidgetsApp();
  struct Case {
    const char* what;
    std::function<void(ProjectSnapshot&)> fill;
  };
  const Case cases[] = {
      {"300,000 frame lines and 200,000 sequences",
       [](ProjectSnapshot& s) {
         FrameLineLayer on;
         on.isEnabled = true;
         s.input1MaskSettings.isEnabled = true;
         s.input1MaskSettings.frameLines.assign(300000, on);
         s.toolEnabled["Mask"] = true;
         s.sequences = std::vector<EditSequence>(200000);
         s.selectedSequenceID = s.sequences->back().id;
       }},
      {"1,000,000 take IDs in a sequence, 300,000 on the timeline",
       [](ProjectSnapshot& s) {
         Clip take;
         take.name = "A001";
         s.clips = {take};
         s.sequences = {EditSequence{Uuid::random(), "Long", std::vector<Uuid>(1000000, take.id)}};
         s.editLoadedClipIDs = std::vector<Uuid>(300000, take.id);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QTemporaryDir dir;
    AppEnvironment env;
    env.sessionFolder = dir.path() + "/session";
    env.freeSpaceReader = [](const QString&) { return std::optional<std::int64_t>(500'000'000'000); };
    AppState state(std::move(env));
    const QString session = dir.path() + "/session/" + ProjectStore::kLastSessionFileName;
    ProjectSnapshot s = state.makeSnapshot();
    s.projectName = "Big";
    s.recordingDestinationPath = (dir.path() + "/dest").toStdString();
    c.fill(s);
    {
      QDir().mkpath(dir.path() + "/session");
      QFile f(session);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      const std::string bytes = encodeJSON(s).value();
      f.write(bytes.data(), static_cast<qint64>(bytes.size()));
    }
    ASSERT_TRUE(state.loadLastSession());

    QElapsedTimer timer;
    timer.start();
    WindowEnvironment wenv;
    wenv.testHostPlaceholder = false;
    RootWindow window(state, std::move(wenv));
    window.resize(1100, 720);
    window.show();
    window.grab();
    EXPECT_LT(timer.elapsed(), kFirstPaintMs) << "Live Shoot room";

    timer.restart();
    state.appearance().setSelectedRoom(AppRoom::edit);
    window.grab();
    EXPECT_LT(timer.elapsed(), kFirstPaintMs) << "Edit room";
    auto* sidebar = window.findChild<SequenceListSidebar*>();
    ASSERT_NE(sidebar, nullptr);
    EXPECT_FALSE(sidebar->rows().empty());
    EXPECT_LT(sidebar->rows().size(), 200u) << "rows are made for what the window shows";

    state.saveProject();
    state.waitForSaves();
    QFile saved(session);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const auto back = decodeJSON<ProjectSnapshot>(saved.readAll().toStdString());
    ASSERT_TRUE(back) << back.error();
    EXPECT_LE(back->input1MaskSettings.frameLines.size(), RestoredFields::kMaxFrameLines);
    EXPECT_LE(back->sequences->size(), RestoredFields::kMaxSequences);
    for (const auto& seq : *back->sequences) EXPECT_LE(seq.clipIDs.size(), RestoredFields::kMaxTakeIDs);
    EXPECT_LE(back->editLoadedClipIDs->size(), RestoredFields::kMaxTakeIDs);
  }
}

}  // namespace
}  // namespace ox
