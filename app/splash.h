// The picture shown while the tables load, with one line of progress text
// and a progress bar along its bottom edge. Borderless, centred, sized to the picture; hidden
// until shown.
#pragma once
#include <QPixmap>
#include <QWidget>

class QLabel;
class QProgressBar;

class TSplash : public QWidget {
  Q_OBJECT

 public:
  explicit TSplash(QWidget* parent = nullptr);

  QLabel* Label1;     // progress text
  QProgressBar* Bar;  // how much of the table has come, 0..100

  // The picture carried in the program (550 x 350).
  static QPixmap Picture();

 signals:
  // Esc pressed on the splash.
  void Cancelled();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QPixmap picture_;
};
