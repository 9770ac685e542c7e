/*
 * Builds the Edit room as one row with no margins or spacing: the sequence sidebar, then a centre
 * column, then the takes sidebar, separated by faint dividers. The centre column stacks the
 * viewer, the filmstrip and the transport row. Empty thumbnail and delay hooks in the environment
 * are filled with the shared clip thumbnail cache and a Qt single-shot timer before any child is
 * built.
 */
#include "ui/edit/edit_room_view.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include "app/app_state.h"
#include "library/thumbnails/clip_thumbnails.h"
#include "tools/look.h"
#include "ui/edit/edit_viewer.h"
#include "ui/edit/edit_widgets.h"
#include "ui/edit/takes_sidebar.h"

namespace ox {

namespace {

EditRoomEnvironment withDefaults(EditRoomEnvironment env) {
  if (!env.thumbnail)
    env.thumbnail = [](const QUrl& file, std::function<void(PicturePtr)> done) {
      // Pictures come from the process-wide thumbnail cache, which calls `done` when the picture
      // is ready.
      ClipThumbnails::shared().image(file, std::move(done));
    };
  if (!env.after) env.after = [](int ms, std::function<void()> fn) { QTimer::singleShot(ms, std::move(fn)); };
  return env;
}

}  // namespace

EditRoomView::EditRoomView(AppState& state, QWidget* parent) : EditRoomView(state, EditRoomEnvironment{}, parent) {}

EditRoomView::EditRoomView(AppState& state, EditRoomEnvironment env, QWidget* parent) : QWidget(parent) {
  // Defaults are applied first, so every child below receives filled hooks.
  env = withDefaults(std::move(env));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);

  sequences_ = new SequenceListSidebar(state, env.confirmDelete, this);
  row->addWidget(sequences_);
  row->addWidget(new Divider(Qt::Vertical, look::white(0.08), this));

  auto* centre = new QVBoxLayout;
  centre->setContentsMargins(0, 0, 0, 0);
  centre->setSpacing(0);
  viewer_ = new EditViewer(state, this);
  // Stretch 1 gives the viewer all the height that the fixed-height filmstrip and transport leave.
  centre->addWidget(viewer_, 1);
  centre->addWidget(new Divider(Qt::Horizontal, look::white(0.08), this));
  filmstrip_ = new FilmstripTimeline(state, env.thumbnail, this);
  // The filmstrip's height is fixed by the filmstrip's own constant, so only the viewer grows.
  filmstrip_->setFixedHeight(static_cast<int>(filmstrip::kHeight));
  centre->addWidget(filmstrip_);
  centre->addWidget(new Divider(Qt::Horizontal, look::white(0.08), this));
  transport_ = new EditTransportRow(state, env.after, this);
  centre->addWidget(transport_);
  // The centre column takes the width left over by the two sidebars.
  row->addLayout(centre, 1);

  row->addWidget(new Divider(Qt::Vertical, look::white(0.08), this));
  takes_ = new TakesSidebar(state, TakesColumns{28, 130, 90, 110}, this);
  row->addWidget(takes_);
}

void EditRoomView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Fills the whole room, including the gaps around its children.
  p.fillRect(rect(), look::grey(0.03));
}

}  // namespace ox
