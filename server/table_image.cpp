/*
 * Snapshots a ServerTable into a TableImage that holds no reference to the table. TableEncoder's
 * Begin copies the name, version, count, descriptors and content heads at once. Step then fills
 * each column's data block a slice of rows at a time, in the same head, rows, tail order as
 * ServerTable's own data block. Once complete, Digest gives the same digests ColumnMd5 would give
 * at that version, and TableFile uses them to choose which blocks to send.
 */
#include "server/table_image.h"

#include <openssl/evp.h>
#include <strings.h>

#include "platform/crypto.h"

namespace srv {

namespace {

// MD5 over two pieces without joining them (a data block can be tens of MB).
std::string Md5Upper(const Bytes& a, const Bytes& b) {
  // Streams both pieces through one OpenSSL digest; if any call fails, it joins them and uses the
  // platform MD5 instead.
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) == 1 &&
            EVP_DigestUpdate(ctx, a.data(), a.size()) == 1 &&
            EVP_DigestUpdate(ctx, b.data(), b.size()) == 1 && EVP_DigestFinal_ex(ctx, d, &n) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok) {
    Bytes whole = a;
    whole.insert(whole.end(), b.begin(), b.end());
    return plat::Md5HexUpper(whole.data(), whole.size());
  }
  return HexUpper(d, n);
}

}  // namespace

void TableImage::Digest() {
  md5.resize(data.size());
  for (size_t c = 0; c < data.size(); ++c) md5[c] = Md5Upper(content_head[c], data[c]);
}

Bytes TableImage::TableFile(const std::map<std::string, std::string>& want, int* blocks) const {
  std::vector<size_t> send;
  for (size_t c = 0; c < data.size(); ++c) {
    auto it = want.find(column_names[c]);
    // Without Digest, md5 is shorter than data and every column is sent.
    if (it == want.end() || c >= md5.size() || strcasecmp(it->second.c_str(), md5[c].c_str()))
      send.push_back(c);
  }
  // Reserves room for the name field (8 characters and a length byte) and the three 32-bit counts.
  size_t total = 9 + 12;
  for (size_t c = 0; c < data.size(); ++c) total += descriptor[c].size();
  for (size_t c : send) total += descriptor[c].size() + data[c].size();
  Bytes out;
  out.reserve(total);
  PutShortStringField(out, 8, name);
  PutFixed32(out, count);
  PutFixed32(out, static_cast<int32_t>(send.size()));
  PutFixed32(out, static_cast<int32_t>(data.size()));
  for (const Bytes& d : descriptor) out.insert(out.end(), d.begin(), d.end());
  for (size_t c : send) {
    out.insert(out.end(), descriptor[c].begin(), descriptor[c].end());
    out.insert(out.end(), data[c].begin(), data[c].end());
  }
  if (blocks) *blocks = static_cast<int>(send.size());
  return out;
}

TableEncoder::TableEncoder(const ServerTable& t) {
  Begin(t);
}

void TableEncoder::Begin(const ServerTable& t) {
  img_ = std::make_shared<TableImage>();
  img_->name = t.def().name;
  img_->version = t.version();
  img_->count = t.Count();
  const size_t n = t.def().cols.size();
  img_->data.resize(n);
  for (size_t c = 0; c < n; ++c) {
    img_->column_names.push_back(t.def().cols[c].name);
    img_->descriptor.push_back(t.DescriptorBytes(static_cast<int>(c)));
    img_->content_head.push_back(t.ContentHead(static_cast<int>(c)));
  }
  col_ = 0;
  row_ = 0;
}

bool TableEncoder::Step(const ServerTable& t, size_t rows) {
  if (!img_) return true;
  // A changed version discards the partial data, including the descriptors, which hold dictionary
  // and pool sizes.
  if (t.version() != img_->version) Begin(t);
  const size_t ncols = img_->data.size(), nrows = static_cast<size_t>(img_->count);
  // Example: 2 columns of 1000 rows with Step(t, 1500) finish column 0 and do 500 rows of column
  // 1, returning false; the next call finishes it. A table with no rows adds heads and tails
  // without using up rows.
  while (col_ < ncols && rows > 0) {
    Bytes& d = img_->data[col_];
    const int c = static_cast<int>(col_);
    if (row_ == 0) t.ColumnHead(c, d);
    size_t to = std::min(nrows, row_ + rows);
    t.ColumnRows(c, row_, to, d);
    rows -= to - row_;
    row_ = to;
    if (row_ >= nrows) {
      t.ColumnTail(c, d);
      ++col_;
      row_ = 0;
    }
  }
  return col_ >= ncols;
}

}  // namespace srv
