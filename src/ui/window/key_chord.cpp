#include "ui/window/key_chord.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace ox {

namespace {
// X11 key codes (evdev + 8): the digit row 1..9, 0 and the keypad digits.
constexpr quint32 kRowScanFirst = 10;  // "1"; "0" is 19
constexpr quint32 kScanA = 38;
struct KeypadScan {
  quint32 scan;
  int digit;
};
constexpr KeypadScan kKeypadScans[] = {{90, 0}, {87, 1}, {88, 2}, {89, 3}, {83, 4},
                                       {84, 5}, {85, 6}, {79, 7}, {80, 8}, {81, 9}};
constexpr quint32 kXLockMask = 0x2;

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
  k.capsLock = (event.nativeModifiers() & kXLockMask) != 0;
  k.autoRepeat = event.isAutoRepeat();
  return k;
}

std::optional<int> KeyChord::rowDigit() const {
  if (keypad) return std::nullopt;
  if (scanCode >= kRowScanFirst && scanCode < kRowScanFirst + 10) return int((scanCode - kRowScanFirst + 1) % 10);
  // A known key elsewhere is not a digit, whatever symbol it types.
  if (scanCode != 0) return std::nullopt;
  return digitOfKey(key);
}

std::optional<int> KeyChord::keypadDigit() const {
  for (const auto& s : kKeypadScans)
    if (scanCode != 0 && s.scan == scanCode) return s.digit;
  if (keypad && key >= Qt::Key_0 && key <= Qt::Key_9) return key - Qt::Key_0;
  return std::nullopt;
}

bool KeyChord::isKeyA() const {
  if (scanCode != 0) return scanCode == kScanA;
  return key == Qt::Key_A;
}

std::optional<QChar> KeyChord::character() const {
  if (text.size() != 1) return std::nullopt;
  return text.at(0).toLower();
}

bool isTypingInText(const QWidget* focus) {
  if (!focus) return false;
  if (auto* line = qobject_cast<const QLineEdit*>(focus)) return !line->isReadOnly();
  if (auto* edit = qobject_cast<const QTextEdit*>(focus)) return !edit->isReadOnly();
  if (auto* plain = qobject_cast<const QPlainTextEdit*>(focus)) return !plain->isReadOnly();
  if (auto* spin = qobject_cast<const QAbstractSpinBox*>(focus)) return !spin->isReadOnly();
  if (auto* combo = qobject_cast<const QComboBox*>(focus)) return combo->isEditable();
  return false;
}

bool isTypingInText() { return isTypingInText(QApplication::focusWidget()); }

bool hasModalWindow() { return QApplication::activeModalWidget() != nullptr; }

}  // namespace ox
