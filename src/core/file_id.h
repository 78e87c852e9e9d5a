// Identity of a file, apart from its names.
#ifndef PDBWRAP_CORE_FILE_ID_H_
#define PDBWRAP_CORE_FILE_ID_H_

#include <cstdint>

// Identity of a file on this machine: device and inode, or volume serial
// number and file index.  All zero means unknown: the volume gives none
// that can be trusted.
struct FileId {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool known() const { return volume != 0 || index != 0; }
  bool operator<(const FileId& other) const {
    return volume != other.volume ? volume < other.volume
                                  : index < other.index;
  }
  bool operator==(const FileId& other) const {
    return volume == other.volume && index == other.index;
  }
};

#endif  // PDBWRAP_CORE_FILE_ID_H_
