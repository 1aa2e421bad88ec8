// A table's byte forms taken at one version, and the table file built from
// them. A large table is encoded a slice of rows at a time on the datagram
// thread (TableEncoder, which starts over when the table changes under it);
// digests, the file and its compression are worked out from the finished
// image anywhere, since it shares nothing with the table.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "server/table.h"

namespace srv {

struct TableImage {
  std::string name;
  uint64_t version = 0;
  int32_t count = 0;
  std::vector<std::string> column_names;
  std::vector<Bytes> descriptor;    // each column's descriptor
  std::vector<Bytes> content_head;  // what the cached content has before the data
  std::vector<Bytes> data;          // each column's data block
  std::vector<std::string> md5;     // of content_head + data; empty until Digest

  // Works out md5 for every column.
  void Digest();
  // The table file: header, every descriptor, and a data block for each column
  // whose digest in md5 (column name -> hex) is missing or differs. Needs Digest.
  Bytes TableFile(const std::map<std::string, std::string>& md5, int* blocks = nullptr) const;
};

class TableEncoder {
 public:
  explicit TableEncoder(const ServerTable& t);
  // Encodes up to `rows` more rows; true when the image is complete. A change
  // of the table since the start begins the image again.
  bool Step(const ServerTable& t, size_t rows);
  // The finished image (after Step returned true); the encoder is spent.
  std::shared_ptr<TableImage> Take() { return std::move(img_); }

 private:
  void Begin(const ServerTable& t);
  std::shared_ptr<TableImage> img_;
  size_t col_ = 0, row_ = 0;
};

}  // namespace srv
