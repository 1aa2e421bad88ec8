/*
 * Shows a technician day report in a modal dialog and handles its copy, print and save actions.
 * ShowDayReport snapshots the history and derives the report's day from the store's name. It also
 * sets the minute until which open work counts, builds the report with an object lookup and opens
 * the dialog with its own copy. The dialog fills two sortable tables through Fill, whose Cell
 * items sort numerically by keys from VisitKey or TotalsKey. Ctrl+C copies the selection in
 * on-screen order. Printing and PDF go through the day-report print functions, and CSV through a
 * file write.
 */
#include "app/day_report_dialog.h"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <map>
#include <new>
#include <utility>

#include "app/day_report_print.h"
#include "app/msgbox.h"
#include "app/qtext.h"
#include "history/history.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "tables/base_client.h"

namespace {

// A cell sorted by a number (a minute, a count, an object number) where it
// has one, else by its text.
class Cell : public QTableWidgetItem {
 public:
  Cell(const QString& text, double key, bool keyed) : QTableWidgetItem(text) {
    if (keyed) setData(Qt::UserRole, key);
    setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
  }
  // Two keyed cells compare by number. Between a keyed and an unkeyed cell, the unkeyed one comes
  // first. Two unkeyed cells compare their text by locale.
  bool operator<(const QTableWidgetItem& other) const override {
    const QVariant a = data(Qt::UserRole), b = other.data(Qt::UserRole);
    if (a.isValid() && b.isValid()) return a.toDouble() < b.toDouble();
    if (a.isValid() != b.isValid()) return b.isValid();  // empty cells first
    return QString::localeAwareCompare(text(), other.text()) < 0;
  }
};

// The sort key of column c of a visit: minutes and numbers; an open departure
// after every closed one.
std::pair<double, bool> VisitKey(const TDayVisit& v, int c) {
  switch (c) {
    case 1:
      // A negative value means the cell has no number, so it sorts by text.
      return {static_cast<double>(v.ObjectNumber), v.ObjectNumber >= 0};
    case 5:
      return {static_cast<double>(v.Arrival), v.Arrival >= 0};
    case 6:
      // 1e6 is beyond any minute of a day (at most 1440), so open visits sort after every closed
      // departure.
      return {v.Open ? 1e6 : static_cast<double>(v.Departure), v.Open || v.Departure >= 0};
    case 7:
      return {static_cast<double>(v.Duration), v.Duration >= 0};
    case 8:
      return {static_cast<double>(v.Road), v.Road >= 0};
    default:
      return {0, false};
  }
}

std::pair<double, bool> TotalsKey(const TDayTotals& t, int c) {
  switch (c) {
    case 1:
      // Totals columns 1 to 4 always carry a number; every other column sorts by text.
      return {static_cast<double>(t.Visits), true};
    case 2:
      return {static_cast<double>(t.OnSites), true};
    case 3:
      return {static_cast<double>(t.OnRoad), true};
    case 4:
      return {static_cast<double>(t.Other), true};
    default:
      return {0, false};
  }
}

QTableWidget* NewTable(const std::vector<std::string>& header, QWidget* parent) {
  auto* t = new QTableWidget(0, static_cast<int>(header.size()), parent);
  QStringList labels;
  for (const std::string& h : header) labels << ToQ(h);
  t->setHorizontalHeaderLabels(labels);
  t->verticalHeader()->hide();
  // One line of text per row: a day's visits are many.
  t->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // Six pixels of padding above the font's line height.
  t->verticalHeader()->setDefaultSectionSize(t->fontMetrics().height() + 6);
  t->setSelectionMode(QAbstractItemView::ExtendedSelection);
  t->setEditTriggers(QAbstractItemView::NoEditTriggers);
  t->setWordWrap(false);
  t->setAlternatingRowColors(true);
  return t;
}

// Creates one Cell per text, with the numeric key that `key` gives for its row and column.
template <class Row, class Key>
void Fill(QTableWidget* t, const std::vector<Row>& rows,
          std::vector<std::string> (*cells)(const Row&), Key key) {
  t->setRowCount(static_cast<int>(rows.size()));
  for (size_t r = 0; r < rows.size(); ++r) {
    const std::vector<std::string> texts = cells(rows[r]);
    for (size_t c = 0; c < texts.size(); ++c) {
      const auto [k, keyed] = key(rows[r], static_cast<int>(c));
      t->setItem(static_cast<int>(r), static_cast<int>(c), new Cell(ToQ(texts[c]), k, keyed));
    }
  }
  t->resizeColumnsToContents();
  // The day's order until the operator sorts by a column.
  t->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
  // Sorting is switched on only after all items are in; with it on, each setItem could reorder
  // rows while they are being filled.
  t->setSortingEnabled(true);
}

}  // namespace

TDayReportDialog::TDayReportDialog(TDayReport report, std::string title, std::string file_stem,
                                   QWidget* parent)
    : QDialog(parent),
      report_(std::move(report)),
      title_(std::move(title)),
      file_stem_(std::move(file_stem)) {
  setWindowTitle(ToQ(title_));
  setObjectName(QStringLiteral("DayReport"));
  auto* col = new QVBoxLayout(this);
  auto* heading = new QLabel(ToQ(title_), this);
  QFont bold = heading->font();
  bold.setBold(true);
  bold.setPointSizeF(bold.pointSizeF() * 1.2);
  heading->setFont(bold);
  col->addWidget(heading);
  visits_ = NewTable(DayReportHeader(), this);
  visits_->setObjectName(QStringLiteral("Visits"));
  Fill(visits_, report_.Rows, &DayReportCells, VisitKey);
  // Names and addresses can be long: they get a fair width, the note the rest.
  for (int c : {2, 3}) visits_->setColumnWidth(c, std::min(visits_->columnWidth(c), 260));
  visits_->horizontalHeader()->setStretchLastSection(true);
  col->addWidget(visits_, 1);

  col->addWidget(new QLabel(QW("Итого по техникам"), this));
  totals_ = NewTable(DayTotalsHeader(), this);
  totals_->setObjectName(QStringLiteral("Totals"));
  Fill(totals_, report_.Totals, &DayTotalsCells, TotalsKey);
  totals_->horizontalHeader()->setStretchLastSection(true);
  // Up to eight technicians without a scroll bar; more scroll.
  const int shown = std::clamp(totals_->rowCount(), 1, 8);
  totals_->setFixedHeight(totals_->horizontalHeader()->sizeHint().height() +
                          shown * totals_->verticalHeader()->defaultSectionSize() +
                          2 * totals_->frameWidth() + 4);
  col->addWidget(totals_);

  auto* buttons = new QDialogButtonBox(this);
  QPushButton* print = buttons->addButton(QW("Печать..."), QDialogButtonBox::ActionRole);
  QPushButton* pdf = buttons->addButton(QW("Сохранить PDF..."), QDialogButtonBox::ActionRole);
  QPushButton* csv = buttons->addButton(QW("Сохранить CSV..."), QDialogButtonBox::ActionRole);
  QPushButton* close = buttons->addButton(QW("Закрыть"), QDialogButtonBox::RejectRole);
  print->setObjectName(QStringLiteral("Print"));
  pdf->setObjectName(QStringLiteral("SavePdf"));
  csv->setObjectName(QStringLiteral("SaveCsv"));
  close->setObjectName(QStringLiteral("Close"));
  connect(print, &QPushButton::clicked, this, [this] { Print(); });
  connect(pdf, &QPushButton::clicked, this, [this] { AskSave(true); });
  connect(csv, &QPushButton::clicked, this, [this] { AskSave(false); });
  // Only the Close button has the reject role, so it and Escape close the dialog.
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  col->addWidget(buttons);

  // As wide as the table wants, within the screen it opens on.
  int want = visits_->verticalHeader()->width() + 2 * visits_->frameWidth() + 40;
  for (int c = 0; c < visits_->columnCount(); ++c) want += visits_->columnWidth(c);
  // At least 900 pixels wide and 900 high, cut to 92% of the available screen: on a 1280x720 area
  // that gives 900x662.
  QSize size(std::max(want, 900), 900);
  // The parent's screen, else the primary one; with no screen the size is not bounded.
  if (const QScreen* s = parent != nullptr ? parent->screen() : QGuiApplication::primaryScreen()) {
    const QSize room = s->availableGeometry().size() * 0.92;
    size = size.boundedTo(room);
  }
  resize(size);
  visits_->installEventFilter(this);
  totals_->installEventFilter(this);
  visits_->setFocus();
}

QString TDayReportDialog::SelectedText() const {
  // The totals table is copied only while it has focus; otherwise the visits table is used.
  const QTableWidget* t = totals_->hasFocus() ? totals_ : visits_;
  std::map<int, std::map<int, QString>> cells;  // row, column -> text, in view order
  for (const QTableWidgetItem* item : t->selectedItems()) {
    // Keys are the visual row and column, so after sorting the copied text follows what is on
    // screen.
    cells[t->visualRow(t->row(item))][t->visualColumn(t->column(item))] = item->text();
  }
  QString text;
  for (const auto& [row, columns] : cells) {
    QStringList line;
    for (const auto& [column, cell] : columns) line << cell;
    // Each row's selected cells are joined with tabs; rows with different selections give lines of
    // different lengths.
    text += line.join(u'\t') + u'\n';
  }
  return text;
}

bool TDayReportDialog::eventFilter(QObject* watched, QEvent* event) {
  if ((watched == visits_ || watched == totals_) && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
    QApplication::clipboard()->setText(SelectedText());
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

bool TDayReportDialog::SaveCsv(const QString& path) {
  if (plat::WriteFileAtomic(FromQ(path), DayReportCsv(report_))) return true;
  // On failure the message names the path.
  ShowMessage(this, W1251("Не удалось записать файл ") + FromQ(path));
  return false;
}

bool TDayReportDialog::SavePdf(const QString& path) {
  std::string error;
  if (WriteDayReportPdf(FromQ(path), report_, title_, error)) return true;
  ShowMessage(this, W1251("Не удалось записать файл ") + FromQ(path));
  return false;
}

void TDayReportDialog::AskSave(bool pdf) {
  const QString ext = pdf ? QStringLiteral(".pdf") : QStringLiteral(".csv");
  // The suggested file is the stem in the user's documents folder.
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  QString path = QFileDialog::getSaveFileName(
      this, QW("Сохранить отчёт"), folder + u'/' + ToQ(file_stem_) + ext,
      pdf ? QStringLiteral("PDF (*.pdf)") : QW("CSV, разделитель \";\" (*.csv)"));
  if (path.isEmpty()) return;
  // A name typed without the extension gets it added; the test ignores case, so "x.PDF" is kept as
  // it is.
  if (!path.endsWith(ext, Qt::CaseInsensitive)) path += ext;
  if (pdf)
    SavePdf(path);
  else
    SaveCsv(path);
}

void TDayReportDialog::Print() {
  // Landscape and high-resolution; nothing is printed if the print dialog is cancelled.
  QPrinter printer(QPrinter::HighResolution);
  printer.setPageOrientation(QPageLayout::Landscape);
  printer.setDocName(ToQ(title_));
  QPrintDialog dialog(&printer, this);
  dialog.setWindowTitle(QW("Печать отчёта"));
  if (dialog.exec() != QDialog::Accepted) return;
  PrintDayReport(printer, report_, title_);
}

void ShowDayReport(QWidget* parent, THistory& history, TBaseClient* objects,
                   const std::vector<int32_t>* index) {
  const THistoryData data = history.Snapshot();
  const double now = plat::Now();
  const std::string today = plat::DateToYmd(now);
  // The store is named after its day: "hx8_yyyymmdd".
  std::string ymd = history.Name.size() == 12 ? history.Name.substr(4) : today;
  int hour = 0, minute = 0, second = 0, ms = 0;
  plat::DecodeTime(now, hour, minute, second, ms);
  // Open work counts to now on the day itself, to midnight on a day past.
  const int32_t until = ymd == today ? hour * 60 + minute : 1440;
  TDayReportObjects lookup = [objects, index](int32_t n, std::string& name, std::string& address) {
    // Without the table or the index, or for an object number outside the index, the report gets
    // no name or address.
    if (objects == nullptr || index == nullptr) return false;
    if (n < 0 || static_cast<size_t>(n) >= index->size()) return false;
    const int32_t p = (*index)[static_cast<size_t>(n)];
    // The table lock is held while its count and fields are read.
    TBaseClient::TableLock lock(*objects);
    // The table may have shrunk since the index was built.
    if (p < 1 || p > objects->Count()) return false;
    name = objects->FieldAsString("name", p);
    // The address joins the addrnp field and the address field with " - ".
    address = objects->FieldAsString("addrnp", p) + " - " + objects->FieldAsString("address", p);
    return true;
  };
  const std::string stem =
      W1251("Отчёт за день ") + ymd.substr(0, 4) + "-" + ymd.substr(4, 2) + "-" + ymd.substr(6, 2);
  TDayReport report;
  // Running out of memory while building the report is reported in a message box and no dialog
  // opens.
  try {
    report = MakeDayReport(data, lookup, until);
  } catch (const std::bad_alloc&) {
    ShowMessage(parent, W1251("Недостаточно памяти для отчёта"));
    return;
  }
  TDayReportDialog dialog(std::move(report), W1251("Отчёт за день ") + DayDate(ymd), stem, parent);
  // Modal: the function returns only once the dialog is closed.
  dialog.exec();
}
