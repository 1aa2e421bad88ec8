// The technicians list beside the map: the day's technicians, one row each,
// with the texts of their map labels (name, status, object, time). A click or
// the keyboard on a row centres the current map screen on that technician and
// frames the label, as a click on the map would.
#pragma once
#include <QTreeWidget>

class TDrawMap;

class TTehList : public QTreeWidget {
  Q_OBJECT

 public:
  enum Column { kName, kStatus, kObject, kTime, kColumns };

  TTehList(TDrawMap* map, QWidget* parent = nullptr);

  // Rows from the map's technicians (after every replay); the row of the
  // technician picked stays current.
  void Fill();
  // The time column again (it moves on by the minute).
  void RefreshTimes();

 private:
  void Show(QTreeWidgetItem* item);

  TDrawMap* map_;
  bool filling_ = false;
  // The minute and row count the time column was last written for (by Fill
  // or RefreshTimes): within the minute there is nothing to rewrite.
  int timesMinute_ = -1;
  int timesRows_ = -1;
};
