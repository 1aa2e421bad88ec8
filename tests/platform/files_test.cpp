/*
 * Tests plat's file layer: the File handle (open modes, reads, writes, seeks, truncation, moves),
 * path helpers, atomic whole-file writes, snapshot replacement through a spare file, and name
 * checks. It also tests opening by name beneath a Folder. FilesBeneath runs each of its cases
 * twice, once with openat2 and once with the step-by-step walk, picked through SetOpenat2ForTest.
 * SetUp builds a base folder with files and links pointing inside, outside and nowhere, next to an
 * outside folder that must never be reached. TearDown turns openat2 back on so later tests see the
 * default.
 */
#include "platform/files.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/temp_folder.h"

namespace {

using plat::File;

TEST(Files, OpenModesReadWriteSeek) {
  testsupport::TempFolder dir;
  const std::string p = dir.File("f.bin");
  File f;
  // The file does not exist yet, so only a mode that creates it can succeed.
  EXPECT_FALSE(f.Open(p, File::kRead));
  EXPECT_FALSE(f.Open(p, File::kReadWrite));
  ASSERT_TRUE(f.Open(p, File::kCreate));
  ASSERT_TRUE(f.Write("hello world", 11));
  EXPECT_EQ(f.Size(), 11);
  // After a write the position sits at the end: 11 bytes written leaves it at 11.
  EXPECT_EQ(f.Position(), 11);
  ASSERT_TRUE(f.Seek(6));
  char buf[16] = {};
  // Read returns what it actually got: from offset 6 only 5 of the 16 requested bytes remain.
  EXPECT_EQ(f.Read(buf, sizeof buf), 5);
  EXPECT_EQ(std::string(buf, 5), "world");
  EXPECT_EQ(f.Read(buf, sizeof buf), 0);
  ASSERT_TRUE(f.Seek(0));
  // ReadExact fails unless the full count is there: 11 bytes held, 12 asked.
  EXPECT_FALSE(f.ReadExact(buf, 12));  // one byte short
  ASSERT_TRUE(f.Truncate(5));
  EXPECT_EQ(f.Size(), 5);
  EXPECT_FALSE(f.Seek(-1));

  // Moving hands the descriptor over; the moved-from file is closed.
  File g = std::move(f);
  // The moved-from File ends up closed but usable: f is opened again below.
  EXPECT_FALSE(f.IsOpen());
  EXPECT_TRUE(g.IsOpen());
  g.Close();

  // kOpenOrCreate keeps the existing 5 bytes, while kCreate below empties the file.
  ASSERT_TRUE(f.Open(p, File::kOpenOrCreate));
  EXPECT_EQ(f.Size(), 5);  // kept
  ASSERT_TRUE(f.Open(p, File::kCreate));
  EXPECT_EQ(f.Size(), 0);                            // emptied
  EXPECT_FALSE(f.Open(dir.Path(), File::kRead, 3));  // a folder is not a file
}

TEST(Files, HelpersOnMissingAndPresent) {
  testsupport::TempFolder dir;
  const std::string p = dir.File("a/b/c");
  EXPECT_FALSE(plat::DirectoryExists(p));
  // ForceDirectories creates every missing level, a, b and c, in one call.
  ASSERT_TRUE(plat::ForceDirectories(p));
  EXPECT_TRUE(plat::DirectoryExists(p));
  EXPECT_FALSE(plat::FileExists(p));
  const std::string f = plat::JoinPath(p, "x.txt");
  // A missing file reports size -1.
  EXPECT_EQ(plat::FileSize(f), -1);
  EXPECT_FALSE(plat::DeleteFile(f));
  ASSERT_TRUE(plat::WriteFileAtomic(f, std::string("abc")));
  EXPECT_TRUE(plat::FileExists(f));
  EXPECT_EQ(plat::FileSize(f), 3);
  // A successful atomic write leaves no .tmp file beside its target.
  EXPECT_FALSE(plat::FileExists(f + ".tmp"));
  std::string s;
  // The third argument caps the size read: the 3-byte file exceeds a cap of 2.
  EXPECT_FALSE(plat::ReadWholeFile(f, s, 2));  // over the limit
  ASSERT_TRUE(plat::ReadWholeFile(f, s));
  EXPECT_EQ(s, "abc");
  std::vector<uint8_t> v;
  ASSERT_TRUE(plat::ReadWholeFile(f, v));
  EXPECT_EQ(v, (std::vector<uint8_t>{'a', 'b', 'c'}));
  EXPECT_TRUE(plat::DeleteFile(f));
  EXPECT_FALSE(plat::ReadWholeFile(f, s));
  EXPECT_FALSE(plat::DeleteFile(p));  // folders are not deleted as files
}

TEST(Files, AtomicReplaceKeepsOldFileWhenFolderIsReadOnly) {
  if (testsupport::RunningAsRoot()) GTEST_SKIP() << "root ignores folder permissions";
  testsupport::TempFolder dir;
  const std::string sub = dir.File("ro");
  ASSERT_TRUE(plat::ForceDirectories(sub));
  const std::string f = sub + "/data.bin";
  ASSERT_TRUE(plat::WriteFileAtomic(f, std::string("old content")));
  namespace fs = std::filesystem;
  // Without write permission on the folder no new file can be made in it, so the atomic write must
  // fail and the old content must survive.
  fs::permissions(sub, fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_FALSE(plat::WriteFileAtomic(f, std::string("new")));
  std::string s;
  ASSERT_TRUE(plat::ReadWholeFile(f, s));
  EXPECT_EQ(s, "old content");
  // Write permission is given back so the folder and its file can be removed afterwards.
  fs::permissions(sub, fs::perms::owner_all);
}

TEST(Files, AtomicReplaceOverwritesAndNeedsAFolder) {
  testsupport::TempFolder dir;
  const std::string f = dir.File("data.bin");
  // A long write followed by a short one checks that the replacement leaves no tail of the 100000
  // bytes.
  ASSERT_TRUE(plat::WriteFileAtomic(f, std::string(100000, 'x')));
  ASSERT_TRUE(plat::WriteFileAtomic(f, std::string("short")));
  std::string s;
  ASSERT_TRUE(plat::ReadWholeFile(f, s));
  EXPECT_EQ(s, "short");
  // A missing parent folder or an empty name makes the write fail rather than create anything.
  EXPECT_FALSE(plat::WriteFileAtomic(dir.File("no/such/folder/f"), std::string("x")));
  EXPECT_FALSE(plat::WriteFileAtomic("", std::string("x")));
}

// The snapshot writer reuses its spare file: a shorter snapshot after a
// longer one must not keep the longer one's tail, and a reader that opened
// the file before the next replacement still reads the earlier snapshot
// whole (the replacement is written to the other file).
TEST(Files, SnapshotReplaceGivesEachSnapshotWhole) {
  testsupport::TempFolder dir;
  const std::string f = dir.File("state.json");
  // Sizes 20000, 1 and 9000: each snapshot in the loop is shorter than one written before it.
  const std::string first(20000, 'a'), second = "b", third(9000, 'c');
  ASSERT_TRUE(plat::ReplaceFile(f, first));
  plat::File early;
  // early holds the first snapshot open across every replacement that follows.
  ASSERT_TRUE(early.Open(f, plat::File::kRead));
  // The sizes alternate, so the spare file is rewritten with shorter content after longer.
  for (const std::string* snap : {&third, &second, &third, &second}) {
    ASSERT_TRUE(plat::ReplaceFile(f, *snap));
    std::string s;
    ASSERT_TRUE(plat::ReadWholeFile(f, s));
    EXPECT_EQ(s, *snap);
    // Only the first pass with third reads, since early is closed right after.
    if (snap == &third && early.IsOpen()) {
      // The buffer is one byte longer than first, so a Read of exactly 20000 shows the held file
      // kept the first snapshot's length.
      std::string held(first.size() + 1, '\0');
      EXPECT_EQ(early.Read(held.data(), static_cast<int64_t>(held.size())),
                static_cast<int64_t>(first.size()));
      held.resize(first.size());
      EXPECT_EQ(held, first);
      early.Close();
    }
  }
  EXPECT_FALSE(plat::ReplaceFile(dir.File("no/such/folder/f"), "x"));
  EXPECT_FALSE(plat::ReplaceFile("", "x"));
}

TEST(Files, PlainFileNames) {
  // Non-ASCII bytes are accepted; any ".." sequence (even inside a name), both slash kinds and
  // absolute paths are refused.
  const std::pair<const char*, bool> cases[] = {
      {"photo.jpg", true}, {"a b.txt", true}, {"\xCF\xF0.jpg", true}, {"", false},
      {".", false},        {"..", false},     {"../x", false},        {"a/b", false},
      {"a\\b", false},     {"x..y", false},   {"/abs", false},
  };
  for (const auto& [name, ok] : cases) EXPECT_EQ(plat::IsPlainFileName(name), ok) << name;
  // Built with length 3 so the embedded NUL is part of the name and must be refused.
  EXPECT_FALSE(plat::IsPlainFileName(std::string("a\0b", 3)));
}

TEST(Files, JoinAndCurrentDir) {
  // JoinPath adds a slash only when the first part lacks one; an empty first part yields just the
  // second.
  EXPECT_EQ(plat::JoinPath("a", "b"), "a/b");
  EXPECT_EQ(plat::JoinPath("a/", "b"), "a/b");
  EXPECT_EQ(plat::JoinPath("", "b"), "b");
  EXPECT_TRUE(plat::DirectoryExists(plat::CurrentDir()));
}

// Names below a folder, resolved by the kernel's openat2 and by the walk used
// where the kernel lacks it: a link at any step, a step out of the folder or
// an absolute name never reach a file, wherever it lies.
class FilesBeneath : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // true selects the openat2 resolver, false the step-by-step walk.
    plat::SetOpenat2ForTest(GetParam());
    namespace fs = std::filesystem;
    const fs::path b = dir_.path() / "base", out = dir_.path() / "outside";
    fs::create_directories(b / "sub");
    fs::create_directories(out);
    Write(b / "a.txt", "A");
    Write(b / "sub" / "b.txt", "B");
    Write(b / "Кириллица.txt", "C");
    Write(out / "secret.txt", "S");
    // linkdir points inside by a relative name, linkout to the outside folder, linkfile to a file
    // beside it, linkup climbs out of sub, and dangling names a file outside that does not exist
    // yet.
    fs::create_directory_symlink("sub", b / "linkdir");
    fs::create_directory_symlink(out, b / "linkout");
    fs::create_symlink("a.txt", b / "linkfile");
    fs::create_symlink("../../outside/secret.txt", b / "sub" / "linkup");
    fs::create_symlink(out / "planted.txt", b / "dangling");
    // base_ is opened only after everything beneath it has been built.
    ASSERT_TRUE(base_.Open(b.string()));
  }
  void TearDown() override { plat::SetOpenat2ForTest(true); }
  static void Write(const std::filesystem::path& p, const std::string& text) {
    File f;
    ASSERT_TRUE(f.Open(p.string(), File::kCreate));
    ASSERT_TRUE(f.Write(text.data(), static_cast<int64_t>(text.size())));
  }
  // Full path of a name in the outside folder, for checking what exists there.
  std::string Out(const std::string& name) { return dir_.File("outside/" + name); }

  testsupport::TempFolder dir_;
  plat::Folder base_;
};

TEST_P(FilesBeneath, OnlyFilesReachedWithoutALinkAreOpened) {
  const std::string secret = Out("secret.txt");
  const struct {
    std::string name;
    const char* content;  // nullptr: refused
  } cases[] = {
      {"a.txt", "A"},
      {"sub/b.txt", "B"},
      {"Кириллица.txt", "C"},
      {"linkdir/b.txt", nullptr},       // a link at the first step, pointing inside
      {"linkout/secret.txt", nullptr},  // a link at the first step, pointing out
      {"linkfile", nullptr},            // a link at the last step
      {"sub/linkup", nullptr},          // a link further down, pointing out
      {"dangling", nullptr},
      {"../outside/secret.txt", nullptr},
      {"sub/../a.txt", nullptr},
      {"./a.txt", nullptr},
      {"sub//b.txt", nullptr},
      {secret, nullptr},  // absolute
      {"missing.txt", nullptr},
      {"sub/missing.txt", nullptr},
      {"sub", nullptr},  // a folder is not a file
      {"", nullptr},
  };
  // Names such as "sub/../a.txt", "./a.txt" and "sub//b.txt" are refused even though they would
  // resolve inside the base: only names without empty, "." or ".." steps are accepted.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    File f;
    const bool opened = f.Open(base_, c.name, File::kRead);
    // Open and FileExistsBeneath must agree on every name, including refused ones.
    EXPECT_EQ(opened, c.content != nullptr);
    EXPECT_EQ(plat::FileExistsBeneath(base_, c.name), c.content != nullptr);
    if (c.content == nullptr) {
      EXPECT_EQ(plat::FileSizeBeneath(base_, c.name), -1);
      continue;
    }
    char buf[8] = {};
    // Every file reached holds one character, so a read of exactly 1 byte confirms the right file.
    EXPECT_EQ(f.Read(buf, sizeof buf), 1);
    EXPECT_EQ(std::string(buf), c.content);
    EXPECT_EQ(plat::FileSizeBeneath(base_, c.name), 1);
  }
}

TEST_P(FilesBeneath, CreatingRemovingAndFoldersStayInside) {
  namespace fs = std::filesystem;
  const fs::path b = dir_.path() / "base";
  File f;
  // kCreate beneath the base creates a real file in sub.
  EXPECT_TRUE(f.Open(base_, "sub/new.txt", File::kCreate));
  EXPECT_TRUE(fs::is_regular_file(b / "sub" / "new.txt"));
  // Created through a dangling link or a linked folder: refused, nothing made.
  EXPECT_FALSE(f.Open(base_, "dangling", File::kCreate));
  EXPECT_FALSE(fs::exists(Out("planted.txt")));
  EXPECT_FALSE(f.Open(base_, "linkout/planted.txt", File::kOpenOrCreate));
  EXPECT_FALSE(fs::exists(Out("planted.txt")));
  // linkfile points inside the base, yet opening it for writing is still refused because it is a
  // link.
  EXPECT_FALSE(f.Open(base_, "linkfile", File::kReadWrite));

  // Removing a link removes the link, never what it points to.
  EXPECT_TRUE(plat::DeleteFileBeneath(base_, "linkfile"));
  // symlink_status looks at the link itself, so this shows the link is gone while its target
  // stays.
  EXPECT_FALSE(fs::exists(fs::symlink_status(b / "linkfile")));
  EXPECT_TRUE(fs::exists(b / "a.txt"));
  EXPECT_FALSE(plat::DeleteFileBeneath(base_, "linkout/secret.txt"));
  EXPECT_FALSE(plat::DeleteFileBeneath(base_, "../outside/secret.txt"));
  EXPECT_TRUE(fs::exists(Out("secret.txt")));
  EXPECT_TRUE(plat::DeleteFileBeneath(base_, "sub/new.txt"));
  // Deleting again fails because the file no longer exists.
  EXPECT_FALSE(plat::DeleteFileBeneath(base_, "sub/new.txt"));

  EXPECT_TRUE(plat::ForceDirectoriesBeneath(base_, "x/y/z"));
  EXPECT_TRUE(fs::is_directory(b / "x" / "y" / "z"));
  // Asking for folders that already exist succeeds.
  EXPECT_TRUE(plat::ForceDirectoriesBeneath(base_, "x/y"));
  EXPECT_FALSE(plat::ForceDirectoriesBeneath(base_, "linkout/made"));
  EXPECT_FALSE(fs::exists(Out("made")));
  // A step through a regular file cannot become a folder.
  EXPECT_FALSE(plat::ForceDirectoriesBeneath(base_, "a.txt/made"));
  EXPECT_FALSE(plat::ForceDirectoriesBeneath(base_, "../made"));
}

// Runs every FilesBeneath case under both resolvers, naming them Openat2 and StepByStep.
INSTANTIATE_TEST_SUITE_P(Resolvers, FilesBeneath, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? std::string("Openat2") : std::string("StepByStep");
                         });

TEST(Files, BeneathNames) {
  const std::pair<const char*, bool> cases[] = {
      {"a", true},      {"a/b", true}, {"temp/Фото 1.jpg", true}, {"", false},
      {"/a", false},    {"a/", false}, {"a//b", false},           {"./a", false},
      {"a/./b", false}, {"..", false}, {"a/..", false},           {"x..y/..z", true},
  };
  // Unlike IsPlainFileName, ".." inside a step ("x..y/..z") is accepted; only empty, "." or ".."
  // steps, a leading slash or a trailing slash are refused.
  for (const auto& [name, ok] : cases) EXPECT_EQ(plat::IsBeneathName(name), ok) << name;
  // Length 3 keeps the NUL inside the name, which must be refused.
  EXPECT_FALSE(plat::IsBeneathName(std::string("a\0b", 3)));
}

}  // namespace
