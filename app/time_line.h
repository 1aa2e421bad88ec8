// The day on a time line, below the map: from the day's first technician
// event to now, with the hour marks and a handle. Moving the handle (mouse,
// or the arrow keys, Page Up/Down, Home and End while the line has the
// keyboard) chooses a minute of the day; the page then shows the technicians
// as they were at that minute. "Сейчас", or the handle at the right end,
// goes back to the live state.
//
// While a past minute is chosen it says so plainly: the handle turns orange,
// its time stands above it, and the time shows large in the top-left corner
// of the map.
#pragma once
#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <functional>

class QPushButton;

class TTimeLine : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kLive = -1;

  // corner: the widget (the map) whose top-left corner shows the chosen time.
  explicit TTimeLine(QWidget* corner, QWidget* parent = nullptr);
  ~TTimeLine() override;

  // The span of the line: from the first event's minute (-1: none yet) to
  // now; both minutes of the day.
  void SetSpan(int first, int now);
  // The same with now from the clock.
  void Follow(int first);
  int Begin() const;
  int End() const { return now_; }

  // The chosen minute, or kLive.
  int Minute() const { return minute_; }
  // Chooses a minute, held inside the span; the right end or kLive is the
  // live state. OnMinute hears of every change.
  void Choose(int minute);
  std::function<void(int minute)> OnMinute;

  QWidget* Scale() const { return scale_; }
  QPushButton* NowButton() const { return now_button_; }
  QLabel* Badge() const { return badge_; }

  // "10:30".
  static QString MinuteText(int minute);

 private:
  void UpdateLook();

  QWidget* scale_ = nullptr;
  QPushButton* now_button_ = nullptr;
  QPointer<QLabel> badge_;
  int first_ = -1;
  int now_ = 0;
  int minute_ = kLive;
};
