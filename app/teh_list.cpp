/*
 * Shows the technicians of the map's frame 1 in a four-column list and ties that list to the map
 * in both directions. Choosing a row calls the map's ShowTechnician, and the map's
 * OnSelectTechnician event makes the row with that name current. Fill rewrites the rows in place
 * and restores the current row by name; RefreshTimes rewrites only the time column, and only when
 * the label minute or the row count has changed. The filling_ flag stops current-row changes made
 * by code from moving the map. FitColumns splits the viewport's width, giving the time column its
 * widest text and the others fixed shares, measured through a cache of time-text widths.
 */
#include "app/teh_list.h"

#include <QApplication>
#include <QHeaderView>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <algorithm>

#include "app/qtext.h"
#include "map/drawmap.h"
#include "map/technician_label.h"

namespace {

const std::vector<stru_tehnik>& Technicians(const TDrawMap* map) {
  return map->MapFrame(1).Technicians;
}

// The whole label, for the tooltip of every cell of the row.
QString WholeLabel(const stru_tehnik& t, const QString& time) {
  // The tip's lines are the name, then the status and time, then Line2, and Line3 only when it is
  // not empty.
  QString tip = ToQ(t.Name) + QLatin1Char('\n') + ToQ(mapdraw::StatusLine(t)) + QLatin1Char(' ') +
                time + QLatin1Char('\n') + ToQ(t.Line2);
  if (!t.Line3.empty()) tip += QLatin1Char('\n') + ToQ(t.Line3);
  return tip;
}

void PutTip(QTreeWidgetItem* row, const QString& tip) {
  // Every column gets the same tip, and it is set only where it differs, so an unchanged row
  // causes no work.
  for (int c = 0; c < TTehList::kColumns; ++c)
    if (row->toolTip(c) != tip) row->setToolTip(c, tip);
}

// Two lines a row: a text wider than its column goes on at its last space or
// bracket that fits ("На объекте" over "(Монтаж)"), and only the second line
// is cut with an ellipsis.
class TTwoLines : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const QSize one = QStyledItemDelegate::sizeHint(option, index);
    const QFontMetrics fm(option.font);
    // Each row is at least two line spacings plus 6 pixels high, so any row has room for two
    // lines.
    return QSize(one.width(), std::max(one.height(), 2 * fm.lineSpacing() + 6));
  }

  void paint(QPainter* p, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    const QString text = opt.text;
    // With the text cleared, the style draws the background, selection and focus, and the delegate
    // then draws the text itself.
    opt.text.clear();
    const QWidget* w = opt.widget;
    QStyle* style = w != nullptr ? w->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, p, w);
    const QRect r =
        style->subElementRect(QStyle::SE_ItemViewItemText, &opt, w).adjusted(3, 0, -3, 0);
    const QFontMetrics fm(opt.font);
    QString first = text, second;
    // A text that fits is drawn on one line. Otherwise the first line falls back to the whole text
    // elided, for when no break fits.
    if (fm.horizontalAdvance(text) > r.width()) {
      first = fm.elidedText(text, Qt::ElideRight, r.width());
      // The last break that fits: at a space, or before a bracket.
      for (qsizetype at = text.size() - 1; at > 0; --at) {
        const QChar c = text[at];
        if (c != QLatin1Char(' ') && c != QLatin1Char('(')) continue;
        if (fm.horizontalAdvance(text.left(at)) > r.width()) continue;
        first = text.left(at);
        second =
            fm.elidedText(text.mid(c == QLatin1Char(' ') ? at + 1 : at), Qt::ElideRight, r.width());
        break;
      }
    }
    // Picks the colour group the way item views do: Disabled when the widget is disabled, Normal
    // when it is active, otherwise Inactive.
    const QPalette::ColorGroup group = !(opt.state & QStyle::State_Enabled) ? QPalette::Disabled
                                       : (opt.state & QStyle::State_Active) ? QPalette::Normal
                                                                            : QPalette::Inactive;
    p->save();
    p->setFont(opt.font);
    p->setPen(opt.palette.color(
        group, opt.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
    const int lines = second.isEmpty() ? 1 : 2;
    // Centres the text vertically, whether it takes one line or two.
    int y = r.top() + (r.height() - lines * fm.lineSpacing()) / 2;
    for (const QString& line : {first, second}) {
      if (line.isEmpty()) continue;
      p->drawText(QRect(r.left(), y, r.width(), fm.lineSpacing()), Qt::AlignLeft | Qt::AlignVCenter,
                  line);
      y += fm.lineSpacing();
    }
    p->restore();
  }
};

}  // namespace

TTehList::TTehList(TDrawMap* map, QWidget* parent) : QTreeWidget(parent), map_(map) {
  setObjectName(QStringLiteral("TehList"));
  setColumnCount(kColumns);
  setHeaderLabels({QW("Техник"), QW("Состояние"), QW("Объект"), QW("Время")});
  setRootIsDecorated(false);
  setUniformRowHeights(true);
  setItemDelegate(new TTwoLines(this));
  setSelectionMode(QAbstractItemView::SingleSelection);
  setAllColumnsShowFocus(true);
  // The panel has a fixed width: the columns share it, nothing scrolls sideways.
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setTextElideMode(Qt::ElideRight);
  header()->setStretchLastSection(false);
  header()->setSectionResizeMode(QHeaderView::Fixed);
  header()->setTextElideMode(Qt::ElideRight);
  header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // The vertical scroll bar coming or going changes the room.
  connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { FitColumns(); });
  if (map_ != nullptr)
    map_->Events().OnSelectTechnician = [this](TDrawMap*, const std::string& name) {
      Select(name);
    };
  // A click, or the arrow keys moving the current row: the map follows.
  connect(this, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* item, QTreeWidgetItem*) {
            // Skipped while Fill or Select move the current row, so only the operator's moves
            // reach the map.
            if (!filling_) Show(item);
          });
  // A click on the row that is already current does not change the current item, so clicks are
  // handled as well.
  connect(this, &QTreeWidget::itemClicked, this,
          [this](QTreeWidgetItem* item, int) { Show(item); });
}

TTehList::~TTehList() {
  // The handler captures this; if the map is gone, the QPointer is null and nothing is cleared.
  if (map_ != nullptr) map_->Events().OnSelectTechnician = nullptr;
}

void TTehList::resizeEvent(QResizeEvent* e) {
  QTreeWidget::resizeEvent(e);
  FitColumns();
}

void TTehList::FitColumns() {
  const int room = viewport()->width();
  // The viewport has no width before layout, and nothing is fitted then.
  if (room <= 0) return;
  // The time is never cut: as wide as its widest line (on the way it carries
  // a second value in brackets, on the second line).
  const int pad = 2 * style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 12;
  // The time column is never narrower than a four-digit clock reading.
  int time = TimeWidth(QStringLiteral("00:00")) + pad;
  for (int i = 0; i < topLevelItemCount(); ++i) {
    const QString t = topLevelItem(i)->text(kTime);
    const qsizetype at = t.indexOf(QLatin1Char('('));
    // A time with a bracket is drawn on two lines, so the wider of the part before the bracket and
    // the part from it counts.
    const int widest =
        at < 0 ? TimeWidth(t) : std::max(TimeWidth(t.left(at)), TimeWidth(t.mid(at)));
    time = std::max(time, widest + pad);
  }
  // The time column never takes more than a third of the room.
  time = std::min(time, room / 3);
  // The rest in the proportions of what the columns usually hold.
  const int rest = room - time;
  // For example, room 400 with time 80 leaves 320: name 102, status 118, and the object column
  // takes the remaining 100, so rounding never leaves a gap.
  const int name = rest * 32 / 100, status = rest * 37 / 100;
  const int widths[kColumns] = {name, status, rest - name - status, time};
  for (int c = 0; c < kColumns; ++c)
    if (columnWidth(c) != widths[c]) setColumnWidth(c, widths[c]);
}

int TTehList::TimeWidth(const QString& text) {
  // A cached width is returned as is; a font or style change empties the cache.
  if (auto it = timeWidths_.constFind(text); it != timeWidths_.constEnd()) return *it;
  // At 4096 entries the whole cache is dropped rather than trimmed.
  if (timeWidths_.size() >= kMaxTimeWidths) timeWidths_.clear();
  const int w = QFontMetrics(font()).horizontalAdvance(text);
  timeWidths_.insert(text, w);
  return w;
}

void TTehList::changeEvent(QEvent* e) {
  if (e->type() == QEvent::FontChange || e->type() == QEvent::StyleChange) timeWidths_.clear();
  QTreeWidget::changeEvent(e);
}

void TTehList::Select(const std::string& name) {
  QTreeWidgetItem* found = nullptr;
  const QString wanted = ToQ(name);
  // An empty name matches nothing, so the current row is cleared; if two rows share a name, the
  // later one wins.
  for (int i = 0; i < topLevelItemCount() && !name.empty(); ++i)
    if (topLevelItem(i)->text(kName) == wanted) found = topLevelItem(i);
  // Show is not called: the pick came from the map.
  filling_ = true;
  setCurrentItem(found);
  if (found == nullptr) clearSelection();
  if (found != nullptr) scrollToItem(found);
  filling_ = false;
}

void TTehList::Show(QTreeWidgetItem* item) {
  if (item == nullptr || map_ == nullptr) return;
  map_->ShowTechnician(FromQ(item->text(kName)));
}

void TTehList::Fill() {
  if (map_ == nullptr) return;
  filling_ = true;
  // The current row is remembered by name, because rewriting may put another technician in the
  // same item.
  const QString current = currentItem() != nullptr ? currentItem()->text(kName) : QString();
  const auto& list = Technicians(map_);
  // Rows are kept and rewritten: the list does not jump under the operator.
  while (topLevelItemCount() > static_cast<int>(list.size())) delete takeTopLevelItem(0);
  while (topLevelItemCount() < static_cast<int>(list.size())) addTopLevelItem(new QTreeWidgetItem);
  const int now = map_->LabelMinute();
  QTreeWidgetItem* keep = nullptr;
  // Only what changed is written: the view repaints what was written.
  auto put = [](QTreeWidgetItem* row, int column, const QString& text) {
    if (row->text(column) != text) row->setText(column, text);
  };
  for (size_t i = 0; i < list.size(); ++i) {
    const stru_tehnik& t = list[i];
    QTreeWidgetItem* row = topLevelItem(static_cast<int>(i));
    put(row, kName, ToQ(t.Name));
    put(row, kStatus, ToQ(mapdraw::StatusLine(t)));
    put(row, kObject, ToQ(t.Line2));
    const QString time = ToQ(mapdraw::TimeText(t, now));
    put(row, kTime, time);
    PutTip(row, WholeLabel(t, time));
    // If the same name appears twice, the later row becomes current.
    if (!current.isEmpty() && row->text(kName) == current) keep = row;
  }
  // A null item leaves no current row, and any selection is cleared as well.
  setCurrentItem(keep);
  if (keep == nullptr) clearSelection();
  filling_ = false;
  // Recording the minute and row count lets RefreshTimes skip until either changes.
  timesMinute_ = now;
  timesRows_ = topLevelItemCount();
  FitColumns();
}

void TTehList::RefreshTimes() {
  if (map_ == nullptr) return;
  const auto& list = Technicians(map_);
  const int now = map_->LabelMinute();
  // Bounded by both counts, in case the map's list has changed since the last Fill.
  const int n = std::min(topLevelItemCount(), static_cast<int>(list.size()));
  if (now == timesMinute_ && n == timesRows_) return;
  timesMinute_ = now;
  timesRows_ = n;
  for (int i = 0; i < n; ++i) {
    const stru_tehnik& t = list[static_cast<size_t>(i)];
    const QString time = ToQ(mapdraw::TimeText(t, now));
    QTreeWidgetItem* row = topLevelItem(i);
    // An unchanged time also leaves the tooltip as it is.
    if (row->text(kTime) == time) continue;
    row->setText(kTime, time);
    PutTip(row, WholeLabel(t, time));
  }
  // A new time text can widen the time column.
  FitColumns();
}
