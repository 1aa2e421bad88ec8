/*
 * Lets the user pick a past minute of the day to see the technicians as they were then, and shows
 * that minute as a badge over a corner widget. TTimeLine holds the span (first_ and now_) and the
 * chosen minute_, which is kLive or a minute before now. TTimeScale draws the track and turns
 * mouse positions and keys into minutes. Every choice, whether from the scale, the "now" button or
 * SetSpan, passes through Choose. Choose bounds the minute, redraws the scale and badge, and
 * reports it through OnMinute only when it changed. Follow and SetSpan move the span, and a chosen
 * minute that now has caught up with turns back into live.
 */
#include "app/time_line.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <algorithm>
#include <cmath>

#include "app/qtext.h"
#include "platform/clock.h"

namespace {

// The colour of a past minute: the handle, its time and the map's badge.
const QColor kPast(0xE0, 0x5A, 0x00);

// Left and Right inset the track by this, so the handle drawn at either end of the track stays
// inside the widget.
constexpr int kHandleHalf = 6;  // half the handle's width; the track keeps it inside

// The scale itself: track, hour marks and handle; takes the mouse and keys.
class TTimeScale : public QWidget {
 public:
  explicit TTimeScale(TTimeLine* line) : QWidget(line), line_(line) {
    setObjectName(QStringLiteral("TimeScale"));
    setFocusPolicy(Qt::StrongFocus);
    setMinimumWidth(200);
    setToolTip(
        QW("Техники в прошедшую минуту дня: перетащите ручку или нажимайте стрелки, "
           "Page Up, Page Down, Home, End"));
  }

  QSize sizeHint() const override { return {400, 2 * fontMetrics().height() + 14}; }
  QSize minimumSizeHint() const override { return {200, 2 * fontMetrics().height() + 14}; }

  // The track's ends and height.
  int Left() const { return kHandleHalf + 2; }
  // The track is kept at least one pixel long, so MinuteAt never divides by zero on a very narrow
  // widget. With width 10, width - 9 is 1, so Right is Left + 1 = 9.
  int Right() const { return std::max(Left() + 1, width() - kHandleHalf - 3); }
  int TrackY() const { return fontMetrics().height() + 5; }

  // Maps the span Begin..End linearly onto Left..Right. With Begin 480, End 600, Left 8 and Right
  // 208, minute 540 gives f = 0.5 and x = 108. An empty span puts every minute at the right end.
  int XOf(int minute) const {
    const int b = line_->Begin(), e = line_->End();
    if (e <= b) return Right();
    const double f = static_cast<double>(minute - b) / (e - b);
    return Left() + static_cast<int>(std::lround(f * (Right() - Left())));
  }

  // The inverse of XOf: x is clamped to the track and rounded to the nearest minute, so x = 108 in
  // the example gives 540 and any x left of the track gives Begin.
  int MinuteAt(int x) const {
    const int b = line_->Begin(), e = line_->End();
    const double f = static_cast<double>(x - Left()) / (Right() - Left());
    return b + static_cast<int>(std::lround(std::clamp(f, 0.0, 1.0) * (e - b)));
  }

  // The minute the handle stands at.
  int Shown() const { return line_->Minute() == TTimeLine::kLive ? line_->End() : line_->Minute(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFontMetrics fm = fontMetrics();
    const bool live = line_->Minute() == TTimeLine::kLive;
    const int y = TrackY();
    const int hx = XOf(Shown());
    const QPalette& pal = palette();
    // The track: the part up to the handle darker, what lies after it (when
    // in the past) in a light tint of the past colour.
    p.setPen(Qt::NoPen);
    p.setBrush(pal.color(QPalette::Mid));
    p.drawRoundedRect(QRectF(Left(), y - 2, Right() - Left(), 4), 2, 2);
    if (!live) {
      QColor after = kPast;
      after.setAlpha(70);
      p.setBrush(after);
      p.drawRect(QRectF(hx, y - 2, Right() - hx, 4));
    }
    // Hour marks, labelled as often as their texts leave room.
    const int b = line_->Begin(), e = line_->End();
    if (e > b) {
      // Chooses the smallest hour step whose spacing fits a label, and 24 when none does. With 20
      // px per hour and a 45 px label, steps 1, 2 and 3 give 20, 40 and 60 px, so every third hour
      // is labelled.
      const double per_hour = 60.0 * (Right() - Left()) / (e - b);
      const int label_w = fm.horizontalAdvance(QStringLiteral("00:00")) + 10;
      int every = 1;
      for (int step : {1, 2, 3, 4, 6, 12, 24}) {
        every = step;
        if (step * per_hour >= label_w) break;
      }
      p.setPen(pal.color(QPalette::WindowText));
      // Starts at the first whole hour at or after Begin: b = 485 gives h = 9, which is minute
      // 540.
      for (int h = (b + 59) / 60; h * 60 <= e; ++h) {
        const int x = XOf(h * 60);
        const bool labelled = h % every == 0;
        p.drawLine(x, y + 3, x, y + (labelled ? 8 : 6));
        if (!labelled) continue;
        const QString t = TTimeLine::MinuteText(h * 60);
        const int tw = fm.horizontalAdvance(t);
        // Moves the labels at the edges inward so their text is not cut off by the widget's
        // border.
        const int tx = std::clamp(x - tw / 2, 0, width() - tw);
        p.drawText(tx, y + 9 + fm.ascent(), t);
      }
    }
    // The handle.
    const QColor fill = !isEnabled() ? pal.color(QPalette::Disabled, QPalette::Button)
                        : live       ? pal.color(QPalette::Highlight)
                                     : kPast;
    p.setPen(QPen(fill.darker(150), 1));
    p.setBrush(fill);
    const QRectF handle(hx - kHandleHalf + 0.5, y - 8.5, 2 * kHandleHalf - 1, 17);
    p.drawRoundedRect(handle, 3, 3);
    if (hasFocus()) {
      p.setBrush(Qt::NoBrush);
      p.setPen(QPen(pal.color(QPalette::WindowText), 1, Qt::DotLine));
      p.drawRect(handle.adjusted(-2, -2, 2, 2));
    }
    // The chosen time above the handle while it is not now.
    if (!live) {
      QFont bold = font();
      bold.setBold(true);
      p.setFont(bold);
      const QFontMetrics bfm(bold);
      const QString t = TTimeLine::MinuteText(Shown());
      const int tw = bfm.horizontalAdvance(t);
      // The max keeps the upper bound from falling below 0 when the widget is narrower than the
      // bold text.
      const int tx = std::clamp(hx - tw / 2, 0, std::max(0, width() - tw));
      p.setPen(kPast);
      p.drawText(tx, bfm.ascent() - 1, t);
    }
  }

  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
    setFocus(Qt::MouseFocusReason);
    dragging_ = true;
    ChooseAt(e->position().toPoint().x());
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (dragging_ && (e->buttons() & Qt::LeftButton)) ChooseAt(e->position().toPoint().x());
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton) dragging_ = false;
  }

  // Backward steps stop at Begin. Forward steps go through Choose, which turns now or later into
  // live, so Right, Up or Page Up near the end returns to live.
  void keyPressEvent(QKeyEvent* e) override {
    const int at = Shown();
    switch (e->key()) {
      case Qt::Key_Left:
      case Qt::Key_Down:
        line_->Choose(std::max(line_->Begin(), at - 1));
        break;
      case Qt::Key_Right:
      case Qt::Key_Up:
        line_->Choose(at + 1);
        break;
      case Qt::Key_PageDown:
        line_->Choose(std::max(line_->Begin(), at - 60));
        break;
      case Qt::Key_PageUp:
        line_->Choose(at + 60);
        break;
      case Qt::Key_Home:
        line_->Choose(line_->Begin());
        break;
      case Qt::Key_End:
        line_->Choose(TTimeLine::kLive);
        break;
      default:
        // Keys the scale does not use go to the base class, which leaves them unaccepted.
        QWidget::keyPressEvent(e);
        return;
    }
    e->accept();
  }

  void focusInEvent(QFocusEvent* e) override {
    QWidget::focusInEvent(e);
    update();
  }
  void focusOutEvent(QFocusEvent* e) override {
    QWidget::focusOutEvent(e);
    update();
  }

 private:
  void ChooseAt(int x) {
    // The right end is now: the live state, not a frozen "now".
    line_->Choose(x >= Right() ? TTimeLine::kLive : MinuteAt(x));
  }

  TTimeLine* line_;
  bool dragging_ = false;
};

// The wall clock's minute of the day with the seconds dropped: 14:37:59 gives 877.
int ClockMinute() {
  int h = 0, m = 0, s = 0, ms = 0;
  plat::DecodeTime(plat::Now(), h, m, s, ms);
  return h * 60 + m;
}

}  // namespace

TTimeLine::TTimeLine(QWidget* corner, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("TimeLine"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(6, 2, 6, 2);
  row->setSpacing(8);
  scale_ = new TTimeScale(this);
  row->addWidget(scale_, 1);
  now_button_ = new QPushButton(QW("Сейчас"), this);
  now_button_->setObjectName(QStringLiteral("TimeLineNow"));
  now_button_->setToolTip(QW("Вернуться к текущему состоянию техников"));
  row->addWidget(now_button_, 0, Qt::AlignVCenter);
  connect(now_button_, &QPushButton::clicked, this, [this] { Choose(kLive); });
  if (corner != nullptr) {
    badge_ = new QLabel(corner);
    badge_->setObjectName(QStringLiteral("TimeLineBadge"));
    // Over the map, never in its way: the pointer goes through to the map.
    badge_->setAttribute(Qt::WA_TransparentForMouseEvents);
    badge_->setStyleSheet(
        QStringLiteral("QLabel { background: rgba(255, 255, 255, 225); color: #E05A00;"
                       " border: 2px solid #E05A00; border-radius: 4px; padding: 2px 10px; }"));
    badge_->hide();
  }
  // Reads the clock at creation, so Begin and the scale's span have a value before the first
  // Follow.
  now_ = ClockMinute();
  UpdateLook();
}

TTimeLine::~TTimeLine() {
  // The map may outlive the line.
  delete badge_.data();
}

QString TTimeLine::MinuteText(int minute) {
  return QString::asprintf("%02d:%02d", minute / 60, minute % 60);
}

// With no first event yet, the span shrinks to now alone. A first event later than now, for
// example after the clock was set back, is replaced by now: first 500 and now 480 give 480.
int TTimeLine::Begin() const {
  return first_ < 0 ? now_ : std::min(first_, now_);
}

// Negative now values are raised to 0. An unchanged span returns at once and leaves the look as it
// is; going back to live through Choose redraws the look itself.
void TTimeLine::SetSpan(int first, int now) {
  if (first == first_ && now == now_) return;
  first_ = first;
  now_ = std::max(0, now);
  // Now back at or before the chosen minute (the clock set back, another
  // day): the past is the present again.
  if (minute_ != kLive && minute_ >= now_) {
    Choose(kLive);
    return;
  }
  UpdateLook();
}

void TTimeLine::Follow(int first) {
  SetSpan(first, ClockMinute());
}

// With Begin 480 and now 600: 470 is raised to 480, 600 or later becomes kLive, and 599 is kept.
// Choosing the minute already chosen does not call OnMinute again.
void TTimeLine::Choose(int minute) {
  if (minute != kLive) {
    minute = std::max(minute, Begin());
    if (minute >= now_) minute = kLive;
  }
  if (minute == minute_) return;
  minute_ = minute;
  UpdateLook();
  if (OnMinute) OnMinute(minute_);
}

void TTimeLine::UpdateLook() {
  const bool live = minute_ == kLive;
  // The scale is disabled only while live with an empty span, when there is no past to pick. While
  // a past minute is chosen it stays enabled, so the choice can still be moved.
  scale_->setEnabled(Begin() < now_ || !live);
  now_button_->setEnabled(!live);
  scale_->update();
  if (badge_ == nullptr) return;
  if (live) {
    badge_->hide();
    return;
  }
  badge_->setText(QStringLiteral("<div style='font-size:small'>%1</div>"
                                 "<div style='font-size:26pt; font-weight:bold'>%2</div>")
                      .arg(QW("Техники на"), MinuteText(minute_)));
  badge_->adjustSize();
  // Placed 10 px in from the corner widget's top left and raised above its sibling widgets so it
  // stays in view.
  badge_->move(10, 10);
  badge_->raise();
  badge_->show();
}
