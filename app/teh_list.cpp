#include "app/teh_list.h"

#include <QHeaderView>
#include <algorithm>

#include "app/qtext.h"
#include "map/drawmap.h"
#include "map/technician_label.h"
#include "platform/clock.h"

namespace {

int NowMinute() {
  int h = 0, m = 0, s = 0, ms = 0;
  plat::DecodeTime(plat::Now(), h, m, s, ms);
  return h * 60 + m;
}

const std::vector<stru_tehnik>& Technicians(const TDrawMap* map) {
  return map->MapFrames[1].Technicians;
}

}  // namespace

TTehList::TTehList(TDrawMap* map, QWidget* parent) : QTreeWidget(parent), map_(map) {
  setObjectName(QStringLiteral("TehList"));
  setColumnCount(kColumns);
  setHeaderLabels({QW("Техник"), QW("Состояние"), QW("Объект"), QW("Время")});
  setRootIsDecorated(false);
  setUniformRowHeights(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setAllColumnsShowFocus(true);
  header()->setStretchLastSection(false);
  header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  // A click, or the arrow keys moving the current row: the map follows.
  connect(this, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* item, QTreeWidgetItem*) {
            if (!filling_) Show(item);
          });
  connect(this, &QTreeWidget::itemClicked, this,
          [this](QTreeWidgetItem* item, int) { Show(item); });
}

void TTehList::Show(QTreeWidgetItem* item) {
  if (item == nullptr || map_ == nullptr) return;
  map_->ShowTechnician(FromQ(item->text(kName)));
}

void TTehList::Fill() {
  if (map_ == nullptr) return;
  filling_ = true;
  const QString current = currentItem() != nullptr ? currentItem()->text(kName) : QString();
  const auto& list = Technicians(map_);
  // Rows are kept and rewritten: the list does not jump under the operator.
  while (topLevelItemCount() > static_cast<int>(list.size())) delete takeTopLevelItem(0);
  while (topLevelItemCount() < static_cast<int>(list.size())) addTopLevelItem(new QTreeWidgetItem);
  const int now = NowMinute();
  QTreeWidgetItem* keep = nullptr;
  // Only what changed is written: every change has the columns measure all
  // their texts again (they fit their contents).
  auto put = [](QTreeWidgetItem* row, int column, const QString& text) {
    if (row->text(column) != text) row->setText(column, text);
  };
  for (size_t i = 0; i < list.size(); ++i) {
    const stru_tehnik& t = list[i];
    QTreeWidgetItem* row = topLevelItem(static_cast<int>(i));
    put(row, kName, ToQ(t.Name));
    put(row, kStatus, ToQ(mapdraw::StatusLine(t)));
    put(row, kObject, ToQ(t.Line2));
    put(row, kTime, ToQ(mapdraw::TimeText(t, now)));
    const QString tip = ToQ(t.Line3);
    if (row->toolTip(kObject) != tip) row->setToolTip(kObject, tip);
    if (!current.isEmpty() && row->text(kName) == current) keep = row;
  }
  setCurrentItem(keep);
  if (keep == nullptr) clearSelection();
  filling_ = false;
  timesMinute_ = now;
  timesRows_ = topLevelItemCount();
}

void TTehList::RefreshTimes() {
  if (map_ == nullptr) return;
  const auto& list = Technicians(map_);
  const int now = NowMinute();
  const int n = std::min(topLevelItemCount(), static_cast<int>(list.size()));
  if (now == timesMinute_ && n == timesRows_) return;
  timesMinute_ = now;
  timesRows_ = n;
  for (int i = 0; i < n; ++i) {
    const QString time = ToQ(mapdraw::TimeText(list[static_cast<size_t>(i)], now));
    QTreeWidgetItem* row = topLevelItem(i);
    if (row->text(kTime) != time) row->setText(kTime, time);
  }
}
