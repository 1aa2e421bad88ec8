#include "link/file_sender.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "tests/link/link_fixture.h"

namespace file_sender_test {

namespace fs = std::filesystem;
using link_test::RandomBytes;
using testsupport::TempFolder;
using TStart = TFileSender::TStart;
using TAccept = TFileSender::TAccept;

std::string Job(const std::string& name) {
  return "{\"$c$\":\"filetoserver\",\"name\":\"" + name + "\",\"nameinserv\":\"srv.bin\"}";
}

class FileSenderTest : public ::testing::Test {
 protected:
  FileSenderTest() : data_(RandomBytes(2500, 11)) {
    fs::create_directories(dir_.path() / "sub");
    std::ofstream(dir_.File("a.bin"), std::ios::binary)
        .write(reinterpret_cast<const char*>(data_.data()),
               static_cast<std::streamsize>(data_.size()));
    std::ofstream(dir_.File("sub/b.bin")) << "b";
    work_.Open(dir_.Path());
  }

  TempFolder dir_{"file_sender"};
  plat::Folder work_;
  TFileSender s_{work_};
  std::vector<uint8_t> data_;
};

// Only a regular file below the working folder, reached without a link and
// small enough for the size field, is offered.
TEST_F(FileSenderTest, OnlyFilesBelowTheFolderAreOffered) {
  std::ofstream(dir_.File("huge.bin")).close();
  fs::resize_file(dir_.File("huge.bin"), TFileSender::kMaxSendSize + 1);  // sparse
  fs::create_symlink(dir_.File("a.bin"), dir_.File("link.bin"));
  struct Case {
    const char* name;
    TStart expected;
  };
  const Case cases[] = {
      {"a.bin", TStart::kOffer},          {"sub\\\\b.bin", TStart::kOffer},
      {"missing.bin", TStart::kNotFound}, {"sub", TStart::kNotFound},
      {"link.bin", TStart::kNotFound},    {"huge.bin", TStart::kTooBig},
      {"..\\\\a.bin", TStart::kRefused},  {"c:a.bin", TStart::kRefused},
      {"/etc/passwd", TStart::kRefused},  {"", TStart::kRefused},
  };
  for (const Case& c : cases) {
    TFileSender s(work_);
    EXPECT_EQ(s.Start(Job(c.name), 0, 500), c.expected) << c.name;
  }
}

// The offer goes again each time its timeout passes, paced from when it was
// due rather than from when the link got round to it, until the server
// accepts; then the file is read from its start and sent.
TEST_F(FileSenderTest, OfferRepeatsUntilAcceptedThenFileIsSent) {
  ASSERT_EQ(s_.Start(Job("a.bin"), 1000, 500), TStart::kOffer);
  EXPECT_EQ(s_.Offer("T1"),
            "{\"$c$\":\"sendfile\",\"name\":\"a.bin\",\"nameinserv\":\"srv.bin\",\"tid\":\"T1\"}");
  struct Step {
    int64_t now;
    bool due;
  };
  const Step steps[] = {{1000, false}, {1500, false}, {1501, true}, {1501, false}, {2000, false},
                        {2001, true},  {3200, true},  {3200, true}, {3200, false}, {3501, true}};
  for (const Step& st : steps) EXPECT_EQ(s_.OfferDue(st.now, 500), st.due) << st.now;
  EXPECT_FALSE(s_.Started());

  ASSERT_EQ(s_.Accept(), TAccept::kStarted);
  EXPECT_TRUE(s_.Started());
  EXPECT_EQ(s_.Size(), static_cast<int64_t>(data_.size()));
  EXPECT_EQ(s_.Accept(), TAccept::kIgnored);  // a repeated acceptance
  std::vector<uint8_t> got(data_.size());
  for (size_t pos = 0; pos < got.size(); pos += 960)
    ASSERT_EQ(s_.Read(static_cast<int64_t>(pos), got.data() + pos,
                      std::min<size_t>(960, got.size() - pos)),
              std::min<size_t>(960, got.size() - pos));
  EXPECT_EQ(got, data_);
  EXPECT_EQ(s_.Read(static_cast<int64_t>(data_.size()), got.data(), 10), 0u);

  EXPECT_EQ(s_.Sent(s_.Size()),
            "{\"$c$\":\"sendfileok\",\"name\":\"a.bin\",\"nameinserv\":\"srv.bin\",\"size\":2500}");
  EXPECT_FALSE(s_.IsOpen());
  EXPECT_FALSE(s_.Started());
}

// A file gone between the offer and the acceptance is not sent: the link
// keeps offering.
TEST_F(FileSenderTest, AcceptanceOfAVanishedFileIsIgnored) {
  ASSERT_EQ(s_.Start(Job("a.bin"), 0, 500), TStart::kOffer);
  fs::remove(dir_.File("a.bin"));
  EXPECT_EQ(s_.Accept(), TAccept::kIgnored);
  EXPECT_FALSE(s_.Started());
  EXPECT_TRUE(s_.OfferDue(501, 500));
}

}  // namespace file_sender_test
