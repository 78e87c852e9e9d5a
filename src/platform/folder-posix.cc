// POSIX implementation of platform/folder.h.
#include "platform/folder.h"

#include <dirent.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/posix.h"
#include "text/wildcard.h"

struct Search {
  std::vector<FindData> matches;
  size_t next = 0;
};

// Empty until a search has read the folder whole.
static std::vector<FolderEntry> listing;
static bool have_listing = false;

const std::vector<FolderEntry>* folder_listing(std::string* err) {
  if (have_listing) return &listing;
  DIR* dir = opendir(".");
  if (!dir) {
    *err = posix_error(errno);
    return nullptr;
  }
  std::vector<FolderEntry> entries;
  for (;;) {
    errno = 0;
    const struct dirent* entry = readdir(dir);
    if (!entry) break;
    entries.push_back(FolderEntry{entry->d_name, entry->d_type});
  }
  const int read_error = errno;
  closedir(dir);
  if (read_error != 0) {
    // Not kept: the next search tries again, and says it again.
    *err = posix_error(read_error);
    return nullptr;
  }
  // The order of a directory differs between machines; byte order of the
  // names gives every machine the same run.
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) {
              return a.name < b.name;
            });
  listing = std::move(entries);
  have_listing = true;
  return &listing;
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

bool find_first(const char* pattern, Search** search, FindData* data,
                std::string* err) {
  err->clear();
  const std::vector<FolderEntry>* entries = folder_listing(err);
  if (entries == nullptr) return false;
  Search* s = new Search;
  for (const FolderEntry& entry : *entries) {
    if (!wildcard_match(pattern, entry.name.c_str())) continue;
    FindData match;
    match.name = entry.name;
    match.plain_file = is_plain_file(entry);
    s->matches.push_back(std::move(match));
  }
  if (s->matches.empty()) {
    delete s;
    return false;
  }
  *search = s;
  *data = std::move(s->matches[0]);
  s->next = 1;
  return true;
}

bool find_next(Search* search, FindData* data, std::string* err) {
  err->clear();
  if (search->next == search->matches.size()) return false;
  *data = std::move(search->matches[search->next++]);
  return true;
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
