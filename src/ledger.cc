/*
 * Remembers the source of each output under two keys, its identity and its folded name. A lookup
 * tries the identity first, then the name as given, then the name the folder stores it under.
 */
#include "ledger.h"

#include "fold.h"

void Ledger::note(const std::string& name, const FileId& id,
                  const std::string& source) {
  if (id.known()) sources_by_id[id] = source;
  sources_by_name[fold_name(name)] = source;
}

const std::string* Ledger::find(const std::string& name,
                                std::string* err) const {
  FileId id;
  if (lookup.identity(name.c_str(), &id, err) && id.known()) {
    auto earlier = sources_by_id.find(id);
    if (earlier != sources_by_id.end()) return &earlier->second;
  } else if (!err->empty()) {
    // Null here does not mean the name is free: the caller must look at `err` too.
    return nullptr;
  }
  return find_by_name(name, err);
}

const std::string* Ledger::find_by_name(const std::string& name,
                                        std::string* err) const {
  auto earlier = sources_by_name.find(fold_name(name));
  if (earlier != sources_by_name.end()) return &earlier->second;
  // The name may be another entry's 8.3 alias: its long name tells.
  std::string stored;
  // A stored name equal to `name` would only repeat the search above.
  if (!lookup.stored_name(name.c_str(), &stored, err) || stored == name)
    return nullptr;
  earlier = sources_by_name.find(fold_name(stored));
  return earlier != sources_by_name.end() ? &earlier->second : nullptr;
}
