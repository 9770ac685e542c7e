#include "app/keyboard_group.h"

#include <QAbstractEventDispatcher>
#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>

#include <cstdlib>
#include <cstring>

#include "base/print.h"

#if defined(OXBRILL_XCB) && __has_include(<X11/XKBlib.h>) && __has_include(<xcb/xcbext.h>) && \
    __has_include(<X11/extensions/XKBproto.h>)
#include <X11/XKBlib.h>
#include <X11/extensions/XKBproto.h>
#include <sys/uio.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>
#define OX_HAVE_X11 1
#endif

namespace ox {

#ifdef OX_HAVE_X11
namespace {

// The group comes from the server: its XKB state events, read by Qt on its
// own connection and seen here through a native event filter, and once, at
// the start, the answer to one request, taken in the event loop as it
// arrives. Nothing waits for a reply: a busy server answers late, and the
// window must not wait with it.
class XkbGroupWatch : public QAbstractNativeEventFilter {
 public:
  XkbGroupWatch(xcb_connection_t* connection, std::function<void(int)> told)
      : connection_(connection), told_(std::move(told)) {
    const char name[] = "XKEYBOARD";
    extension_ = xcb_query_extension(connection_, sizeof name - 1, name).sequence;
    xcb_flush(connection_);
    qApp->installNativeEventFilter(this);
    // Answers are looked for, not waited for.
    answers_.setInterval(10);
    QObject::connect(&answers_, &QTimer::timeout, [this] { takeAnswers(); });
    answers_.start();
  }
  ~XkbGroupWatch() override {
    if (qApp) qApp->removeNativeEventFilter(this);
  }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (firstEvent_ < 0 || type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != firstEvent_) return false;
    const auto* any = reinterpret_cast<const xkbAnyEvent*>(event);
    if (any->xkbType != XkbStateNotify) return false;
    tell(reinterpret_cast<const xkbStateNotify*>(event)->group);
    return false;  // Qt follows the keyboard's state too
  }

 private:
  void takeAnswers() {
    if (++looks_ > 3000) {  // 30 s: a server that never answers
      printLine("[APP] the X server did not tell the keyboard layout; it is left as it is");
      answers_.stop();
      return;
    }
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    if (extension_) {
      if (!xcb_poll_for_reply(connection_, extension_, &reply, &error)) return;
      extension_ = 0;
      const auto* ext = static_cast<const xcb_query_extension_reply_t*>(reply);
      if (!ext || !ext->present) {
        answers_.stop();
      } else {
        firstEvent_ = ext->first_event;
        selectStateEvents(ext->major_opcode);
        state_ = askState(ext->major_opcode);
      }
      std::free(reply);
      std::free(error);
      return;
    }
    if (!state_ || !xcb_poll_for_reply(connection_, state_, &reply, &error)) return;
    state_ = 0;
    answers_.stop();
    if (reply) tell(static_cast<const xkbGetStateReply*>(reply)->group);
    std::free(reply);
    std::free(error);
  }

  // State events of the core keyboard, every detail (as Qt selects them: a
  // narrower choice would take from Qt what it follows).
  void selectStateEvents(uint8_t major) {
    xkbSelectEventsReq req{};
    req.reqType = major;
    req.xkbReqType = X_kbSelectEvents;
    req.deviceSpec = XkbUseCoreKbd;
    req.affectWhich = XkbStateNotifyMask;
    req.selectAll = XkbStateNotifyMask;
    send(&req, sizeof req, true);
  }

  unsigned askState(uint8_t major) {
    xkbGetStateReq req{};
    req.reqType = major;
    req.xkbReqType = X_kbGetState;
    req.deviceSpec = XkbUseCoreKbd;
    return send(&req, sizeof req, false);
  }

  unsigned send(void* request, std::size_t bytes, bool isVoid) {
    iovec parts[3];  // the first two are xcb's own
    parts[2].iov_base = request;
    parts[2].iov_len = bytes;
    xcb_protocol_request_t protocol{};
    protocol.count = 1;
    protocol.ext = nullptr;  // the major opcode is in the request already
    protocol.opcode = static_cast<const uint8_t*>(request)[0];
    protocol.isvoid = isVoid ? 1 : 0;
    const unsigned sequence = xcb_send_request(connection_, 0, &parts[2], &protocol);
    xcb_flush(connection_);
    return sequence;
  }

  void tell(int group) {
    if (group == told_group_) return;  // a modifier's change, say
    told_group_ = group;
    told_(group);
  }

  xcb_connection_t* connection_;
  std::function<void(int)> told_;
  unsigned extension_ = 0;
  unsigned state_ = 0;
  int firstEvent_ = -1;
  int told_group_ = -1;
  int looks_ = 0;
  QTimer answers_;
};

}  // namespace
#endif

std::optional<KeyboardGroupBackend> x11KeyboardGroupBackend() {
#ifdef OX_HAVE_X11
  auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (!x11 || !x11->display() || !x11->connection()) return std::nullopt;
  Display* display = x11->display();
  xcb_connection_t* connection = x11->connection();
  KeyboardGroupBackend b;
  auto watch = std::make_shared<std::unique_ptr<XkbGroupWatch>>();
  b.keepAlive = watch;
  b.watch = [watch, connection](std::function<void(int)> told) {
    *watch = std::make_unique<XkbGroupWatch>(connection, std::move(told));
  };
  b.lockGroup = [display](int group) {
    // A request without a reply: nothing is waited for.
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
  QPointer<EnglishInputKeeper> self(this);
  if (backend_.watch)
    backend_.watch([self](int group) {
      if (self) self->groupTold(group);
    });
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

void EnglishInputKeeper::groupTold(int group) {
  group_ = group;
  if (!active_) return;
  if (beforeActivationUnknown_) {
    beforeActivationUnknown_ = false;
    groupBeforeActivation_ = group;
  }
  // A change of layout while active is turned back.
  if (group != kEnglishGroup) {
    backend_.lockGroup(kEnglishGroup);
    group_ = kEnglishGroup;
  }
}

void EnglishInputKeeper::applicationDidBecomeActive() {
  if (active_) return;
  active_ = true;
  groupBeforeActivation_ = group_;
  beforeActivationUnknown_ = !group_;
  if (group_ && *group_ != kEnglishGroup) {
    backend_.lockGroup(kEnglishGroup);
    group_ = kEnglishGroup;
  }
}

void EnglishInputKeeper::applicationDidResignActive() {
  active_ = false;
  beforeActivationUnknown_ = false;
  if (groupBeforeActivation_) {
    if (group_ != groupBeforeActivation_) {
      backend_.lockGroup(*groupBeforeActivation_);
      group_ = groupBeforeActivation_;
    }
    groupBeforeActivation_.reset();
  }
}

}  // namespace ox
