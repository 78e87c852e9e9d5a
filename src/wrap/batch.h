// The databases of a run on their way to their names.  Each waits in the
// batch, complete, until the batch's data reaches the disk in one step;
// then each is published in the order it was asked for, so that the
// same-run and alias rules are met as a run one file at a time would meet
// them.  Its outcome is told once its name is on the disk too: at the next
// batch's flush, which brings the names of this one there, or when the
// batch is finished.  Only a database of this kind is replaced.
#ifndef PDBWRAP_WRAP_BATCH_H_
#define PDBWRAP_WRAP_BATCH_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/publish.h"
#include "core/file_id.h"
#include "platform/output.h"

// What became of one database: `ok`, or else `err`, "NAME: reason", naming
// the file that failed.
using DatabaseOutcome = std::function<void(bool ok, const std::string& err)>;

// Why a database of `source_name` may not replace the entry `output_name`
// of another kind.
std::string kept_as_another_kind(const std::string& source_name,
                                 const std::string& output_name);

class Batch {
 public:
  Batch();
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  // Whether a database of `source_name` may take the name `output_name`,
  // which an entry holds now, by every rule but the kind of that entry,
  // which the caller judges by of_this_kind() (pdb/format.h): kDone when
  // it may, else kRefused or kFailed with `err` set.
  Published check(const std::string& output_name,
                  const std::string& source_name, std::string* err) const;

  // Takes the complete database `output` of `source_name`, `size` bytes
  // of identity `id`, to give it the name `output_name` in its turn, never
  // in place of a database of this run.  `done` is told the outcome then.
  void add(Output* output, const FileId& id, const std::string& source_name,
           const std::string& output_name, std::uint64_t size,
           DatabaseOutcome done);

  // Takes, in its turn, the plain file `output_name` of identity `id` that
  // already holds the database of `source_name`: nothing is written or
  // flushed for it.
  void add_unchanged(const FileId& id, const std::string& source_name,
                     const std::string& output_name, DatabaseOutcome done);

  // Tells the failure `err` of a database that was never written, in its
  // turn.
  void add_failure(std::string err, DatabaseOutcome done);

  // Whether outputs wait, open: a failure of another output may be theirs
  // (room on the volume, an entry of a full folder, a descriptor).
  bool holds_outputs() const { return outputs > 0; }

  // Brings the waiting outputs to the disk, gives each its name in turn,
  // brings the names there and tells every outcome not yet told.
  void finish();

 private:
  // Where a database of the batch stands: written and waiting for the
  // flush; already in place and waiting for its turn; or placed, kept as
  // it was, or failed, and waiting to be told.
  enum class Stage { kWritten, kUnchanged, kPublished, kKept, kFailed };

  // A database whose outcome is not yet told.
  struct Entry {
    Stage stage;
    Output* output;  // while kWritten
    FileId id;       // of the output, or of the database already there
    std::string source_name;
    std::string output_name;
    std::string err;  // when failed
    DatabaseOutcome done;
  };

  void wait(Entry entry, std::uint64_t size);
  void flush();
  void tell_published(bool names_on_disk);
  std::string publish_in_turn(const Entry& entry, const std::string& flushed);
  std::string keep_in_turn(const Entry& entry);

  Publisher publisher;
  // In order: first those published at the last flush, then those
  // gathered since.
  std::vector<Entry> waiting;
  std::size_t published = 0;  // at the front of `waiting`
  std::size_t outputs = 0;    // of `waiting`
  std::uint64_t bytes = 0;    // of those outputs
};

#endif  // PDBWRAP_WRAP_BATCH_H_
