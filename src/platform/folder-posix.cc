// POSIX implementation of platform/folder.h.
#include "platform/folder.h"

#include <dirent.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/posix.h"
#include "text/wildcard.h"

struct Search {
  std::string pattern;
  FolderWalk walk;
};

// The folder as the first walk read it, sorted by name, none until then.
// A large folder is held in little room: each entry is a record of the
// count of bytes its name shares with the one before (at most 255), the
// rest of its name with a zero byte, then its type.
static RecordStore listing;
static bool have_listing = false;

// Reads the folder whole into `listing`.
static bool read_listing(std::string* err) {
  DIR* dir = opendir(".");
  if (!dir) {
    *err = posix_error(errno);
    return false;
  }
  // As read: each name with its zero byte and then its type.
  RecordStore entries;
  std::vector<std::uint32_t> places;
  int read_error = 0;
  for (;;) {
    errno = 0;
    const struct dirent* entry = readdir(dir);
    if (!entry) {
      read_error = errno;
      break;
    }
    std::string record = entry->d_name;
    record += '\0';
    record += static_cast<char>(entry->d_type);
    std::uint32_t place;
    if (!entries.add(record.data(), record.size(), &place)) {
      read_error = EOVERFLOW;
      break;
    }
    places.push_back(place);
  }
  closedir(dir);
  if (read_error != 0) {
    // Not kept: the next walk tries again, and says it again.
    *err = posix_error(read_error);
    return false;
  }
  // The order of a directory differs between machines; byte order of the
  // names gives every machine the same run.
  std::sort(places.begin(), places.end(),
            [&entries](std::uint32_t a, std::uint32_t b) {
              return strcmp(entries.at(a), entries.at(b)) < 0;
            });
  RecordStore sorted;
  const char* last = "";
  std::string record;
  for (std::uint32_t place : places) {
    const char* name = entries.at(place);
    std::size_t shared = 0;
    while (shared < 255 && name[shared] != '\0' && name[shared] == last[shared])
      ++shared;
    const std::size_t length = strlen(name);
    record.assign(1, static_cast<char>(shared));
    record.append(name + shared, length - shared + 1);
    record += name[length + 1];  // the type
    std::uint32_t unused;
    if (!sorted.add(record.data(), record.size(), &unused)) {
      *err = posix_error(EOVERFLOW);
      return false;
    }
    last = name;
  }
  listing = std::move(sorted);
  have_listing = true;
  return true;
}

bool FolderWalk::start(std::string* err) {
  if (!have_listing && !read_listing(err)) return false;
  listing = &::listing;
  started = false;
  name.clear();
  return true;
}

bool FolderWalk::next(FolderEntry* entry) {
  if (!started) {
    if (!listing->first(&at)) return false;
    started = true;
  } else {
    const char* coded = listing->at(at);
    if (!listing->next(at, strlen(coded + 1) + 3, &at)) return false;
  }
  const char* coded = listing->at(at);
  const char* rest = coded + 1;
  const std::size_t rest_length = strlen(rest);
  name.resize(static_cast<unsigned char>(coded[0]));
  name.append(rest, rest_length);
  entry->name = name;
  entry->type = static_cast<unsigned char>(rest[rest_length + 1]);
  return true;
}

// Sorts out what a search must not hand over as a plain file.  A dangling
// link counts as a file: the size probe then says what is wrong with it.
static bool is_plain_file(const FolderEntry& entry) {
  switch (entry.type) {
    case DT_REG:
      return true;
    case DT_DIR:
    case DT_FIFO:
    case DT_SOCK:
    case DT_CHR:
    case DT_BLK:
      return false;
    default: {  // a link, or a file system that does not say
      struct stat st;
      if (stat(entry.name.c_str(), &st) != 0) return true;
      return S_ISREG(st.st_mode);
    }
  }
}

// Moves the search on to its next match.
static bool next_match(Search* search, FindData* data) {
  FolderEntry entry;
  while (search->walk.next(&entry)) {
    if (!wildcard_match(search->pattern.c_str(), entry.name.c_str())) continue;
    data->plain_file = is_plain_file(entry);
    data->name = std::move(entry.name);
    return true;
  }
  return false;
}

bool find_first(const char* pattern, Search** search, FindData* data,
                std::string* err) {
  err->clear();
  Search* s = new Search{pattern, FolderWalk()};
  if (!s->walk.start(err) || !next_match(s, data)) {
    delete s;
    return false;
  }
  *search = s;
  return true;
}

bool find_next(Search* search, FindData* data, std::string* err) {
  err->clear();
  return next_match(search, data);
}

void find_close(Search* search) { delete search; }

bool name_identity(const char* name, FileId* id, std::string* err) {
  err->clear();
  struct stat st;
  if (lstat(name, &st) != 0) {
    if (errno != ENOENT) *err = posix_error(errno);
    return false;
  }
  // A link lies on the folder's volume, whatever it points to.
  *id = identity_of(st, -1, S_ISLNK(st.st_mode) ? "." : name);
  return true;
}

bool stored_name(const char* name, std::string* stored, std::string* err) {
  err->clear();
  *stored = name;  // no aliases here
  return true;
}

bool expand_file_argument(const std::string& arg,
                          std::vector<std::string>* files, std::string* err) {
  (void)err;
  files->push_back(arg);  // the shell has expanded it already
  return true;
}

bool absolute_path(const char* name, std::string* path, std::string* err) {
  if (name[0] == '/') {
    *path = name;
    return true;
  }
  // getcwd() gives the folder without links, so "../x" after it means what
  // it meant from the folder itself.
  std::vector<char> folder(256);
  while (getcwd(folder.data(), folder.size()) == nullptr) {
    if (errno != ERANGE) {
      *err = posix_error(errno);
      return false;
    }
    folder.resize(folder.size() * 2);
  }
  std::string result = folder.data();
  if (result.empty() || result.back() != '/') result += '/';
  *path = result + name;
  return true;
}

bool change_folder(const char* folder, std::string* err) {
  if (chdir(folder) != 0) {
    *err = posix_error(errno);
    return false;
  }
  return true;
}

bool path_identity(const char* path, bool follow, FileId* id,
                   std::string* err) {
  err->clear();
  struct stat st;
  if ((follow ? stat(path, &st) : lstat(path, &st)) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) *err = posix_error(errno);
    return false;
  }
  *id = identity_of(st, -1, !follow && S_ISLNK(st.st_mode) ? "." : path);
  return true;
}

static bool resolved(const char* path, std::string* full, std::string* err) {
  char* result = realpath(path, nullptr);
  if (result == nullptr) {
    *err = posix_error(errno);
    return false;
  }
  *full = result;
  free(result);
  return true;
}

bool canonical_path(const char* path, bool follow, std::string* full,
                    std::string* err) {
  const std::string whole = path;
  const std::string::size_type slash = whole.find_last_of('/');
  const std::string leaf =
      slash == std::string::npos ? whole : whole.substr(slash + 1);
  if (follow || leaf.empty() || leaf == "." || leaf == "..")
    return resolved(path, full, err);
  const std::string folder =
      slash == std::string::npos ? "." : whole.substr(0, slash + 1);
  if (!resolved(folder.c_str(), full, err)) return false;
  if (full->back() != '/') *full += '/';
  *full += leaf;
  return true;
}

bool link_target(const char* path, std::string* target, std::string* err) {
  err->clear();
  std::vector<char> text(256);
  ssize_t n;
  while ((n = readlink(path, text.data(), text.size())) ==
         static_cast<ssize_t>(text.size()))
    text.resize(text.size() * 2);
  if (n < 0) {
    // Nothing there, or no link.
    if (errno != ENOENT && errno != EINVAL && errno != ENOTDIR)
      *err = posix_error(errno);
    return false;
  }
  if (n == 0) return false;  // no system makes an empty link
  target->assign(text.data(), static_cast<std::size_t>(n));
  const char* slash = strrchr(path, '/');
  if ((*target)[0] != '/' && slash != nullptr)
    target->insert(0, path, static_cast<std::size_t>(slash - path) + 1);
  return true;
}
