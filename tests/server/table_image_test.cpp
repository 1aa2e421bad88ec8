// A table encoded a slice of rows at a time gives the same table file and
// column digests as the table encoded whole, in every table and for every
// slice size, and a change in the middle of the encoding is in the result.
#include "server/table_image.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "server/schema.h"

namespace {

// Every column of every row set from text, so every column type is covered.
void Fill(srv::ServerTable& t, int rows) {
  for (int i = 0; i < rows; ++i) {
    int k = t.AppendRow();
    for (size_t c = 1; c < t.def().cols.size(); ++c) {
      const uint8_t type = t.def().cols[c].type;
      std::string v;
      if (type == srv::kColDouble || type == srv::kColDateTime)
        v = std::to_string(45000 + i) + ".25";
      else if (type == srv::kColInt || type == srv::kColByte || type == srv::kColCard)
        v = std::to_string((i * 37 + static_cast<int>(c)) % 200);
      else
        v = "v" + std::to_string((i * 7 + static_cast<int>(c)) % (i % 5 + 3));  // repeats
      ASSERT_TRUE(t.SetFromText(k, static_cast<int>(c), v));
    }
  }
}

std::shared_ptr<srv::TableImage> Encode(const srv::ServerTable& t, size_t slice) {
  srv::TableEncoder e(t);
  int steps = 0;
  while (!e.Step(t, slice)) ++steps;
  auto img = e.Take();
  img->Digest();
  return img;
}

TEST(TableImageTest, SlicesGiveTheWholeTablesFileAndDigests) {
  for (const srv::TableDef& def : srv::Schemas()) {
    srv::ServerTable t(def);
    Fill(t, 57);
    std::map<std::string, std::string> all, stale;
    for (size_t c = 0; c < def.cols.size(); ++c) {
      all[def.cols[c].name] = t.ColumnMd5(static_cast<int>(c));
      if (c != 2) stale[def.cols[c].name] = all[def.cols[c].name];
    }
    std::map<std::string, std::string> none;
    for (size_t slice : {size_t{1}, size_t{5}, size_t{56}, size_t{57}, size_t{1000}}) {
      SCOPED_TRACE(def.name + ", slice " + std::to_string(slice));
      auto img = Encode(t, slice);
      EXPECT_EQ(img->version, t.version());
      for (size_t c = 0; c < def.cols.size(); ++c)
        EXPECT_EQ(img->md5[c], all[def.cols[c].name]) << def.cols[c].name;
      for (const auto* md5 : {&none, &all, &stale}) {
        int blocks = -1, want = -1;
        EXPECT_EQ(img->TableFile(*md5, &blocks), t.TableFile(*md5, &want));
        EXPECT_EQ(blocks, want);
      }
    }
  }
}

TEST(TableImageTest, AChangeDuringTheEncodingStartsItAgain) {
  srv::ServerTable t(*srv::FindSchema("object"));
  Fill(t, 40);
  srv::TableEncoder e(t);
  EXPECT_FALSE(e.Step(t, 30));
  const int name = t.def().Col("name");
  ASSERT_TRUE(t.SetFromText(3, name, "changed while encoding"));
  t.AppendRow();
  while (!e.Step(t, 30)) {
  }
  auto img = e.Take();
  img->Digest();
  EXPECT_EQ(img->version, t.version());
  EXPECT_EQ(img->count, 41);
  EXPECT_EQ(img->TableFile({}), t.TableFile({}));
}

}  // namespace
