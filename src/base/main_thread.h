#pragma once
// Posting work to the main thread's event loop.
#include <functional>

class QObject;

namespace ox {

// Runs `fn` on the main thread's event loop, after the caller returns.
// Does nothing when there is no application object.
void postToMain(std::function<void()> fn);

// Runs `fn` on `context`'s thread; dropped if `context` is destroyed first.
void postTo(QObject* context, std::function<void()> fn);

bool isMainThread();

}  // namespace ox
