#include "common/batch.h"

#include <algorithm>
#include <utility>

#include "platform/folder.h"

namespace {

// A batch is flushed once it holds this many outputs or bytes, or this
// many entries in all.  One flush for many files is what makes a rerun
// cheap; the bounds keep the report from lagging far behind the work and
// the process from holding much.
constexpr std::size_t kBatchOutputs = 1024;
constexpr std::uint64_t kBatchBytes = std::uint64_t{256} << 20;
constexpr std::size_t kBatchEntries = 4 * kBatchOutputs;

}  // namespace

Batch::Batch(Publisher::Keep keep, bool replaces_existing,
             Publisher::Keep keep_existing)
    : publisher(std::move(keep), replaces_existing, std::move(keep_existing)) {}

Published Batch::check(const std::string& output_name,
                       const std::string& source_name,
                       std::string* err) const {
  return publisher.check(output_name, source_name, err, false);
}

void Batch::add(Output* output, const FileId& id,
                const std::string& source_name, const std::string& output_name,
                std::uint64_t size, Outcome done) {
  start_writeback(output);
  wait({Stage::kWritten, output, id, source_name, output_name, "",
        Published::kDone, std::move(done)},
       size);
}

void Batch::add_unchanged(const FileId& id, const std::string& source_name,
                          const std::string& output_name,
                          Outcome done) {
  Entry entry{Stage::kUnchanged, nullptr,          id, source_name,
              output_name,        "",               Published::kDone,
              std::move(done)};
  if (waiting.empty()) {
    // Nothing before it to wait for, and nothing of it to flush.
    std::string err;
    const Published result = keep_in_turn(entry, &err);
    entry.done(result, err);
    return;
  }
  wait(std::move(entry), 0);
}

void Batch::add_failure(std::string err, Outcome done) {
  if (waiting.empty()) {
    done(Published::kFailed, err);
    return;
  }
  wait({Stage::kFailed, nullptr, FileId(), "", "", std::move(err),
        Published::kFailed, std::move(done)},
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
// the disk, if it did not.  Returns kDone once the
// output is there, with `err` set otherwise; either way the output is gone.
Published Batch::publish_in_turn(const Entry& entry,
                                 const std::string& flushed,
                                 std::string* err) {
  if (!flushed.empty()) {
    *err = entry.output_name + ": " + flushed;
    drop_output(entry.output, err);
    return Published::kFailed;
  }
  switch (publisher.publish_new(entry.output, entry.output_name, entry.id,
                                entry.source_name, err)) {
    case PlaceResult::kDone:
      return Published::kDone;
    case PlaceResult::kFailed:
      return Published::kFailed;
    case PlaceResult::kTargetExists:
      break;
  }
  return publisher.publish_replacing(entry.output, entry.output_name,
                                     entry.id, entry.source_name, &flushed,
                                     err);
}

// The file already in place takes its turn: this run's from now on,
// unless one before it in this run took the name, or the entry is another
// file since it was compared.
Published Batch::keep_in_turn(const Entry& entry, std::string* err) {
  // Kept by no rule when it was compared; a file put there since is
  // another.
  const Published result =
      publisher.check(entry.output_name, entry.source_name, err, false);
  if (result != Published::kDone) return result;
  FileId now;
  std::string reason;
  if (!name_identity(entry.output_name.c_str(), &now, &reason) ||
      (now.known() && entry.id.known() && !(now == entry.id))) {
    *err = entry.output_name + ": " +
           (reason.empty() ? "changed while it was compared; wrote nothing"
                           : reason);
    return Published::kFailed;
  }
  publisher.note_unchanged(entry.output_name, entry.id, entry.source_name);
  return Published::kDone;
}

// Tells the outputs published at the last flush, once their names are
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
    if (entry.stage == Stage::kPublished && !reason.empty()) {
      entry.err = entry.output_name + ": " + reason;
      entry.result = Published::kFailed;
    }
    entry.done(entry.result, entry.err);
  }
  waiting.erase(waiting.begin(),
                waiting.begin() + static_cast<std::ptrdiff_t>(published));
  published = 0;
}

// Brings the data of the outputs gathered since the last flush to the
// disk, and with it, where one flush of the volume does that, the names
// published at the last; tells those; then publishes each output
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
      entry.result = publish_in_turn(entry, reasons[k++], &entry.err);
      entry.output = nullptr;  // gone either way
      entry.stage = entry.result == Published::kDone ? Stage::kPublished
                                                     : Stage::kFailed;
    } else if (entry.stage == Stage::kUnchanged) {
      entry.result = keep_in_turn(entry, &entry.err);
      entry.stage = entry.result == Published::kDone ? Stage::kKept
                                                     : Stage::kFailed;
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
