// New sendings told on the desktop through the freedesktop notification
// service (org.freedesktop.Notifications on the session bus). Sendings that
// come within a few seconds of the last one told share its notification,
// which is replaced in place ("Новых фотографий: 3"). Every call is
// asynchronous: the main thread never waits for the bus. Without a bus or a
// service nothing is shown and the log gets one line.
#pragma once
#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/new_sendings.h"

class TDesktopNotify : public QObject {
  Q_OBJECT

 public:
  static const char* const kService;
  static const char* const kPath;
  static const char* const kInterface;
  // A sending within this long of the last one told joins its notification.
  static constexpr int64_t kCoalesceMs = 5000;
  // The technicians named in a notification of several.
  static constexpr int kLinesShown = 5;

  // bus: gives the session bus (asked again while it is not connected);
  // log: one line a failure (Windows-1251).
  TDesktopNotify(std::function<QDBusConnection()> bus, std::function<void(const std::string&)> log,
                 QObject* parent = nullptr);

  // The program's name and icon as the notifications show them (the desktop
  // entry's name, without ".desktop").
  void SetApplication(const QString& name, const QString& desktop_entry);

  // Tells of sendings that came in.
  void Announce(const std::vector<TSendingRow>& sendings);
  // Takes the notification on screen away (everything in it was seen, or the
  // announcements were switched off).
  void Close();

  // The operator clicked a notification: the sendings it told of, in the
  // order they came.
  std::function<void(const std::vector<int32_t>& n_abs)> OnActivated;

  // Texts of one notification: the summary and the body for these sendings.
  static QString Summary(const std::vector<TSendingRow>& s);
  static QString Body(const std::vector<TSendingRow>& s);

 private slots:
  void ActionInvoked(uint id, const QString& action);
  void NotificationClosed(uint id, uint reason);

 private:
  struct TNote {
    uint id = 0;  // the service's id, 0 until it answers
    std::vector<TSendingRow> sendings;
    int64_t last_ms = 0;
    bool in_flight = false;  // a Notify call not answered yet
    bool dirty = false;      // sendings added while it was in flight
    bool closed = false;
  };
  bool Connected();
  void Send(const std::shared_ptr<TNote>& note);
  void Failed(const std::string& why);
  void CloseOnService(uint id);

  std::function<QDBusConnection()> bus_getter_;
  std::function<void(const std::string&)> log_;
  std::unique_ptr<QDBusConnection> bus_;
  bool failure_logged_ = false;
  QString app_name_, desktop_entry_;
  // The latest notification, and the earlier ones still on screen.
  std::shared_ptr<TNote> current_;
  std::vector<std::shared_ptr<TNote>> notes_;
};
