#include "database/database.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "platform.h"

// Name, attributes, version, the three dates (a fixed moment, 0x3B62C25C),
// modification number, app and sort info, type "DWAK", creator "KERV",
// unique ID seed and next record list.
unsigned char header_template[kTemplateSize] = {
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    // name
    0,    0,    0,    0,                                        // attr, version
    0x3B, 0x62, 0xC2, 0x5C, 0x3B, 0x62, 0xC2, 0x5C,             // created, modified
    0x3B, 0x62, 0xC2, 0x5C,                                     // backed up
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0,                                                          // mod, app, sort
    'D',  'W',  'A',  'K',  'K',  'E',  'R',  'V',              // type, creator
    0,    0,    0,    0,    0,    0,    0,    0,                // seed, next list
};

std::uint16_t to_big_endian16(std::uint16_t value) {
  const unsigned char bytes[2] = {static_cast<unsigned char>(value >> 8),
                                  static_cast<unsigned char>(value)};
  std::uint16_t result;
  std::memcpy(&result, bytes, sizeof result);
  return result;
}

std::uint32_t to_big_endian32(std::uint32_t value) {
  const unsigned char bytes[4] = {static_cast<unsigned char>(value >> 24),
                                  static_cast<unsigned char>(value >> 16),
                                  static_cast<unsigned char>(value >> 8),
                                  static_cast<unsigned char>(value)};
  std::uint32_t result;
  std::memcpy(&result, bytes, sizeof result);
  return result;
}

std::uint32_t record_count(std::uint32_t source_size) {
  return source_size / kRecordDataSize + 1;
}

std::uint32_t data_offset(std::uint32_t record_count) {
  return kHeaderSize + kRecordEntrySize * record_count;
}

std::uint32_t record_offset(std::uint32_t record_count, std::uint32_t k) {
  return data_offset(record_count) + kRecordDataSize * k;
}

void set_database_name(const char* name) {
  // Zero the whole field: the bytes behind the terminator must not keep
  // an earlier, longer name.
  std::memset(header_template, 0, kNameFieldSize);
  for (std::uint32_t i = 0; i < kNameFieldSize - 1 && name[i] != '\0'; ++i)
    header_template[i] = static_cast<unsigned char>(name[i]);
}

namespace {

// Holds the header and record list (at most 524,358 bytes), a small source
// whole, or one piece of a copy that the kernel cannot do.
unsigned char buffer[1 << 20];

// Every database this run has put in place, and the source it holds.
std::map<FileId, std::string> written;

std::string failure(const char* name, const std::string& reason) {
  return std::string(name) + ": " + reason;
}

std::string changed(const char* source_name) {
  return failure(source_name, "changed while being read; nothing written");
}

// Lays out the header and the record list in `buffer`; returns their size.
std::size_t lay_out_head(std::uint32_t count) {
  std::memcpy(buffer, header_template, kTemplateSize);
  const std::uint16_t nrec =
      to_big_endian16(static_cast<std::uint16_t>(count & 0xFFFF));
  std::memcpy(buffer + kTemplateSize, &nrec, sizeof nrec);
  unsigned char* entry = buffer + kHeaderSize;
  for (std::uint32_t k = 0; k < count; ++k, entry += kRecordEntrySize) {
    const std::uint32_t offset = to_big_endian32(record_offset(count, k));
    std::memcpy(entry, &offset, sizeof offset);
    std::memset(entry + 4, 0, kRecordEntrySize - 4);  // attributes, unique ID
  }
  return data_offset(count);
}

// Copies exactly `size` bytes of the source after the head that `buffer`
// holds, then makes sure the source ends there.
bool copy_source(FileHandle source, FileHandle temp, std::size_t head,
                 std::uint32_t size, const char* source_name,
                 const char* output_name, std::string* err) {
  std::string reason;
  if (size <= sizeof buffer - head) {
    // Small enough to go out with the head in a single write.
    std::size_t got = 0;
    while (got < size) {
      std::int64_t n = read_file(source, buffer + head + got, size - got,
                                 &reason);
      if (n < 0) {
        *err = failure(source_name, reason);
        return false;
      }
      if (n == 0) {
        *err = changed(source_name);
        return false;
      }
      got += static_cast<std::size_t>(n);
    }
    if (!write_file(temp, buffer, head + size, &reason)) {
      *err = failure(output_name, reason);
      return false;
    }
  } else {
    if (!write_file(temp, buffer, head, &reason)) {
      *err = failure(output_name, reason);
      return false;
    }
    std::uint64_t remaining = size;
    bool in_kernel = true;
    while (remaining > 0) {
      std::int64_t n;
      if (in_kernel) {
        n = copy_file_data(source, temp, remaining, &reason);
        if (n == kCopyUnsupported) {
          in_kernel = false;
          continue;
        }
        if (n < 0) {
          *err = failure(output_name, reason);
          return false;
        }
      } else {
        n = read_file(source, buffer,
                      static_cast<std::size_t>(
                          std::min<std::uint64_t>(remaining, sizeof buffer)),
                      &reason);
        if (n < 0) {
          *err = failure(source_name, reason);
          return false;
        }
        if (n > 0 &&
            !write_file(temp, buffer, static_cast<std::size_t>(n), &reason)) {
          *err = failure(output_name, reason);
          return false;
        }
      }
      if (n == 0) {
        *err = changed(source_name);
        return false;
      }
      remaining -= static_cast<std::uint64_t>(n);
    }
  }
  unsigned char extra;
  std::int64_t n = read_file(source, &extra, 1, &reason);
  if (n < 0) {
    *err = failure(source_name, reason);
    return false;
  }
  if (n > 0) {
    *err = changed(source_name);
    return false;
  }
  return true;
}

// Renames the finished temporary file to `output_name`, unless a database
// that this run wrote is there.
bool put_in_place(const std::string& temp_name, const char* source_name,
                  const char* output_name, std::string* err) {
  std::string reason;
  switch (rename_no_replace(temp_name.c_str(), output_name, &reason)) {
    case RenameResult::kDone:
      return true;
    case RenameResult::kFailed:
      *err = failure(output_name, reason);
      return false;
    case RenameResult::kTargetExists:
      break;
  }
  FileId existing;
  if (name_identity(output_name, &existing, &reason)) {
    auto earlier = written.find(existing);
    if (earlier != written.end()) {
      *err = failure(source_name, std::string(output_name) +
                                      " was written from " + earlier->second +
                                      " in this run; kept it, wrote nothing");
      return false;
    }
  } else if (!reason.empty()) {
    *err = failure(output_name, reason);
    return false;
  }
  if (!rename_replace(temp_name.c_str(), output_name, &reason)) {
    *err = failure(output_name, reason);
    return false;
  }
  return true;
}

}  // namespace

bool write_database(std::uint32_t source_size, const char* source_name,
                    const char* output_name, std::string* err) {
  std::string reason;
  FileHandle source;
  // The source first: when it cannot be read, no file is created at all.
  if (!open_source(source_name, &source, &reason)) {
    *err = failure(source_name, reason);
    return false;
  }
  FileHandle temp;
  std::string temp_name;
  if (!create_temporary(&temp, &temp_name, &reason)) {
    close_file(source, &reason);
    *err = failure(output_name, reason);
    return false;
  }
  FileId id;
  bool ok =
      copy_source(source, temp, lay_out_head(record_count(source_size)),
                  source_size, source_name, output_name, err);
  if (ok && !file_identity(temp, &id, &reason)) {
    *err = failure(output_name, reason);
    ok = false;
  }
  // A failed close of the output can mean lost data; of the source, nothing.
  if (!close_file(temp, &reason) && ok) {
    *err = failure(output_name, reason);
    ok = false;
  }
  close_file(source, &reason);
  if (ok) ok = put_in_place(temp_name, source_name, output_name, err);
  if (ok)
    written[id] = source_name;
  else
    remove_file(temp_name.c_str());
  forget_temporary();
  return ok;
}
