#pragma once
// The program's questions: a message box with its actions and Cancel, texts
// shown as typed. Where an action destroys something (deletes files, moves a
// project to the Trash, stops a take by quitting), Cancel is the default and
// the focused button, so a Return or a Space typed in a hurry changes nothing.
#include <QString>
#include <QStringList>

class QWidget;

namespace ox {

struct Question {
  QString windowTitle;  // none: the application's
  QString text;
  QString detail;       // the smaller text below, if any
  QStringList actions;  // in order; Cancel follows them
  int destructive = -1; // the index of the action that destroys something, or -1
  QString cancel = QStringLiteral("Cancel");
  bool warning = false;      // the warning symbol beside the texts
  bool windowModal = false;  // blocks only its own window
};

// Asks and waits: the index of the chosen action, or -1 for Cancel (and for
// Escape or a closed box). Without a destructive action the first action is
// the default.
int ask(QWidget* parent, const Question& question);

}  // namespace ox
