#pragma once
// A wait the operator can't act in: a project switch waiting for a stopped
// take's file or for another project's file. The window goes on drawing and
// the program's own events are served, but input that arrives meanwhile is
// dropped (never replayed once the wait is over: a key pressed then could
// start a take, or the very switch, again), and the pointer shows the wait
// cursor while it lasts.
#include <functional>

namespace ox {

// Serves events until `done` or `maxSeconds` have passed; true when done.
bool waitDroppingInput(const std::function<bool()>& done, double maxSeconds);

}  // namespace ox
