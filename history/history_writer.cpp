/*
 * Writes a history in the layout the store reads back. The constructor lays down the period
 * header, AddString fills the length-prefixed pool, and AddRecord appends a timed record to Zap
 * together with its 7-byte 0xFF index entry in Zag. AddEvent builds a payload and passes it to
 * AddRecord.
 */
#include "history/history_writer.h"

#include "foundation/coding.h"
#include "history/history.h"

THistoryWriter::THistoryWriter(uint8_t type_file, uint16_t year, uint8_t month, uint8_t day,
                               uint8_t hour, uint8_t minute) {
  zag_ += static_cast<char>(type_file);
  PutFixed16(zag_, year);
  const uint8_t rest[4] = {month, day, hour, minute};
  // TypeFile - 1 of the four bytes are written, matching the Ot that ParseHeader derives;
  // type_file 3 writes month and day.
  for (int i = 0; i < 4 && i + 2 <= type_file; ++i) zag_ += static_cast<char>(rest[i]);
}

int32_t THistoryWriter::AddString(std::string_view text) {
  // The text is cut so its length fits the single prefix byte; the returned reference is the
  // offset of that byte.
  text = text.substr(0, 255);
  const auto ref = static_cast<int32_t>(memo_.size());
  memo_ += static_cast<char>(text.size());
  memo_ += text;
  return ref;
}

void THistoryWriter::AddRecord(uint16_t type, uint8_t h, uint8_t m, uint8_t s,
                               std::string_view payload) {
  zag_ += static_cast<char>(0xFF);
  PutFixed16(zag_, type);
  // The offset is taken before the record is appended, so it points at the record's hour byte.
  PutFixed32(zag_, static_cast<int32_t>(zap_.size()));
  zap_ += static_cast<char>(h);
  zap_ += static_cast<char>(m);
  zap_ += static_cast<char>(s);
  zap_ += payload;
}

void THistoryWriter::AddEvent(uint16_t type, uint8_t h, uint8_t m, uint8_t s, int32_t object,
                              int32_t object_name, int32_t technician, int32_t work_kind) {
  std::string p(1, '\0');  // byte 0 is not read by the workstation
  PutFixed32(p, object);
  PutFixed32(p, object_name);
  switch (type) {
    case kHistWorkEnded1:
    case kHistWorkEnded3:
      PutFixed32(p, technician);
      PutFixed32(p, work_kind);
      break;
    case kHistInstructionEnded1:
    case kHistInstructionEnded2:
      PutFixed32(p, 0);
      PutFixed32(p, technician);
      break;
    // This branch, also taken for types not listed, gives a 21-byte payload; the other two give
    // 17.
    default:
      PutFixed32(p, 0);
      PutFixed32(p, technician);
      PutFixed32(p, work_kind);
      break;
  }
  AddRecord(type, h, m, s, p);
}

THistoryData THistoryWriter::Data() const {
  THistoryData d;
  d.Zag = zag_;
  d.Zap = zap_;
  d.Memo = memo_;
  d.ParseHeader();
  return d;
}
