// What a killed run left in temp/ goes at the next start: its own downloads
// (GUID names) and half-written spare files, and nothing else.
#include "link/leftovers.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/link/link_fixture.h"

namespace {

namespace fs = std::filesystem;
using link_test::LinkTest;

constexpr const char* kGuid = "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9";

TEST(Leftovers, OwnDownloadNames) {
  const std::string g = kGuid;
  const std::pair<std::string, bool> cases[] = {
      {g + ".jpg", true},
      {g, true},
      {g + ".jpeg", true},
      {"0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9.jpg", false},  // not ours: ours are upper case
      {"{" + g + "}.jpg", false},
      {g + ".", false},
      {g + ".j/g", false},
      {g + "x.jpg", false},
      {g.substr(1) + ".jpg", false},
      {"object_3.tbr", false},
      {"", false},
  };
  for (const auto& [name, ours] : cases) EXPECT_EQ(IsOwnDownloadName(name), ours) << name;
}

class LeftoversTest : public LinkTest {};

TEST_F(LeftoversTest, AStartRemovesWhatAKilledRunLeftAndKeepsTheRest) {
  const fs::path temp = dir_.path() / "temp";
  const fs::path outside = testsupport::FreshDir("leftovers-outside");
  auto put = [](const fs::path& p) { testsupport::WriteFile(p, "x"); };
  const fs::path gone[] = {
      temp / (std::string(kGuid) + ".jpg"),
      temp / kGuid,
      temp / "object.tbr.tmp",
      temp / "object" / "name.1cache.tmp",
      temp / "127.0.0.1-9010" / "2021" / "10" / "hx8_20211018.fz8.tmp",
      temp / "photo_7.tbr",  // being received when the run was killed
      temp / "receiving.tmp",
  };
  const fs::path kept[] = {
      temp / "object" / "object.cacheb",
      temp / "object" / "name.1cache",
      temp / "127.0.0.1-9010" / "2021" / "10" / "hx8_20211018.fz8",
      temp / "notes.txt",
      temp / "object_3.tbr",
      temp / "object" / (std::string(kGuid) + ".jpg"),  // ours only directly in temp/
      outside / "x.tmp",
      outside / (std::string(kGuid) + ".jpg"),
  };
  for (const fs::path& p : gone) put(p);
  for (const fs::path& p : kept) put(p);
  testsupport::WriteFile(temp / "receiving.tmp", "photo_7.tbr");
  fs::create_directories(temp / (std::string(kGuid) + ".d"));
  fs::create_directory_symlink(outside, temp / "linked");
  MakeLink();
  for (const fs::path& p : gone) EXPECT_FALSE(fs::exists(p)) << p;
  for (const fs::path& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
  EXPECT_TRUE(fs::is_directory(temp / (std::string(kGuid) + ".d")));
  // A download that came as the link stopped, never taken up, goes then.
  testsupport::WriteFile(temp / (std::string(kGuid) + ".jpg"), "late");
  const std::string log = LinkLog();
  EXPECT_FALSE(fs::exists(temp / (std::string(kGuid) + ".jpg")));
  EXPECT_NE(log.find(" - temp: 6 leftovers of an earlier run removed\r\n"), std::string::npos);
  EXPECT_NE(log.find(" - temp: 1 files nobody took up removed at the stop\r\n"), std::string::npos);
  testsupport::RemoveTree(outside);
}

}  // namespace
