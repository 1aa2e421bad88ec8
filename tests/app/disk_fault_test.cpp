// A full or read-only disk under the working folder (a small tmpfs, mounted
// only where the test may mount: as root in CI, skipped elsewhere): the screen
// file keeps its previous content, the page goes on working, and the log says
// what could not be written; once the disk takes writes again the next save
// stores everything.
#include <sys/mount.h>
#include <unistd.h>

#include <QBuffer>
#include <QImage>
#include <functional>

#include "platform/files.h"
#include "teh_fixture.h"

namespace teh {
namespace {

Bytes JpegTile() {
  QImage img(256, 256, QImage::Format_RGB32);
  img.fill(qRgb(30, 140, 60));
  QByteArray out;
  QBuffer buf(&out);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "JPEG");
  return Bytes(out.begin(), out.end());
}

// A tile reply for map 1, source 0: header, format byte 2 (JPEG), picture.
Bytes TileReply(int x, int y, int z, const Bytes& picture) {
  Bytes b(26, 0);
  const int32_t v[] = {x, y, z, 1, 0};
  for (int k = 0; k < 5; ++k)
    for (int i = 0; i < 4; ++i)
      b[static_cast<size_t>(4 * k + i)] = static_cast<uint8_t>(v[k] >> (8 * i));
  b[24] = 2;
  b.insert(b.end(), picture.begin(), picture.end());
  return b;
}

bool Mentions(const std::vector<std::string>& log, const std::string& what) {
  for (const auto& l : log)
    if (l.find(what) != std::string::npos) return true;
  return false;
}

class DiskFaultTest : public TehTest {
 protected:
  void TearDown() override {
    page_.reset();
    map_.reset();
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
    TehTest::TearDown();
  }
  bool Mount() {
    if (geteuid() != 0 || mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=4m") != 0) return false;
    mounted_ = true;
    return true;
  }
  bool mounted_ = false;
};

TEST_F(DiskFaultTest, ScreenFileKeepsItsContentAndTheLogSaysWhatFailed) {
  if (!Mount()) GTEST_SKIP() << "cannot mount a small tmpfs here";
  Make();
  const std::string file = wd_ + "default.scr";
  const std::string filler = wd_ + "filler";
  struct Fault {
    const char* what;
    std::function<void()> on, off;
  } faults[] = {
      {"full disk",
       [&] {
         plat::File f;
         ASSERT_TRUE(f.Open(filler, plat::File::kCreate));
         std::string block(4096, 'f');
         while (f.Write(block.data(), static_cast<int64_t>(block.size()))) {
         }
         while (f.Write(block.data(), 1)) {
         }
       },
       [&] { std::filesystem::remove(filler); }},
      {"read-only disk",
       [&] {
         ASSERT_EQ(mount("tmpfs", dir_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr), 0);
       },
       [&] { ASSERT_EQ(mount("tmpfs", dir_.c_str(), "tmpfs", MS_REMOUNT, nullptr), 0); }},
  };
  int zoom = 5;
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.what);
    std::string before;
    ASSERT_TRUE(plat::ReadWholeFile(file, before));
    log_.clear();
    fault.on();

    page_->OnSavePoint(1, 11.5f, 22.5f, ++zoom);
    map_->Events().OnSaveScreen(map_.get(), std::string(64, '0') + std::string(64, '1'));
    std::string after;
    ASSERT_TRUE(plat::ReadWholeFile(file, after));
    EXPECT_TRUE(after == before) << "the screen file changed";
    EXPECT_TRUE(Mentions(log_, "screen file write failed " + file));

    // A tile that cannot go to the disk cache is shown all the same, and logged.
    map_->Tick();
    const TVisibleTile t = Screen(1).VisibleTiles[static_cast<size_t>(zoom)];
    ASSERT_GE(t.Slot, 0);
    map_->PutTile(TileReply(t.X, t.Y, Screen(1).Zoom, JpegTile()));
    map_->FlushTileWrites();
    EXPECT_FALSE(map_->MapFrame(1).Tiles[0][t.Slot].Data.empty());
    EXPECT_TRUE(Mentions(log_, "map: "));

    // The page keeps working, and the next save once the disk is back has it all.
    read_json_.PutSoob("{\"$c$\":\"connected\"}");
    page_->Timer1Timer();
    EXPECT_TRUE(map_->Working());
    fault.off();
    clock_->Advance(TTehPage::kScreenSaveGapMs);  // past the pause between writes
    page_->OnSavePoint(2, 0, 0, 9);
    TGFDataS f(wd_, "default.scr");
    ASSERT_TRUE(f.Load());
    const int ya = f.FindGroup("ya");
    EXPECT_EQ(f.GetInteger(ya, f.FindPar(ya, "CZ"), 0), zoom);
    EXPECT_EQ(f.GetInteger(ya, f.FindPar(ya, "CZ"), 1), 9);
    const int main = f.FindGroup("Main");
    EXPECT_EQ(f.GetString(main, f.FindPar(main, "TekScreen"), 0),
              std::string(64, '0') + std::string(64, '1'));
  }
}

}  // namespace
}  // namespace teh
