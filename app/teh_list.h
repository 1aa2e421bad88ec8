// The technicians list beside the map: the day's technicians, one row each,
// with the texts of their map labels (name, status, object, time). A click or
// the keyboard on a row centres the current map screen on that technician and
// frames the label, as a click on the map would; a label picked on the map
// makes its row current. The columns share the panel's width: a text longer
// than its column is cut with an ellipsis, and every cell's tooltip holds the
// whole label.
#pragma once
#include <QHash>
#include <QPointer>
#include <QString>
#include <QTreeWidget>

class TDrawMap;

class TTehList : public QTreeWidget {
  Q_OBJECT

 public:
  enum Column { kName, kStatus, kObject, kTime, kColumns };

  TTehList(TDrawMap* map, QWidget* parent = nullptr);
  ~TTehList() override;

  // Rows from the map's technicians (after every replay); the row of the
  // technician picked stays current.
  void Fill();
  // The time column again (it moves on by the minute).
  void RefreshTimes();
  // The row of the technician picked on the map becomes current (none: no
  // row); the map is not moved.
  void Select(const std::string& name);

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void changeEvent(QEvent* e) override;

 private:
  void Show(QTreeWidgetItem* item);
  // Column widths from the viewport's width and the font.
  void FitColumns();
  // A time text's width in the list's font; measured once (shaping a text
  // costs more than the rest of a refresh).
  int TimeWidth(const QString& text);

  QPointer<TDrawMap> map_;
  bool filling_ = false;
  // The minute and row count the time column was last written for (by Fill
  // or RefreshTimes): within the minute there is nothing to rewrite.
  int timesMinute_ = -1;
  int timesRows_ = -1;
  // Widths of the time texts met, in the current font (emptied when the font
  // changes or the set grows past a few days' worth of clock readings).
  QHash<QString, int> timeWidths_;
  static constexpr qsizetype kMaxTimeWidths = 4096;
};
