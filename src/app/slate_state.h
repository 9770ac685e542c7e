/*
 * Holds the slate for the next take as a QObject. It keeps five texts and an integer rating, each
 * with a getter, a setter defined in the .cpp, and its own change signal. The text getters return
 * const references to the stored strings.
 */
#pragma once
// The slate of the next take: episode, scene, shot, take, rating and comment.
#include <QObject>
#include <QString>

namespace ox {

class SlateState : public QObject {
  Q_OBJECT
 public:
  explicit SlateState(QObject* parent = nullptr) : QObject(parent) {}

  const QString& slateEpisode() const { return slateEpisode_; }
  void setSlateEpisode(const QString& value);
  const QString& slateScene() const { return slateScene_; }
  void setSlateScene(const QString& value);
  const QString& slateShot() const { return slateShot_; }
  void setSlateShot(const QString& value);
  const QString& slateTake() const { return slateTake_; }
  void setSlateTake(const QString& value);
  int slateRating() const { return slateRating_; }
  void setSlateRating(int value);
  const QString& slateComment() const { return slateComment_; }
  void setSlateComment(const QString& value);

 signals:
  void slateEpisodeChanged();
  void slateSceneChanged();
  void slateShotChanged();
  void slateTakeChanged();
  void slateRatingChanged();
  void slateCommentChanged();

 private:
  QString slateEpisode_{};
  QString slateScene_{};
  QString slateShot_{};
  // The take number starts as "1" and the rating as 0; every other slate text starts empty.
  QString slateTake_{QStringLiteral("1")};
  int slateRating_{0};
  QString slateComment_{};
};

}  // namespace ox
