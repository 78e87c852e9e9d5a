// What this run has written, for both programs: so that no output of the
// run is ever replaced by a later one of the same run.
#ifndef PDBWRAP_CORE_LEDGER_H_
#define PDBWRAP_CORE_LEDGER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/file_id.h"
#include "core/record_store.h"

// How the ledger looks at an entry of the working folder, as platform/folder.h's
// name_identity() and stored_name() do: its identity, false with `err`
// empty when there is no such entry; and the name the folder stores it
// under, which differs from `name` when that is an 8.3 alias.
struct EntryLookup {
  bool (*identity)(const char* name, FileId* id, std::string* err);
  bool (*stored_name)(const char* name, std::string* stored, std::string* err);
};

class Ledger {
 public:
  explicit Ledger(EntryLookup lookup) : lookup(lookup) {}

  // Notes an output placed under `name`, of identity `id` (unknown where
  // the volume gives none that can be trusted), written from `source`.
  void note(const std::string& name, const FileId& id,
            const std::string& source);

  // The source of the output of this run that the entry `name` holds, or
  // null when it holds none; `err` tells an entry that could not be looked
  // at, and then nothing may replace it.  What it points to stays until
  // the next call on the ledger.
  //
  // Where the volume gives trusted identities, they decide.  Elsewhere the
  // name does, with letter case folded as the volumes fold it: FAT gives
  // every spelling of a name its own inode number, and exFAT none.
  const std::string* find(const std::string& name, std::string* err) const;

  // The long name of the entry `name` when `name` is only its 8.3 alias
  // (the folder stores it under a name that does not fold as `name`
  // does), empty when `name` is its own name or nothing is there.  No
  // output may replace that entry, with or without -f: it is another file.
  // `err` tells an entry that could not be looked at.
  std::string aliased_long_name(const std::string& name,
                                std::string* err) const;

 private:
  // One output as its record holds it.
  struct Placed {
    std::string name;  // as placed
    FileId id;
    std::string source;
  };

  Placed placed_at(std::uint32_t place) const;
  const std::string* find_by_name(const std::string& name, bool untrusted,
                                  std::string* err) const;
  const std::string* placed_under(const std::string& name,
                                  bool untrusted) const;
  bool stands_apart(const Placed& placed) const;
  void index_by_name(std::uint32_t place);
  void index_by_id(std::uint32_t place);
  void grow(std::vector<std::uint32_t>* table,
            void (Ledger::*index)(std::uint32_t place));

  EntryLookup lookup;
  // A run may place a whole folder's worth of outputs, so each is held in
  // little room: a record of its identity's two numbers (seven bits a
  // byte), its name, then its source as the count of bytes it shares with
  // the name (at most 255) and the rest, each name ending in a zero byte.
  RecordStore records;
  std::size_t record_count = 0;
  // Open-addressed tables of the records, by folded name (all of them, in
  // the order noted) and by identity (the last record of each known one):
  // each slot a record's place plus one, or zero.
  std::vector<std::uint32_t> by_name;
  std::vector<std::uint32_t> by_id;
  std::size_t id_count = 0;
  mutable std::string found_source;  // what find() points to
};

#endif  // PDBWRAP_CORE_LEDGER_H_
