#include "app/clip_library_operations.h"
#include "ui/cliplist/clip_list_sidebar.h"

#include "app/app_state.h"
#include "base/print.h"

#include <functional>
#include <memory>

namespace ox {

// A scripted hover for the program's self-test: rests on the third take and
// prints whether its card came up with its picture. The picture is made in
// the background: the line waits for it (30 s at most, then says what it saw)
// rather than for a fixed time.
void ClipListSidebar::selfTestHoverIfRequested() {
  if (!qEnvironmentVariableIsSet("OXBRILL_SELFTEST_THUMB")) return;
  later(3000, [this] {
    const QList<Clip> shown = state_.clipLibrary().displayedClips();
    if (shown.size() < 3) return;
    const Clip clip = shown[2];
    hoverActive(clip, 183);
    auto report = std::make_shared<std::function<void(int)>>();
    *report = [this, clip, report](int waitedMs) {
      const bool shownCard = previewClipID_ == clip.id;
      constexpr int kStepMs = 100, kDeadlineMs = 30000;
      if (!(shownCard && previewImage_) && waitedMs < kDeadlineMs) {
        later(kStepMs, [report, waitedMs] { (*report)(waitedMs + kStepMs); });
        return;
      }
      const QString image = previewImage_ ? QStringLiteral("%1x%2").arg(previewImage_->width()).arg(previewImage_->height())
                                          : QStringLiteral("none");
      printLine(QStringLiteral("[SELFTEST] hover %1: preview shown=%2 image=%3")
                    .arg(QString::fromStdString(clip.name), shownCard ? "true" : "false", image)
                    .toStdString());
      later(0, [report] { *report = nullptr; });  // lets go of itself, once it has returned
    };
    later(2000, [report] { (*report)(2000); });
  });
}

}  // namespace ox
