// The day report per technician in a dialog: the visits and the totals in two
// sortable tables (Ctrl+C copies the selected cells, tab-separated), printed
// through the print dialog, saved as PDF or as CSV. The dialog holds its own
// copy of the report: what happens in the window while it is open (new events
// in the nested event loop) changes nothing in it.
#pragma once
#include <QDialog>
#include <string>
#include <vector>

#include "tehwork/day_report.h"

class QTableWidget;
class TBaseClient;
class THistory;

class TDayReportDialog : public QDialog {
 public:
  // title: "Отчёт за день dd.mm.yyyy" (Windows-1251); file_stem: the file
  // name offered when saving, without extension.
  TDayReportDialog(TDayReport report, std::string title, std::string file_stem,
                   QWidget* parent = nullptr);

  QTableWidget* Visits() const { return visits_; }
  QTableWidget* Totals() const { return totals_; }
  // The selected cells of the table with the focus, rows by lines and cells
  // by tabs, as Ctrl+C puts them on the clipboard.
  QString SelectedText() const;
  // Writes the file; a failure is told in a message box and returns false.
  bool SaveCsv(const QString& path);
  bool SavePdf(const QString& path);

 protected:
  // Ctrl+C on either table, before the table's own copy of one cell.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Print();
  void AskSave(bool pdf);

  TDayReport report_;
  std::string title_;
  std::string file_stem_;
  QTableWidget* visits_;
  QTableWidget* totals_;
};

// The report of the history in the store, with names and addresses from the
// object table (objects: the table, index: object number -> its 1-based
// position, either may be null), shown in the dialog until it is closed.
void ShowDayReport(QWidget* parent, THistory& history, TBaseClient* objects,
                   const std::vector<int32_t>* index);
