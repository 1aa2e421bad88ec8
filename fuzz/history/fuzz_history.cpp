// History files as they come from disk: the input is cut into the index, the
// records and the string pool; the header is parsed and the index walked, with
// every field of every record looked up in the pool as the replay does; then
// the day report (which follows the replay) made and written as CSV.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/coding.h"
#include "history/history.h"
#include "tehwork/day_report.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  // Two 16-bit lengths: the index, then the records; the pool takes the rest.
  size_t zag_len = DecodeFixed16(data), zap_len = DecodeFixed16(data + 2);
  std::string_view rest(reinterpret_cast<const char*>(data) + 4, size - 4);
  zag_len = zag_len < rest.size() ? zag_len : rest.size();
  THistoryData d;
  d.Zag = rest.substr(0, zag_len);
  rest.remove_prefix(zag_len);
  zap_len = zap_len < rest.size() ? zap_len : rest.size();
  d.Zap = rest.substr(0, zap_len);
  d.Memo = rest.substr(zap_len);
  // Each piece on the heap on its own, so a read past one is caught.
  d.Zag.shrink_to_fit();
  d.Zap.shrink_to_fit();
  d.Memo.shrink_to_fit();
  d.ParseHeader();
  THistoryWalk walk(d);
  THistoryRecord r;
  size_t total = 0;
  while (walk.Next(r)) {
    for (size_t at = 0; at <= r.PayloadSize + 4; ++at)
      total += HistoryPoolString(d.Memo, r.I32(at)).size();
    total += r.Hour + r.Minute + r.Second;
  }
  const TDayReport report = MakeDayReport(
      d,
      [](int32_t n, std::string& name, std::string& address) {
        if (n % 3 != 0) return false;
        name = "n";
        address = "a; \"b\"";
        return true;
      },
      static_cast<int32_t>(size % 1500));
  total += DayReportCsv(report).size() + DayReportText(report, "t").size();
  return total == static_cast<size_t>(-1);
}
