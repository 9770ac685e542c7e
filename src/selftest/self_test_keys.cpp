// The keys and typing scenarios: synthetic key presses through the window's
// own key path, and what the state shows afterwards.
#include "app/app_state.h"
#include "app/appearance_state.h"
#include "app/clip_library_operations.h"
#include "app/inputs_state.h"
#include "app/library_state.h"
#include "app/playback_control.h"
#include "app/slate_state.h"
#include "app/take_state.h"
#include "app/tools_state.h"
#include "base/x11_key_codes.h"
#include "selftest/self_test.h"
#include "selftest/self_test_support.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>
#include <QWidget>

#include <cstdio>
#include <memory>

namespace ox::SelfTest {

namespace {

// Each synthetic key carries the scan code of a physical key as well as its Qt key and text; the
// digit-row 1 code serves plain 1, ⇧1 and ⌃1 alike.
constexpr quint32 kScanEsc = x11key::escape, kScan1 = x11key::digitRow(1), kScan3 = x11key::digitRow(3),
                  kScan9 = x11key::digitRow(9), kScan0 = x11key::digitRow(0), kScanR = x11key::r, kScanI = x11key::i,
                  kScanA = x11key::a;

std::string yesNo(bool value) { return value ? "true" : "false"; }

// Only a writable line, rich-text or plain-text editor counts; a read-only one would let keys fall
// through to the shortcuts.
bool isTextEditor(const QWidget* w) {
  if (auto* line = qobject_cast<const QLineEdit*>(w)) return !line->isReadOnly();
  if (auto* edit = qobject_cast<const QTextEdit*>(w)) return !edit->isReadOnly();
  if (auto* plain = qobject_cast<const QPlainTextEdit*>(w)) return !plain->isReadOnly();
  return false;
}

// Depth first, a widget before its children: the first editable field whose
// placeholder mentions "Note" (the footer's take comment).
QLineEdit* findField(QWidget* root) {
  // The field must be writable and its placeholder must contain "Note"; the first such field found
  // in depth-first order wins.
  if (auto* line = qobject_cast<QLineEdit*>(root); line && !line->isReadOnly() && line->placeholderText().contains("Note"))
    return line;
  for (QObject* child : root->children()) {
    // children() also holds layouts, timers and other non-widget objects, which are skipped before
    // the static_cast.
    if (!child->isWidgetType()) continue;
    if (QLineEdit* found = findField(static_cast<QWidget*>(child))) return found;
  }
  return nullptr;
}

// Null when there is no program window or nothing in it has focus.
QWidget* focusOfProgramWindow() {
  QWidget* window = programWindow();
  return window ? window->focusWidget() : nullptr;
}

// Printed before and after the keys: with the field focused, the room and the recording flag
// should not change, and only the field text should.
std::string typingState(const AppState& s) {
  return "room=" + std::string(rawValue(s.appearance().selectedRoom())) + " recording=" + yesNo(s.take().isRecording()) +
         " comment=\"" + s.slate().slateComment().toStdString() + "\"";
}

// shift adds ShiftModifier only; text is what the key types, which is why "!" is sent on the 1
// key.
void typeKey(const QString& text, int key, quint32 scanCode, bool shift) {
  sendKey(key, shift ? Qt::ShiftModifier : Qt::NoModifier, text, scanCode);
}

struct KeysRun {
  int failures = 0;
  std::optional<Clip> loaded;
};

// Each check prints one "keys" line and counts failures for the summary; stdout is flushed at once
// so lines printed just before the program quits are not lost.
void check(KeysRun& run, const std::string& label, bool passed, const std::string& detail = {}) {
  if (!passed) ++run.failures;
  line("keys " + label + ": " + (passed ? "ok " : "FAIL ") + detail);
  std::fflush(stdout);
}

// Reads the rating from the current clip list by id, because the copy in run.loaded keeps the
// rating from load time.
std::optional<std::int64_t> loadedRating(const AppState& s, const KeysRun& run) {
  if (!run.loaded) return std::nullopt;
  for (const Clip& c : s.library().clips())
    if (c.id == run.loaded->id) return c.rating;
  return std::nullopt;
}

// The open tool is attached to the tool checks as their detail, so a failure shows which tool was
// open.
std::string openTool(const AppState& s) {
  const auto tool = s.tools().expandedTool();
  return "open=" + (tool ? std::string(rawValue(*tool)) : std::string("none"));
}

}  // namespace

void runTypingIfRequested(AppState& appState) {
  if (!variable("OXBRILL_SELFTEST_TYPING")) return;
  QPointer<AppState> state(&appState);
  // Shared so the 4.0 s step sees the field found at 3.0 s; the QPointer turns null if the widget
  // is destroyed.
  auto field = std::make_shared<QPointer<QLineEdit>>();
  const Schedule schedule;
  // Raised half a second ahead so the window can be active before focus is set and keys are sent.
  schedule.at(2.5, [] { raiseProgramWindow(); });
  schedule.at(3.0, [state, field] {
    QWidget* window = programWindow();
    if (!state || !window) return;
    *field = findField(window);
    bool taken = false;
    if (*field) {
      (*field)->setFocus(Qt::OtherFocusReason);
      // taken shows whether setFocus really moved the focus; a window that is not active may keep
      // it elsewhere.
      taken = window->focusWidget() == *field;
    }
    QWidget* focus = window->focusWidget();
    line("typing: comment field found=" + yesNo(*field) + " key=" + yesNo(window->isActiveWindow()) +
         " focus taken=" + yesNo(taken) + " responder=" + (focus ? focus->metaObject()->className() : "none"));
    line("typing: editing text=" + yesNo(isTextEditor(focus)) + " before: " + typingState(*state));
    // i, r and ⇧1 are sent while the field has focus; the 4.0 s line expects them all in the field
    // ("ir!") with the room and recording state unchanged.
    typeKey("i", Qt::Key_I, kScanI, false);
    typeKey("r", Qt::Key_R, kScanR, false);
    typeKey("!", Qt::Key_Exclam, kScan1, true);
  });
  schedule.at(4.0, [state, field] {
    if (!state) return;
    const std::string text = *field ? "\"" + (*field)->text().toStdString() + "\"" : "-";
    line("typing: in field \u2192 " + typingState(*state) + " fieldText=" + text +
         " (want Live Shoot, false, text \"ir!\")");
    // Focus is cleared so the next ⇧1 reaches the shortcuts, and the loaded clip's comment is
    // emptied of what the typing left.
    if (QWidget* focus = focusOfProgramWindow()) focus->clearFocus();
    state->playback().setLoadedClipComment("", state->inputs().activeInput());
  });
  schedule.at(4.5, [] {
    line("typing: editing text=" + yesNo(isTextEditor(focusOfProgramWindow())) +
         " \u2014 now sending \u21e71 as a shortcut");
    // The same key as before, now with no editor focused; the 5.5 s line expects it to switch to
    // the Project room.
    typeKey("!", Qt::Key_Exclam, kScan1, true);
  });
  schedule.at(5.5, [state] {
    if (state) line("typing: shortcut \u2192 " + typingState(*state) + " (want Project)");
    terminate();
  });
}

void runKeysIfRequested(AppState& appState) {
  if (!variable("OXBRILL_SELFTEST_KEYS")) return;
  QPointer<AppState> state(&appState);
  // One KeysRun is shared by every step: the failure count and the clip loaded at 2.5 s.
  auto run = std::make_shared<KeysRun>();
  using Action = std::function<void(AppState&, KeysRun&)>;
  // ⌥A is sent as Alt with A, together with the character that combination types.
  const auto optionA = [](AppState&, KeysRun&) { sendKey(Qt::Key_A, Qt::AltModifier, QStringLiteral("\u00e5"), kScanA); };
  const auto escape = [](AppState&, KeysRun&) { sendKey(Qt::Key_Escape, Qt::NoModifier, QStringLiteral("\x1b"), kScanEsc); };
  // Builds a ⌃ plus key action for a digit, with a control character as its text.
  const auto control = [](int key, quint32 scanCode) -> Action {
    return [key, scanCode](AppState&, KeysRun&) {
      sendKey(key, Qt::ControlModifier, QString(QChar(0x01)), scanCode);
    };
  };
  const std::vector<std::pair<double, Action>> steps = {
      {2.5,
       [](AppState& s, KeysRun& r) {
         raiseProgramWindow();
         s.appearance().setSelectedRoom(AppRoom::liveShoot);
         s.tools().setExpandedTool(std::nullopt);
         const QList<Clip> shown = s.clipLibrary().displayedClips();
         if (!shown.isEmpty()) r.loaded = shown.front();
         s.clipLibrary().loadClipIntoActiveView(r.loaded);
         if (r.loaded) s.clipLibrary().setRating(0, r.loaded->id);
       }},
      {3.0, optionA},
      {3.3, [](AppState& s, KeysRun& r) { check(r, "\u2325A opens the rating window", s.appearance().isRatingPickerOpen()); }},
      {3.4, [](AppState&, KeysRun&) { sendKey(Qt::Key_3, Qt::NoModifier, "3", kScan3); }},
      {3.6,
       [](AppState& s, KeysRun& r) {
         const auto rating = loadedRating(s, r);
         // With no clip loaded the rating reads as -1 and the check fails.
         check(r, "3 rates the loaded clip", rating == 3, "rating=" + std::to_string(rating.value_or(-1)));
       }},
      {3.7,
       [](AppState& s, KeysRun& r) {
         // A 3 pressed while the rating window is open must rate, and Input 1 must stay active.
         check(r, "\u2026and does not switch inputs", s.inputs().activeInput() == InputSource::input1);
       }},
      {4.5, [](AppState& s, KeysRun& r) { check(r, "window closes by itself", !s.appearance().isRatingPickerOpen()); }},
      {4.6, optionA},
      {4.8, escape},
      {5.0,
       [](AppState& s, KeysRun& r) {
         // Esc must close the window and keep the rating at 3.
         check(r, "Esc closes the rating window", !s.appearance().isRatingPickerOpen() && loadedRating(s, r) == 3);
       }},
      {5.1, control(Qt::Key_0, kScan0)},
      {5.3,
       [](AppState& s, KeysRun& r) {
         // Each ⌃ digit opens its tool, and the same digit pressed again closes it (checked at 5.9
         // s).
         check(r, "\u23030 opens Speed", s.tools().expandedTool() == MonitorTool::speed, openTool(s));
       }},
      {5.4, control(Qt::Key_1, kScan1)},
      {5.6,
       [](AppState& s, KeysRun& r) {
         check(r, "\u23031 opens Crop", s.tools().expandedTool() == MonitorTool::crop, openTool(s));
       }},
      {5.7, control(Qt::Key_1, kScan1)},
      {5.9, [](AppState& s, KeysRun& r) { check(r, "\u23031 again closes it", !s.tools().expandedTool()); }},
      {6.0, control(Qt::Key_9, kScan9)},
      {6.2, escape},
      {6.4, [](AppState& s, KeysRun& r) { check(r, "\u23039 then Esc closes Color", !s.tools().expandedTool()); }},
      {6.5,
       [](AppState& s, KeysRun&) {
         // Opens the status log and a tool together, so the two Esc presses show the order: log
         // first, then the tool row.
         s.appearance().setIsStatusLogOpen(true);
         s.tools().setExpandedTool(MonitorTool::mix);
       }},
      {6.8, escape},
      {7.0,
       [](AppState& s, KeysRun& r) {
         check(r, "Esc closes the log before the tool row",
               !s.appearance().isStatusLogOpen() && s.tools().expandedTool() == MonitorTool::mix);
       }},
      {7.1, escape},
      {7.3, [](AppState& s, KeysRun& r) { check(r, "second Esc closes the tool row", !s.tools().expandedTool()); }},
      {7.4, [](AppState&, KeysRun&) { sendKey(Qt::Key_1, Qt::NoModifier, "1", kScan1); }},
      {7.6,
       [](AppState& s, KeysRun& r) {
         // A plain 1 after all the tool keys must still select Input 1.
         check(r, "plain 1 still selects Input 1 (shortcut intact)", s.inputs().activeInput() == InputSource::input1);
       }},
      {7.7,
       [](AppState&, KeysRun& r) {
         // Prints the failure count and quits the program.
         line("keys done: " + std::to_string(r.failures) + " failure(s)");
         std::fflush(stdout);
         terminate();
       }},
  };
  const Schedule schedule;
  // Each step is scheduled at its time with its own copy of the action, and it is skipped once the
  // state is gone.
  for (const auto& [at, action] : steps) {
    schedule.at(at, [state, run, action = action] {
      if (state) action(*state, *run);
    });
  }
}

}  // namespace ox::SelfTest
