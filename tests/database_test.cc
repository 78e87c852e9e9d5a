#include "wrap/database.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "scratch.h"
#include "wrap/kind.h"

namespace {

std::string Bytes(std::uint32_t value, int width) {
  std::string out;
  for (int shift = 8 * (width - 1); shift >= 0; shift -= 8)
    out += static_cast<char>((value >> shift) & 0xFF);
  return out;
}

// The database expected for `data` named `name`, spelled out field by field.
std::string ExpectedDatabase(const std::string& name, const std::string& data) {
  std::string out = name.substr(0, 31);
  out.resize(32, '\0');
  out += std::string(4, '\0');                   // attributes, version
  for (int i = 0; i < 3; ++i) out += "\x3B\x62\xC2\x5C";
  out += std::string(12, '\0');                  // mod number, app, sort
  out += "DWAKKERV";
  out += std::string(8, '\0');                   // seed, next list
  std::uint32_t count = static_cast<std::uint32_t>(data.size()) / 54000 + 1;
  out += Bytes(count, 2);
  for (std::uint32_t k = 0; k < count; ++k)
    out += Bytes(78 + 8 * count + 54000 * k, 4) + std::string(4, '\0');
  return out + data;
}

// A database of this kind left by an earlier run, which a run may replace.
std::string EarlierDatabase(const std::string& text) {
  return ExpectedDatabase("earlier", text);
}

std::string Pattern(std::size_t size, unsigned seed) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    data[i] = static_cast<char>((i * 131 + seed + i / 977) & 0xFF);
  return data;
}

}  // namespace

TEST(SetDatabaseName, CutsAt31AndZeroFillsTheField) {
  struct Case {
    std::string name;
    std::string field;  // the 32 bytes expected
  } cases[] = {
      {"song.xm", std::string("song.xm") + std::string(25, '\0')},
      {std::string(31, 'a'), std::string(31, 'a') + '\0'},
      {std::string(40, 'b'), std::string(31, 'b') + '\0'},
      // After a longer name, nothing of it is left behind the terminator.
      {"b.xm", std::string("b.xm") + std::string(28, '\0')},
      {"", std::string(32, '\0')},
  };
  set_database_name("averyverylongname.xm");
  for (const Case& c : cases) {
    set_database_name(c.name.c_str());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(header_template), 32), c.field)
        << c.name;
  }
}

// Each test a run of its own, with a batch of its own.
class WriteDatabase : public ScratchFolder {
 protected:
  // Writes one database and publishes it, as a run does with its last file.
  bool WriteOne(std::uint32_t size, const char* source, const char* output,
                std::string* err) {
    int told = 0;
    bool ok = false;
    write_database(size, source, output, &batch,
                   [&](Published result, const std::string& why) {
                     ++told;
                     ok = result == Published::kDone;
                     *err = why;
                   });
    batch.finish();
    EXPECT_EQ(told, 1) << source;
    return ok;
  }

  Batch batch{nullptr, true, another_kind};
};

TEST_F(WriteDatabase, WritesTheExactImageForEachSize) {
  // Sizes on both sides of a record boundary, and ones larger than the
  // program's buffer, which take the kernel's copy.
  // 1,048,337 bytes and their head fill the buffer but for the byte that
  // shows the end of the source; one more takes the kernel's copy.
  const std::size_t sizes[] = {0,       1,       53999,   54000,
                               54001,   108000,  1048337, 1048338,
                               1 << 20, 3000000, 299 * 54000};
  for (std::size_t size : sizes) {
    std::string data = Pattern(size, static_cast<unsigned>(size));
    WriteFile("in.dat", data);
    set_database_name("in.dat");
    std::string err;
    ASSERT_TRUE(WriteOne(static_cast<std::uint32_t>(size), "in.dat",
                               "in.pdb", &err))
        << err;
    EXPECT_TRUE(ReadFile("in.pdb") == ExpectedDatabase("in.dat", data))
        << "size " << size;
    EXPECT_EQ(Entries(), (std::set<std::string>{"in.dat", "in.pdb"}));
    std::remove("in.pdb");
  }
}

TEST_F(WriteDatabase, GivesTheNewFileTheUsualMode) {
  mode_t old = umask(027);
  WriteFile("a.xm", "abc");
  std::string err;
  bool ok = WriteOne(3, "a.xm", "a.pdb", &err);
  umask(old);
  ASSERT_TRUE(ok) << err;
  struct stat st;
  ASSERT_EQ(stat("a.pdb", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(WriteDatabase, RefusesASourceThatChangedSize) {
  struct Case {
    std::size_t actual;
    std::uint32_t measured;
  } cases[] = {
      {90, 100},            // shrunk: would have been padded
      {110, 100},           // grown: would have been cut
      {0, 1},
      {1, 0},
      {3000010, 3000000},   // the same through the kernel copy
      {2999990, 3000000},
  };
  for (const Case& c : cases) {
    WriteFile("s.xm", Pattern(c.actual, 7));
    WriteFile("s.pdb", EarlierDatabase("an earlier database"));
    set_database_name("s.xm");
    std::string err;
    EXPECT_FALSE(WriteOne(c.measured, "s.xm", "s.pdb", &err))
        << c.actual << " bytes measured as " << c.measured;
    EXPECT_EQ(err, "s.xm: changed while being read; nothing written");
    EXPECT_EQ(ReadFile("s.pdb"), EarlierDatabase("an earlier database"));
    EXPECT_EQ(Entries(), (std::set<std::string>{"s.xm", "s.pdb"}));
  }
}

TEST_F(WriteDatabase, NeverReplacesADatabaseOfThisRun) {
  WriteFile("song.xm", "first");
  WriteFile("song.jpg", "second");
  WriteFile("song.pdb", EarlierDatabase("left by an earlier run"));
  std::string err;
  set_database_name("song.xm");
  ASSERT_TRUE(WriteOne(5, "song.xm", "song.pdb", &err)) << err;
  set_database_name("song.jpg");
  EXPECT_FALSE(WriteOne(6, "song.jpg", "song.pdb", &err));
  EXPECT_EQ(err, "song.jpg: song.pdb was written from song.xm in this run; "
                 "kept it, wrote nothing");
  EXPECT_EQ(ReadFile("song.pdb"), ExpectedDatabase("song.xm", "first"));
  EXPECT_EQ(Entries(), (std::set<std::string>{"song.xm", "song.jpg", "song.pdb"}));
}

TEST_F(WriteDatabase, ABatchKnowsOnlyTheDatabasesOfItsOwnRun) {
  // A second run replaces what the first one wrote, as a second process
  // would: what a run wrote is the batch's, not the process's.
  WriteFile("song.xm", "first");
  WriteFile("song.jpg", "second");
  std::string err;
  set_database_name("song.xm");
  ASSERT_TRUE(WriteOne(5, "song.xm", "song.pdb", &err)) << err;
  Batch next_run(nullptr, true, another_kind);
  int told = 0;
  set_database_name("song.jpg");
  write_database(6, "song.jpg", "song.pdb", &next_run,
                 [&](Published result, const std::string& why) {
                   ++told;
                   EXPECT_EQ(result, Published::kDone) << why;
                 });
  next_run.finish();
  EXPECT_EQ(told, 1);
  EXPECT_EQ(ReadFile("song.pdb"), ExpectedDatabase("song.jpg", "second"));
}

TEST_F(WriteDatabase, KeepsTheFirstOfTwoInOneBatchAndTellsInOrder) {
  // Both wait to replace the earlier bell.pdb, and a new name after them
  // waits for its turn: the same-run rule is met at the second rename,
  // and each database is placed, and told, in the order asked for.
  WriteFile("bell.xm", "first");
  WriteFile("bell.jpg", "second");
  WriteFile("gong.xm", "third");
  WriteFile("bell.pdb", EarlierDatabase("left by an earlier run"));
  std::vector<std::string> told;
  auto note = [&told](const char* source) {
    return [&told, source](Published result, const std::string& err) {
      const bool ok = result == Published::kDone;
      told.push_back(std::string(source) + (ok ? ": ok" : " failed: " + err));
    };
  };
  set_database_name("bell.xm");
  write_database(5, "bell.xm", "bell.pdb", &batch, note("bell.xm"));
  set_database_name("bell.jpg");
  write_database(6, "bell.jpg", "bell.pdb", &batch, note("bell.jpg"));
  set_database_name("gong.xm");
  write_database(5, "gong.xm", "gong.pdb", &batch, note("gong.xm"));
  EXPECT_EQ(told, std::vector<std::string>());
  EXPECT_EQ(ReadFile("bell.pdb"), EarlierDatabase("left by an earlier run"));
  EXPECT_EQ(Entries(), (std::set<std::string>{"bell.xm", "bell.jpg", "gong.xm",
                                              "bell.pdb"}));
  batch.finish();
  EXPECT_EQ(told, (std::vector<std::string>{
                      "bell.xm: ok",
                      "bell.jpg failed: bell.jpg: bell.pdb was written from "
                      "bell.xm in this run; kept it, wrote nothing",
                      "gong.xm: ok"}));
  EXPECT_EQ(ReadFile("bell.pdb"), ExpectedDatabase("bell.xm", "first"));
  EXPECT_EQ(ReadFile("gong.pdb"), ExpectedDatabase("gong.xm", "third"));
  EXPECT_EQ(Entries(), (std::set<std::string>{"bell.xm", "bell.jpg", "gong.xm",
                                              "bell.pdb", "gong.pdb"}));
}

TEST_F(WriteDatabase, RefusesASourceThatHoldsMoreThanItsSize) {
  // A file of the kernel's that says it is empty and is not: the source
  // read must end where its size does.
  struct stat st;
  if (stat("/proc/version", &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_size != 0)
    GTEST_SKIP() << "no /proc/version that claims to be empty";
  ASSERT_EQ(symlink("/proc/version", "v.xm"), 0);
  set_database_name("v.xm");
  std::string err;
  EXPECT_FALSE(WriteOne(0, "v.xm", "v.pdb", &err));
  EXPECT_EQ(err, "v.xm: changed while being read; nothing written");
  EXPECT_EQ(Entries(), std::set<std::string>{"v.xm"});
}

TEST_F(WriteDatabase, ReportsWhatCouldNotBeOpened) {
  std::string err;
  EXPECT_FALSE(WriteOne(0, "missing.xm", "missing.pdb", &err));
  EXPECT_EQ(err, "missing.xm: " + std::string(std::strerror(ENOENT)));
  EXPECT_TRUE(Entries().empty());

  WriteFile("d.xm", "x");
  ASSERT_EQ(mkdir("d.pdb", 0755), 0);
  EXPECT_FALSE(WriteOne(1, "d.xm", "d.pdb", &err));
  EXPECT_EQ(err, "d.xm: d.pdb is not a database of this kind; kept it");
  EXPECT_EQ(Entries(), (std::set<std::string>{"d.xm", "d.pdb"}));
}

TEST_F(WriteDatabase, NamesThatFoldAlikeAreTwoFilesWhereCaseTellsThemApart) {
  WriteFile("Case.xm", "first");
  if (ReadFile("CASE.XM") == "first") GTEST_SKIP() << "a volume that folds case";
  std::string err;
  set_database_name("Case.xm");
  ASSERT_TRUE(WriteOne(5, "Case.xm", "Case.pdb", &err)) << err;
  // No entry of that exact name: a second file, as the volume allows.
  WriteFile("case.jpg", "second");
  set_database_name("case.jpg");
  ASSERT_TRUE(WriteOne(6, "case.jpg", "case.pdb", &err)) << err;
  EXPECT_EQ(ReadFile("case.pdb"), ExpectedDatabase("case.jpg", "second"));
  // An entry of a name that folds alike, from before this run, is another
  // file too, and is replaced.
  WriteFile("CASE.pdb", EarlierDatabase("not from this run"));
  WriteFile("CASE.dat", "third");
  set_database_name("CASE.dat");
  EXPECT_TRUE(WriteOne(5, "CASE.dat", "CASE.pdb", &err)) << err;
  EXPECT_EQ(ReadFile("CASE.pdb"), ExpectedDatabase("CASE.dat", "third"));
  // The very file of this run is still kept.
  WriteFile("case.bmp", "fourth");
  set_database_name("case.bmp");
  EXPECT_FALSE(WriteOne(6, "case.bmp", "case.pdb", &err));
  EXPECT_EQ(err, "case.bmp: case.pdb was written from case.jpg in this run; "
                 "kept it, wrote nothing");
  EXPECT_EQ(ReadFile("case.pdb"), ExpectedDatabase("case.jpg", "second"));
  EXPECT_EQ(ReadFile("Case.pdb"), ExpectedDatabase("Case.xm", "first"));
  EXPECT_EQ(Entries(), (std::set<std::string>{"Case.xm", "Case.pdb", "case.jpg",
                                              "case.pdb", "CASE.pdb",
                                              "CASE.dat", "case.bmp"}));
}
