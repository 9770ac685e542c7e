#pragma once
// The lower half of the footer: the camera letter of the active input, the
// slate of the next take, the rating and comment of the take in the active
// view (else of the next take) and that take's name.
#include <QColor>
#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;

namespace ox {

class AppState;

struct ClipInfoModel {
  QString cameraLetter;  // "A" for input 1, "B" for input 2
  int rating = 0;        // the loaded take's, else the next take's
  QString clipName;      // "—" without a loaded take
  QString comment;
  QString commentPlaceholder;
  QColor accent;
};
ClipInfoModel makeClipInfoModel(const AppState& state);

// "CAM" over the letter in an accent box.
class CameraBadge : public QWidget {
 public:
  explicit CameraBadge(QWidget* parent = nullptr);
  void set(const QString& letter, const QColor& accent);
  QString letter() const { return letter_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString letter_;
  QColor accent_;
};

// "Rating" and five stars; a click on the highest lit star clears it.
class RatingRow : public QWidget {
 public:
  explicit RatingRow(AppState& state, QWidget* parent = nullptr);
  void set(int rating, const QColor& accent);
  int rating() const { return rating_; }
  QRectF starRect(int star) const;  // star 1...5

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  AppState& state_;
  int rating_ = 0;
  QColor accent_;
  double labelWidth_ = 0;
};

// The loaded take's name on a dark box (at least 110 wide, one line).
class ClipNameBox : public QWidget {
 public:
  explicit ClipNameBox(QWidget* parent = nullptr);
  void setName(const QString& name);
  QString name() const { return name_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString name_;
};

class ClipInfoPanel : public QWidget {
  Q_OBJECT
 public:
  explicit ClipInfoPanel(AppState& state, QWidget* parent = nullptr);

  const ClipInfoModel& model() const { return model_; }
  CameraBadge* badge() const { return badge_; }
  // Episode, scene, shot and take, in that order.
  QLineEdit* slateField(int index) const { return slate_[index]; }
  RatingRow* ratingRow() const { return rating_; }
  ClipNameBox* nameBox() const { return name_; }
  QLineEdit* commentField() const { return comment_; }

  void refresh();

  // The fields' widths when the footer has room, and the least each may be
  // narrowed to where it has not.
  static constexpr int kSlateWidth = 44, kSlateMinWidth = 30;
  static constexpr int kNameWidth = 110, kNameMinWidth = 64;
  static constexpr int kCommentWidth = 180, kCommentMinWidth = 90;
  // The row at the fields' full widths, and at their least.
  int naturalWidth() const;
  int minimumWidth() const;
  // Sizes the fields for a panel this wide: at the natural width or more the
  // full widths (a longer name takes what is left over), below it every
  // field gives up the same share of what it can give.
  void fitWidth(int width);

 private:
  QWidget* slateColumn(const QString& label, QLineEdit* field);
  int fixedPartWidth() const;

  AppState& state_;
  ClipInfoModel model_;
  CameraBadge* badge_ = nullptr;
  QLineEdit* slate_[4] = {};
  RatingRow* rating_ = nullptr;
  ClipNameBox* name_ = nullptr;
  QLineEdit* comment_ = nullptr;
  int fixedPart_ = 0;
  int fittedFor_ = -1;
};

}  // namespace ox
