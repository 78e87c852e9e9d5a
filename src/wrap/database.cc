#include "wrap/database.h"

#include <cstring>
#include <utility>

#include "common/copy.h"
#include "platform/code_page.h"
#include "platform/file.h"
#include "platform/output.h"
#include "platform/source.h"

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

enum class Written { kDone, kFailed, kOutputFailed };

// Writes the database of `source_name` into a new output, complete and
// checked but without its name yet.  kOutputFailed tells a failure of the output,
// which the outputs waiting in the batch may have caused: room on the
// volume, an entry of a full folder, a descriptor.
Written write_output(std::uint32_t source_size, const char* source_name,
                     const char* output_name, Output** output, FileId* id,
                     std::string* err) {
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
  FileHandle file;
  if (!create_output(std::uint64_t{data_offset(count)} + source_size, source,
                     output, &file, &reason)) {
    close_file(source, &reason);
    *err = failure(output_name, reason);
    return Written::kOutputFailed;
  }
  bool output_failed = false;
  bool ok = copy_source(source, file, lay_out_head(count, buffer), source_size,
                        source_name, output_name, &output_failed, err);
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
                    DatabaseOutcome done) {
  Output* output = nullptr;
  FileId id;
  std::string err;
  Written written =
      write_output(source_size, source_name, output_name, &output, &id, &err);
  if (written == Written::kOutputFailed && batch->holds_outputs()) {
    // Perhaps for want of what the waiting outputs hold: once more after
    // they are published.
    batch->finish();
    err.clear();
    written = write_output(source_size, source_name, output_name, &output,
                           &id, &err);
  }
  if (written != Written::kDone) {
    batch->add_failure(std::move(err), std::move(done));
    return;
  }
  batch->add(output, id, source_name, output_name,
             std::uint64_t{data_offset(record_count(source_size))} +
                 source_size,
             std::move(done));
}
