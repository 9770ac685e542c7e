// Observed members of AppState: the assignment rule with each member's side effect.
#include "app/app_state.h"

namespace ox {

}  // namespace ox
