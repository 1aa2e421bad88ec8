/*
 * Shows new sendings as freedesktop desktop notifications over D-Bus. Announce either appends to
 * the current note or starts a new one, then Send issues an asynchronous Notify call. The reply
 * stores the service's id, so later sends replace that notification in place. A note gets only one
 * call in flight at a time: changes made meanwhile are marked dirty and resent when the reply
 * arrives. Close, ActionInvoked and NotificationClosed mark notes closed, so the next Announce
 * starts a fresh notification. Clicks are traced back to the note's sendings through the kept
 * notes.
 */
#include "app/desktop_notify.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>
#include <algorithm>

#include "app/qtext.h"
#include "platform/clock.h"

const char* const TDesktopNotify::kService = "org.freedesktop.Notifications";
const char* const TDesktopNotify::kPath = "/org/freedesktop/Notifications";
const char* const TDesktopNotify::kInterface = "org.freedesktop.Notifications";

namespace {

// Names come from the server: a notification is no place for a page of text.
constexpr int kTextMax = 80;
// Notifications kept for their clicks; older ones are long off the screen.
constexpr size_t kNotesKept = 8;

QString Cut(const std::string& cp1251) {
  QString s = ToQ(cp1251).simplified();
  // A name longer than 80 characters keeps 79 of them plus an ellipsis, 80 in all.
  if (s.size() > kTextMax) s = s.left(kTextMax - 1) + QChar(0x2026);
  return s;
}

QString Line(const TSendingRow& r) {
  return Cut(r.technik) + QW(", объект ") + Cut(r.number);
}

}  // namespace

TDesktopNotify::TDesktopNotify(std::function<QDBusConnection()> bus,
                               std::function<void(const std::string&)> log, QObject* parent)
    : QObject(parent), bus_getter_(std::move(bus)), log_(std::move(log)) {}

void TDesktopNotify::SetApplication(const QString& name, const QString& desktop_entry) {
  app_name_ = name;
  desktop_entry_ = desktop_entry;
}

QString TDesktopNotify::Summary(const std::vector<TSendingRow>& s) {
  if (s.size() == 1) return QW("Новая фотография: ") + Line(s.front());
  return QW("Новых фотографий: ") + QString::number(s.size());
}

QString TDesktopNotify::Body(const std::vector<TSendingRow>& s) {
  // The body may be read as markup by the service: the server's texts go in
  // escaped.
  QStringList lines;
  if (s.size() == 1) {
    lines << Cut(s.front().desc).toHtmlEscaped();
  } else {
    // Only the most recent kLinesShown sendings are listed: with 7 sendings, from = 2, and entries
    // 2 to 6 are shown.
    const size_t from = s.size() > kLinesShown ? s.size() - kLinesShown : 0;
    for (size_t i = from; i < s.size(); ++i) lines << Line(s[i]).toHtmlEscaped();
  }
  return lines.join(QLatin1Char('\n'));
}

bool TDesktopNotify::Connected() {
  if (bus_ && bus_->isConnected()) return true;
  if (!bus_getter_) return false;
  // Rebuilt from the getter each time the previous connection is found disconnected; the signal
  // hookups below are redone on every new connection.
  bus_ = std::make_unique<QDBusConnection>(bus_getter_());
  if (!bus_->isConnected()) {
    Failed("no session bus (" + FromQ(bus_->lastError().message()) + ")");
    return false;
  }
  bus_->connect(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                QString::fromLatin1(kInterface), QStringLiteral("ActionInvoked"), this,
                SLOT(ActionInvoked(uint, QString)));
  bus_->connect(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                QString::fromLatin1(kInterface), QStringLiteral("NotificationClosed"), this,
                SLOT(NotificationClosed(uint, uint)));
  return true;
}

void TDesktopNotify::Failed(const std::string& why) {
  // One line until it works again: a desktop without the service would
  // otherwise fill the log with every sending.
  if (failure_logged_) return;
  failure_logged_ = true;
  if (log_) log_("desktop notifications: " + why);
}

void TDesktopNotify::Announce(const std::vector<TSendingRow>& sendings) {
  if (sendings.empty()) return;
  const int64_t now = plat::TickMs();
  // A new note starts when there is none, when it was closed, or when it was last touched 5000 ms
  // or more ago. Each Announce moves last_ms forward, so the window slides. Sendings at 0, 3000
  // and 9000 ms give two notes, because 9000 - 3000 = 6000.
  if (!current_ || current_->closed || now - current_->last_ms >= kCoalesceMs) {
    current_ = std::make_shared<TNote>();
    notes_.push_back(current_);
    // Only the newest eight are kept. Clicks or closes on a dropped note are no longer matched. A
    // dropped note still in flight stays alive through the reply handler's copy of the pointer.
    if (notes_.size() > kNotesKept) notes_.erase(notes_.begin());
  }
  current_->sendings.insert(current_->sendings.end(), sendings.begin(), sendings.end());
  current_->last_ms = now;
  Send(current_);
}

void TDesktopNotify::Send(const std::shared_ptr<TNote>& note) {
  // Sending now would make a second notification, since the id to replace is still 0 until the
  // reply comes.
  if (note->in_flight) {
    // The answer brings the id to replace.
    note->dirty = true;
    return;
  }
  if (!Connected()) return;
  QDBusMessage m =
      QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                     QString::fromLatin1(kInterface), QStringLiteral("Notify"));
  QVariantMap hints;
  if (!desktop_entry_.isEmpty()) hints.insert(QStringLiteral("desktop-entry"), desktop_entry_);
  // These are Notify's arguments in the specification's order: app name, the id to replace (0
  // means a new one), icon, summary, body, actions, hints, and a timeout of -1 (the server's
  // default).
  m << app_name_ << note->id << desktop_entry_ << Summary(note->sendings) << Body(note->sendings)
    << QStringList{QStringLiteral("default"), QW("Открыть")} << hints << int(-1);
  note->in_flight = true;
  note->dirty = false;
  auto* watcher = new QDBusPendingCallWatcher(bus_->asyncCall(m), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, note](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            note->in_flight = false;
            QDBusPendingReply<uint> reply = *w;
            if (reply.isError()) {
              Failed(FromQ(reply.error().name() + QStringLiteral(": ") + reply.error().message()));
              return;
            }
            // A success re-arms Failed, so the next failure is logged again.
            failure_logged_ = false;
            note->id = reply.value();
            // Taken away while it was on its way.
            if (note->closed) {
              CloseOnService(note->id);
              return;
            }
            // Resends with the id just received, so the pending sendings replace the shown
            // notification.
            if (note->dirty) Send(note);
          });
}

void TDesktopNotify::Close() {
  for (const std::shared_ptr<TNote>& note : notes_) {
    if (note->closed) continue;
    note->closed = true;
    // One on its way is taken away when its id comes.
    if (!note->in_flight && note->id != 0) CloseOnService(note->id);
  }
}

void TDesktopNotify::CloseOnService(uint id) {
  // Without a live connection the close is skipped; the note is already marked closed locally.
  if (!bus_ || !bus_->isConnected()) return;
  QDBusMessage c = QDBusMessage::createMethodCall(
      QString::fromLatin1(kService), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
      QStringLiteral("CloseNotification"));
  c << id;
  bus_->asyncCall(c);
}

void TDesktopNotify::ActionInvoked(uint id, const QString& action) {
  // Only the "default" action from a notification that has a real id is handled; ids the service
  // never gave us find no note.
  if (id == 0 || action != QLatin1String("default")) return;
  for (const std::shared_ptr<TNote>& note : notes_) {
    if (note->id != id) continue;
    std::vector<int32_t> n_abs;
    for (const TSendingRow& r : note->sendings) n_abs.push_back(r.n_abs);
    // Clicked is done with: the next sending gets a notification of its own.
    note->closed = true;
    if (OnActivated && !n_abs.empty()) OnActivated(n_abs);
    return;
  }
}

void TDesktopNotify::NotificationClosed(uint id, uint) {
  if (id == 0) return;
  // The next sending gets a notification of its own.
  for (const std::shared_ptr<TNote>& note : notes_)
    if (note->id == id) note->closed = true;
}
