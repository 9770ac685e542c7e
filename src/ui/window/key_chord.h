#pragma once
// A key press as the window's key handlers test it: the physical key where it
// matters (digits, A), the characters it types, and the modifiers held. Qt
// reports the symbol a shifted digit types (Shift+1 arrives as "!"), so the
// digit rows are recognised by the X11 scan code of the key, then by the
// key, then by the US layout's shifted symbol. Caps Lock comes from the
// native X11 state, since Qt leaves it out of the modifiers.
#include <QKeyEvent>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QWidget;

namespace ox {

struct KeyChord {
  int key = 0;           // Qt::Key
  QString text;          // the characters the key types
  quint32 scanCode = 0;  // X11 key code; 0 when unknown (synthesized events)
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
  bool meta = false;
  bool keypad = false;
  bool capsLock = false;
  bool autoRepeat = false;

  static KeyChord from(const QKeyEvent& event);

  // No modifier at all, Caps Lock and keypad included.
  bool noFlags() const { return !shift && !ctrl && !alt && !meta && !keypad && !capsLock; }
  // None of Shift, Ctrl, Alt, Meta (Caps Lock and keypad ignored).
  bool noKeyModifiers() const { return !shift && !ctrl && !alt && !meta; }
  // Exactly these of Shift, Ctrl, Alt, Meta, keypad and Caps Lock.
  bool exactly(bool wantShift, bool wantCtrl, bool wantAlt) const {
    return shift == wantShift && ctrl == wantCtrl && alt == wantAlt && !meta && !keypad && !capsLock;
  }

  // 0..9 for a key of the main keyboard's digit row, whatever Shift made it type.
  std::optional<int> rowDigit() const;
  // 0..9 for a key of the numeric keypad (Num Lock on or off).
  std::optional<int> keypadDigit() const;
  // The A key (by position where the scan code is known).
  bool isKeyA() const;
  // The text, lowercased, when it is exactly one character.
  std::optional<QChar> character() const;
};

// One key of a room's table: what it matches and what it does.
struct KeyBinding {
  enum class Match {
    key,        // the Qt key, whatever the modifiers (the arrows)
    ctrlA,      // the A key with Ctrl among the modifiers
    character,  // the one character the key types, lowercased; none with Ctrl, Alt or Meta
  };
  Match match = Match::character;
  int key = 0;
  QChar character;
  std::function<void()> action;

  static KeyBinding onKey(int key, std::function<void()> action) { return {Match::key, key, {}, std::move(action)}; }
  static KeyBinding onCtrlA(std::function<void()> action) { return {Match::ctrlA, Qt::Key_A, {}, std::move(action)}; }
  static KeyBinding onCharacter(char c, std::function<void()> action) {
    return {Match::character, 0, QChar(c), std::move(action)};
  }
  bool matches(const KeyChord& chord) const;
};

// Runs the first binding of the table that matches; true when one did.
bool runBinding(const std::vector<KeyBinding>& table, const KeyChord& chord);

// The focused widget takes typed text (a line edit, text edit, editable spin
// box or combo box).
bool isTypingInText(const QWidget* focus);

}  // namespace ox
