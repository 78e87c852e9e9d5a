#include "core/ledger.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// The folder the ledger looks at: each entry's identity and stored name.
struct Entry {
  FileId id;
  std::string stored;  // the long name when the entry's name is an alias
};
using Folder = std::map<std::string, Entry>;
Folder folder;
std::string lookup_error;  // when set, every lookup fails so

bool fake_identity(const char* name, FileId* id, std::string* err) {
  *err = lookup_error;
  auto entry = folder.find(name);
  if (!err->empty() || entry == folder.end()) return false;
  *id = entry->second.id;
  return true;
}

bool fake_stored_name(const char* name, std::string* stored,
                      std::string* err) {
  err->clear();
  auto entry = folder.find(name);
  if (entry == folder.end()) return false;
  *stored = entry->second.stored.empty() ? name : entry->second.stored;
  return true;
}

const FileId kUnknown;
const FileId kFirst{1, 10}, kSecond{1, 20};

}  // namespace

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
    Ledger ledger({fake_identity, fake_stored_name});
    ledger.note(c.written, c.written_id, "song.xm");
    folder = c.folder;
    std::string err;
    const std::string* source = ledger.find(c.looked_up, &err);
    EXPECT_EQ(err, "") << c.what;
    EXPECT_EQ(source != nullptr, c.found) << c.what;
    if (source) {
      EXPECT_EQ(*source, "song.xm") << c.what;
    }
  }
}

TEST(Ledger, AnEntryThatCannotBeLookedAtIsNeverTakenAsFree) {
  Ledger ledger({fake_identity, fake_stored_name});
  ledger.note("song.pdb", kFirst, "song.xm");
  folder = {{"other.pdb", {kSecond, ""}}};
  lookup_error = "Input/output error";
  std::string err;
  EXPECT_EQ(ledger.find("other.pdb", &err), nullptr);
  EXPECT_EQ(err, "Input/output error");
  lookup_error.clear();
}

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
