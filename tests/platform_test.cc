#include "platform/code_page.h"
#include "platform/file.h"
#include "platform/folder.h"
#include "platform/output.h"
#include "platform/source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "scratch.h"

TEST(WholeCharacterLength, CutsOnlyBetweenWholeCharactersOfUtf8) {
  struct Case {
    const char* text;
    std::size_t limit;
    std::size_t length;
  } cases[] = {
      {"plain.xm", 31, 8},                  // fits: unchanged
      {"plain.xm", 5, 5},
      {"", 31, 0},
      {"\xC3\xA9t\xC3\xA9", 1, 0},          // é cut in half: nothing of it
      {"\xC3\xA9t\xC3\xA9", 2, 2},
      {"\xC3\xA9t\xC3\xA9", 4, 3},
      {"\xC3\xA9t\xC3\xA9", 5, 5},
      {"a\xE2\x88\x95z", 2, 1},             // three bytes (U+2215)
      {"a\xE2\x88\x95z", 3, 1},
      {"a\xE2\x88\x95z", 4, 4},
      {"a\xF0\x9F\x8E\xB5", 4, 1},          // four bytes (U+1F3B5)
      {"a\xF0\x9F\x8E\xB5", 5, 5},
      {"\xF4\x8F\xBF\xBF", 3, 0},           // U+10FFFF, the last one
      // Not UTF-8: cut as bytes, whatever the cut splits.
      {"\xE9t\xE9-latin1", 2, 2},
      {"a\xC0\xAFz", 2, 2},                 // overlong "/"
      {"a\xE0\x80\xAFz", 2, 2},             // overlong, three bytes
      {"a\xED\xA0\x80z", 2, 2},             // a surrogate
      {"a\xF4\x90\x80\x80z", 2, 2},         // past U+10FFFF
      {"a\xF5\x80\x80\x80z", 2, 2},
      {"\xC3\xA9t\xC3", 2, 2},              // ends in half a character
      {"ab\x80", 1, 1},                     // a lone tail byte
  };
  for (const Case& c : cases)
    EXPECT_EQ(whole_character_length(c.text, c.limit), c.length)
        << "\"" << c.text << "\" within " << c.limit;
}

using Outputs = ScratchFolder;

namespace {

// Writes `bytes` into a new output of a source that anyone may read;
// fails the test on an error.
Output* MakeOutput(const std::string& bytes) {
  Output* output = nullptr;
  FileHandle file;
  std::string err;
  std::FILE* source = std::tmpfile();  // of no folder of the test
  EXPECT_NE(source, nullptr);
  if (!source) return nullptr;
  EXPECT_EQ(fchmod(fileno(source), 0666), 0);
  EXPECT_TRUE(create_output(bytes.size(), fileno(source), &output, &file, &err))
      << err;
  std::fclose(source);
  if (!output) return nullptr;
  EXPECT_TRUE(write_file(file, bytes.data(), bytes.size(), &err)) << err;
  return output;
}

}  // namespace

TEST_F(Outputs, LeaveNothingBehindUntilPlaced) {
  mode_t old = umask(027);
  Output* output = MakeOutput("new data");
  umask(old);
  ASSERT_NE(output, nullptr);
  std::string err;
  FileId id;
  ASSERT_TRUE(output_identity(output, &id, &err)) << err;
  // Unnamed where the system allows it; a hidden name elsewhere.
  for (const std::string& name : Entries()) EXPECT_EQ(name[0], '.') << name;
  ASSERT_EQ(place_output(output, "new.pdb", &err), PlaceResult::kDone) << err;
  EXPECT_EQ(Entries(), (std::set<std::string>{"new.pdb"}));
  EXPECT_EQ(ReadFile("new.pdb"), "new data");
  struct stat st;
  ASSERT_EQ(stat("new.pdb", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  FileId placed;
  ASSERT_TRUE(name_identity("new.pdb", &placed, &err)) << err;
  EXPECT_TRUE(placed.known());
  EXPECT_TRUE(placed == id);

  Output* dropped = MakeOutput("dropped");
  ASSERT_NE(dropped, nullptr);
  EXPECT_TRUE(discard_output(dropped, &err)) << err;
  EXPECT_EQ(Entries(), (std::set<std::string>{"new.pdb"}));
}

TEST_F(Outputs, ReplaceOnlyWhenAskedAndKeepTheEntryOnFailure) {
  WriteFile("old.pdb", "earlier");
  Output* output = MakeOutput("replacement");
  ASSERT_NE(output, nullptr);
  std::string err;
  EXPECT_EQ(place_output(output, "old.pdb", &err), PlaceResult::kTargetExists);
  EXPECT_EQ(ReadFile("old.pdb"), "earlier");
  make_durable(&output, 1, &err);
  ASSERT_EQ(err, "");
  ASSERT_TRUE(replace_with_output(output, "old.pdb", &err)) << err;
  EXPECT_EQ(ReadFile("old.pdb"), "replacement");
  EXPECT_EQ(Entries(), (std::set<std::string>{"old.pdb"}));

  // A folder that is not empty cannot be renamed over: the output goes,
  // the folder stays as it was.
  ASSERT_EQ(mkdir("busy.pdb", 0755), 0);
  WriteFile("busy.pdb/inside", "kept");
  output = MakeOutput("never placed");
  ASSERT_NE(output, nullptr);
  EXPECT_EQ(place_output(output, "busy.pdb", &err), PlaceResult::kTargetExists);
  EXPECT_FALSE(replace_with_output(output, "busy.pdb", &err));
  EXPECT_EQ(err, std::strerror(EISDIR));
  EXPECT_EQ(ReadFile("busy.pdb/inside"), "kept");
  EXPECT_EQ(Entries(), (std::set<std::string>{"old.pdb", "busy.pdb"}));
}

TEST_F(Outputs, PlacingIntoAMissingFolderFailsAndCanBeDiscarded) {
  Output* output = MakeOutput("x");
  ASSERT_NE(output, nullptr);
  std::string err;
  EXPECT_EQ(place_output(output, "no/such.pdb", &err), PlaceResult::kFailed);
  EXPECT_EQ(err, std::strerror(ENOENT));
  EXPECT_TRUE(discard_output(output, &err)) << err;
  EXPECT_TRUE(Entries().empty());
}

TEST_F(Outputs, ReservingMoreThanTheVolumeHoldsFailsAtOnce) {
  Output* output = nullptr;
  FileHandle file;
  std::string err;
  std::FILE* source = std::tmpfile();
  ASSERT_NE(source, nullptr);
  // Far beyond any disk, within the file size limit.
  const bool made = create_output(std::uint64_t{1} << 60, fileno(source),
                                  &output, &file, &err);
  std::fclose(source);
  if (made) {
    EXPECT_TRUE(discard_output(output, &err)) << err;
    GTEST_SKIP() << "this volume reserves no space";
  }
  EXPECT_TRUE(err == std::strerror(ENOSPC) || err == std::strerror(EFBIG))
      << err;
  EXPECT_TRUE(Entries().empty());
}

TEST_F(Outputs, AStampTellsARewriteAtTheSameSize) {
  WriteFile("s.xm", "before");
  FileHandle file;
  std::string err;
  FileStamp opened, first, again, rewritten;
  ASSERT_TRUE(open_source("s.xm", &file, &opened, &err)) << err;
  ASSERT_TRUE(file_stamp(file, &first, &err)) << err;
  ASSERT_TRUE(file_stamp(file, &again, &err)) << err;
  EXPECT_TRUE(opened == first);
  EXPECT_TRUE(first == again);
  EXPECT_EQ(first.size, 6u);
  EXPECT_TRUE(first.id.known());
  // Times a second apart, so that coarse clocks show the change too.
  const time_t later = static_cast<time_t>(first.modified / 1000000000 + 1);
  struct timespec times[2] = {{later, 0}, {later, 0}};
  WriteFile("s.xm", "after!");
  ASSERT_EQ(utimensat(AT_FDCWD, "s.xm", times, 0), 0);
  ASSERT_TRUE(file_stamp(file, &rewritten, &err)) << err;
  EXPECT_EQ(rewritten.size, 6u);
  EXPECT_TRUE(rewritten != first);
  ASSERT_TRUE(close_file(file, &err)) << err;

  EXPECT_FALSE(open_source(".", &file, &opened, &err));
  EXPECT_EQ(err, "not a regular file");
}

using Sources = ScratchFolder;

namespace {

// The lowest descriptor that is free: an open file left behind raises it.
int LowestFreeDescriptor() {
  const int fd = open("/dev/null", O_RDONLY);
  close(fd);
  return fd;
}

}  // namespace

TEST_F(Sources, TheFileReadIsTheFileMeasured) {
  WriteFile("s.xm", "measured");
  std::string err;
  std::uint64_t size = 0;
  ASSERT_TRUE(query_file_size("s.xm", &size, &err)) << err;
  EXPECT_EQ(size, 8u);
  // Replaced between the probe and the open, as a busy folder may do.
  WriteFile("other", "a longer file put in its place");
  ASSERT_EQ(rename("other", "s.xm"), 0);
  FileHandle file;
  FileStamp stamp;
  ASSERT_TRUE(open_source("s.xm", &file, &stamp, &err)) << err;
  EXPECT_EQ(stamp.size, 8u);
  char bytes[64];
  EXPECT_EQ(read_file(file, bytes, sizeof bytes, &err), 8);
  EXPECT_EQ(std::string(bytes, 8), "measured");
  ASSERT_TRUE(close_file(file, &err)) << err;
}

TEST_F(Sources, AProbeLeavesNoFileOpenBehind) {
  WriteFile("a.xm", "a");
  WriteFile("b.xm", "b");
  const int lowest = LowestFreeDescriptor();
  std::string err;
  std::uint64_t size = 0;
  // Probes that no open follows, one that fails, and an open of another
  // name: none keeps a file open once the next source is open and closed.
  ASSERT_TRUE(query_file_size("a.xm", &size, &err)) << err;
  ASSERT_TRUE(query_file_size("b.xm", &size, &err)) << err;
  EXPECT_FALSE(query_file_size("missing.xm", &size, &err));
  EXPECT_EQ(err, std::strerror(ENOENT));
  EXPECT_FALSE(query_file_size(".", &size, &err));
  EXPECT_EQ(err, "not a regular file");
  ASSERT_TRUE(query_file_size("a.xm", &size, &err)) << err;
  FileHandle file;
  FileStamp stamp;
  ASSERT_TRUE(open_source("b.xm", &file, &stamp, &err)) << err;
  ASSERT_TRUE(close_file(file, &err)) << err;
  EXPECT_EQ(LowestFreeDescriptor(), lowest);
}

TEST_F(Outputs, NameIdentityDoesNotFollowLinksAndTellsAMissingEntry) {
  WriteFile("target", "t");
  ASSERT_EQ(symlink("target", "link.pdb"), 0);
  FileId target, link;
  std::string err;
  ASSERT_TRUE(name_identity("target", &target, &err)) << err;
  ASSERT_TRUE(name_identity("link.pdb", &link, &err)) << err;
  EXPECT_FALSE(link == target);
  EXPECT_FALSE(name_identity("missing.pdb", &link, &err));
  EXPECT_EQ(err, "");
}

TEST_F(Outputs, AnExistingEntryIsOpenedOnlyWhenItIsAPlainFile) {
  // Each kind of entry a name may hold; only a plain file, or one a link
  // leads to, is opened, and reading it leaves its access time.
  WriteFile("plain.pdb", "plain");
  WriteFile("target", "through a link");
  ASSERT_EQ(symlink("target", "link.pdb"), 0);
  ASSERT_EQ(symlink("nowhere", "dangling.pdb"), 0);
  ASSERT_EQ(mkdir("folder.pdb", 0755), 0);
  ASSERT_EQ(symlink("folder.pdb", "folder-link.pdb"), 0);
  ASSERT_EQ(mkfifo("fifo.pdb", 0644), 0);
  const struct timespec long_ago[2] = {{1000000, 0}, {2000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, "plain.pdb", long_ago, 0), 0);
  struct Case {
    const char* name;
    EntryKind kind;
    const char* data;
  } cases[] = {
      {"missing.pdb", EntryKind::kNone, nullptr},
      {"plain.pdb", EntryKind::kPlainFile, "plain"},
      {"link.pdb", EntryKind::kLinkedFile, "through a link"},
      {"dangling.pdb", EntryKind::kOther, nullptr},
      {"folder.pdb", EntryKind::kOther, nullptr},
      {"folder-link.pdb", EntryKind::kOther, nullptr},
      {"fifo.pdb", EntryKind::kOther, nullptr},
  };
  for (const Case& c : cases) {
    EntryKind kind;
    FileHandle file = -1;
    FileStamp stamp;
    std::string err;
    ASSERT_TRUE(open_existing(c.name, &kind, &file, &stamp, &err))
        << c.name << ": " << err;
    EXPECT_EQ(kind, c.kind) << c.name;
    if (c.data == nullptr) {
      EXPECT_EQ(file, -1) << c.name;
      continue;
    }
    char bytes[64];
    const std::int64_t n = read_file(file, bytes, sizeof bytes, &err);
    EXPECT_EQ(std::string(bytes, n > 0 ? n : 0), c.data) << c.name;
    EXPECT_EQ(stamp.size, std::strlen(c.data)) << c.name;
    EXPECT_TRUE(close_file(file, &err)) << err;
  }
  struct stat st;
  ASSERT_EQ(stat("plain.pdb", &st), 0);
  EXPECT_EQ(st.st_atime, 1000000);
}
