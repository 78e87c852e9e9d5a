/*
 * Puts a finished output under its name and records it in a ledger that later checks consult
 * first. Publication has two steps: publish_new() tries for a name no entry holds, and on
 * kTargetExists the same output can go to publish_replacing(), which runs check() before it
 * replaces anything. check() stops at the first rule that objects.
 */
#include "common/publish.h"

#include <utility>

#include "platform/folder.h"

namespace {

Published refused(const std::string& source, const std::string& why,
                  std::string* err) {
  *err = source + ": " + why;
  return Published::kRefused;
}

Published failed(const std::string& name, const std::string& reason,
                 std::string* err) {
  *err = name + ": " + reason;
  return Published::kFailed;
}

}  // namespace

Publisher::Publisher(Keep keep, bool replaces_existing, Keep keep_existing)
    : written_this_run({name_identity, stored_name}),
      keep(std::move(keep)),
      replaces_existing(replaces_existing),
      keep_existing(std::move(keep_existing)) {}

Published Publisher::check(const std::string& name, const std::string& source,
                           std::string* err, bool keep_existing_too) const {
  std::string reason;
  // A null result means either no match or a failed look; `reason` tells them apart, so it is
  // tested next.
  if (const std::string* earlier = written_this_run.find(name, &reason))
    return refused(source,
                   name + " was written from " + *earlier +
                       " in this run; kept it, wrote nothing",
                   err);
  if (!reason.empty()) return failed(name, reason, err);
  if (keep) {
    const std::string why = keep(name);
    if (!why.empty()) return refused(source, name + " " + why, err);
  }
  // Asked even where existing entries may be replaced: through a short name, the replacement would
  // hit the long-named file.
  const std::string long_name =
      written_this_run.aliased_long_name(name, &reason);
  if (!reason.empty()) return failed(name, reason, err);
  if (!long_name.empty())
    return refused(source,
                   name + " is the short name of " + long_name + "; kept it",
                   err);
  if (keep_existing && keep_existing_too) {
    const std::string why = keep_existing(name);
    if (!why.empty()) return refused(source, name + " " + why, err);
  }
  if (replaces_existing) return Published::kDone;
  FileId id;
  const bool exists = name_identity(name.c_str(), &id, &reason);
  // `reason` comes first: after a failed look, a false `exists` would not prove the name free.
  if (!reason.empty()) return failed(name, reason, err);
  if (exists) return refused(source, name + " exists; kept it", err);
  return Published::kDone;
}

PlaceResult Publisher::publish_new(Output* output, const std::string& name,
                                   const FileId& id, const std::string& source,
                                   std::string* err) {
  std::string reason;
  const PlaceResult result = place_output(output, name.c_str(), &reason);
  // kTargetExists leaves the output neither noted nor dropped, since publish_replacing() still
  // needs it.
  if (result == PlaceResult::kDone) written_this_run.note(name, id, source);
  if (result == PlaceResult::kFailed) {
    failed(name, reason, err);
    drop_output(output, err);
  }
  return result;
}

Published Publisher::publish_replacing(Output* output, const std::string& name,
                                       const FileId& id,
                                       const std::string& source,
                                       const std::string* flushed,
                                       std::string* err) {
  // Asked with `keep_existing` included, and before the flush below, so that a refused output
  // costs none here.
  Published result = check(name, source, err);
  if (result == Published::kDone) {
    std::string reason;
    // A pointer to an empty string means the data is on the disk already; only a null pointer
    // brings a flush here.
    if (flushed != nullptr)
      reason = *flushed;
    else
      make_durable(&output, 1, &reason);
    if (!reason.empty()) result = failed(name, reason, err);
  }
  if (result != Published::kDone) {
    drop_output(output, err);
    return result;
  }
  std::string reason;
  if (!replace_with_output(output, name.c_str(), &reason))
    return failed(name, reason, err);
  // Noted only after the replacement succeeded, so that a failed one does not claim the name
  // against later outputs.
  written_this_run.note(name, id, source);
  return Published::kDone;
}

void Publisher::note_unchanged(const std::string& name, const FileId& id,
                               const std::string& source) {
  written_this_run.note(name, id, source);
}
