// The photo at full size in a window of its own: fitted to the window at
// first, 100 % at a key, zoomed by the wheel around the cursor, moved by
// dragging; the arrows go to the sending's other photos, Esc closes it. The
// picture comes decoded (with its halvings for the smaller scales) from the
// page's worker; nothing here decodes.
#pragma once
#include <QImage>
#include <QPointF>
#include <QWidget>
#include <vector>

class QLabel;
class QPushButton;

// The picture area of the viewer.
class TPhotoCanvas : public QWidget {
 public:
  explicit TPhotoCanvas(QWidget* parent = nullptr);
  // levels[0] is the whole picture, each next one half the size.
  void SetLevels(std::vector<QImage> levels);
  void Clear();
  QSize FullSize() const { return levels_.empty() ? QSize() : levels_[0].size(); }
  const QImage& Full() const;
  // View pixels per picture pixel.
  double Scale() const { return scale_; }
  bool Fitted() const { return fit_; }
  // Where the picture's top-left corner lies on the canvas.
  QPointF Origin() const { return origin_; }
  void Fit();
  void Actual();
  // Scales by `factor` keeping the picture point under `at` where it is.
  void ZoomAt(QPointF at, double factor);
  // The picture point under a canvas point.
  QPointF PictureAt(QPointF at) const { return (at - origin_) / scale_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  // Keeps the picture on the canvas: centred along a side it does not fill,
  // with no empty margin along one it does.
  void Confine();
  std::vector<QImage> levels_;
  double scale_ = 1.0;
  QPointF origin_;
  bool fit_ = true;
  bool dragging_ = false;
  QPointF drag_from_;
};

class TPhotoViewer : public QWidget {
  Q_OBJECT

 public:
  explicit TPhotoViewer(QWidget* parent = nullptr);

  // Which photo of the sending is shown (1-based of count) and its name; the
  // picture goes until the new one comes.
  void SetFile(int index, int count, const QString& name);
  void SetLevels(std::vector<QImage> levels);
  TPhotoCanvas* Canvas() const { return canvas_; }

 signals:
  // The operator asked for the previous (-1) or next (+1) photo.
  void Step(int delta);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  TPhotoCanvas* canvas_;
  QLabel* where_;
  QPushButton* prev_;
  QPushButton* next_;
};
