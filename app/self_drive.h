// A diagnostic switch for long runs (the soak benchmark): with the
// environment variable SVCDESK_SELF_DRIVE set, the workstation shows its map
// and pans and zooms it by itself, through the mouse events an operator's
// hand would give, so that a run without anyone at the screen still fetches
// and drops tiles and redraws as a day's work does.
#pragma once
#include <QObject>

class TForm1;
class QTimer;

class TSelfDrive : public QObject {
 public:
  // Starts when the environment asks for it (a child of the window).
  static void StartIfAsked(TForm1* form);

 private:
  explicit TSelfDrive(TForm1* form);
  void Step();

  TForm1* form_;
  QTimer* timer_;
  int step_ = 0;
};
