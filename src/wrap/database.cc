#include "wrap/database.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "common/copy.h"
#include "platform/code_page.h"
#include "platform/file.h"
#include "platform/output.h"
#include "platform/source.h"
#include "wrap/kind.h"

void set_database_name(const char* name) {
  // Zero the whole field: the bytes behind the terminator must not keep
  // an earlier, longer name.  A cut name ends on a whole character.
  std::memset(header_template, 0, kNameFieldSize);
  std::memcpy(header_template, name,
              whole_character_length(name, kNameFieldSize - 1));
}

namespace {

// Holds the header and record list (at most 524,358 bytes), a small source
// whole, or one piece of a copy that the kernel cannot do.
unsigned char buffer[1 << 20];

std::string failure(const char* name, const std::string& reason) {
  return std::string(name) + ": " + reason;
}

std::string changed(const char* source_name) {
  return failure(source_name, "changed while being read; nothing written");
}

// Reads the whole source, `size` bytes, into `to`, which has room for one
// byte more.  Asking for that byte too shows the end of the file in the
// same read: one that stops short of it met the end, which spares a read
// of nothing after it.  (Growth after that read changes the stamp.)
bool read_whole_source(FileHandle source, unsigned char* to, std::size_t size,
                       const char* source_name, std::string* err) {
  std::string reason;
  std::size_t got = 0;
  do {
    std::int64_t n = read_file(source, to + got, size + 1 - got, &reason);
    if (n < 0) {
      *err = failure(source_name, reason);
      return false;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  } while (got < size);
  if (got != size) {
    *err = changed(source_name);
    return false;
  }
  return true;
}

// Copies exactly `size` bytes of the source after the head that `buffer`
// holds, and makes sure the source ends there.  `*output_failed` tells
// whether a failure was the output's.
bool copy_source(FileHandle source, FileHandle file, std::size_t head,
                 std::uint32_t size, const char* source_name,
                 const char* output_name, bool* output_failed,
                 std::string* err) {
  std::string reason;
  if (size < sizeof buffer - head) {
    // Small enough to go out with the head in a single write.
    if (!read_whole_source(source, buffer + head, size, source_name, err))
      return false;
    if (!write_file(file, buffer, head + size, &reason)) {
      *err = failure(output_name, reason);
      *output_failed = true;
      return false;
    }
    return true;
  }
  if (!write_file(file, buffer, head, &reason)) {
    *err = failure(output_name, reason);
    *output_failed = true;
    return false;
  }
  bool source_failed = false;
  switch (copy_exactly(source, file, size, buffer, sizeof buffer,
                       &source_failed, &reason)) {
    case CopyResult::kDone:
      break;
    case CopyResult::kEndedEarly:
      *err = changed(source_name);
      return false;
    case CopyResult::kFailed:
      *err = failure(source_failed ? source_name : output_name, reason);
      *output_failed = !source_failed;
      return false;
  }
  unsigned char extra;
  std::int64_t n = read_file(source, &extra, 1, &reason);
  if (n < 0) {
    *err = failure(source_name, reason);
    return false;
  }
  if (n > 0) {
    *err = changed(source_name);
    return false;
  }
  return true;
}

// Reads up to `size` bytes, fewer only at the end of the file.
std::int64_t read_up_to(FileHandle file, unsigned char* to, std::size_t size,
                        std::string* err) {
  std::size_t got = 0;
  while (got < size) {
    const std::int64_t n = read_file(file, to + got, size - got, err);
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<std::int64_t>(got);
}

// The other side of a comparison, a piece at a time.
unsigned char against[1 << 18];

enum class Compared { kSame, kDiffers, kSourceFailed };

// Whether `existing`, read up to `start`, holds from there what `buffer`
// holds up to `head` and then the source's `size` bytes, read from its
// start.
Compared compare_with_existing(FileHandle existing, std::size_t start,
                               std::size_t head, FileHandle source,
                               std::uint32_t size, const char* source_name,
                               std::string* err) {
  std::string reason;
  for (std::size_t at = start; at < head; at += sizeof against) {
    const std::size_t n = std::min(sizeof against, head - at);
    if (read_up_to(existing, against, n, &reason) != std::int64_t(n) ||
        std::memcmp(against, buffer + at, n) != 0)
      return Compared::kDiffers;
  }
  for (std::uint64_t at = 0; at < size; at += sizeof against) {
    const std::size_t n = static_cast<std::size_t>(
        std::min<std::uint64_t>(sizeof against, size - at));
    const std::int64_t got = read_up_to(source, buffer, n, &reason);
    if (got != std::int64_t(n)) {
      *err = got < 0 ? failure(source_name, reason) : changed(source_name);
      return Compared::kSourceFailed;
    }
    if (read_up_to(existing, against, n, &reason) != std::int64_t(n) ||
        std::memcmp(against, buffer, n) != 0)
      return Compared::kDiffers;
  }
  return Compared::kSame;
}

enum class Written { kDone, kUnchanged, kFailed, kOutputFailed };

// Looks at what the name `output_name` holds before a database of `count`
// records, `database_size` bytes, is written for it: kDone when the
// database is to be written (a new name, or one the batch may replace),
// kUnchanged when a plain file of that name holds it already (its identity
// in `*id`), kFailed when the name must be kept or the source failed.
// Leaves the source at its start for the copy.
Written look_at_name(const char* output_name, std::uint64_t database_size,
                     std::uint32_t count, FileHandle source,
                     std::uint32_t size, const char* source_name,
                     const Batch& batch, FileId* id, std::string* err) {
  EntryKind kind;
  FileHandle existing;
  FileStamp stamp;
  std::string reason;
  if (!open_existing(output_name, &kind, &existing, &stamp, &reason)) {
    *err = failure(output_name, reason);
    return Written::kFailed;
  }
  if (kind == EntryKind::kNone) return Written::kDone;
  // Refused now, before a byte is written, as it would be in its turn.
  Written written = Written::kDone;
  unsigned char head[kHeaderSize];
  std::int64_t got = 0;
  if (batch.check(output_name, source_name, err) != Published::kDone) {
    written = Written::kFailed;
  } else if (kind != EntryKind::kOther &&
             (got = read_up_to(existing, head, sizeof head, &reason)) < 0) {
    // A file that cannot be read is not judged of another kind.
    *err = failure(output_name, reason);
    written = Written::kFailed;
  } else if (kind == EntryKind::kOther ||
             !of_this_kind(head, static_cast<std::size_t>(got))) {
    *err = kept_as_another_kind(source_name, output_name);
    written = Written::kFailed;
  }
  if (kind == EntryKind::kOther) return written;
  // Only a plain file of that name is the earlier database: a link is
  // replaced by a file.
  const std::size_t laid_out = lay_out_head(count, buffer);
  if (written == Written::kDone && kind == EntryKind::kPlainFile &&
      stamp.size == database_size &&
      std::memcmp(head, buffer, sizeof head) == 0) {
    switch (compare_with_existing(existing, sizeof head, laid_out, source,
                                  size, source_name, err)) {
      case Compared::kSame:
        *id = stamp.id;
        written = Written::kUnchanged;
        break;
      case Compared::kDiffers:
        // Read in part, the source is copied from its start.
        if (!seek_file(source, 0, &reason)) {
          *err = failure(source_name, reason);
          written = Written::kFailed;
        }
        break;
      case Compared::kSourceFailed:
        written = Written::kFailed;
        break;
    }
  }
  close_file(existing, &reason);  // read only: its close loses nothing
  return written;
}

// Writes the database of `source_name` into a new output, complete and
// checked but without its name yet, unless the name holds it already
// (kUnchanged, with its identity in `*id`).  kOutputFailed tells a failure
// of the output, which the outputs waiting in the batch may have caused:
// room on the volume, an entry of a full folder, a descriptor.
Written write_output(std::uint32_t source_size, const char* source_name,
                     const char* output_name, const Batch& batch,
                     Output** output, FileId* id, std::string* err) {
  std::string reason;
  FileHandle source;
  FileStamp before;
  // The source first: when it cannot be read, no file is created at all.
  if (!open_source(source_name, &source, &before, &reason)) {
    *err = failure(source_name, reason);
    return Written::kFailed;
  }
  if (before.size != source_size) {
    close_file(source, &reason);
    *err = changed(source_name);
    return Written::kFailed;
  }
  const std::uint32_t count = record_count(source_size);
  const std::uint64_t database_size =
      std::uint64_t{data_offset(count)} + source_size;
  const Written looked = look_at_name(output_name, database_size, count,
                                      source, source_size, source_name, batch,
                                      id, err);
  if (looked == Written::kFailed) {
    close_file(source, &reason);
    return Written::kFailed;
  }
  bool ok = true;
  bool output_failed = false;
  if (looked == Written::kUnchanged) {
    // The comparison read the source to its end: it must end there.
    unsigned char extra;
    const std::int64_t n = read_file(source, &extra, 1, &reason);
    if (n != 0) {
      *err = n < 0 ? failure(source_name, reason) : changed(source_name);
      ok = false;
    }
  } else {
    FileHandle file;
    if (!create_output(database_size, source, output, &file, &reason)) {
      close_file(source, &reason);
      *err = failure(output_name, reason);
      return Written::kOutputFailed;
    }
    ok = copy_source(source, file, lay_out_head(count, buffer), source_size,
                     source_name, output_name, &output_failed, err);
  }
  // Rewritten in place at the same size: only the times tell.
  FileStamp after;
  if (ok && !file_stamp(source, &after, &reason)) {
    *err = failure(source_name, reason);
    ok = false;
  } else if (ok && after != before) {
    *err = changed(source_name);
    ok = false;
  }
  close_file(source, &reason);  // read only: its close loses nothing
  if (looked == Written::kUnchanged)
    return ok ? Written::kUnchanged : Written::kFailed;
  if (ok && !output_identity(*output, id, &reason)) {
    *err = failure(output_name, reason);
    ok = false;
    output_failed = true;
  }
  if (!ok) {
    drop_output(*output, err);
    return output_failed ? Written::kOutputFailed : Written::kFailed;
  }
  return Written::kDone;
}

}  // namespace

void write_database(std::uint32_t source_size, const char* source_name,
                    const char* output_name, Batch* batch,
                    Outcome done) {
  Output* output = nullptr;
  FileId id;
  std::string err;
  Written written = write_output(source_size, source_name, output_name,
                                 *batch, &output, &id, &err);
  if (written == Written::kOutputFailed && batch->holds_outputs()) {
    // Perhaps for want of what the waiting outputs hold: once more after
    // they are published.
    batch->finish();
    err.clear();
    written = write_output(source_size, source_name, output_name, *batch,
                           &output, &id, &err);
  }
  switch (written) {
    case Written::kDone:
      batch->add(output, id, source_name, output_name,
                 std::uint64_t{data_offset(record_count(source_size))} +
                     source_size,
                 std::move(done));
      break;
    case Written::kUnchanged:
      batch->add_unchanged(id, source_name, output_name, std::move(done));
      break;
    case Written::kFailed:
    case Written::kOutputFailed:
      batch->add_failure(std::move(err), std::move(done));
      break;
  }
}
