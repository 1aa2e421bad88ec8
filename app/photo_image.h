// The photo area: shows a picture with its proportions kept, shrunk to fit
// when larger than the area and, with stretching on, also enlarged to fill it;
// without a picture, empty or a neutral placeholder while one is awaited.
// It holds the picture at the size it is drawn (decoded so off the main
// thread), so a repaint is a plain copy; when the area or the stretching
// changes it asks for a new copy and meanwhile scales the one it has.
#pragma once
#include <QImage>
#include <QWidget>

class TPhotoImage : public QWidget {
  Q_OBJECT

 public:
  explicit TPhotoImage(QWidget* parent = nullptr);

  // The copy on screen.
  const QImage& Picture() const { return picture_; }
  // The whole picture's size as seen (the copy may be smaller).
  QSize FullSize() const { return full_; }
  void SetPicture(const QImage& image);
  // A copy of a picture whose whole is `full` pixels.
  void SetPicture(const QImage& shown, QSize full);
  void Clear();
  // Turns the copy on screen by quarter turns, positive counter-clockwise.
  void Turn(int quarter_turns);
  // While no picture is shown: a neutral placeholder says one is on its way.
  void SetWaiting(bool on);
  bool Waiting() const { return waiting_; }
  bool Stretch() const { return stretch_; }
  void SetStretch(bool on);
  // Where the picture is drawn inside the widget.
  QRect PictureRect() const;
  // The copy is exactly the size it is drawn at.
  bool AtDrawnSize() const { return !picture_.isNull() && picture_.size() == PictureRect().size(); }

 signals:
  void DoubleClicked();
  // The size the picture is drawn at changed: a new copy is wanted.
  void DrawnSizeChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QImage picture_;
  QSize full_;
  bool stretch_ = false;
  bool waiting_ = false;
};
