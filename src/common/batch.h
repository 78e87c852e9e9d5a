// The outputs of a run on their way to their names.  Each waits in the
// batch, complete, until the batch's data reaches the disk in one step;
// then each is published in the order it was asked for, so that the
// same-run and alias rules, and the program's own, are met as a run one
// file at a time would meet them.  Its outcome is told once its name is on
// the disk too: at the next batch's flush, which brings the names of this
// one there, or when the batch is finished.
#ifndef PDBWRAP_COMMON_BATCH_H_
#define PDBWRAP_COMMON_BATCH_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/publish.h"
#include "core/file_id.h"
#include "platform/output.h"

// What became of one output: kDone, or else `err`, "SOURCE: why" when a
// rule kept the entry (kRefused), "NAME: reason" naming the file that
// failed (kFailed).
using Outcome = std::function<void(Published result, const std::string& err)>;

class Batch {
 public:
  // The rules of the Publisher that names the outputs.
  Batch(Publisher::Keep keep, bool replaces_existing,
        Publisher::Keep keep_existing);
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  // Whether an output of `source_name` may take the name `output_name`
  // now, by every rule but `keep_existing`, which the caller judges of the
  // entry there: kDone when it may, else kRefused or kFailed with `err`
  // set.
  Published check(const std::string& output_name,
                  const std::string& source_name, std::string* err) const;

  // Takes the complete output `output` of `source_name`, `size` bytes of
  // identity `id`, to give it the name `output_name` in its turn, never in
  // place of an output of this run.  `done` is told the outcome then.
  void add(Output* output, const FileId& id, const std::string& source_name,
           const std::string& output_name, std::uint64_t size,
           Outcome done);

  // Takes, in its turn, the plain file `output_name` of identity `id` that
  // already holds what an output of `source_name` would: nothing is
  // written or flushed for it.
  void add_unchanged(const FileId& id, const std::string& source_name,
                     const std::string& output_name, Outcome done);

  // Tells the failure `err` of an output that was never written, in its
  // turn, as kFailed.
  void add_failure(std::string err, Outcome done);

  // Whether outputs wait, open: a failure of another output may be theirs
  // (room on the volume, an entry of a full folder, a descriptor).
  bool holds_outputs() const { return outputs > 0; }

  // Brings the waiting outputs to the disk, gives each its name in turn,
  // brings the names there and tells every outcome not yet told.
  void finish();

 private:
  // Where an output of the batch stands: written and waiting for the
  // flush; already in place and waiting for its turn; or placed, kept as
  // it was, or failed, and waiting to be told.
  enum class Stage { kWritten, kUnchanged, kPublished, kKept, kFailed };

  // An output whose outcome is not yet told.
  struct Entry {
    Stage stage;
    Output* output;  // while kWritten
    FileId id;       // of the output, or of the file already there
    std::string source_name;
    std::string output_name;
    std::string err;  // when failed
    Published result;  // when failed: kRefused or kFailed
    Outcome done;
  };

  void wait(Entry entry, std::uint64_t size);
  void flush();
  void tell_published(bool names_on_disk);
  Published publish_in_turn(const Entry& entry, const std::string& flushed,
                            std::string* err);
  Published keep_in_turn(const Entry& entry, std::string* err);

  Publisher publisher;
  // In order: first those published at the last flush, then those
  // gathered since.
  std::vector<Entry> waiting;
  std::size_t published = 0;  // at the front of `waiting`
  std::size_t outputs = 0;    // of `waiting`
  std::uint64_t bytes = 0;    // of those outputs
};

#endif  // PDBWRAP_COMMON_BATCH_H_
