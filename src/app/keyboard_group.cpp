#include "app/keyboard_group.h"

#include <QGuiApplication>

#if __has_include(<X11/XKBlib.h>)
#include <X11/XKBlib.h>
#define OX_HAVE_X11 1
#endif

namespace ox {

std::optional<KeyboardGroupBackend> x11KeyboardGroupBackend() {
#ifdef OX_HAVE_X11
  auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (!x11 || !x11->display()) return std::nullopt;
  Display* display = x11->display();
  KeyboardGroupBackend b;
  b.currentGroup = [display]() -> std::optional<int> {
    XkbStateRec st{};
    if (XkbGetState(display, XkbUseCoreKbd, &st) != Success) return std::nullopt;
    return static_cast<int>(st.group);
  };
  b.lockGroup = [display](int group) {
    XkbLockGroup(display, XkbUseCoreKbd, static_cast<unsigned>(group));
    XFlush(display);
  };
  return b;
#else
  return std::nullopt;
#endif
}

EnglishInputKeeper::EnglishInputKeeper(KeyboardGroupBackend backend, QObject* parent)
    : QObject(parent), backend_(std::move(backend)) {
  poll_.setInterval(500);
  connect(&poll_, &QTimer::timeout, this, &EnglishInputKeeper::checkWhileActive);
}

void EnglishInputKeeper::followApplicationState() {
  connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
    if (s == Qt::ApplicationActive) {
      applicationDidBecomeActive();
    } else if (active_) {
      applicationDidResignActive();
    }
  });
}

void EnglishInputKeeper::selectEnglish() {
  const auto current = backend_.currentGroup();
  if (!current || *current == kEnglishGroup) return;
  backend_.lockGroup(kEnglishGroup);
}

void EnglishInputKeeper::applicationDidBecomeActive() {
  active_ = true;
  groupBeforeActivation_ = backend_.currentGroup();
  selectEnglish();
  poll_.start();
}

void EnglishInputKeeper::applicationDidResignActive() {
  active_ = false;
  poll_.stop();
  if (groupBeforeActivation_) {
    const auto current = backend_.currentGroup();
    if (current != groupBeforeActivation_) backend_.lockGroup(*groupBeforeActivation_);
    groupBeforeActivation_.reset();
  }
}

void EnglishInputKeeper::checkWhileActive() {
  if (active_) selectEnglish();
}

}  // namespace ox
