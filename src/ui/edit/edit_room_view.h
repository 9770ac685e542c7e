#pragma once
// The Edit room: the sequences on the left; in the centre the viewer of the
// focused take, the filmstrip timeline and the transport; the takes on the
// right. Everything it shows and changes lives in the state object.
#include <QWidget>

#include "ui/edit/edit_transport_row.h"
#include "ui/edit/filmstrip_timeline.h"
#include "ui/edit/sequence_list_sidebar.h"

namespace ox {

class AppState;
class EditViewer;
class TakesSidebar;

// What the room needs from outside, replaceable in tests. Empty members
// take the program's own: the clip thumbnail cache, a message box, a timer.
struct EditRoomEnvironment {
  FilmstripTimeline::ThumbnailSource thumbnail;
  ConfirmSequenceDelete confirmDelete;
  AfterDelay after;
};

class EditRoomView final : public QWidget {
  Q_OBJECT
 public:
  explicit EditRoomView(AppState& state, QWidget* parent = nullptr);
  EditRoomView(AppState& state, EditRoomEnvironment env, QWidget* parent = nullptr);

  SequenceListSidebar* sequenceList() const { return sequences_; }
  EditViewer* viewer() const { return viewer_; }
  FilmstripTimeline* filmstrip() const { return filmstrip_; }
  EditTransportRow* transport() const { return transport_; }
  TakesSidebar* takesList() const { return takes_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  SequenceListSidebar* sequences_ = nullptr;
  EditViewer* viewer_ = nullptr;
  FilmstripTimeline* filmstrip_ = nullptr;
  EditTransportRow* transport_ = nullptr;
  TakesSidebar* takes_ = nullptr;
};

}  // namespace ox
