// The hex byte-text parser, with and without wildcards.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/hex_parse.h"
#include "editing/child.h"
#include "support/temp_files.h"
#include "tbhex.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The result of one parse, with copies of both buffers; the vectors stay empty if rc is not 0.
struct Parsed {
  int rc;
  Bytes bytes, mask;
};

// Calls the parser with outputs set to values it would not produce, -7 and null, so that a write
// on the failing path is noticed. On success the caller owns both malloc'd buffers, which are
// copied and freed here.
Parsed parse(const std::string &text) {
  std::int64_t count = -7;
  unsigned char *bytes = nullptr, *mask = nullptr;
  Parsed r{tq_parse_hex(text.c_str(), &count, &bytes, &mask), {}, {}};
  if (r.rc == 0) {
    r.bytes.assign(bytes, bytes + count);
    r.mask.assign(mask, mask + count);
    std::free(bytes);
    std::free(mask);
  } else {
    // A failed parse writes no output.
    EXPECT_EQ(count, -7);
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(mask, nullptr);
  }
  return r;
}

// A wildcard gives byte 00 with mask 00, and a literal has mask FF, so only the mask tells a
// literal 00 from a wildcard. Separators may lead, trail or repeat.
TEST(HexParse, AcceptsPairsSeparatorsAndWildcards) {
  struct Case {
    const char *text;
    Bytes bytes, mask;
  } cases[] = {
      {"DE AD be ef", {0xDE, 0xAD, 0xBE, 0xEF}, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"deadbeef", {0xDE, 0xAD, 0xBE, 0xEF}, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"de:ad,??\tef", {0xDE, 0xAD, 0x00, 0xEF}, {0xFF, 0xFF, 0x00, 0xFF}},
      {" , 7f : ", {0x7F}, {0xFF}},
      {"aF", {0xAF}, {0xFF}},
      {"????", {0x00, 0x00}, {0x00, 0x00}},
      {"::00,,\t\t?? ff  ", {0x00, 0x00, 0xFF}, {0xFF, 0x00, 0xFF}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    Parsed r = parse(c.text);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.bytes, c.bytes);
    EXPECT_EQ(r.mask, c.mask);
  }
}

// Separators may stand only between whole pairs, so "a bc" fails although it has an odd count too.
// Half wildcards, line breaks and text made of separators alone are refused as well.
TEST(HexParse, RefusesMalformedText) {
  for (const char *text : {"", " ", " ,:\t", "abc", "a bc", "0x41", "?a", "a?", "?", "???", "41\n42", "41\r42",
                           "4g", "-41", "41.42", "41;42", "\xc3\xa9", "a", "41 4"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse(text).rc, -1);
  }
}

// One pair more than 1024 forces a growth step, after which both buffers must have room for at
// least 2048. The even places are wildcards, so the byte added after that step is 00 with mask 00.
TEST(HexParse, GrowsBuffersByDoubling) {
  std::string text;
  for (int i = 0; i < 1025; ++i) text += (i % 2) ? "a5" : "??";
  std::int64_t count = 0;
  unsigned char *bytes = nullptr, *mask = nullptr;
  ASSERT_EQ(tq_parse_hex(text.c_str(), &count, &bytes, &mask), 0);
  EXPECT_EQ(count, 1025);
  EXPECT_GE(malloc_usable_size(bytes), 2048u);
  EXPECT_GE(malloc_usable_size(mask), 2048u);
  for (int i = 0; i < 1025; ++i) {
    ASSERT_EQ(bytes[i], (i % 2) ? 0xA5 : 0x00);
    ASSERT_EQ(mask[i], (i % 2) ? 0xFF : 0x00);
  }
  std::free(bytes);
  std::free(mask);
}

TEST(HexParsePlain, ReturnsBytesOrReportsWhy) {
  unsigned char *bytes = nullptr;
  std::int64_t count = 0;
  ASSERT_EQ(tq_parse_hex_plain("01 ff:7E", &count, &bytes), 0);
  EXPECT_EQ(Bytes(bytes, bytes + count), (Bytes{0x01, 0xFF, 0x7E}));
  std::free(bytes);

  EXPECT_EQ(tq_parse_hex_plain("zz", &count, &bytes), -1);
  EXPECT_STREQ(tb_last_error(), "invalid hex bytes: zz");
  EXPECT_EQ(tq_parse_hex_plain("", &count, &bytes), -1);
  EXPECT_STREQ(tb_last_error(), "invalid hex bytes: ");
  // This text is valid for the parser with wildcards, so the refusal has a message of its own and
  // does not call the text invalid.
  EXPECT_EQ(tq_parse_hex_plain("de:ad,??\tef", &count, &bytes), -1);
  EXPECT_STREQ(tb_last_error(), "wildcards not allowed in patch bytes");

  std::string long_text(3000, 'q');
  EXPECT_EQ(tq_parse_hex_plain(long_text.c_str(), &count, &bytes), -1);
  // The prefix takes 19 characters, which leaves room for 1004 of the 3000 letters.
  EXPECT_EQ(std::string(tb_last_error()), ("invalid hex bytes: " + long_text).substr(0, 1023));
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

// A valid text whose bytes cannot be allocated is reported as "out of
// memory", not as an invalid text: a child limits its address space below
// what 32 Mi bytes (and their mask) need.
TEST(HexParse, AllocationFailureIsOutOfMemoryNotAnInvalidText) {
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit leaves";
  tbtest::TempDir dir;
  const std::string file = dir.write("f", tbtest::Bytes(64, 0));
  // An address-space limit covers the whole process, so it is set in a child. The failed checks
  // come back as text, and an empty report is a pass.
  std::string report = edtest::in_child([&] {
    edtest::Checks c;
    c.expect(tb_open_rw(file.c_str()) == 0, "open");
    // Built before the limit is set, since its 64 Mi characters would not fit under it.
    const std::string text(std::size_t{64} << 20, '0');
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);  // large blocks need new address space
    malloc_trim(0);
    // The first number in statm is the size of the address space in pages. It stays 0 if it cannot
    // be read, and the check below then fails without setting a limit.
    long long pages = 0;
    if (std::FILE *statm = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(statm, "%lld", &pages) != 1) pages = 0;
      std::fclose(statm);
    }
    rlimit lim{}, tight{};
    getrlimit(RLIMIT_AS, &lim);
    tight = lim;
    // Leaves 16 MiB above current use, half of what the parsed bytes alone need. Only the soft
    // limit drops, so it can be raised again afterwards.
    tight.rlim_cur = static_cast<rlim_t>(pages * sysconf(_SC_PAGESIZE) + (16 << 20));
    c.expect(pages > 0 && setrlimit(RLIMIT_AS, &tight) == 0, "setrlimit");
    c.expect(tb_write(text.c_str(), 0) == -1, "write parsed");
    // Copied at once because the search below leaves a message of its own. The checks on the text
    // wait until the limit is lifted.
    std::string write_message = tb_last_error();
    c.expect(tb_search("hex", text.c_str(), 0) == -1, "search parsed");
    std::string search_message = tb_last_error();
    c.expect(setrlimit(RLIMIT_AS, &lim) == 0, "lift the limit");
    c.expect(write_message == "out of memory", "write: " + write_message.substr(0, 40));
    c.expect(search_message == "out of memory", "search: " + search_message.substr(0, 40));
    // Running out of memory must leave the open file usable for further edits.
    c.expect(tb_write("00", 0) == 0, "a later write");
    tb_close();
    return c.failed;
  });
  EXPECT_EQ(report, "");
}

}  // namespace
