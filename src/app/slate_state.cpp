// The slate's observed members.
#include "app/slate_state.h"

#include "app/observed.h"

namespace ox {

// Each setter hands assignObserved the field, the new value and a lambda emitting that field's
// signal; the six setters differ only in field and signal.
void SlateState::setSlateEpisode(const QString& value) {
  assignObserved(slateEpisode_, value, [this] { emit slateEpisodeChanged(); });
}
void SlateState::setSlateScene(const QString& value) {
  assignObserved(slateScene_, value, [this] { emit slateSceneChanged(); });
}
void SlateState::setSlateShot(const QString& value) {
  assignObserved(slateShot_, value, [this] { emit slateShotChanged(); });
}
void SlateState::setSlateTake(const QString& value) {
  assignObserved(slateTake_, value, [this] { emit slateTakeChanged(); });
}
// The rating is an int, passed by value; no range is enforced here.
void SlateState::setSlateRating(int value) {
  assignObserved(slateRating_, value, [this] { emit slateRatingChanged(); });
}
void SlateState::setSlateComment(const QString& value) {
  assignObserved(slateComment_, value, [this] { emit slateCommentChanged(); });
}

}  // namespace ox
