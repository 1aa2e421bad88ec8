#include "app/sendings_alert.h"

#include <QFont>
#include <QPainter>
#include <QPixmap>
#include <algorithm>

#include "app/qtext.h"

QIcon BadgeIcon(const QIcon& base, int n) {
  if (n <= 0) return base;
  QIcon out;
  for (int size : {16, 22, 24, 32, 48, 64}) {
    QPixmap p = base.pixmap(size, size);
    if (p.isNull()) {
      p = QPixmap(size, size);
      p.fill(Qt::transparent);
    }
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    const QString text = n > 99 ? QStringLiteral("99+") : QString::number(n);
    QFont f = g.font();
    f.setBold(true);
    // At tray sizes the number needs more of the icon to stay legible.
    f.setPixelSize(std::max(9, size * 9 / 20));
    g.setFont(f);
    const int h = std::min(size, std::max(12, size * 11 / 20));
    const int w = std::max(g.fontMetrics().horizontalAdvance(text) + h / 3, h);
    const QRect badge(size - std::min(w, size), 0, std::min(w, size), h);
    g.setPen(Qt::NoPen);
    g.setBrush(QColor(0xD0, 0x10, 0x10));
    g.drawRoundedRect(badge, h / 2.0, h / 2.0);
    g.setPen(Qt::white);
    g.drawText(badge, Qt::AlignCenter, text);
    g.end();
    out.addPixmap(p);
  }
  return out;
}

TSendingsAlert::TSendingsAlert(Links links, QObject* parent)
    : QObject(parent), l_(std::move(links)), notify_(new TDesktopNotify(l_.Bus, l_.Log, this)) {
  notify_->SetApplication(l_.AppName, l_.DesktopEntry);
  notify_->OnActivated = [this](const std::vector<int32_t>& n_abs) { Activated(n_abs); };
}

TSendingsAlert::~TSendingsAlert() {
  // Nothing of this run is left on the desktop.
  notify_->Close();
}

void TSendingsAlert::SetOn(bool on) {
  on_ = on;
  if (!on) {
    notify_->Close();
    sendings_.ClearUnreviewed();
    delete tray_;
    tray_ = nullptr;
  } else if (tray_ == nullptr && QSystemTrayIcon::isSystemTrayAvailable()) {
    tray_ = new QSystemTrayIcon(this);
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
      if (r == QSystemTrayIcon::Trigger || r == QSystemTrayIcon::DoubleClick) TrayActivated();
    });
    shown_count_ = -1;
  }
  Counted();
  if (tray_ != nullptr) tray_->show();
}

void TSendingsAlert::Listed(const std::vector<TSendingRow>& rows, bool loaded, int64_t loads) {
  // The look is taken with the announcements off too: switched on again,
  // they do not take the whole table for new.
  const std::vector<TSendingRow> fresh = sendings_.Look(rows, loaded, loads);
  if (!on_) {
    sendings_.ClearUnreviewed();
    return;
  }
  if (!fresh.empty() && !(l_.Looking && l_.Looking())) notify_->Announce(fresh);
  // One that came onto the card under the operator's eyes is seen.
  CardShown();
  Counted();
}

void TSendingsAlert::CardShown() {
  if (!on_ || !l_.Looking || !l_.OnCard || !l_.Looking()) return;
  if (sendings_.Reviewed(l_.OnCard())) Counted();
}

void TSendingsAlert::TrayActivated() {
  Activated(sendings_.UnreviewedList());
}

void TSendingsAlert::Activated(const std::vector<int32_t>& n_abs) {
  // The unreviewed first, in the order they came; then the rest, so a
  // notification whose sendings were all seen still shows its first.
  std::vector<int32_t> order;
  for (int32_t n : n_abs)
    if (sendings_.IsUnreviewed(n)) order.push_back(n);
  for (int32_t n : n_abs)
    if (!sendings_.IsUnreviewed(n)) order.push_back(n);
  if (l_.Show) l_.Show(order);
  // The operator asked for it: it is seen, whether the desktop lets the
  // window take the focus or not.
  if (l_.OnCard && sendings_.Reviewed(l_.OnCard())) Counted();
}

void TSendingsAlert::Counted() {
  const int n = Unreviewed();
  if (n == 0) notify_->Close();
  if (n == shown_count_) return;
  shown_count_ = n;
  if (tray_ != nullptr) {
    tray_->setIcon(BadgeIcon(l_.Icon, n));
    tray_->setToolTip(l_.Title + QLatin1Char('\n') +
                      (n > 0 ? QW("Непросмотренных фотографий: ") + QString::number(n)
                             : QW("Непросмотренных фотографий нет")));
  }
  if (l_.OnCount) l_.OnCount(n);
}
