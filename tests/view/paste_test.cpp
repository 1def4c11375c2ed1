// What a paste into the hex column and into the text column stages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "view.h"

namespace {

// Runs pasted text through the hex parser and the text converter and compares the resulting bytes.
// For hex, whitespace may fall even between the two digits of a byte, and a 0x prefix counts only
// at the start of a group, so 00x1 is refused at its x.
TEST(PasteHex, Table) {
  struct Case {
    const char *text;
    const char *hex;    // the bytes, or nullptr when refused
    const char *error;  // the start of the refusal
  };
  const Case cases[] = {
      {"cafe", "cafe", nullptr},
      {"0xcafe", "cafe", nullptr},
      {"0XCA 0xfe\r\n", "cafe", nullptr},
      {"de ad\tbe\nef", "deadbeef", nullptr},
      {"d e a d", "dead", nullptr},
      {"00x1", nullptr, "paste refused: 'x' is not a hex digit"},
      {"aa w bb", nullptr, "paste refused: 'w' is not a hex digit"},
      {"de:ad", nullptr, "paste refused: ':' is not a hex digit"},
      {"0x", nullptr, "paste refused: no hex digits in it"},
      {" \n", nullptr, "paste refused: no hex digits in it"},
      {"abc", nullptr, "paste refused: an odd number of hex digits (3)"},
      {"12 \xc3\xa9", nullptr, "paste refused: 0xc3 is not a hex digit"},
  };
  for (const Case &c : cases) {
    // Filled beforehand so that success must replace the contents: appending would give 010203cafe
    // for the first row.
    std::vector<uint8_t> bytes{1, 2, 3};
    std::string error;
    bool ok = tbview::paste_hex_bytes(c.text, &bytes, &error);
    EXPECT_EQ(ok, c.hex != nullptr) << c.text;
    if (c.hex != nullptr) {
      std::string got;
      // High nibble first, so 0xca becomes "ca".
      for (uint8_t b : bytes) got += "0123456789abcdef"[b >> 4], got += "0123456789abcdef"[b & 15];
      EXPECT_EQ(got, c.hex) << c.text;
    } else {
      // Searching backwards from position 0 can match only at the start, making this a prefix
      // check.
      EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text << ": " << error;
    }
  }
}

// A lone CR and a CR LF pair each become one LF; the three UTF-8 bytes and the tab pass through
// unchanged.
TEST(PasteText, LineBreaksBecomeLfAndOtherBytesStay) {
  const std::string text = "a\rb\r\nc\nd\xe2\x82\xac\t";
  const std::vector<uint8_t> want = {'a', '\n', 'b', '\n', 'c', '\n', 'd', 0xe2, 0x82, 0xac, '\t'};
  EXPECT_EQ(tbview::paste_text_bytes(text), want);
  EXPECT_TRUE(tbview::paste_text_bytes("").empty());
}

}  // namespace
