// A scratch folder for one test, made the working directory while it runs,
// and removed after it.
#ifndef PDBWRAP_TESTS_SCRATCH_H_
#define PDBWRAP_TESTS_SCRATCH_H_

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include <gtest/gtest.h>

// Every test of a derived fixture gets a new empty folder, so the static helpers below need no
// path: they resolve relative names against the process-wide working directory that SetUp changes.
class ScratchFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X's in place with the name it picked.
    char templ[] = "/tmp/pdbwrap-unit-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    folder_ = templ;
    ASSERT_NE(getcwd(previous_, sizeof previous_), nullptr);
    ASSERT_EQ(chdir(folder_.c_str()), 0);
  }
  void TearDown() override {
    // Steps out before the removal; if that fails, the assertion returns and nothing is deleted.
    ASSERT_EQ(chdir(previous_), 0);
    const std::string command = "rm -rf '" + folder_ + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
  }

  static void WriteFile(const std::string& name, const std::string& bytes) {
    std::ofstream out(name, std::ios::binary);
    out << bytes;
    ASSERT_TRUE(out.good());
  }
  // A file that cannot be opened reads as an empty string, not as a failure.
  static std::string ReadFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The names in the working folder, dot files included.
  static std::set<std::string> Entries() {
    std::set<std::string> names;
    DIR* dir = opendir(".");
    while (const dirent* e = readdir(dir)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.insert(name);
    }
    closedir(dir);
    return names;
  }

 private:
  std::string folder_;
  char previous_[4096];
};

#endif  // PDBWRAP_TESTS_SCRATCH_H_
