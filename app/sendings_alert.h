// New sendings brought to the operator's notice: a desktop notification when
// one comes in while he is not looking at the photo page (the window is not
// the active one, or the technicians page is up), a tray icon where the
// desktop has a tray, and the number of unreviewed sendings in the window's
// title. A sending is unreviewed from its arrival (after the table's load)
// until it has been on the photo page's card while the operator had the
// window active on that page, or until it leaves the table. A click on a
// notification or on the tray icon brings the window forward with the
// sending on the card. Everything can be switched off ([Main] Notify=0).
#pragma once
#include <QIcon>
#include <QObject>
#include <QSystemTrayIcon>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/desktop_notify.h"
#include "app/new_sendings.h"

// `base` with the number n drawn on it as a badge (n <= 0: `base` as it is).
QIcon BadgeIcon(const QIcon& base, int n);

class TSendingsAlert : public QObject {
  Q_OBJECT

 public:
  struct Links {
    // The operator has the photo page in front of him.
    std::function<bool()> Looking;
    // The sending on the card (-1: none).
    std::function<int32_t()> OnCard;
    // Brings the window forward on the photo page with the first of these
    // sendings that is still listed on the card.
    std::function<void(const std::vector<int32_t>& n_abs)> Show;
    // The number of unreviewed sendings changed (0 when switched off).
    std::function<void(int count)> OnCount;
    std::function<void(const std::string& line)> Log;
    std::function<QDBusConnection()> Bus;
    QIcon Icon;
    QString AppName, DesktopEntry;
    // What the tray icon's tool tip says above the count.
    QString Title;
  };
  // Off until SetOn: the office may have switched it off.
  explicit TSendingsAlert(Links links, QObject* parent = nullptr);
  ~TSendingsAlert() override;

  // Switches the announcements on or off (off: the tray icon goes, the title
  // loses its count and nothing is unreviewed).
  void SetOn(bool on);
  bool On() const { return on_; }

  // The photo page rebuilt its list: the table's sendings, whether its
  // content is complete and how many table files it has loaded.
  void Listed(const std::vector<TSendingRow>& rows, bool loaded, int64_t loads);
  // The card shows another sending, or the operator came to look (the
  // window activated, the photo page brought up).
  void CardShown();

  // A click on the tray icon: the unreviewed sendings, oldest first.
  void TrayActivated();

  int Unreviewed() const { return on_ ? sendings_.Unreviewed() : 0; }
  const TNewSendings& Sendings() const { return sendings_; }
  TDesktopNotify& Notifier() { return *notify_; }
  // Null where the desktop has no tray, or while switched off.
  QSystemTrayIcon* Tray() const { return tray_; }

 private:
  void Counted();
  void Activated(const std::vector<int32_t>& n_abs);

  Links l_;
  bool on_ = false;
  TNewSendings sendings_;
  TDesktopNotify* notify_;
  QSystemTrayIcon* tray_ = nullptr;
  int shown_count_ = -1;
};
