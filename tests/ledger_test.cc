/*
 * Runs a Ledger against a folder held in a map instead of on disk. Outputs go in through note;
 * find then asks two fake lookups about an entry and gives the source that this run wrote it from,
 * or null, while aliased_long_name gives the long name behind an alias. The lookups read the
 * globals folder and lookup_error, which outlive a test, so each test sets folder before it looks
 * anything up.
 */
#include "core/ledger.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

namespace {

// The folder the ledger looks at: each entry's identity and stored name.
struct Entry {
  // A default FileId means that the volume gave no identity for the entry.
  FileId id;
  std::string stored;  // the long name when the entry's name is an alias
};
using Folder = std::map<std::string, Entry>;
Folder folder;
std::string lookup_error;  // when set, every lookup fails so

// Returns false in two ways that the caller must tell apart: with err empty the entry is missing,
// with err set the lookup itself failed. Copying lookup_error first also clears what an earlier
// call left in err.
bool fake_identity(const char* name, FileId* id, std::string* err) {
  *err = lookup_error;
  auto entry = folder.find(name);
  if (!err->empty() || entry == folder.end()) return false;
  *id = entry->second.id;
  return true;
}

// An empty stored field means the entry has no other name, so the name asked for is given back.
// lookup_error plays no part here: only identity lookups can be made to fail.
bool fake_stored_name(const char* name, std::string* stored,
                      std::string* err) {
  err->clear();
  auto entry = folder.find(name);
  if (entry == folder.end()) return false;
  *stored = entry->second.stored.empty() ? name : entry->second.stored;
  return true;
}

// The default identity, used both for outputs noted without one and for entries whose volume tells
// none.
const FileId kUnknown;
const FileId kFirst{1, 10}, kSecond{1, 20};

}  // namespace

// Each row notes one output and then looks up one name. An equal identity is enough under any
// name; a name that folds alike counts unless the output is still found under its own name with
// the identity noted. So "Song.pdb", noted as kFirst but now kSecond, no longer proves "song.pdb"
// to be another file, and the name decides.
TEST(Ledger, FindsWhatThisRunWroteByIdentityWhereTrustedElseByName) {
  struct Case {
    const char* what;
    const char* written;  // the output noted, from "song.xm"
    FileId written_id;    // as noted, before it was placed
    Folder folder;        // as the later lookup finds it
    const char* looked_up;
    bool found;
  } cases[] = {
      {"the same name, no identities", "song.pdb", kUnknown,
       {{"song.pdb", {kUnknown, ""}}}, "song.pdb", true},
      {"another spelling on a volume that folds case", "song.pdb", kUnknown,
       {{"SONG.PDB", {kUnknown, ""}}}, "SONG.PDB", true},
      {"beyond ASCII", "\xC3\xA9mile.pdb", kUnknown,
       {{"\xC3\x89MILE.pdb", {kUnknown, ""}}}, "\xC3\x89MILE.pdb", true},
      {"the same file under another name", "song.pdb", kFirst,
       {{"other.pdb", {kFirst, ""}}}, "other.pdb", true},
      {"an 8.3 alias of the output", "long song name.pdb", kUnknown,
       {{"LONGSO~1.PDB", {kUnknown, "long song name.pdb"}}}, "LONGSO~1.PDB",
       true},
      {"another name, no identities", "song.pdb", kUnknown,
       {{"other.pdb", {kUnknown, ""}}}, "other.pdb", false},
      {"another file, identities known", "song.pdb", kFirst,
       {{"other.pdb", {kSecond, ""}}}, "other.pdb", false},
      // A volume that tells case apart: the output still stands under its
      // own name, so the entry under the other spelling is another file.
      {"another spelling, two files", "\xC3\x89mile.pdb", kFirst,
       {{"\xC3\x89mile.pdb", {kFirst, ""}},
        {"\xC3\xA9mile.pdb", {kSecond, ""}}},
       "\xC3\xA9mile.pdb", false},
      {"another spelling, no file yet", "\xC3\x89mile.pdb", kFirst,
       {{"\xC3\x89mile.pdb", {kFirst, ""}}}, "\xC3\xA9mile.pdb", false},
      // Numbers that a rename changed: the name rule stands.
      {"an identity changed since", "Song.pdb", kFirst,
       {{"Song.pdb", {kSecond, ""}}, {"song.pdb", {kSecond, ""}}},
       "song.pdb", true},
      {"placed with no identity", "Song.pdb", kUnknown,
       {{"song.pdb", {kSecond, ""}}}, "song.pdb", true},
  };
  for (const Case& c : cases) {
    // A new ledger for each row, or an output noted by an earlier row could answer for this one.
    Ledger ledger({fake_identity, fake_stored_name});
    ledger.note(c.written, c.written_id, "song.xm");
    folder = c.folder;
    std::string err;
    const std::string* source = ledger.find(c.looked_up, &err);
    // Must be empty for the rows not found as well: null with no error means that this run did not
    // write the entry.
    EXPECT_EQ(err, "") << c.what;
    EXPECT_EQ(source != nullptr, c.found) << c.what;
    if (source) {
      EXPECT_EQ(*source, "song.xm") << c.what;
    }
  }
}

// Null alone would read as "not written by this run", so the caller has to look at err too before
// it takes the name as free.
TEST(Ledger, AnEntryThatCannotBeLookedAtIsNeverTakenAsFree) {
  Ledger ledger({fake_identity, fake_stored_name});
  ledger.note("song.pdb", kFirst, "song.xm");
  folder = {{"other.pdb", {kSecond, ""}}};
  lookup_error = "Input/output error";
  std::string err;
  EXPECT_EQ(ledger.find("other.pdb", &err), nullptr);
  EXPECT_EQ(err, "Input/output error");
  // The global would otherwise make the identity lookups of the tests that follow fail.
  lookup_error.clear();
}

// An empty result covers three cases: the name is the entry's own, it differs only in case from
// the stored one, or there is no such entry.
TEST(Ledger, TellsAnAliasOfAnotherLongName) {
  struct Case {
    Folder folder;
    const char* name;
    const char* long_name;  // empty: the name is the entry's own
  } cases[] = {
      {{{"VICT~5HS.PDB", {kUnknown, "victim.pdbx"}}}, "VICT~5HS.PDB",
       "victim.pdbx"},
      {{{"REPO~SDM.DOC", {kUnknown, "report final.docx"}}}, "REPO~SDM.DOC",
       "report final.docx"},
      // The entry's own name in another spelling is no alias.
      {{{"song.pdb", {kUnknown, "Song.pdb"}}}, "song.pdb", ""},
      {{{"\xC3\xA9t\xC3\xA9.pdb", {kUnknown, "\xC3\x89T\xC3\x89.pdb"}}},
       "\xC3\xA9t\xC3\xA9.pdb", ""},
      {{{"song.pdb", {kUnknown, ""}}}, "song.pdb", ""},
      {{}, "missing.pdb", ""},
  };
  Ledger ledger({fake_identity, fake_stored_name});
  for (const Case& c : cases) {
    folder = c.folder;
    std::string err;
    EXPECT_EQ(ledger.aliased_long_name(c.name, &err), c.long_name) << c.name;
    EXPECT_EQ(err, "") << c.name;
  }
}

TEST(Ledger, KeepsEveryOutputOfAWholeFolder) {
  // Enough outputs to fill many of the ledger's chunks and grow its tables
  // several times; every third has no identity, as on exFAT.
  const int kCount = 20000;
  auto name_of = [](int k) { return "track-" + std::to_string(k) + ".pdb"; };
  auto source_of = [](int k) { return "track-" + std::to_string(k) + ".xm"; };
  // Identities start at number 1000 on volume 7, and each k divisible by 3 gets none, so both ways
  // of finding an output are used.
  auto id_of = [](int k) {
    return k % 3 == 0 ? FileId() : FileId{7, 1000 + std::uint64_t(k)};
  };
  Ledger ledger({fake_identity, fake_stored_name});
  folder.clear();
  for (int k = 0; k < kCount; ++k) {
    ledger.note(name_of(k), id_of(k), source_of(k));
    folder[name_of(k)] = {id_of(k), ""};
  }
  // Under another name, only the identity can tell.
  folder["moved.pdb"] = {id_of(kCount - 1), ""};
  // Number 999 lies below all that id_of gives, so neither name nor identity matches an output.
  folder["stranger.pdb"] = {FileId{7, 999}, ""};
  std::string err;
  // Lookups start only after the last note, so the early outputs are checked in the fully grown
  // ledger.
  for (int k = 0; k < kCount; ++k) {
    const std::string* source = ledger.find(name_of(k), &err);
    ASSERT_NE(source, nullptr) << name_of(k);
    EXPECT_EQ(*source, source_of(k));
  }
  // The last k is 19999, which leaves 1 when divided by 3, so that output does have an identity,
  // {7, 20999}. With a last k divisible by 3 this entry could not be found.
  const std::string* moved = ledger.find("moved.pdb", &err);
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(*moved, source_of(kCount - 1));
  EXPECT_EQ(ledger.find("stranger.pdb", &err), nullptr);
  // One past the last output: in neither the ledger nor the folder.
  EXPECT_EQ(ledger.find("track-20000.pdb", &err), nullptr);
  EXPECT_EQ(err, "");
}

TEST(Ledger, HoldsEachNameAndIdentityWhole) {
  const std::string long_stem(300, 'a');
  struct Case {
    const char* what;
    std::string name;
    FileId id;
    std::string source;
  } cases[] = {
      {"a source longer than the ledger's chunks", "big.pdb", FileId{1, 1},
       "folder/" + std::string(100000, 'b') + ".jpg"},
      {"more than 255 bytes in common", long_stem + ".pdb", FileId{1, 2},
       long_stem + ".xm"},
      {"the source is the name", "same.pdb", FileId{1, 3}, "same.pdb"},
      {"the name starts the source", "song.pdb", FileId{1, 4},
       "song.pdb.bak"},
      {"the source starts the name", "tune.pdb.old", FileId{1, 5},
       "tune.pdb"},
      {"nothing in common", "x.pdb", FileId{1, 6}, "y.xm"},
      {"the largest identity", "max.pdb",
       FileId{UINT64_MAX, UINT64_MAX}, "max.xm"},
      {"a volume numbered zero", "zero.pdb", FileId{0, 9}, "zero.xm"},
  };
  Ledger ledger({fake_identity, fake_stored_name});
  // All rows share one ledger, so their names and identities must differ, or one row would find
  // another's source.
  for (const Case& c : cases) ledger.note(c.name, c.id, c.source);
  for (const Case& c : cases) {
    std::string err;
    // The same identity stands under two names; "elsewhere.pdb" was never noted, so only the
    // identity can find it.
    folder = {{c.name, {c.id, ""}}, {"elsewhere.pdb", {c.id, ""}}};
    for (const char* name : {c.name.c_str(), "elsewhere.pdb"}) {
      const std::string* source = ledger.find(name, &err);
      ASSERT_NE(source, nullptr) << c.what << ", " << name;
      EXPECT_EQ(*source, c.source) << c.what << ", " << name;
    }
    // Now the entry has no identity, which leaves the name alone to find the source.
    folder = {{c.name, {kUnknown, ""}}};
    const std::string* by_name = ledger.find(c.name, &err);
    ASSERT_NE(by_name, nullptr) << c.what;
    EXPECT_EQ(*by_name, c.source) << c.what;
  }
}

// A reused file number belongs to the newest file, so the later note wins for an identity. For
// names that fold alike the earlier note wins: "SONG.PDB" matches both "Song.pdb" and "song.pdb"
// and gives "Song.xm".
TEST(Ledger, TheLastOutputOfAnIdentityAndTheFirstOfANameCount) {
  Ledger ledger({fake_identity, fake_stored_name});
  // One file number given again, after its first file went away.
  ledger.note("first.pdb", kFirst, "first.xm");
  ledger.note("again.pdb", kFirst, "again.xm");
  // Two names that fold alike, on a volume without identities.
  ledger.note("Song.pdb", kUnknown, "Song.xm");
  ledger.note("song.pdb", kUnknown, "song.jpg");
  folder = {{"other.pdb", {kFirst, ""}}, {"SONG.PDB", {kUnknown, ""}}};
  std::string err;
  const std::string* by_id = ledger.find("other.pdb", &err);
  ASSERT_NE(by_id, nullptr);
  EXPECT_EQ(*by_id, "again.xm");
  const std::string* by_name = ledger.find("SONG.PDB", &err);
  ASSERT_NE(by_name, nullptr);
  EXPECT_EQ(*by_name, "Song.xm");
}
