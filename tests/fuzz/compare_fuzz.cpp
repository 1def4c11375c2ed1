// The comparison against the plain walk, position by position: two files
// from the input (each may be repeated, to reach the 10000-run table), every
// run read back through tb_compare_field.
#include <algorithm>

#include "fuzz/fuzz_support.h"
#include "tbhex.h"

namespace {

// Holds tb_compare to a slow reference. The input becomes two in-memory files; tb_open takes the
// first, tb_compare the second, and plain_walk works out the expected runs from the same bytes.
// The count must agree, then the offset and both hex strings of each run, read back by index.
struct Run {
  std::int64_t offset;
  fuzz::Bytes mine, theirs;
};

// Runs of at most 64 differing positions, the shorter file reading as zeros,
// until 10000 runs are stored.
std::vector<Run> plain_walk(const fuzz::Bytes &a, const fuzz::Bytes &b) {
  std::vector<Run> runs;
  const std::size_t n = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    // A zero past the shorter file's end is no difference: 01 00 against 01 gives no run.
    unsigned char x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
    // At 10000 runs even a position next to the last run is skipped, so that run stays one
    // position long.
    if (x == y || runs.size() == 10000) continue;
    Run *last = runs.empty() ? nullptr : &runs.back();
    // Extends the last run only if it ends right here and has room: 65 differing positions from 0
    // give a run of 64 at 0 and one of 1 at 64.
    if (last != nullptr && last->offset + static_cast<std::int64_t>(last->mine.size()) == static_cast<std::int64_t>(i) &&
        last->mine.size() < 64) {
      last->mine.push_back(x);
      last->theirs.push_back(y);
    } else {
      runs.push_back({static_cast<std::int64_t>(i), {x}, {y}});
    }
  }
  return runs;
}

fuzz::Bytes repeated(const fuzz::Bytes &b, int times) {
  fuzz::Bytes out;
  for (int k = 0; k < times; ++k) out.insert(out.end(), b.begin(), b.end());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  fuzz::Reader in(data, size);
  const int repeat_a = 1 + in.byte() % 8, repeat_b = 1 + in.byte() % 8;
  const fuzz::Bytes a = repeated(in.bytes(in.u16()), repeat_a);
  const fuzz::Bytes b = repeated(in.rest(), repeat_b);

  fuzz::MemFile mine(a), theirs(b);
  FUZZ_CHECK(tb_open(mine.path()) == 0, "open: %s", tb_last_error());
  const int rc = tb_compare(theirs.path());
  FUZZ_CHECK(rc == 0, "tb_compare = %d (%s)", rc, tb_last_error());
  const std::vector<Run> want = plain_walk(a, b);
  FUZZ_CHECK(tb_compare_count() == static_cast<int>(want.size()), "count %d, want %zu", tb_compare_count(),
             want.size());
  char offset[32];
  for (std::size_t i = 0; i < want.size(); ++i) {
    const int index = static_cast<int>(i);
    std::snprintf(offset, sizeof offset, "0x%016llx", static_cast<unsigned long long>(want[i].offset));
    FUZZ_CHECK(tb_compare_field(index, "offset") == std::string(offset), "run %zu offset %s, want %s", i,
               tb_compare_field(index, "offset"), offset);
    FUZZ_CHECK(tb_compare_field(index, "this_hex") == fuzz::hex(want[i].mine), "run %zu this_hex", i);
    FUZZ_CHECK(tb_compare_field(index, "other_hex") == fuzz::hex(want[i].theirs), "run %zu other_hex", i);
  }
  // The count is one past the last index and must give an empty string, not null, as the result is
  // dereferenced.
  FUZZ_CHECK(*tb_compare_field(static_cast<int>(want.size()), "offset") == '\0', "a run past the count");
  return 0;
}
