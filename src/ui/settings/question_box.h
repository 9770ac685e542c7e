#pragma once
// The program's questions: a message box with its actions and Cancel, texts
// shown as typed. Where an action destroys something (deletes files, moves a
// project to the Trash, stops a take by quitting), Cancel is the default and
// the focused button, so a Return or a Space typed in a hurry changes nothing.
#include <QObject>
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

// The part of a question still being worked out when it is shown (what a
// search of the disk tells): until it is complete, the box shows the
// question's own texts and none of its actions can be chosen; Cancel can.
class QuestionCompletion : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  bool isComplete() const { return complete_; }
  const QString& text() const { return text_; }
  const QString& detail() const { return detail_; }
  // The question's texts now that everything is known; the first call counts.
  void complete(const QString& text, const QString& detail);

 signals:
  void completed();

 private:
  bool complete_ = false;
  QString text_, detail_;
};

// Asks and waits: the index of the chosen action, or -1 for Cancel (and for
// Escape or a closed box). Without a destructive action the first action is
// the default. With `completion`, its texts replace the question's once
// complete, and only then can an action be chosen.
int ask(QWidget* parent, const Question& question, const QuestionCompletion* completion = nullptr);

}  // namespace ox
