// The databases of a run on their way to their names.  A new name is taken
// at once; a database that replaces an earlier one waits in the batch,
// whose data reaches the disk in one step before any of them is
// published, and so does every database after it, so that each is
// published, and its outcome told, in the order it was asked for.  The
// same-run and alias rules are met at that moment, as a run one file at a
// time would meet them.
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

class Batch {
 public:
  Batch() = default;
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  // Takes the complete database `output` of `source_name`, `size` bytes
  // of identity `id`, to give it the name `output_name` in its turn, never
  // in place of a database of this run.  `done` is told the outcome then.
  void add(Output* output, const FileId& id, const std::string& source_name,
           const std::string& output_name, std::uint64_t size,
           DatabaseOutcome done);

  // Tells the failure `err` of a database that was never written, in its
  // turn.
  void add_failure(std::string err, DatabaseOutcome done);

  // Whether outputs wait, open: a failure of another output may be theirs
  // (room on the volume, an entry of a full folder, a descriptor).
  bool holds_outputs() const { return outputs > 0; }

  // Brings the waiting outputs to the disk, gives each its name in turn and
  // tells every outcome not yet told.
  void finish();

 private:
  // Where a database of the batch stands: written, and to take a name no
  // entry had when it was written; to replace an entry, flushed with the
  // batch; or failed.
  enum class Stage { kNewName, kReplacing, kFailed };

  // A database whose outcome is not yet told.
  struct Entry {
    Stage stage;
    Output* output;  // null when failed
    FileId id;
    std::string source_name;
    std::string output_name;
    std::string err;  // when failed
    DatabaseOutcome done;
  };

  void wait(Entry entry, std::uint64_t size);
  std::string publish_in_turn(const Entry& entry, const std::string* flushed);

  Publisher publisher;
  std::vector<Entry> waiting;
  std::size_t outputs = 0;  // of `waiting`
  std::uint64_t bytes = 0;  // of those outputs
};

#endif  // PDBWRAP_WRAP_BATCH_H_
