// The day report on paper and in PDF: one document for both, drawn by Qt's own
// text layout (landscape A4, the visits table, then the totals).
#pragma once
#include <QString>
#include <string>

#include "tehwork/day_report.h"

class QPagedPaintDevice;

// The report as HTML for QTextDocument; title in Windows-1251.
QString DayReportHtml(const TDayReport& r, const std::string& title);
// Lays the report out on the device's pages (a printer or a PDF writer).
void PrintDayReport(QPagedPaintDevice& device, const TDayReport& r, const std::string& title);
// The PDF's bytes, written whole or not at all; false with the reason.
bool WriteDayReportPdf(const std::string& path, const TDayReport& r, const std::string& title,
                       std::string& error);
