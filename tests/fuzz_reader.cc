// libFuzzer target: any bytes as a database.  The reader must never crash,
// leak or misbehave, and any name it accepts must name a plain file inside
// the output folder, under both platforms' rules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <string>

#include "text/escape.h"
#include "pdb/reader.h"

namespace {

void require(bool condition, const char* what, const std::string& name) {
  if (condition) return;
  std::fprintf(stderr, "accepted name \"%s\": %s\n",
               printable(name).c_str(), what);
  std::abort();
}

bool has_any(const std::string& name, const char* bytes) {
  return name.find_first_of(bytes) != std::string::npos;
}

// Whether `name` holds the UTF-8 form of a C1 control (C2 80-9F) or of a
// bidirectional override (E2 80 AA-AE) or isolate (E2 81 A6-A9).  Neither
// lead byte can continue another character, so each form found is whole.
bool has_utf8_control(const std::string& name) {
  for (std::size_t i = 0; i + 1 < name.size(); ++i) {
    const unsigned char a = name[i], b = name[i + 1];
    const unsigned char c = i + 2 < name.size() ? name[i + 2] : 0;
    if (a == 0xC2 && b >= 0x80 && b <= 0x9F) return true;
    if (a == 0xE2 && b == 0x80 && c >= 0xAA && c <= 0xAE) return true;
    if (a == 0xE2 && b == 0x81 && c >= 0xA6 && c <= 0xA9) return true;
  }
  return false;
}

void check_accepted(const pdb::Database& db, std::size_t size,
                    bool windows) {
  const std::string& name = db.file_name;
  require(!name.empty(), "empty", name);
  require(name.size() < kNameFieldSize, "longer than the field", name);
  require(!has_any(name, "/\\:"), "holds a folder separator", name);
  require(name != "." && name != ".." && name[0] != '.', "dot name", name);
  for (unsigned char c : name)
    require(c >= 0x20 && c != 0x7F, "control character", name);
  require(!has_utf8_control(name), "C1 or bidirectional control", name);
  // Joined to a folder, the name stays a file directly inside it.
  const std::filesystem::path folder("out");
  const std::filesystem::path joined = (folder / name).lexically_normal();
  require(joined.parent_path() == folder && joined.filename() == name,
          "leaves the folder", name);
  if (windows) {
    require(name.back() != '.' && name.back() != ' ', "trimmed", name);
    std::string base = name.substr(0, name.find('.'));
    for (char& c : base)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    while (!base.empty() && base.back() == ' ') base.pop_back();
    require(base != "CON" && base != "PRN" && base != "AUX" && base != "NUL",
            "a device", name);
    require(!(base.size() == 4 && (base.compare(0, 3, "COM") == 0 ||
                                   base.compare(0, 3, "LPT") == 0) &&
              base[3] >= '0' && base[3] <= '9'),
            "a port", name);
  }
  require(db.data_offset <= size && db.data_offset + db.data_size == size,
          "records outside the file", name);
  require(db.record_count == 0 ||
              db.data_offset >= 78 + 8 * std::uint64_t{db.record_count},
          "records inside the list", name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  for (bool windows : {false, true}) {
    pdb::Rules rules;
    rules.any_type = true;
    rules.windows_names = windows;
    pdb::Database db;
    std::string reason;
    if (pdb::read_database_image(data, size, rules, &db, &reason))
      check_accepted(db, size, windows);
    else if (reason.empty())
      std::abort();  // every refusal says why
  }
  return 0;
}
