#include "unwrap/unwrap.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/console.h"
#include "common/copy.h"
#include "common/batch.h"
#include "common/publish.h"
#include "common/working_folder.h"
#include "platform/code_page.h"
#include "platform/file.h"
#include "platform/folder.h"
#include "platform/output.h"
#include "platform/process.h"
#include "platform/source.h"
#include "text/fold.h"
#include "pdb/reader.h"

namespace unwrap {

namespace {

// One piece of a copy that the kernel cannot do.
unsigned char buffer[1 << 20];

// One database being unwrapped: where to open it, how the report names
// it, and what went wrong.
struct Job {
  std::string path;     // to open (absolute under -C)
  std::string label;    // as given, for the report and the diagnostics
  std::string failure;  // the diagnostic, without the program's name
  bool header_read = false;  // the report line can give name and size
  pdb::Database db;

  bool fail(const std::string& reason) {
    failure = label + ": " + reason;
    return false;
  }
};

bool read_exactly(FileHandle file, unsigned char* to, std::size_t size,
                  std::string* err) {
  while (size > 0) {
    const std::int64_t n = read_file(file, to, size, err);
    if (n < 0) return false;
    if (n == 0) {
      *err = "ends before its record list does; it changed while being read";
      return false;
    }
    to += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// A FILE of the command line, which no output may replace, read or not,
// is at several locations: the entry as named and, should it be a link,
// each link it leads through and the name at the end, even where nothing
// is there yet: an output made there would be read back.  Each is told by
// identity where the volume gives one, else by its path.
struct Location {
  FileId id;
  bool missing = false;  // nothing is there
  std::string path;      // full and folded; empty when unknown
};
struct Input {
  std::string label;
};
std::vector<Input> inputs;

Location location_of(const std::string& path, bool follow) {
  Location location;
  std::string err;
  // What cannot be had is unknown, and then the other one decides.
  if (!path_identity(path.c_str(), follow, &location.id, &err)) {
    location.id = FileId();
    location.missing = err.empty();
  }
  if (canonical_path(path.c_str(), follow, &location.path, &err))
    location.path = fold_name(location.path);
  else
    location.path.clear();
  return location;
}

// Two locations are one place when both have an identity and it is the
// same; a file there is not one that is missing; otherwise the folded
// paths decide.  The locations of the FILEs are indexed by those rules: by
// identity, and by path for each of the three kinds of location.
enum LocationKind { kIdentified, kMissing, kUnidentified, kLocationKinds };

LocationKind kind_of(const Location& location) {
  if (location.id.known()) return kIdentified;
  return location.missing ? kMissing : kUnidentified;
}

// For each key, the first FILE (its place in `inputs`) with a location there.
std::map<FileId, std::size_t> inputs_by_id;
std::unordered_map<std::string, std::size_t> inputs_by_path[kLocationKinds];

void index_location(const Location& location, std::size_t input) {
  const LocationKind kind = kind_of(location);
  if (kind == kIdentified) inputs_by_id.emplace(location.id, input);
  if (!location.path.empty())
    inputs_by_path[kind].emplace(location.path, input);
}

void note_inputs(const std::vector<Job>& jobs) {
  for (const Job& job : jobs) {
    const std::size_t input = inputs.size();
    index_location(location_of(job.path, false), input);
    std::string at = job.path, next, err;
    // As far as the kernel's own limit of links.
    for (int links = 0; links < 40 && link_target(at.c_str(), &next, &err);
         ++links) {
      index_location(location_of(next, false), input);
      at = next;
    }
    // Links in the folder parts too: the file as the system reaches it.
    index_location(location_of(job.path, true), input);
    inputs.push_back(Input{job.label});
  }
}

// The FILE that an output named `name` would replace, if any.
const Input* input_at(const std::string& name) {
  const Location target = location_of(name, false);
  const LocationKind kind = kind_of(target);
  std::size_t first = inputs.size();
  if (kind == kIdentified) {
    auto found = inputs_by_id.find(target.id);
    if (found != inputs_by_id.end()) first = found->second;
  }
  // The kinds of location whose path decides, for each kind of target.
  static const bool path_decides[kLocationKinds][kLocationKinds] = {
      {false, false, true},  // an identified target
      {false, true, true},   // a missing one
      {true, true, true},    // one there without identity
  };
  for (int other = 0; other < kLocationKinds && !target.path.empty();
       ++other) {
    if (!path_decides[kind][other]) continue;
    auto found = inputs_by_path[other].find(target.path);
    if (found != inputs_by_path[other].end())
      first = std::min(first, found->second);
  }
  return first < inputs.size() ? &inputs[first] : nullptr;
}

bool is_input(const std::string& name) { return input_at(name) != nullptr; }

// Why no output may take the name `name`, if it would replace a database
// of the command line.
std::string kept_as_input(const std::string& name) {
  const Input* input = input_at(name);
  if (input == nullptr) return std::string();
  return "would replace a file named on the command line (" + input->label +
         "); kept it, wrote nothing";
}

// Sets the job's failure from what the publisher said, which names the
// database itself when a rule refused the name.
bool fail_to_publish(Job* job, Published result, const std::string& err) {
  if (result == Published::kRefused)
    job->failure = err;
  else
    job->fail(err);
  return false;
}

// Where the joined records go: a new file, which a failure removes, or
// standard output, which keeps what it got.
struct Destination {
  FileHandle file;
  std::string label;  // for a diagnostic
  bool keeps_part;
};

// Copies the joined records, then checks that the database ended where its
// size said and did not change meanwhile.
bool copy_records(Job* job, FileHandle source, const FileStamp& before,
                  const Destination& out) {
  std::string reason;
  if (!seek_file(source, job->db.data_offset, &reason))
    return job->fail(reason);
  bool source_failed = false;
  const CopyResult copied =
      copy_exactly(source, out.file, job->db.data_size, buffer, sizeof buffer,
                   &source_failed, &reason);
  if (copied == CopyResult::kFailed)
    return job->fail(source_failed ? reason : out.label + ": " + reason);
  unsigned char extra;
  const std::int64_t n =
      copied == CopyResult::kDone ? read_file(source, &extra, 1, &reason) : 0;
  if (n < 0) return job->fail(reason);
  FileStamp after;
  if (!file_stamp(source, &after, &reason)) return job->fail(reason);
  if (copied != CopyResult::kDone || n != 0 || after != before)
    return job->fail(out.keeps_part
                         ? "changed while being read; the data written is "
                           "not the database's"
                         : "changed while being read; nothing written");
  return true;
}

// What became of the file of a database before its name: written and
// complete, failed, or failed in the output, which the outputs waiting in
// the batch may have caused (a descriptor, an entry of a full folder).
enum class Written { kDone, kFailed, kOutputFailed };

Written write_out(Job* job, FileHandle source, const FileStamp& before,
                  const Batch& batch, Output** output, FileId* id) {
  const std::string& name = job->db.file_name;
  std::string err;
  const Published result = batch.check(name, job->label, &err);
  if (result != Published::kDone) {
    fail_to_publish(job, result, err);
    return Written::kFailed;
  }
  FileHandle out;
  std::string reason;
  if (!create_output(job->db.data_size, source, output, &out, &reason)) {
    *output = nullptr;
    job->fail(name + ": " + reason);
    return Written::kOutputFailed;
  }
  bool ok = copy_records(job, source, before, {out, name, false});
  if (ok && !output_identity(*output, id, &reason))
    ok = job->fail(name + ": " + reason);
  if (!ok) {
    drop_output(*output, &job->failure);
    *output = nullptr;
    return Written::kFailed;
  }
  return Written::kDone;
}

// Writes the file of a database, complete but without its name yet, into
// `*output`: once more after the batch is finished when it failed in the
// output while others waited.
bool write_file_of(Job* job, FileHandle source, const FileStamp& before,
                   Batch* batch, Output** output, FileId* id) {
  Written written = write_out(job, source, before, *batch, output, id);
  if (written == Written::kOutputFailed && batch->holds_outputs()) {
    batch->finish();
    job->failure.clear();
    written = write_out(job, source, before, *batch, output, id);
  }
  return written == Written::kDone;
}

// With -c: standard output that is the database itself would overwrite
// what is still to be read.  One without a stamp (a pipe, or a handle
// without the right to ask, as Wine gives), or on a volume that gives no
// identity, is taken for another file.
bool copy_to_standard_output(Job* job, FileHandle source,
                             const FileStamp& before, FileHandle out) {
  FileStamp out_stamp;
  std::string reason;
  if (file_stamp(out, &out_stamp, &reason) && out_stamp.id.known() &&
      out_stamp.id == before.id)
    return job->fail("standard output is this database; nothing written");
  return copy_records(job, source, before, {out, "standard output", true});
}

// Unwraps, lists or, with -c, copies to `data_out` one database.  An
// unwrapped file is left in `*output`, complete, for the batch to name.
bool unwrap_one(Job* job, const Options& options, FileHandle data_out,
                Batch* batch, Output** output, FileId* id) {
  std::string reason;
  FileHandle source;
  FileStamp before;
  if (!open_database(job->path.c_str(), &source, &before, &reason))
    return job->fail(reason);
  pdb::Rules rules;
  // A listing shows what a database is, whatever its type.
  rules.any_type = options.any_type || options.list;
  rules.windows_names = windows_name_rules();
  rules.convert_name = name_from_local;
  // Nothing is written under the name by a listing or to standard output.
  rules.names_a_file = !options.to_stdout && !options.list;
  const pdb::ReadNext read = [source](unsigned char* to, std::size_t size,
                                      std::string* err) {
    return read_exactly(source, to, size, err);
  };
  // A read that failed and a database at fault are told alike.
  bool ok = pdb::read_database(read, before.size, rules, &job->db, &reason);
  if (ok)
    job->header_read = true;
  else
    job->fail(reason);
  if (ok && options.to_stdout)
    ok = copy_to_standard_output(job, source, before, data_out);
  else if (ok && !options.list)
    ok = write_file_of(job, source, before, batch, output, id);
  close_file(source, &reason);  // read only: its close loses nothing
  return ok;
}

// The report line of a database read: its name as the files get it (on
// Windows, the code page read), and what -l adds.
std::string describe(const Job& job, bool list) {
  const pdb::Database& db = job.db;
  std::string line = job.label + ": " + db.file_name;
  if (list)
    line += ", type " + db.type + ", creator " + db.creator + ", " +
            std::to_string(db.record_count) +
            (db.record_count == 1 ? " record" : " records");
  line += ", " + std::to_string(db.data_size) + " bytes";
  if (db.name_may_be_cut) line += " (the name may have been cut)";
  return line;
}

// Tells what became of a database: its report line, unless the data went
// to standard output, and its diagnostic.  A failure of its file is told
// after the database's label, one that a rule refused as it is.
struct Told {
  std::string line;
  std::string label;  // before a failure of the file; empty: none
  bool reports;

  void operator()(Published result, const std::string& err) const {
    if (reports) {
      report(line);
      if (result != Published::kDone) report(" - failed");
      end_report_line();
    }
    if (result == Published::kDone) return;
    warn(result == Published::kFailed && !label.empty() ? label + ": " + err
                                                        : err);
  }
};

// With -c: the standard output that is to take the data of `count`
// databases, checked before any database is opened, as gzip -c does.
// Returns 0, or the exit status after a diagnostic.
int open_data_output(const Options& options, std::size_t count,
                     FileHandle* data_out) {
  std::string err;
  bool terminal = false;
  if (!standard_output_file(data_out, &terminal, &err)) {
    warn("standard output: " + err);
    return 1;
  }
  if (terminal) {
    write_diagnostic(
        "standard output is a terminal; send the data to a file or a pipe");
    return 2;
  }
  if (count > 1) {
    write_diagnostic("option '-c' takes one database; " + options.files[0] +
                     " names " + std::to_string(count));
    return 2;
  }
  return 0;
}

// With -C: makes DIR the working folder, where the outputs, the lock and
// the names compared are.  The databases are named from where the program
// started: their paths are made absolute first.  False after a warning.
bool enter_output_folder(const Options& options, std::vector<Job>* jobs) {
  std::string err;
  for (Job& job : *jobs) {
    if (!absolute_path(job.path.c_str(), &job.path, &err)) {
      warn(job.label + ": " + err);
      return false;
    }
  }
  if (!change_folder(options.directory.c_str(), &err)) {
    warn(options.directory + ": " + err);
    return false;
  }
  return true;
}

}  // namespace

int run(const Options& options) {
  set_up_process();
  std::vector<std::string> files;
  for (const std::string& arg : options.files) {
    std::string err;
    if (!expand_file_argument(arg, &files, &err)) warn(arg + ": " + err);
  }
  FileHandle data_out = 0;
  if (options.to_stdout) {
    if (const int status = open_data_output(options, files.size(), &data_out))
      return status;
  }
  const bool writes_files = !options.list && !options.to_stdout;
  std::vector<Job> jobs(files.size());
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    jobs[i].label = files[i];
    jobs[i].path = files[i];
  }
  if (options.has_directory && writes_files &&
      !enter_output_folder(options, &jobs))
    return 1;
  if (writes_files) {
    const std::string folder = options.has_directory ? options.directory : ".";
    if (take_working_folder(folder) != FolderTaken::kTaken) return 1;
    note_inputs(jobs);
    // A database killed at its rename is whole: one may be read back.
    clear_working_folder(is_input);
  }
  // Every file this run writes, with the database it came from; none
  // replaces a database of the command line, nor without -f a file there.
  Batch batch(kept_as_input, options.force, nullptr);
  for (Job& job : jobs) {
    Output* output = nullptr;
    FileId id;
    const bool ok =
        unwrap_one(&job, options, data_out, &batch, &output, &id);
    const std::string line =
        job.header_read ? describe(job, options.list) : job.label;
    // With -c standard output holds the data alone.
    const bool reports = !options.to_stdout;
    if (output != nullptr) {
      batch.add(output, id, job.label, job.db.file_name, job.db.data_size,
                Told{line, job.label, reports});
      continue;
    }
    const Told told{line, "", reports};
    if (!ok && writes_files)
      batch.add_failure(job.failure, told);
    else
      told(ok ? Published::kDone : Published::kFailed, job.failure);
  }
  batch.finish();
  return exit_status();
}

}  // namespace unwrap
