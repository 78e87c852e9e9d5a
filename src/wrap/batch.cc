#include "wrap/batch.h"

#include <algorithm>
#include <utility>

#include "platform/folder.h"

namespace {

// A batch is finished once it holds this many outputs or bytes, or this
// many databases in all.  One flush for many files is what makes a rerun
// cheap; the bounds keep the report from lagging far behind the work and
// the process from holding much.
constexpr std::size_t kBatchOutputs = 1024;
constexpr std::uint64_t kBatchBytes = std::uint64_t{256} << 20;
constexpr std::size_t kBatchEntries = 4 * kBatchOutputs;

}  // namespace

void Batch::add(Output* output, const FileId& id,
                const std::string& source_name, const std::string& output_name,
                std::uint64_t size, DatabaseOutcome done) {
  Entry entry{Stage::kNewName, output, id, source_name, output_name, "",
              std::move(done)};
  if (!waiting.empty()) {
    // Published in its turn, after those before it; flushed with them if
    // an entry of its name is there (or may be) to replace.
    FileId existing;
    std::string reason;
    if (name_identity(output_name.c_str(), &existing, &reason) ||
        !reason.empty()) {
      start_writeback(output);
      entry.stage = Stage::kReplacing;
    }
    wait(std::move(entry), size);
    return;
  }
  std::string err;
  if (publisher.publish_new(output, output_name, id, source_name, &err) !=
      PlaceResult::kTargetExists) {
    entry.done(err.empty(), err);
    return;
  }
  // An entry of that name: this output waits for the batch's flush.
  start_writeback(output);
  entry.stage = Stage::kReplacing;
  wait(std::move(entry), size);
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
      bytes >= kBatchBytes || waiting.size() >= kBatchEntries)
    finish();
}

// Gives the output of `entry` its name; `flushed` tells how the batch's
// flush went for one that replaces an entry.  Returns the failure, or
// empty once the database is there; either way the output is gone.
std::string Batch::publish_in_turn(const Entry& entry,
                                   const std::string* flushed) {
  std::string err;
  if (entry.stage == Stage::kNewName) {
    if (publisher.publish_new(entry.output, entry.output_name, entry.id,
                              entry.source_name,
                              &err) != PlaceResult::kTargetExists)
      return err;
    // Made since it was written, by one before it or by another program:
    // not in the batch's flush.
    flushed = nullptr;
  }
  publisher.publish_replacing(entry.output, entry.output_name, entry.id,
                              entry.source_name, flushed, &err);
  return err;
}

void Batch::finish() {
  std::vector<Output*> replacing;
  for (const Entry& entry : waiting)
    if (entry.stage == Stage::kReplacing) replacing.push_back(entry.output);
  std::vector<std::string> reasons(replacing.size());
  if (!replacing.empty())
    make_durable(replacing.data(), replacing.size(), reasons.data());
  std::size_t k = 0;
  for (const Entry& entry : waiting) {
    std::string err = entry.err;
    if (entry.stage == Stage::kReplacing)
      err = publish_in_turn(entry, &reasons[k++]);
    else if (entry.stage == Stage::kNewName)
      err = publish_in_turn(entry, nullptr);
    entry.done(err.empty(), err);
  }
  waiting.clear();
  outputs = 0;
  bytes = 0;
}
