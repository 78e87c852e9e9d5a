#include "wrap/kind.h"

#include <cstdint>

#include "pdb/format.h"
#include "platform/file.h"
#include "platform/output.h"

namespace {

constexpr char kAnotherKind[] = "is not a database of this kind; kept it";

}  // namespace

std::string kept_as_another_kind(const std::string& source_name,
                                 const std::string& output_name) {
  return source_name + ": " + output_name + " " + kAnotherKind;
}

// Why the entry `name` must be kept, if it is no database of this kind: a
// file of another program that ends in .pdb too, an empty or short file,
// a folder, a link to anything but such a database.
std::string another_kind(const std::string& name) {
  EntryKind kind;
  FileHandle existing;
  FileStamp stamp;
  std::string reason;
  if (!open_existing(name.c_str(), &kind, &existing, &stamp, &reason))
    return "could not be looked at: " + reason + "; kept it";
  if (kind == EntryKind::kNone) return std::string();
  if (kind == EntryKind::kOther) return kAnotherKind;
  unsigned char head[kHeaderSize];
  std::size_t got = 0;
  std::int64_t n = 0;
  while (got < sizeof head &&
         (n = read_file(existing, head + got, sizeof head - got, &reason)) > 0)
    got += static_cast<std::size_t>(n);
  std::string ignored;
  close_file(existing, &ignored);  // read only: its close loses nothing
  // A file that cannot be read is not judged of another kind.
  if (n < 0) return "could not be read: " + reason + "; kept it";
  return of_this_kind(head, got) ? std::string() : kAnotherKind;
}
