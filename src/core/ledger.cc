#include "core/ledger.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>

#include "text/fold.h"

namespace {

// A number in seven bits a byte, the lowest first; a byte with its high
// bit set has more after it.  Identities are mostly small numbers.
void put_number(std::uint64_t value, std::string* to) {
  while (value >= 0x80) {
    *to += static_cast<char>(0x80 | (value & 0x7F));
    value >>= 7;
  }
  *to += static_cast<char>(value);
}

std::uint64_t take_number(const char** at) {
  std::uint64_t value = 0;
  for (int shift = 0;; shift += 7) {
    const unsigned char byte = static_cast<unsigned char>(*(*at)++);
    value |= std::uint64_t{byte & 0x7Fu} << shift;
    if (byte < 0x80) return value;
  }
}

std::size_t hash_of(const std::string& folded_name) {
  return std::hash<std::string>()(folded_name);
}

std::size_t hash_of(const FileId& id) {
  // Inode numbers run in sequence: spread them over the table.
  std::uint64_t h = (id.volume * 0x9E3779B97F4A7C15u) ^ id.index;
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDu;
  h ^= h >> 33;
  return static_cast<std::size_t>(h);
}

// The identity of the record at `at`, and where its name starts.
const char* take_id(const char* at, FileId* id) {
  id->volume = take_number(&at);
  id->index = take_number(&at);
  return at;
}

const char* record_name(const char* record) {
  FileId id;
  return take_id(record, &id);
}

// The size of the record at `record`.
std::size_t record_size(const char* record) {
  const char* name = record_name(record);
  const char* rest = name + std::strlen(name) + 2;
  return static_cast<std::size_t>(rest + std::strlen(rest) + 1 - record);
}

}  // namespace

Ledger::Placed Ledger::placed_at(std::uint32_t place) const {
  Placed placed;
  const char* name = take_id(records.at(place), &placed.id);
  placed.name = name;
  const char* shared = name + placed.name.size() + 1;
  placed.source.assign(name, static_cast<unsigned char>(*shared));
  placed.source += shared + 1;
  return placed;
}

void Ledger::note(const std::string& name, const FileId& id,
                  const std::string& source) {
  std::size_t shared = 0;
  while (shared < 255 && shared < name.size() && shared < source.size() &&
         name[shared] == source[shared])
    ++shared;
  std::string record;
  put_number(id.volume, &record);
  put_number(id.index, &record);
  record.append(name.c_str(), name.size() + 1);
  record += static_cast<char>(shared);
  record.append(source.c_str() + shared, source.size() - shared + 1);
  std::uint32_t place;
  if (!records.add(record.data(), record.size(), &place))
    throw std::length_error("Ledger::note");
  ++record_count;
  if (2 * record_count > by_name.size())
    grow(&by_name, &Ledger::index_by_name);
  else
    index_by_name(place);
  if (!id.known()) return;
  if (2 * (id_count + 1) > by_id.size())
    grow(&by_id, &Ledger::index_by_id);
  else
    index_by_id(place);
}

// Rebuilds `table` twice as large, from every record in the order noted.
void Ledger::grow(std::vector<std::uint32_t>* table,
                  void (Ledger::*index)(std::uint32_t place)) {
  table->assign(std::max<std::size_t>(16, 2 * table->size()), 0);
  if (table == &by_id) id_count = 0;
  std::uint32_t place;
  for (bool more = records.first(&place); more;
       more = records.next(place, record_size(records.at(place)), &place))
    (this->*index)(place);
}

void Ledger::index_by_name(std::uint32_t place) {
  const std::size_t mask = by_name.size() - 1;
  std::size_t slot = hash_of(fold_name(record_name(records.at(place))));
  while (by_name[slot &= mask] != 0) ++slot;
  by_name[slot] = place + 1;
}

void Ledger::index_by_id(std::uint32_t place) {
  FileId id;
  take_id(records.at(place), &id);
  if (!id.known()) return;
  const std::size_t mask = by_id.size() - 1;
  for (std::size_t slot = hash_of(id);; ++slot) {
    std::uint32_t& entry = by_id[slot &= mask];
    FileId held;
    if (entry != 0) take_id(records.at(entry - 1), &held);
    if (entry == 0) ++id_count;
    if (entry == 0 || held == id) {
      entry = place + 1;  // the later output of an identity counts
      return;
    }
  }
}

const std::string* Ledger::find(const std::string& name,
                                std::string* err) const {
  FileId id;
  const bool exists = lookup.identity(name.c_str(), &id, err);
  if (!err->empty()) return nullptr;
  if (id.known() && !by_id.empty()) {
    const std::size_t mask = by_id.size() - 1;
    for (std::size_t slot = hash_of(id); by_id[slot &= mask] != 0; ++slot) {
      FileId held;
      take_id(records.at(by_id[slot] - 1), &held);
      if (held == id) {
        found_source = placed_at(by_id[slot] - 1).source;
        return &found_source;
      }
    }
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
  if (by_name.empty()) return nullptr;
  const std::string folded = fold_name(name);
  const std::size_t mask = by_name.size() - 1;
  for (std::size_t slot = hash_of(folded); by_name[slot &= mask] != 0;
       ++slot) {
    Placed output = placed_at(by_name[slot] - 1);
    if (fold_name(output.name) == folded &&
        (untrusted || !stands_apart(output))) {
      found_source = std::move(output.source);
      return &found_source;
    }
  }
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
