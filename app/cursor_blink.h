// The text cursor stops blinking after a while without input, as desktop
// toolkits do: a dialog left waiting (the log-in with its server away) then
// costs no repaints at all. Any key, click or wheel turn starts the blinking
// again.
#pragma once
#include <QObject>
#include <QTimer>

class TCursorBlinkTimeout : public QObject {
  Q_OBJECT

 public:
  static constexpr int kTimeoutMs = 10000;
  // Watches the application's input from now on.
  explicit TCursorBlinkTimeout(QObject* parent = nullptr, int timeout_ms = kTimeoutMs);
  ~TCursorBlinkTimeout() override;
  bool Stopped() const { return stopped_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Stop();
  void Resume();

  QTimer timer_;
  int flash_ms_;
  bool stopped_ = false;
};
