/*
 * Builds and runs the search bar over the map. The constructor lays out the edit, a note label and
 * the match list, hides them all, and connects typing to Query, list clicks to Pick and the search
 * service's callback to a locked slot. Query passes the edit's text to the service and stores the
 * returned number in asked_. The search thread puts its reply in answer_ under answer_mu_ and
 * queues TakeAnswer, which hands the reply to Answer on the window's thread. Answer drops stale
 * replies and rebuilds the list, and ShowList and FitToMap size the bar to the map.
 */
#include "app/object_search_bar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/qtext.h"
#include "map/drawmap.h"

namespace {

// Gap in pixels between the bar and the map's top and right edges; kWidth caps the bar's width.
constexpr int kMargin = 8;
constexpr int kWidth = 460;
// Text colour of matches that have no coordinates.
const QColor kNoPlaceText(0x9A, 0x12, 0x12);

}  // namespace

TObjectSearchBar::TObjectSearchBar(TDrawMap* map, TBaseClient* objects, int numberColumn)
    : QFrame(map), map_(map) {
  setObjectName(QStringLiteral("ObjectSearch"));
  setStyleSheet(QStringLiteral("#ObjectSearch { background: white; border: 1px solid #7F8A99; }"));
  setAutoFillBackground(true);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(6, 6, 6, 6);
  col->setSpacing(4);
  auto* row = new QHBoxLayout;
  row->setSpacing(4);
  line_ = new QLineEdit(this);
  line_->setObjectName(QStringLiteral("ObjectSearchLine"));
  line_->setPlaceholderText(QW("Объект: номер, часть названия или адреса"));
  line_->setClearButtonEnabled(true);
  row->addWidget(line_, 1);
  auto* close_button = new QToolButton(this);
  close_button->setText(QStringLiteral("\u2715"));
  close_button->setToolTip(QW("Закрыть (Esc)"));
  close_button->setAutoRaise(true);
  close_button->setFocusPolicy(Qt::NoFocus);
  row->addWidget(close_button);
  col->addLayout(row);
  note_ = new QLabel(this);
  note_->hide();
  col->addWidget(note_);
  list_ = new QListWidget(this);
  list_->setObjectName(QStringLiteral("ObjectSearchList"));
  list_->setFocusPolicy(Qt::NoFocus);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setTextElideMode(Qt::ElideRight);
  list_->setUniformItemSizes(false);
  // Two lines a match: the shading tells one from the next.
  list_->setAlternatingRowColors(true);
  list_->hide();
  col->addWidget(list_);
  hide();

  // Single-shot: each pick restarts it, so the mark is cleared once, kMarkMs after the latest
  // pick.
  mark_timer_.setSingleShot(true);
  connect(&mark_timer_, &QTimer::timeout, this, [this] { map_->ClearPlaceMark(); });
  connect(close_button, &QToolButton::clicked, this, &TObjectSearchBar::Close);
  connect(line_, &QLineEdit::textChanged, this, [this] {
    // A new query ends the previous pick's mark.
    mark_timer_.stop();
    map_->ClearPlaceMark();
    Query();
  });
  connect(list_, &QListWidget::itemClicked, this,
          [this](QListWidgetItem* item) { Pick(list_->row(item)); });
  // The line's filter handles keys; the map's filter only follows its resizes.
  line_->installEventFilter(this);
  map_->installEventFilter(this);

  service_ = std::make_unique<objsearch::TSearchService>(
      objects, numberColumn, [this](objsearch::TSearchService::TReply reply) {
        // The search thread: the answer goes to the window's thread through
        // the slot, whose lock orders the two threads' use of its bytes. The
        // bar waits for this thread before it goes, so `this` is alive here.
        {
          svc::MutexLock g(answer_mu_);
          answer_ = std::move(reply);
        }
        QMetaObject::invokeMethod(
            this, [this] { TakeAnswer(); }, Qt::QueuedConnection);
      });
}

TObjectSearchBar::~TObjectSearchBar() {
  map_->removeEventFilter(this);
  // Resetting service_ here stops the search thread before answer_mu_, answer_ and the child
  // widgets the queued call uses are torn down.
  service_.reset();
}

void TObjectSearchBar::Open() {
  service_->Prepare();
  FitToMap();
  show();
  raise();
  line_->setFocus(Qt::ShortcutFocusReason);
  line_->selectAll();
  // Text kept from the last opening brings back the old matches without a new query; the list
  // shows only if there were matches.
  if (!line_->text().isEmpty()) ShowList(!matches_.empty());
}

void TObjectSearchBar::Close() {
  hide();
  map_->setFocus(Qt::OtherFocusReason);
}

void TObjectSearchBar::ObjectsChanged() {
  // Always invalidated, but re-read and re-queried only while open; a hidden bar prepares again on
  // Open.
  service_->Invalidate();
  if (!isVisible()) return;
  service_->Prepare();
  Query();
}

void TObjectSearchBar::Query() {
  if (!service_->Ready() && !line_->text().trimmed().isEmpty()) {
    note_->setText(QW("Подготовка списка объектов…"));
    note_->show();
  }
  // The returned number lets Answer drop late replies: typing "12" then "123" gives two numbers,
  // and a reply for "12" arriving after that is ignored.
  asked_ = service_->Find(FromQ(line_->text()));
}

void TObjectSearchBar::TakeAnswer() {
  std::optional<objsearch::TSearchService::TReply> reply;
  {
    svc::MutexLock g(answer_mu_);
    // Swapping empties the slot, so a reply is shown once. If two replies come before the first
    // queued call runs, that call shows the newer reply and the second call finds nothing.
    reply.swap(answer_);
  }
  if (reply) Answer(std::move(*reply));
}

void TObjectSearchBar::Answer(objsearch::TSearchService::TReply reply) {
  // Overtaken by a newer query: its own answer follows.
  if (reply.Seq != asked_) return;
  ++answers_;
  matches_ = std::move(reply.Matches);
  list_->clear();
  for (const objsearch::TObjectMatch& m : matches_) {
    // Reads "number  name", then "  — нет координат" when there is no place, then the address on a
    // second line.
    QString text = QString::number(m.Number) + QStringLiteral("  ") + ToQ(m.Name);
    if (!m.HasPlace) text += QStringLiteral("  \u2014 ") + QW("нет координат");
    if (!m.Address.empty()) text += QLatin1Char('\n') + ToQ(m.Address);
    auto* item = new QListWidgetItem(text, list_);
    item->setToolTip(text);
    if (!m.HasPlace) item->setForeground(kNoPlaceText);
  }
  // The top row is current, so Enter picks it.
  if (!matches_.empty()) list_->setCurrentRow(0);
  // A blank query clears the list without the "Ничего не найдено" note.
  const bool none = matches_.empty() && !objsearch::FoldText(reply.Query).empty();
  note_->setText(none ? QW("Ничего не найдено") : QString());
  note_->setVisible(none);
  ShowList(!matches_.empty());
}

void TObjectSearchBar::Pick(int i) {
  // Enter on an empty list calls Pick(0), which this check ignores.
  if (i < 0 || static_cast<size_t>(i) >= matches_.size()) return;
  const objsearch::TObjectMatch& m = matches_[static_cast<size_t>(i)];
  TDrawMap::TPlaceMark mark;
  mark.HasPlace = m.HasPlace;
  mark.Lon = m.Lon;
  mark.Lat = m.Lat;
  mark.Text = std::to_string(m.Number) + " " + m.Name;
  if (!m.HasPlace) mark.Text += " - " + W1251("нет координат");
  if (m.HasPlace) map_->CenterOn(m.Lon, m.Lat, kMinZoom);
  map_->SetPlaceMark(mark);
  mark_timer_.start(kMarkMs);
  // The list would cover the place; typing or the arrows bring it back.
  ShowList(false);
}

void TObjectSearchBar::ShowList(bool shown) {
  if (shown) {
    // Height is twice the frame width plus each shown row's hint; with 12 matches only 8 rows are
    // sized and the rest scroll.
    const int rows = std::min(list_->count(), kVisibleRows);
    int h = 2 * list_->frameWidth();
    for (int r = 0; r < rows; ++r) h += list_->sizeHintForRow(r);
    list_->setFixedHeight(h);
  }
  list_->setVisible(shown);
  // The list's height changed, so the bar's size hint changed too.
  FitToMap();
}

void TObjectSearchBar::FitToMap() {
  const int w = std::min(kWidth, map_->width() - 2 * kMargin);
  // Activating the layout first makes sizeHint include the list's new height.
  layout()->activate();
  const int h = std::min(sizeHint().height(), map_->height() - 2 * kMargin);
  // Anchored at the map's top right; on a 300-pixel-wide map w is 284 and x is 8. The max clamps
  // sizes for maps narrower than two margins.
  setGeometry(map_->width() - w - kMargin, kMargin, std::max(w, 0), std::max(h, 0));
}

bool TObjectSearchBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == map_ && event->type() == QEvent::Resize) {
    if (isVisible()) FitToMap();
    // False lets the map handle its own resize as well.
    return false;
  }
  if (watched != line_ || event->type() != QEvent::KeyPress) return false;
  const auto* key = static_cast<QKeyEvent*>(event);
  switch (key->key()) {
    case Qt::Key_Escape:
      Close();
      return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // No current row (-1) picks the first.
      Pick(std::max(list_->currentRow(), 0));
      return true;
    case Qt::Key_Down:
    case Qt::Key_Up: {
      if (list_->count() == 0) return true;
      // The first arrow after a pick only shows the list again and does not move the selection.
      if (!list_->isVisible()) {
        ShowList(true);
        return true;
      }
      const int step = key->key() == Qt::Key_Down ? 1 : -1;
      // Clamped, not wrapped: Up on the first row stays there.
      list_->setCurrentRow(std::clamp(list_->currentRow() + step, 0, list_->count() - 1));
      return true;
    }
    default:
      return false;
  }
}
