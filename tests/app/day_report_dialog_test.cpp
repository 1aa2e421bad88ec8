// The day report dialog: the tables as the report gives them, sorting by the
// numbers behind the texts, Ctrl+C, and the files it saves.
#include "app/day_report_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include "app/qtext.h"
#include "history/history.h"
#include "history/history_writer.h"
#include "platform/clock.h"
#include "tests/support/files.h"
#include "tests/support/temp_folder.h"

namespace {

// Three visits of one technician: 0:50, 1:30 and 0:05 on site.
TDayReport Report() {
  THistoryWriter w(3, 2026, 12, 11);
  const int32_t teh = w.AddString(W1251("Иванов")), kind = w.AddString(W1251("Заявка"));
  const int32_t a = w.AddString(W1251("Банк")), b = w.AddString(W1251("Склад"));
  // Three visits follow, each a kHistWorkStarted and kHistWorkEnded2 pair: object 5 from 8:00 to
  // 8:50 gives 0:50, object 12 from 9:00 to 10:30 gives 1:30, and object 7 from 11:00 to 11:05
  // gives 0:05.
  w.AddEvent(kHistWorkStarted, 8, 0, 0, 5, a, teh, kind);
  w.AddEvent(kHistWorkEnded2, 8, 50, 0, 5, a, teh, kind);
  w.AddEvent(kHistWorkStarted, 9, 0, 0, 12, b, teh, kind);
  w.AddEvent(kHistWorkEnded2, 10, 30, 0, 12, b, teh, kind);
  w.AddEvent(kHistWorkStarted, 11, 0, 0, 7, a, teh, kind);
  w.AddEvent(kHistWorkEnded2, 11, 5, 0, 7, a, teh, kind);
  // The report is built from the writer's data in memory, so these tests need no history files or
  // store.
  return MakeDayReport(w.Data(), nullptr, 1440);
}

// Reads the shown texts of one column from top to bottom, so each check follows the table's
// current sort order; every cell is expected to have an item.
QStringList Column(const QTableWidget* t, int c) {
  QStringList out;
  for (int r = 0; r < t->rowCount(); ++r) out << t->item(r, c)->text();
  return out;
}

TEST(DayReportDialog, TablesSortAndCopy) {
  TDayReportDialog d(Report(), W1251("Отчёт за день 11.12.2026"), "r");
  QTableWidget* v = d.Visits();
  ASSERT_EQ(v->rowCount(), 3);
  ASSERT_EQ(v->columnCount(), 10);
  EXPECT_EQ(v->horizontalHeaderItem(7)->text(), QStringLiteral("Время"));
  // The day's order first.
  EXPECT_EQ(Column(v, 1), (QStringList{"5", "12", "7"}));
  // By time on site as minutes ("0:05" < "0:50" < "1:30"), by object as numbers.
  v->sortByColumn(7, Qt::AscendingOrder);
  EXPECT_EQ(Column(v, 7), (QStringList{"0:05", "0:50", "1:30"}));
  // As plain text, descending order would give "7", "5", "12". The expected 12, 7, 5 shows that
  // the column sorts by the number behind the text.
  v->sortByColumn(1, Qt::DescendingOrder);
  EXPECT_EQ(Column(v, 1), (QStringList{"12", "7", "5"}));
  // Only one technician is in the day, so there is one totals row, and its second column counts
  // his three visits.
  EXPECT_EQ(d.Totals()->rowCount(), 1);
  EXPECT_EQ(d.Totals()->item(0, 1)->text(), QStringLiteral("3"));

  // Two cells of the first row and one of the last, in the order shown.
  v->setFocus();
  // After the descending sort, row 0 is object 12 and row 2 is object 5. That is why the copied
  // text is "12\tСклад" and then "5", one line per selected row in the order shown.
  v->setCurrentItem(v->item(0, 1));
  v->item(0, 1)->setSelected(true);
  v->item(0, 2)->setSelected(true);
  v->item(2, 1)->setSelected(true);
  EXPECT_EQ(d.SelectedText(), QStringLiteral("12\tСклад\n5\n"));
  // The clipboard is cleared first, so the text checked next can only have come from the Ctrl+C
  // key press.
  QApplication::clipboard()->clear();
  QTest::keyClick(v, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("12\tСклад\n5\n"));
}

TEST(DayReportDialog, SavesCsvAndPdf) {
  testsupport::TempFolder dir("report-dialog");
  const TDayReport r = Report();
  TDayReportDialog d(r, W1251("Отчёт за день 11.12.2026"), "r");
  // The saved CSV must match DayReportCsv byte for byte, so the dialog and the command line
  // produce the same file.
  ASSERT_TRUE(d.SaveCsv(QString::fromStdString(dir.File("r.csv"))));
  EXPECT_EQ(testsupport::ReadFile(dir.File("r.csv")), DayReportCsv(r));
  ASSERT_TRUE(d.SavePdf(QString::fromStdString(dir.File("r.pdf"))));
  EXPECT_EQ(testsupport::ReadFile(dir.File("r.pdf")).rfind("%PDF-", 0), 0u);
  // The buttons are found by object name, so renaming one breaks this lookup even if its caption
  // stays the same.
  for (const char* name : {"Print", "SavePdf", "SaveCsv", "Close"})
    EXPECT_NE(d.findChild<QPushButton*>(name), nullptr) << name;
}

// From the store: the report of its day, shown until closed.
TEST(DayReportDialog, ShowsTheStoresDay) {
  testsupport::TempFolder dir("report-store");
  // The store is named for today's date, although the events are written as 11 December, so the
  // open visit counts as today's and runs to now.
  THistory h("hx8_" + plat::DateToYmd(plat::Now()), dir.Path());
  THistoryWriter w(3, 2026, 12, 11);
  const int32_t teh = w.AddString(W1251("Петров")), kind = w.AddString(W1251("Монтаж"));
  w.AddEvent(kHistWorkStarted, 0, 0, 0, 3, w.AddString(W1251("Дом")), teh, kind);
  ASSERT_TRUE(h.PutSegment(THistorySegment::Memo, 0, w.Memo().data(), w.Memo().size()));
  ASSERT_TRUE(h.PutSegment(THistorySegment::Zap, 0, w.Zap().data(), w.Zap().size()));
  ASSERT_TRUE(h.PutSegment(THistorySegment::Zag, 0, w.Zag().data(), w.Zag().size()));
  // The three segments go in first and the header is parsed after them, before the dialog reads
  // the store.
  h.ParseHeaderLocked();
  QStringList seen;
  // ShowDayReport runs the dialog modally and does not return until the dialog closes. This
  // zero-delay timer fires inside that loop, reads the first row and rejects the dialog, which
  // lets the call return.
  QTimer::singleShot(0, [&] {
    auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(d, nullptr);
    auto* v = d->findChild<QTableWidget*>("Visits");
    ASSERT_NE(v, nullptr);
    for (int c = 0; c < v->columnCount(); ++c) seen << v->item(0, c)->text();
    d->reject();
  });
  ShowDayReport(nullptr, h, nullptr, nullptr);
  // Ten texts arrive only if the timer found both the modal dialog and its "Visits" table.
  ASSERT_EQ(seen.size(), 10);
  EXPECT_EQ(seen[0], QStringLiteral("Петров"));
  EXPECT_EQ(seen[5], QStringLiteral("00:00"));
  // Today's open work counts to now.
  EXPECT_EQ(seen[6], QStringLiteral("не закрыт"));
}

}  // namespace
