/*
 * Checks the database reader of pdb/reader.h against byte images built in memory. Image lays out a
 * header, a record list and trailing bytes; a test sets its fields, sometimes patches the
 * resulting bytes, and passes them to read(), which hands the whole buffer to
 * pdb::read_database_image. Tests that care how input arrives or how large the file claims to be
 * call pdb::read_database instead, with a read callback of their own. Refusals are mostly compared
 * with the full reason text, so a change of wording in the reader shows up here.
 */
#include "pdb/reader.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Stores the low 16 bits of v, high byte first, so 300 becomes 01 2C. The buffer is not grown: at
// and at + 1 must already lie inside it.
void put16(Bytes* b, std::size_t at, std::uint32_t v) {
  (*b)[at] = static_cast<unsigned char>(v >> 8);
  (*b)[at + 1] = static_cast<unsigned char>(v);
}

void put32(Bytes* b, std::size_t at, std::uint32_t v) {
  // The shifts run 24, 16, 8, 0, so the highest byte comes first: 94 is stored as 00 00 00 5E.
  for (int i = 0; i < 4; ++i)
    (*b)[at + i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

// A database laid out as the tests say: `offsets` go into the record list
// as given, `tail` bytes follow the list.
struct Image {
  std::string name = "song.xm";
  std::string type = "DWAK";
  std::string creator = "KERV";
  std::vector<std::uint32_t> offsets;
  // With n offsets the file is 78 + 8n + tail bytes long. The offsets are not derived from this,
  // so a test must keep the two in step by hand, or break them on purpose.
  std::size_t tail = 0;
  // Zero here and in the next two fields makes an ordinary image; the tests of faults set them one
  // or two at a time. The low 16 bits of this one are stored.
  std::uint32_t attributes = 0;
  std::uint32_t app_info = 0;
  std::uint32_t next_list = 0;
  int count = -1;  // the count field, when not the number of offsets

  Bytes bytes() const {
    // The buffer starts out all zeros, so what the code below leaves alone, such as the end of a
    // short name, reads as zero.
    Bytes b(78 + 8 * offsets.size() + tail, 0);
    // A name of 31 bytes or fewer keeps a zero after it. One of 32 or more fills the field and
    // leaves no terminator, which some tests use.
    for (std::size_t i = 0; i < name.size() && i < 32; ++i)
      b[i] = static_cast<unsigned char>(name[i]);
    put16(&b, 32, attributes);
    put32(&b, 52, app_info);
    // Both strings must hold at least four characters, since indexes 0 to 3 are read without a
    // check.
    for (int i = 0; i < 4; ++i) {
      b[60 + i] = static_cast<unsigned char>(type[i]);
      b[64 + i] = static_cast<unsigned char>(creator[i]);
    }
    put32(&b, 72, next_list);
    // Any count from 0 up replaces the real number of offsets; the default of -1 selects
    // offsets.size(). This lets a header promise more records than the list has.
    put16(&b, 76, static_cast<std::uint32_t>(count >= 0 ? count
                                                        : offsets.size()));
    // Each entry takes 8 bytes, but just its first four, the offset, are filled in; the other four
    // stay zero.
    for (std::size_t k = 0; k < offsets.size(); ++k)
      put32(&b, 78 + 8 * k, offsets[k]);
    // Fills the tail with a pattern that depends on position, the low byte of i * 7, so that it is
    // not a run of zeros.
    for (std::size_t i = 78 + 8 * offsets.size(); i < b.size(); ++i)
      b[i] = static_cast<unsigned char>(i * 7);
    return b;
  }
};

bool read(const Bytes& b, const pdb::Rules& rules, pdb::Database* db,
          std::string* reason) {
  return pdb::read_database_image(b.data(), b.size(), rules, db, reason);
}

// The joined data is expected to start at the first record and run to the end of the file,
// whatever the records' own bounds are.
TEST(UnwrapReader, FindsTheJoinedRecords) {
  struct Case {
    const char* what;
    Image image;
    std::uint64_t data_offset;
    std::uint64_t data_size;
  };
  // The list ends at 78 + 8 = 86, where the record starts, so the file has 91 bytes.
  Image one;  // pdbwrap's layout of a 5-byte source
  one.offsets = {86};
  one.tail = 5;
  Image two;  // two records, the first of 54,000 bytes
  two.offsets = {94, 94 + 54000};
  two.tail = 54003;
  // Three entries end the list at 102, so the first record at 104 leaves two bytes between. The
  // records take 2, 10 and 7 bytes: the data is 19 bytes long and the file 123.
  Image gap;  // the two zero bytes other writers put after the list
  gap.offsets = {104, 106, 116};
  gap.tail = 2 + 2 + 10 + 7;
  // The list ends at 94 and three data bytes follow, so the second record starts at 97, exactly
  // the end of the file. That is allowed and means an empty record.
  Image empty_last;  // a source of a whole number of records
  empty_last.offsets = {94, 97};
  empty_last.tail = 3;
  // Equal offsets are allowed too: the first two records are empty and the third holds all four
  // bytes.
  Image empty_middle;
  empty_middle.offsets = {102, 102, 102};
  empty_middle.tail = 4;
  // The file has 78 + 9 = 87 bytes and the expected data offset is 87, not 78, with size 0. The
  // offset plus the size thus still gives the end of the file.
  Image none;  // no records: nothing to join, whatever follows
  none.tail = 9;
  const Case cases[] = {
      {"one record", one, 86, 5},
      {"two records", two, 94, 54003},
      {"a gap after the list", gap, 104, 19},
      {"an empty last record", empty_last, 94, 3},
      {"empty records in the middle", empty_middle, 102, 4},
      {"no records", none, 87, 0},
  };
  for (const Case& c : cases) {
    pdb::Database db;
    std::string reason;
    const Bytes b = c.image.bytes();
    // ASSERT rather than EXPECT, because the fields checked below mean nothing after a refusal.
    ASSERT_TRUE(read(b, pdb::Rules(), &db, &reason)) << c.what << ": " << reason;
    EXPECT_EQ(db.name, "song.xm") << c.what;
    EXPECT_EQ(db.file_name, "song.xm") << c.what;
    EXPECT_FALSE(db.name_may_be_cut) << c.what;
    EXPECT_EQ(db.record_count, c.image.offsets.size()) << c.what;
    EXPECT_EQ(db.data_offset, c.data_offset) << c.what;
    EXPECT_EQ(db.data_size, c.data_size) << c.what;
    // Holds for every layout above, also for the one with no records.
    EXPECT_EQ(db.data_offset + db.data_size, b.size()) << c.what;
  }
}

TEST(UnwrapReader, ANameThatNearlyFillsTheFieldMayHaveBeenCut) {
  // A cut to a whole character leaves 28 to 31 bytes: short of a four-byte
  // character by up to three.
  Image image;
  image.offsets = {86};
  // 27 and 28 stand on either side of the limit, and 31 is the longest name that still leaves room
  // for the zero. The names are plain one-byte characters, so the flag has to follow from the
  // length alone.
  for (std::size_t length : {1, 27, 28, 29, 30, 31}) {
    image.name = std::string(length, 'n');
    pdb::Database db;
    std::string reason;
    ASSERT_TRUE(read(image.bytes(), pdb::Rules(), &db, &reason)) << reason;
    EXPECT_EQ(db.name, image.name);
    EXPECT_EQ(db.name_may_be_cut, length >= 28) << length;
  }
}

TEST(UnwrapReader, AnyTypeTakesOtherDatabases) {
  // Everything but the type and creator is in order, so they are the one cause of the refusal
  // under default rules.
  Image image;
  image.type = "DATA";
  image.creator = "memo";
  image.offsets = {86};
  pdb::Database db;
  std::string reason;
  EXPECT_FALSE(read(image.bytes(), pdb::Rules(), &db, &reason));
  EXPECT_EQ(reason,
            "type \"DATA\" and creator \"memo\", not DWAK and KERV "
            "(--any-type takes it)");
  pdb::Rules any;
  any.any_type = true;
  // The same bytes are now taken, and the stored type and creator are reported as they stand.
  ASSERT_TRUE(read(image.bytes(), any, &db, &reason)) << reason;
  EXPECT_EQ(db.type, "DATA");
  EXPECT_EQ(db.creator, "memo");
}

// Each case starts from a good image or from nothing and brings in one fault, so that the expected
// reason is not hidden behind another.
TEST(UnwrapReader, RefusesMalformedDatabases) {
  struct Case {
    const char* what;
    Bytes bytes;
    const char* reason;
  };
  // Builds the good image, lets the caller spoil it, then lays out the bytes. Two entries end the
  // list at 78 + 16 = 94, and the tail of 10 makes the file 104 bytes; the messages below quote
  // these numbers.
  auto with = [](auto change) {
    Image image;
    image.offsets = {94, 100};
    image.tail = 10;
    change(&image);
    return image.bytes();
  };
  Bytes short_header = with([](Image*) {});
  // One byte less than the 78 of a header.
  short_header.resize(77);
  Bytes no_zero = with([](Image*) {});
  for (int i = 0; i < 32; ++i) no_zero[i] = 'x';
  // With no tail the file ends with the list, at 94. Cutting it to 93 takes away one byte of the
  // last entry.
  Bytes list_past_end = with([](Image* i) { i->tail = 0; });
  list_past_end.resize(78 + 8 * 2 - 1);
  Bytes count_too_big = with([](Image*) {});
  // Changes the count field alone: 65535 entries would need 524,280 bytes after the header.
  put16(&count_too_big, 76, 65535);
  // Several offsets sit right at a limit: 93 is the last byte of the list, and 105 is one past
  // 104, the largest offset a record may have in this file. The largest 32-bit offset must be
  // printed as 4294967295, so it is not taken as a negative number.
  const Case cases[] = {
      {"empty file", Bytes(), "shorter than a database header (0 bytes, a header has 78)"},
      {"short header", short_header,
       "shorter than a database header (77 bytes, a header has 78)"},
      {"list past the end", list_past_end,
       "the list of 2 records runs past the end of the file (93 bytes)"},
      {"count past the end", count_too_big,
       "the list of 65535 records runs past the end of the file (104 bytes)"},
      {"offset in the header", with([](Image* i) { i->offsets[0] = 0; }),
       "record 0 starts at 0, inside the header and record list (they end at 94)"},
      {"offset in the list", with([](Image* i) { i->offsets[1] = 93; }),
       "record 1 starts at 93, inside the header and record list (they end at 94)"},
      {"offset past the end", with([](Image* i) { i->offsets[1] = 105; }),
       "record 1 starts at 105, past the end of the file (104 bytes)"},
      {"largest offset", with([](Image* i) { i->offsets[1] = 0xFFFFFFFF; }),
       "record 1 starts at 4294967295, past the end of the file (104 bytes)"},
      {"offsets going down", with([](Image* i) { i->offsets = {100, 99}; }),
       "record 1 starts at 99, before record 0 (at 100)"},
      {"no zero in the name field", no_zero,
       "the name field has no terminating zero"},
      {"empty name", with([](Image* i) { i->name = ""; }),
       "the name field is empty"},
      {"a resource database", with([](Image* i) { i->attributes = 1; }),
       "a resource database, not a record database"},
      {"a second record list", with([](Image* i) { i->next_list = 1; }),
       "the record list goes on in a second list, which is not read"},
      {"a slash", with([](Image* i) { i->name = "../../etc/passwd"; }),
       "the name \"../../etc/passwd\" holds '/', which would make it a path"},
      // The console escapes it; the reason holds the name as it is.
      {"a control character", with([](Image* i) { i->name = "a\nb"; }),
       "the name \"a\nb\" holds a control character"},
  };
  for (const Case& c : cases) {
    pdb::Database db;
    std::string reason;
    EXPECT_FALSE(read(c.bytes, pdb::Rules(), &db, &reason)) << c.what;
    EXPECT_EQ(reason, c.reason) << c.what;
  }
}

// The start of a JPEG picture: its markers, a JFIF segment and a table of
// quantizers, then bytes that stand for the picture itself.
Bytes jpeg_like(std::size_t size) {
  // These 25 bytes, the 64 quantizers and the 13 of the frame make 102, so size should be at least
  // 104 for the result to have that length. Read as a header, the quantizers fall on the fields
  // that matter: bytes 72 to 75 are 92, 49, 64, 78, a next list that is not zero, and bytes 76 and
  // 77 are 87 and 103, a count of 22375.
  Bytes b = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00,
             0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00,
             0xFF, 0xDB, 0x00, 0x43, 0x00};
  const unsigned char quantizers[64] = {
      16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
      14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
      18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
      49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
  b.insert(b.end(), quantizers, quantizers + 64);
  const unsigned char frame[] = {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x01, 0xE0,
                                 0x02, 0x80, 0x03, 0x01, 0x22, 0x00};
  b.insert(b.end(), frame, frame + sizeof frame);
  // Fills up to two bytes short of size, leaving room for the closing marker: for 2000 the loop
  // ends at 1998 bytes.
  for (std::size_t k = b.size(); k + 2 < size; ++k)
    b.push_back(static_cast<unsigned char>(k * 131 + (k >> 7)));
  b.push_back(0xFF);
  b.push_back(0xD9);
  return b;
}

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Under default rules as well as with any_type, such input must get the general answer and not a
// complaint about one header field or about the type.
TEST(UnwrapReader, AFileThatIsNoDatabaseIsCalledSo) {
  pdb::Rules any;
  any.any_type = true;
  struct Case {
    const char* what;
    Bytes bytes;
  };
  // Its signature and the start of its header chunk, then its data.
  const char png_head[] =
      "\x89PNG\r\n\x1A\n\0\0\0\rIHDR\0\0\x02\x80\0\0\x01\xE0\x08\x06";
  // The size comes from the array, not from strlen, because the text holds zero bytes; the 1 taken
  // off is the zero the compiler adds at the end.
  Bytes png(png_head, png_head + sizeof png_head - 1);
  // From byte 26 on all is 0x5A, so the next list is not zero and the count is 0x5A5A, 23130
  // records in a file of 300 bytes.
  png.resize(300, 0x5A);
  std::vector<Case> cases = {
      {"a JPEG picture", jpeg_like(2000)},
      {"a PNG picture", png},
      {"a text", bytes_of("Dear Sir or Madam, I write to you about the "
                          "database that you sent me last week; it would "
                          "not open on my handheld.\n")},
  };
  // The fixed seed gives the same 500 buffers on every run, so a failure can be repeated.
  std::mt19937 noise(22);
  for (int k = 0; k < 500; ++k) {
    // At least 78 bytes, since anything shorter would be refused for its length instead.
    Bytes b(78 + noise() % 4000);
    for (unsigned char& c : b) c = static_cast<unsigned char>(noise());
    cases.push_back({"noise", b});
  }
  for (const Case& c : cases) {
    for (const pdb::Rules& rules : {pdb::Rules(), any}) {
      pdb::Database db;
      std::string reason;
      EXPECT_FALSE(read(c.bytes, rules, &db, &reason)) << c.what;
      EXPECT_EQ(reason, "not a Palm database") << c.what;
    }
  }
}

// A database breaks one rule of every database's header, or it is one of
// this kind: its fault is told.  Two broken rules make no database.
TEST(UnwrapReader, ADatabaseWithAFaultIsToldItsFault) {
  // Used for every case, so that a type other than DWAK is not itself a reason to refuse.
  pdb::Rules any;
  any.any_type = true;
  struct Case {
    const char* what;
    Image image;
    const char* reason;  // null: taken
  };
  // Sets type and creator to the same text and gives the good layout of 104 bytes, with the list
  // from 78 to 94.
  auto with = [](const char* type, auto change) {
    Image image;
    image.type = image.creator = type;
    image.offsets = {94, 100};
    image.tail = 10;
    change(&image);
    return image;
  };
  const auto no_zero = [](Image* i) { i->name = std::string(32, 'x'); };
  const auto chained = [](Image* i) { i->next_list = 1; };
  // 300 entries would end at 78 + 2400 = 2478, far past 104.
  const auto too_many = [](Image* i) { i->count = 300; };
  // An odd type or an info block out of place is accepted when it stands alone. The misplaced
  // block still counts as a broken rule, though: together with a second list it turns the answer
  // into "not a Palm database".
  const Case cases[] = {
      {"a name with no zero", with("DATA", no_zero),
       "the name field has no terminating zero"},
      {"a second list", with("DATA", chained),
       "the record list goes on in a second list, which is not read"},
      {"a list past the end", with("DATA", too_many),
       "the list of 300 records runs past the end of the file (104 bytes)"},
      {"an unprintable type",
       with("\x01\x02\x03\x04", [](Image*) {}), nullptr},
      {"an info block inside the list",
       with("DATA", [](Image* i) { i->app_info = 80; }), nullptr},
      {"an info block past the end",
       with("DATA", [](Image* i) { i->app_info = 105; }), nullptr},
      {"two broken rules", with("DATA", [&](Image* i) {
         no_zero(i);
         chained(i);
       }),
       "not a Palm database"},
      {"an info block inside the list, and a second list",
       with("DATA", [&](Image* i) {
         i->app_info = 80;
         chained(i);
       }),
       "not a Palm database"},
      {"DWAK and KERV, however damaged", [&] {
         // Three rules are broken, yet the type and creator settle what the file is, so a specific
         // fault is still told: the one in the name field, ahead of the others.
         Image i = with("DATA", [&](Image* i) {
           no_zero(i);
           chained(i);
           too_many(i);
         });
         // Set after the helper has run, because it writes one text into both fields.
         i.type = "DWAK";
         i.creator = "KERV";
         return i;
       }(),
       "the name field has no terminating zero"},
  };
  for (const Case& c : cases) {
    pdb::Database db;
    std::string reason;
    const bool taken = read(c.image.bytes(), any, &db, &reason);
    // A null reason means the image must be taken; the text is compared just for those that must
    // be refused.
    EXPECT_EQ(taken, c.reason == nullptr) << c.what << ": " << reason;
    if (c.reason != nullptr) {
      EXPECT_EQ(reason, c.reason) << c.what;
    }
  }
}

// Calls the name check directly, without a database around it. In this table a name refused under
// POSIX rules is refused under Windows rules as well; the Windows rules add device names, some
// punctuation and a dot or space at the end.
TEST(UnwrapReader, PlainFileNames) {
  struct Case {
    const char* name;
    bool posix;    // taken under POSIX rules
    bool windows;  // taken under Windows rules
  };
  // Some literals are split, as in "\xC3\xB3" "d", because a hex escape would otherwise swallow
  // the next character when that is a hex digit. The device names show how far the match goes:
  // case does not matter, and what counts is the part before the first dot, less trailing spaces.
  // So "aux .bmp" and "PRN.tar.gz" are refused for Windows, while "x.con" and "COM10" are taken.
  const Case cases[] = {
      {"song.xm", true, true},
      {"My Song (Remix).xm", true, true},
      {"\xC5\x81\xC3\xB3" "d\xC5\xBA.dat", true, true},  // Łódź.dat
      {"a/b", false, false},
      {"/etc", false, false},
      {"a\\b", false, false},
      {"C:x", false, false},
      {"x:stream", false, false},
      {".", false, false},
      {"..", false, false},
      {".hidden", false, false},
      {"tab\there", false, false},
      {"del\x7F", false, false},
      // C1 controls and the bidirectional overrides and isolates, in
      // UTF-8, at the ends of their ranges and beside them.
      {"a\xC2\x80", false, false},                // U+0080
      {"csi\xC2\x9B" "2J", false, false},         // U+009B
      {"a\xC2\x9F", false, false},                // U+009F
      {"nbsp\xC2\xA0.txt", true, true},           // U+00A0
      {"evil\xE2\x80\xAEgpj.xm", false, false},  // U+202E
      {"a\xE2\x80\xAA", false, false},           // U+202A
      {"a\xE2\x81\xA6", false, false},           // U+2066
      {"a\xE2\x81\xA9", false, false},           // U+2069
      {"a\xE2\x80\xA9", true, true},             // U+2029
      {"a\xE2\x80\xAF", true, true},             // U+202F
      {"a\xE2\x81\xA5", true, true},             // U+2065
      {"a\xE2\x81\xAA", true, true},             // U+206A
      // Not UTF-8: bytes 0x80 to 0x9F are a code page's characters
      // (a cp932 katakana, cp1252's euro sign), and so is an overlong
      // form, which no decoder takes for the control it would spell.
      {"\x83\x5B.txt", true, true},
      {"\x80 menu.txt", true, true},
      {"\x9B" "2J.txt", true, true},
      {"\xC0\x9B.txt", true, true},
      // A whole UTF-8 control is one wherever it stands.
      {"\xFF\xC2\x9B.txt", false, false},
      {"\xE2\xE2\x80\xAE.txt", false, false},
      {"CON", true, false},
      {"con.txt", true, false},
      {"Nul", true, false},
      {"aux .bmp", true, false},
      {"PRN.tar.gz", true, false},
      {"COM1", true, false},
      {"com9.jpg", true, false},
      {"LPT0", true, false},
      {"lpt5.dat", true, false},
      {"COM\xC2\xB9", true, false},  // COM¹
      {"CONIN$", true, false},
      {"conout$.x", true, false},
      {"name.", true, false},
      {"name ", true, false},
      {"a?b", true, false},
      {"a*b", true, false},
      {"a<b>c", true, false},
      {"a|b", true, false},
      {"say \"hi\"", true, false},
      // Close to a device name, but not one.
      {"CONSOLE", true, true},
      {"COM10", true, true},
      {"LPT", true, true},
      {"x.con", true, true},
      {"con-song.xm", true, true},
      {"a.b.c", true, true},
  };
  for (const Case& c : cases) {
    // Needed for the call; this test looks at the verdict and not at the wording.
    std::string reason;
    EXPECT_EQ(pdb::plain_file_name(c.name, false, &reason), c.posix)
        << c.name << " under POSIX rules";
    EXPECT_EQ(pdb::plain_file_name(c.name, true, &reason), c.windows)
        << c.name << " under Windows rules";
  }
}

// The converter gets the stored name and fills in either the file name or an error, with its
// return value telling which. The checks for a plain file name must apply to its result, since
// conversion can bring in characters the stored name lacks.
TEST(UnwrapReader, TheConvertedNameIsTheOneChecked) {
  Image image;
  image.offsets = {86};
  image.name = "song";
  pdb::Database db;
  std::string reason;
  pdb::Rules rules;
  // A converter standing in for a code page that makes a path separator.
  rules.convert_name = [](const std::string&, std::string* name, std::string*) {
    *name = "..\\song";
    return true;
  };
  // The stored name "song" would pass; the refusal quotes the converted one.
  EXPECT_FALSE(read(image.bytes(), rules, &db, &reason));
  EXPECT_EQ(reason, "the name \"..\\song\" holds '\\', which would make it a path");
  rules.convert_name = [](const std::string&, std::string*, std::string* err) {
    *err = "cannot be read in the ANSI code page";
    return false;
  };
  EXPECT_FALSE(read(image.bytes(), rules, &db, &reason));
  // There is no converted name to show here, so the stored one is quoted and the converter's error
  // is appended to it.
  EXPECT_EQ(reason, "the name \"song\" cannot be read in the ANSI code page");
  // Bytes that did not convert are not text: they are shown escaped.
  image.name = "x\x82\xE9";
  // The converter that fails is still set, so this differs from the case before in the name alone.
  EXPECT_FALSE(read(image.bytes(), rules, &db, &reason));
  EXPECT_EQ(reason,
            "the name \"x\\x82\\xE9\" cannot be read in the ANSI code page");
  image.name = "song";
  rules.convert_name = [](const std::string& stored, std::string* name,
                          std::string*) {
    *name = stored + "-utf8";
    return true;
  };
  // Both forms are kept: name is what the header holds, file_name what the converter made of it.
  ASSERT_TRUE(read(image.bytes(), rules, &db, &reason)) << reason;
  EXPECT_EQ(db.name, "song");
  EXPECT_EQ(db.file_name, "song-utf8");
}

TEST(UnwrapReader, DataForStandardOutputNeedsNoFileName) {
  // What no file may be named is still read for standard output; the field
  // itself must still be whole.
  pdb::Rules rules;
  // The strictest settings, Windows rules and a converter that fails, make sure that names_a_file
  // alone lets these names through.
  rules.windows_names = true;
  rules.convert_name = [](const std::string&, std::string*, std::string* err) {
    *err = "cannot be read in the ANSI code page";
    return false;
  };
  rules.names_a_file = false;
  Image image;
  image.offsets = {86};
  for (const char* name : {"a:b.xm", "../up", "CON", ".profile", "tab\t"}) {
    image.name = name;
    pdb::Database db;
    std::string reason;
    ASSERT_TRUE(read(image.bytes(), rules, &db, &reason)) << name << ": " << reason;
    EXPECT_EQ(db.name, name);
    // 86 is 78 + 8. The image has no tail, so the file ends there and its one record is empty.
    EXPECT_EQ(db.data_offset, 86u);
  }
  // The setting lifts the rules for file names, not those for the header field, so an empty name
  // is still refused.
  image.name = "";
  pdb::Database db;
  std::string reason;
  EXPECT_FALSE(read(image.bytes(), rules, &db, &reason));
  EXPECT_EQ(reason, "the name field is empty");
}

// The record list is read in bounded pieces, a fault in a later piece is
// found, and a count that cannot fit is refused before the list is read.
TEST(UnwrapReader, ReadsTheListInBoundedPieces) {
  // Three full pieces and a partial one of five entries. The count must fit the 16-bit header
  // field, so kEntriesPerPiece may be at most 21843 for this test to hold.
  const std::size_t count = 3 * pdb::kEntriesPerPiece + 5;
  const std::uint32_t list_end = static_cast<std::uint32_t>(78 + 8 * count);
  Image image;
  // Each record starts one byte after the one before, and the tail has one byte per record, so the
  // last one also holds a byte.
  for (std::size_t k = 0; k < count; ++k)
    image.offsets.push_back(list_end + static_cast<std::uint32_t>(k));
  image.tail = count;
  // Serves a buffer piece by piece and notes how far the reading went and the largest request
  // made.
  struct Reader {
    const Bytes* bytes;
    std::size_t position = 0;
    std::size_t largest = 0;
    pdb::ReadNext next() {
      // The function holds a pointer to this Reader, so the object must stay in place and alive as
      // long as the function is in use.
      return [this](unsigned char* to, std::size_t size, std::string* err) {
        largest = std::max(largest, size);
        // Comparing with what is left, not adding size to position, cannot overflow; position
        // stays within the buffer because it moves on only after this check.
        if (size > bytes->size() - position) {
          *err = "ends early";
          return false;
        }
        std::copy(bytes->begin() + position, bytes->begin() + position + size, to);
        position += size;
        return true;
      };
    }
  };
  auto run = [](const Bytes& b, Reader* reader, std::string* reason) {
    // In two calls below the buffer is a temporary that is gone once the statement ends.
    // Afterwards the tests may look at position and largest, but not follow this pointer.
    reader->bytes = &b;
    pdb::Database db;
    bool read_failed;
    return pdb::read_database(reader->next(), b.size(), pdb::Rules(),
                                 &db, reason, &read_failed);
  };
  std::string reason;
  Reader good;
  EXPECT_TRUE(run(image.bytes(), &good, &reason)) << reason;
  // Reading stops where the list ends: the records' data is located but not fetched.
  EXPECT_EQ(good.position, list_end);
  EXPECT_LE(good.largest, 8 * pdb::kEntriesPerPiece);

  Image late = image;
  // Raises the last offset but one to one above the last. It then equals the file size, which is
  // still in range, so the order of the two is the sole fault, and it lies in the partial piece.
  late.offsets[count - 2] = late.offsets[count - 1] + 1;
  Reader bad;
  EXPECT_FALSE(run(late.bytes(), &bad, &reason));
  EXPECT_EQ(reason, "record " + std::to_string(count - 1) + " starts at " +
                        std::to_string(late.offsets[count - 1]) + ", before record " +
                        std::to_string(count - 2) + " (at " +
                        std::to_string(late.offsets[count - 2]) + ")");

  // 65535 entries need 524,358 bytes with the header, and the file has 1000.
  Bytes huge = image.bytes();
  huge.resize(1000);
  put16(&huge, 76, 65535);
  Reader early;
  EXPECT_FALSE(run(huge, &early, &reason));
  // Just the header was read, so the count was refused before any entry was asked for.
  EXPECT_EQ(early.position, 78u);
}

// Offsets are 32-bit, the file size is not: the last record runs to the
// end of a file larger than 4 GiB, and an offset is checked against the
// real size, not one cut to 32 bits.
TEST(UnwrapReader, SizesPastFourGiB) {
  Image image;
  image.offsets = {94, 0xFFFFFFF0u};
  image.tail = 0;
  // Already 94 bytes long: the size follows from the number of offsets, so the huge second offset
  // costs no memory.
  Bytes b = image.bytes();
  b.resize(94);
  struct Case {
    std::uint64_t file_size;
    bool ok;
  };
  // The second record starts at 0xFFFFFFF0. In the first case it is 116 bytes long; in the third
  // the file ends one byte before it. Cut to 32 bits, the last size would equal the third and be
  // refused, so taking it shows that the full size is used.
  const Case cases[] = {
      {(std::uint64_t{1} << 32) + 100, true},
      {0xFFFFFFF0u, true},  // an empty last record at the very end
      {0xFFFFFFEFu, false},
      {(std::uint64_t{1} << 32) + 0xFFFFFFEFu, true},
  };
  for (const Case& c : cases) {
    std::size_t position = 0;
    // Has just the 94 bytes of header and list to give, while file_size claims gigabytes. That is
    // enough because the reader does not ask for the data.
    const pdb::ReadNext read = [&](unsigned char* to, std::size_t size,
                                      std::string* err) {
      if (size > b.size() - position) {
        *err = "ends early";
        return false;
      }
      std::copy(b.begin() + position, b.begin() + position + size, to);
      position += size;
      return true;
    };
    pdb::Database db;
    std::string reason;
    bool read_failed;
    EXPECT_EQ(pdb::read_database(read, c.file_size, pdb::Rules(), &db,
                                    &reason, &read_failed),
              c.ok)
        << c.file_size << ": " << reason;
    if (c.ok) {
      EXPECT_EQ(db.data_offset, 94u);
      // The size is counted from the first record, so it too goes past 32 bits in the last case.
      EXPECT_EQ(db.data_size, c.file_size - 94);
    }
  }
}

TEST(UnwrapReader, AFailedReadIsReportedAsSuch) {
  pdb::Database db;
  std::string reason;
  // Starts as false, so that true below must have been set by the call.
  bool read_failed = false;
  const pdb::ReadNext failing = [](unsigned char*, std::size_t,
                                      std::string* err) {
    *err = "Input/output error";
    return false;
  };
  EXPECT_FALSE(pdb::read_database(failing, 1000, pdb::Rules(), &db,
                                     &reason, &read_failed));
  // Tells a failed read from a malformed file, which gives false as well; the callback's error
  // becomes the reason word for word.
  EXPECT_TRUE(read_failed);
  EXPECT_EQ(reason, "Input/output error");
}

}  // namespace
