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

  // The progress text and how much of the table has come (0..100); false
  // when both were already shown.
  bool SetProgress(const QString& text, int percent);

  // The picture carried in the program (550 x 350).
  static QPixmap Picture();

 signals:
  // Esc pressed on the splash.
  void Cancelled();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // The controls, each with its name as its object name (a test finds them by it).
  QLabel* Label1;     // progress text
  QProgressBar* Bar;  // how much of the table has come, 0..100
  QPixmap picture_;
};
