/*
 * Turns Qt key events into KeyChord and answers questions about physical keys. X11 scan codes are
 * tried first, then Qt key values, and digitOfKey falls back on the shifted symbols of the US
 * digit row. KeyBinding::matches and runBinding then test a room's table in order.
 */
#include "ui/window/key_chord.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

#include "base/x11_key_codes.h"

namespace ox {

namespace {
std::optional<int> digitOfKey(int key) {
  if (key >= Qt::Key_0 && key <= Qt::Key_9) return key - Qt::Key_0;
  // What Shift gives on the US layout's digit row.
  switch (key) {
    case Qt::Key_Exclam: return 1;
    case Qt::Key_At: return 2;
    case Qt::Key_NumberSign: return 3;
    case Qt::Key_Dollar: return 4;
    case Qt::Key_Percent: return 5;
    case Qt::Key_AsciiCircum: return 6;
    case Qt::Key_Ampersand: return 7;
    case Qt::Key_Asterisk: return 8;
    case Qt::Key_ParenLeft: return 9;
    case Qt::Key_ParenRight: return 0;
    default: return std::nullopt;
  }
}
}  // namespace

KeyChord KeyChord::from(const QKeyEvent& event) {
  KeyChord k;
  k.key = event.key();
  k.text = event.text();
  k.scanCode = event.nativeScanCode();
  const Qt::KeyboardModifiers m = event.modifiers();
  k.shift = m.testFlag(Qt::ShiftModifier);
  k.ctrl = m.testFlag(Qt::ControlModifier);
  k.alt = m.testFlag(Qt::AltModifier);
  k.meta = m.testFlag(Qt::MetaModifier);
  k.keypad = m.testFlag(Qt::KeypadModifier);
  k.capsLock = (event.nativeModifiers() & x11key::lockMask) != 0;
  k.autoRepeat = event.isAutoRepeat();
  return k;
}

std::optional<int> KeyChord::rowDigit() const {
  // Keypad keys never count as row digits, even when their scan code is unknown.
  if (keypad) return std::nullopt;
  if (const int d = x11key::digitOfRow(scanCode); d >= 0) return d;
  // A known key elsewhere is not a digit, whatever symbol it types.
  if (scanCode != 0) return std::nullopt;
  // Only chords without a scan code reach this fallback; a synthesized "!" key gives 1.
  return digitOfKey(key);
}

std::optional<int> KeyChord::keypadDigit() const {
  // A keypad scan code wins whatever the keypad flag says; without one, both the keypad flag and a
  // digit key are needed.
  if (const int d = x11key::digitOfKeypad(scanCode); d >= 0) return d;
  if (keypad && key >= Qt::Key_0 && key <= Qt::Key_9) return key - Qt::Key_0;
  return std::nullopt;
}

bool KeyChord::isKeyA() const {
  // With a scan code the layout is ignored: the key in A's position counts as A even where it
  // types another letter.
  if (scanCode != 0) return scanCode == x11key::a;
  return key == Qt::Key_A;
}

std::optional<QChar> KeyChord::character() const {
  // Empty text, as keys that type nothing have, gives none, and so does text longer than one
  // character.
  if (text.size() != 1) return std::nullopt;
  return text.at(0).toLower();
}

bool KeyBinding::matches(const KeyChord& chord) const {
  switch (match) {
    case Match::key: return chord.key == key;
    case Match::ctrlA: return chord.ctrl && chord.isKeyA();
    case Match::character:
      // Shift does not block a character match, and lowercasing lets Shift+A match 'a'.
      if (chord.ctrl || chord.alt || chord.meta) return false;
      return chord.character() == character;
  }
  return false;
}

bool runBinding(const std::vector<KeyBinding>& table, const KeyChord& chord) {
  // The first match wins, so the order of the table decides between bindings that overlap.
  for (const KeyBinding& binding : table)
    if (binding.matches(chord)) {
      binding.action();
      return true;
    }
  return false;
}

bool isTypingInText(const QWidget* focus) {
  if (!focus) return false;
  if (auto* line = qobject_cast<const QLineEdit*>(focus)) return !line->isReadOnly();
  if (auto* edit = qobject_cast<const QTextEdit*>(focus)) return !edit->isReadOnly();
  if (auto* plain = qobject_cast<const QPlainTextEdit*>(focus)) return !plain->isReadOnly();
  if (auto* spin = qobject_cast<const QAbstractSpinBox*>(focus)) return !spin->isReadOnly();
  // A combo box that cannot be edited takes no text, so keys pass on to the room.
  if (auto* combo = qobject_cast<const QComboBox*>(focus)) return combo->isEditable();
  return false;
}

}  // namespace ox
