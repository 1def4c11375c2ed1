// The UTF-16LE form of a text against the table of well-formed UTF-8
// sequences.
#include <algorithm>

#include "fuzz/fuzz_support.h"
#include "search/utf16_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const fuzz::Bytes text(data, data + size);
  const fuzz::Bytes want = fuzz::utf16_model(text);
  // The room promised to callers, and no byte more.
  std::vector<unsigned char> out(2 * size + 1, 0xA5);
  std::int64_t n = tq_utf16le(text.data(), static_cast<std::int64_t>(size), out.data());
  FUZZ_CHECK(n == static_cast<std::int64_t>(want.size()), "length %lld, want %zu", static_cast<long long>(n),
             want.size());
  FUZZ_CHECK(std::equal(want.begin(), want.end(), out.begin()), "units differ from the model");
  FUZZ_CHECK(out[2 * size] == 0xA5, "wrote past twice the text's length");
  return 0;
}
