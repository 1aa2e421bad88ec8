/*
 * Renders the day report as an HTML document and prints it through QTextDocument on any paged
 * device, whether a printer or a PDF writer. DayReportHtml builds the visits table and then the
 * totals table, each with its header rows. PrintDayReport sets an 8-point default font and prints
 * the document. WriteDayReportPdf draws an A4 landscape PDF into memory and only then writes the
 * bytes to the path.
 */
#include "app/day_report_print.h"

#include <QBuffer>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QTextDocument>
#include <cerrno>
#include <cstring>

#include "app/qtext.h"
#include "platform/files.h"

namespace {

void Row(QString& html, const std::vector<std::string>& cells, const char* tag) {
  html += QStringLiteral("<tr>");
  for (const std::string& c : cells) {
    // Every cell is HTML-escaped, so characters such as < and & in names or notes show as text.
    html += QStringLiteral("<%1>%2</%1>").arg(QLatin1String(tag), ToQ(c).toHtmlEscaped());
  }
  html += QStringLiteral("</tr>");
}

// The column names, repeated at the top of every page.
void Header(QString& html, const std::vector<std::string>& cells) {
  html += QStringLiteral("<thead>");
  Row(html, cells, "th");
  html += QStringLiteral("</thead>");
}

}  // namespace

QString DayReportHtml(const TDayReport& r, const std::string& title) {
  QString html = QStringLiteral(
                     "<html><body><h3>%1</h3>"
                     "<table border=\"1\" cellspacing=\"0\" cellpadding=\"2\" width=\"100%\">")
                     .arg(ToQ(title).toHtmlEscaped());
  Header(html, DayReportHeader());
  for (const TDayVisit& v : r.Rows) Row(html, DayReportCells(v), "td");
  html += QStringLiteral("</table><p></p><table border=\"1\" cellspacing=\"0\" cellpadding=\"2\">");
  Header(html, DayTotalsHeader());
  for (const TDayTotals& t : r.Totals) Row(html, DayTotalsCells(t), "td");
  html += QStringLiteral("</table></body></html>");
  return html;
}

void PrintDayReport(QPagedPaintDevice& device, const TDayReport& r, const std::string& title) {
  QTextDocument doc;
  QFont font = doc.defaultFont();
  font.setPointSizeF(8);
  doc.setDefaultFont(font);
  doc.setHtml(DayReportHtml(r, title));
  doc.print(&device);
}

bool WriteDayReportPdf(const std::string& path, const TDayReport& r, const std::string& title,
                       std::string& error) {
  QByteArray bytes;
  {
    // The buffer and the writer live only in this block, so both are gone before the bytes are
    // checked.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter pdf(&buffer);
    pdf.setTitle(ToQ(title));
    pdf.setCreator(QStringLiteral("svcdesk"));
    pdf.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Landscape,
                                  QMarginsF(12, 12, 12, 12), QPageLayout::Millimeter));
    PrintDayReport(pdf, r, title);
  }
  // An empty buffer means nothing was drawn, and no file is written.
  if (bytes.isEmpty()) {
    error = "nothing was drawn";
    return false;
  }
  if (!plat::WriteFileAtomic(path, bytes.constData(), static_cast<size_t>(bytes.size()))) {
    // The reason is taken from errno as the failed write left it.
    error = std::strerror(errno);
    return false;
  }
  return true;
}
