// How both programs give a finished output its name in the working folder,
// once its data is on the disk: where no entry has that name, or in place
// of that entry unless a rule keeps it.  No
// output replaces one this run wrote, nor, through its 8.3 alias, another
// file; a program may add rules of its own.  Every output published is
// noted, so that the later ones keep to the first rule.
#ifndef PDBWRAP_COMMON_PUBLISH_H_
#define PDBWRAP_COMMON_PUBLISH_H_

#include <functional>
#include <string>

#include "core/file_id.h"
#include "core/ledger.h"
#include "platform/output.h"

enum class Published {
  kDone,     // under its name, and noted
  kRefused,  // a rule kept the entry; the error is "SOURCE: why"
  kFailed,   // the error is "NAME: reason"
};

class Publisher {
 public:
  // A rule of the program's own: why the entry `name` must be kept, in
  // the words that follow its name ("would replace ..."), or empty.
  using Keep = std::function<std::string(const std::string& name)>;

  // `keep`, if given, is asked after the rule of this run's outputs and
  // before the alias rule; `keep_existing`, if given, last, of an entry
  // that is there.  Unless `replaces_existing`, an entry that is there is
  // kept too.
  explicit Publisher(Keep keep = nullptr, bool replaces_existing = true,
                     Keep keep_existing = nullptr);

  // Whether an output written from `source` may take the name `name`
  // now: kDone when it may, else kRefused or kFailed with `err` set.
  // Without `keep_existing_too`, that rule is the caller's, who has looked
  // at the entry already.
  Published check(const std::string& name, const std::string& source,
                  std::string* err, bool keep_existing_too = true) const;

  // Gives the complete output, of identity `id`, whose data is on the
  // disk, the name `name` if no entry has it.  On kDone it is there and
  // noted; on kFailed gone, with `err` set; on kTargetExists still there,
  // for publish_replacing().
  PlaceResult publish_new(Output* output, const std::string& name,
                          const FileId& id, const std::string& source,
                          std::string* err);

  // Gives the output the name `name` in place of the entry there, if
  // check() allows it, once its data is on the disk: `flushed`, if given,
  // tells how the flush of a batch went for it (empty when the data is
  // there, else why not); without it the output is flushed here.  Either
  // way the output is gone.
  Published publish_replacing(Output* output, const std::string& name,
                              const FileId& id, const std::string& source,
                              const std::string* flushed, std::string* err);

  // Notes that the entry `name`, of identity `id`, already holds what an
  // output of `source` would: this run's from now on.
  void note_unchanged(const std::string& name, const FileId& id,
                      const std::string& source);

 private:
  Ledger written_this_run;
  Keep keep;
  bool replaces_existing;
  Keep keep_existing;
};

#endif  // PDBWRAP_COMMON_PUBLISH_H_
