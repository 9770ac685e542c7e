#include "app/clip_library_operations.h"
#include "ui/cliplist/clip_list_sidebar.h"

#include "app/app_state.h"
#include "base/print.h"

namespace ox {

// A scripted hover for the program's self-test: rests on the third take and
// prints whether its card came up.
void ClipListSidebar::selfTestHoverIfRequested() {
  if (!qEnvironmentVariableIsSet("OXBRILL_SELFTEST_THUMB")) return;
  later(3000, [this] {
    const QList<Clip> shown = state_.clipLibrary().displayedClips();
    if (shown.size() < 3) return;
    const Clip clip = shown[2];
    hoverActive(clip, 183);
    later(2000, [this, clip] {
      const bool shownCard = previewClipID_ == clip.id;
      const QString image = previewImage_ ? QStringLiteral("%1x%2").arg(previewImage_->width()).arg(previewImage_->height())
                                          : QStringLiteral("none");
      printLine(QStringLiteral("[SELFTEST] hover %1: preview shown=%2 image=%3")
                    .arg(QString::fromStdString(clip.name), shownCard ? "true" : "false", image)
                    .toStdString());
    });
  });
}

}  // namespace ox
