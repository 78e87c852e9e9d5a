#include "core/ledger.h"

#include "text/fold.h"

void Ledger::note(const std::string& name, const FileId& id,
                  const std::string& source) {
  if (id.known()) sources_by_id[id] = source;
  placed_by_name[fold_name(name)].push_back({name, id, source});
}

const std::string* Ledger::find(const std::string& name,
                                std::string* err) const {
  FileId id;
  const bool exists = lookup.identity(name.c_str(), &id, err);
  if (!err->empty()) return nullptr;
  if (id.known()) {
    auto earlier = sources_by_id.find(id);
    if (earlier != sources_by_id.end()) return &earlier->second;
  }
  return find_by_name(name, exists && !id.known(), err);
}

// `untrusted`: the entry is there, and its volume tells no identity.
const std::string* Ledger::find_by_name(const std::string& name,
                                        bool untrusted,
                                        std::string* err) const {
  if (const std::string* source = placed_under(name, untrusted))
    return source;
  // The name may be another entry's 8.3 alias: its long name tells.
  const std::string stored = aliased_long_name(name, err);
  return stored.empty() ? nullptr : placed_under(stored, untrusted);
}

std::string Ledger::aliased_long_name(const std::string& name,
                                      std::string* err) const {
  std::string stored;
  if (!lookup.stored_name(name.c_str(), &stored, err) ||
      fold_name(stored) == fold_name(name))
    return std::string();
  return stored;
}

// The source of an output placed under a name that folds as `name` does,
// unless the volume shows that the entry is another file.
const std::string* Ledger::placed_under(const std::string& name,
                                        bool untrusted) const {
  auto placed = placed_by_name.find(fold_name(name));
  if (placed == placed_by_name.end()) return nullptr;
  for (const Placed& output : placed->second)
    if (untrusted || !stands_apart(output)) return &output.source;
  return nullptr;
}

// Whether the output still stands under the name it was placed with, with
// its identity, so that an entry of another identity (or none) under a
// name that folds alike is another file: the volume tells these names
// apart.  Where the identity has changed since, as FAT's numbers do on a
// rename, the name rule stands.
bool Ledger::stands_apart(const Placed& output) const {
  if (!output.id.known()) return false;
  FileId now;
  std::string err;  // what cannot be looked at proves nothing
  return lookup.identity(output.name.c_str(), &now, &err) && now == output.id;
}
