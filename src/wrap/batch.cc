#include "wrap/batch.h"

#include <algorithm>
#include <utility>

#include "pdb/format.h"
#include "platform/file.h"
#include "platform/folder.h"

namespace {

// A batch is flushed once it holds this many outputs or bytes, or this
// many databases in all.  One flush for many files is what makes a rerun
// cheap; the bounds keep the report from lagging far behind the work and
// the process from holding much.
constexpr std::size_t kBatchOutputs = 1024;
constexpr std::uint64_t kBatchBytes = std::uint64_t{256} << 20;
constexpr std::size_t kBatchEntries = 4 * kBatchOutputs;

constexpr char kAnotherKind[] = "is not a database of this kind; kept it";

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

}  // namespace

std::string kept_as_another_kind(const std::string& source_name,
                                 const std::string& output_name) {
  return source_name + ": " + output_name + " " + kAnotherKind;
}

Batch::Batch() : publisher(nullptr, true, another_kind) {}

Published Batch::check(const std::string& output_name,
                       const std::string& source_name,
                       std::string* err) const {
  return publisher.check(output_name, source_name, err, false);
}

void Batch::add(Output* output, const FileId& id,
                const std::string& source_name, const std::string& output_name,
                std::uint64_t size, DatabaseOutcome done) {
  start_writeback(output);
  wait({Stage::kWritten, output, id, source_name, output_name, "",
        std::move(done)},
       size);
}

void Batch::add_unchanged(const FileId& id, const std::string& source_name,
                          const std::string& output_name,
                          DatabaseOutcome done) {
  Entry entry{Stage::kUnchanged, nullptr, id, source_name, output_name, "",
              std::move(done)};
  if (waiting.empty()) {
    // Nothing before it to wait for, and nothing of it to flush.
    const std::string err = keep_in_turn(entry);
    entry.done(err.empty(), err);
    return;
  }
  wait(std::move(entry), 0);
}

void Batch::add_failure(std::string err, DatabaseOutcome done) {
  if (waiting.empty()) {
    done(false, err);
    return;
  }
  wait({Stage::kFailed, nullptr, FileId(), "", "", std::move(err),
        std::move(done)},
       0);
}

void Batch::wait(Entry entry, std::uint64_t size) {
  if (entry.output != nullptr) {
    ++outputs;
    bytes += size;
  }
  waiting.push_back(std::move(entry));
  if (outputs >= std::min(kBatchOutputs, outputs_waiting_at_most()) ||
      bytes >= kBatchBytes || waiting.size() - published >= kBatchEntries)
    flush();
}

// Gives the output of `entry` its name, new or in place of the entry
// there; `flushed` tells why the batch's flush did not bring its data to
// the disk, if it did not.  Returns the failure, or empty once the
// database is there; either way the output is gone.
std::string Batch::publish_in_turn(const Entry& entry,
                                   const std::string& flushed) {
  std::string err;
  if (!flushed.empty()) {
    err = entry.output_name + ": " + flushed;
    drop_output(entry.output, &err);
    return err;
  }
  if (publisher.publish_new(entry.output, entry.output_name, entry.id,
                            entry.source_name,
                            &err) != PlaceResult::kTargetExists)
    return err;
  publisher.publish_replacing(entry.output, entry.output_name, entry.id,
                              entry.source_name, &flushed, &err);
  return err;
}

// The database already in place takes its turn: this run's from now on,
// unless one before it in this run took the name, or the entry is another
// file since it was compared.
std::string Batch::keep_in_turn(const Entry& entry) {
  std::string err;
  // Of this kind when it was compared; a file put there since is another.
  if (publisher.check(entry.output_name, entry.source_name, &err, false) !=
      Published::kDone)
    return err;
  FileId now;
  std::string reason;
  if (!name_identity(entry.output_name.c_str(), &now, &reason) ||
      (now.known() && entry.id.known() && !(now == entry.id)))
    return entry.output_name + ": " +
           (reason.empty() ? "changed while it was compared; wrote nothing"
                           : reason);
  publisher.note_unchanged(entry.output_name, entry.id, entry.source_name);
  return std::string();
}

// Tells the databases published at the last flush, once their names are
// on the disk: by that flush, if `names_on_disk`, else by a flush of the
// folder now.
void Batch::tell_published(bool names_on_disk) {
  bool named = false;
  for (std::size_t k = 0; k < published; ++k)
    named = named || waiting[k].stage == Stage::kPublished;
  std::string reason;
  if (named && !names_on_disk) make_names_durable(&reason);
  for (std::size_t k = 0; k < published; ++k) {
    Entry& entry = waiting[k];
    if (entry.stage == Stage::kPublished && !reason.empty())
      entry.err = entry.output_name + ": " + reason;
    entry.done(entry.err.empty(), entry.err);
  }
  waiting.erase(waiting.begin(),
                waiting.begin() + static_cast<std::ptrdiff_t>(published));
  published = 0;
}

// Brings the data of the outputs gathered since the last flush to the
// disk, and with it, where one flush of the volume does that, the names
// published at the last; tells those; then publishes each database
// gathered, in turn.
void Batch::flush() {
  std::vector<Output*> written;
  for (std::size_t k = published; k < waiting.size(); ++k)
    if (waiting[k].stage == Stage::kWritten)
      written.push_back(waiting[k].output);
  std::vector<std::string> reasons(written.size());
  bool names_on_disk = false;
  if (!written.empty())
    names_on_disk = make_durable(written.data(), written.size(),
                                 reasons.data());
  tell_published(names_on_disk);
  std::size_t k = 0;
  for (Entry& entry : waiting) {
    if (entry.stage == Stage::kWritten) {
      entry.err = publish_in_turn(entry, reasons[k++]);
      entry.output = nullptr;  // gone either way
      entry.stage = entry.err.empty() ? Stage::kPublished : Stage::kFailed;
    } else if (entry.stage == Stage::kUnchanged) {
      entry.err = keep_in_turn(entry);
      entry.stage = entry.err.empty() ? Stage::kKept : Stage::kFailed;
    }
  }
  published = waiting.size();
  outputs = 0;
  bytes = 0;
}

void Batch::finish() {
  if (waiting.size() > published) flush();
  tell_published(false);
}
