#include "wrap/database.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "common/copy.h"
#include "core/ledger.h"
#include "platform/code_page.h"
#include "platform/file.h"
#include "platform/folder.h"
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

// Every database this run has put in place, with the source it holds.
Ledger written_this_run({name_identity, stored_name});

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

// Where a database of the batch stands: written and still to be given its
// new name, waiting to replace an entry, or failed.
enum class Turn { kPlace, kReplace, kFailed };

// A database whose outcome is not yet told, because one before it waits
// to replace an earlier database, or it does.  Each is placed in its turn,
// so that the same-run rule sees the folder as a run one file at a time
// would, and its line is told as soon as it is in place.
struct Waiting {
  Turn turn;
  Output* output;  // null when failed
  FileId id;
  std::string source_name;
  std::string output_name;
  std::string err;  // when failed
  DatabaseOutcome done;
};

// A batch is placed once it holds this many outputs or bytes, or this
// many databases in all.  One flush for many files is what makes a rerun
// cheap; the bounds keep the report from lagging far behind the work and
// the process from holding much.
constexpr std::size_t kBatchOutputs = 1024;
constexpr std::uint64_t kBatchBytes = std::uint64_t{256} << 20;
constexpr std::size_t kBatchEntries = 4 * kBatchOutputs;

std::vector<Waiting> waiting;
std::size_t waiting_outputs = 0;
std::uint64_t waiting_bytes = 0;

void wait_in_batch(Waiting entry, std::uint64_t size) {
  if (entry.output != nullptr) {
    ++waiting_outputs;
    waiting_bytes += size;
  }
  waiting.push_back(std::move(entry));
  if (waiting_outputs >= std::min(kBatchOutputs, outputs_waiting_at_most()) ||
      waiting_bytes >= kBatchBytes || waiting.size() >= kBatchEntries)
    finish_databases();
}

// Why the output may not replace the entry `output_name`, if it may not:
// that is this run's database or, through its 8.3 alias, another file.
std::string refusal_to_replace(const char* source_name,
                               const char* output_name) {
  std::string reason;
  std::string refusal;
  if (const std::string* earlier =
          written_this_run.find(output_name, &reason)) {
    refusal = std::string(output_name) + " was written from " + *earlier +
              " in this run; kept it, wrote nothing";
  } else if (reason.empty()) {
    const std::string long_name =
        written_this_run.aliased_long_name(output_name, &reason);
    if (!long_name.empty())
      refusal = std::string(output_name) + " is the short name of " +
                long_name + "; kept it";
  }
  if (!refusal.empty()) return failure(source_name, refusal);
  if (!reason.empty()) return failure(output_name, reason);
  return std::string();
}

// Gives the output its new name if no entry has that name: on kDone it is
// placed and noted, on kFailed gone with `*err` set, and on kTargetExists
// still there.
PlaceResult place_new(const Waiting& entry, std::string* err) {
  const char* name = entry.output_name.c_str();
  std::string reason;
  const PlaceResult result = place_output(entry.output, name, &reason);
  if (result == PlaceResult::kDone)
    written_this_run.note(name, entry.id, entry.source_name);
  if (result == PlaceResult::kFailed) {
    *err = failure(name, reason);
    drop_output(entry.output, err);
  }
  return result;
}

// Gives the waiting output its name, in place of the entry there if the
// rules allow it, once its data is on the disk; `flush_failure` tells why
// the batch's flush did not bring it there.  Returns the failure, or empty
// once the database is in place; either way the output is gone.
std::string put_in_place(const Waiting& entry,
                         const std::string& flush_failure) {
  const char* name = entry.output_name.c_str();
  std::string reason;
  std::string err;
  bool on_disk = flush_failure.empty();
  if (entry.turn == Turn::kPlace) {
    if (place_new(entry, &err) != PlaceResult::kTargetExists) return err;
    // Made since it was written, by one before it or by another program:
    // not in the batch's flush.
    on_disk = false;
  }
  err = refusal_to_replace(entry.source_name.c_str(), name);
  if (err.empty() && !on_disk) {
    Output* output = entry.output;
    reason = flush_failure;
    if (reason.empty()) make_durable(&output, 1, &reason);
    if (!reason.empty()) err = failure(name, reason);
  }
  if (!err.empty()) {
    drop_output(entry.output, &err);
    return err;
  }
  if (!replace_with_output(entry.output, name, &reason))
    return failure(name, reason);
  written_this_run.note(name, entry.id, entry.source_name);
  return std::string();
}

enum class Written { kDone, kFailed, kOutputFailed };

// Writes the database of `source_name` into a new output, complete and
// checked but not yet placed.  kOutputFailed tells a failure of the output,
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

void finish_databases() {
  std::vector<Output*> outputs;
  for (const Waiting& entry : waiting)
    if (entry.turn == Turn::kReplace) outputs.push_back(entry.output);
  std::vector<std::string> reasons(outputs.size());
  if (!outputs.empty())
    make_durable(outputs.data(), outputs.size(), reasons.data());
  std::size_t k = 0;
  for (const Waiting& entry : waiting) {
    std::string err = entry.err;
    if (entry.turn != Turn::kFailed)
      err = put_in_place(
          entry, entry.turn == Turn::kReplace ? reasons[k++] : std::string());
    entry.done(err.empty(), err);
  }
  waiting.clear();
  waiting_outputs = 0;
  waiting_bytes = 0;
}

void fail_database(std::string err, DatabaseOutcome done) {
  if (waiting.empty()) {
    done(false, err);
    return;
  }
  wait_in_batch({Turn::kFailed, nullptr, FileId(), "", "", std::move(err),
                 std::move(done)},
                0);
}

void write_database(std::uint32_t source_size, const char* source_name,
                    const char* output_name, DatabaseOutcome done) {
  Output* output = nullptr;
  FileId id;
  std::string err;
  Written written =
      write_output(source_size, source_name, output_name, &output, &id, &err);
  if (written == Written::kOutputFailed && waiting_outputs > 0) {
    finish_databases();
    err.clear();
    written = write_output(source_size, source_name, output_name, &output,
                           &id, &err);
  }
  if (written != Written::kDone) {
    fail_database(std::move(err), std::move(done));
    return;
  }
  const std::uint64_t size =
      std::uint64_t{data_offset(record_count(source_size))} + source_size;
  Waiting entry{Turn::kPlace, output, id, source_name, output_name, "",
                std::move(done)};
  if (!waiting.empty()) {
    // Placed in its turn, after those before it; flushed with them if an
    // entry of its name is there (or may be) to replace.
    FileId existing;
    std::string reason;
    if (name_identity(output_name, &existing, &reason) || !reason.empty()) {
      start_writeback(output);
      entry.turn = Turn::kReplace;
    }
    wait_in_batch(std::move(entry), size);
    return;
  }
  if (place_new(entry, &err) != PlaceResult::kTargetExists) {
    entry.done(err.empty(), err);
    return;
  }
  // An entry of that name: this output waits for the batch's flush.
  start_writeback(output);
  entry.turn = Turn::kReplace;
  wait_in_batch(std::move(entry), size);
}
