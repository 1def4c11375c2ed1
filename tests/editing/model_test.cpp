// Random journals staged through the exported functions: the pages, the size
// and the saved bytes must equal the plain model of the logical file.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "editing/model.h"
#include "support/temp_files.h"
#include "tbhex.h"

namespace {

using edtest::ModelEdit;
using tbtest::Bytes;

// The hex text of `b` with random case and separators, as a user might type it.
std::string typed_hex(const Bytes &b, std::mt19937_64 &rng) {
  // Separators may be missing, single or several characters long. The modulus below must match the
  // number of entries here.
  static const char *seps[] = {"", " ", ",", ":", "\t", " , "};
  std::string s = rng() % 2 ? " " : "";
  for (unsigned char x : b) {
    char pair[3];
    std::snprintf(pair, sizeof pair, rng() % 2 ? "%02x" : "%02X", x);
    s += pair;
    s += seps[rng() % 6];
  }
  return s;
}

// Favours the edges: the start, the exact end, 1 to 50 bytes past it, and the two largest offsets,
// where adding a length would overflow. The other three draws in seven fall inside the file, or at
// 0 when it is empty.
std::int64_t pick_offset(std::mt19937_64 &rng, std::int64_t cur) {
  switch (rng() % 7) {
    case 0: return 0;
    case 1: return cur;
    case 2: return cur + 1 + static_cast<std::int64_t>(rng() % 50);
    case 3: return INT64_MAX - static_cast<std::int64_t>(rng() % 2);
    default: return cur > 0 ? static_cast<std::int64_t>(rng() % cur) : 0;
  }
}

// Half the draws are 1 to 40 bytes; the rest are nothing, the largest length, or cur to cur + 9,
// which reaches the end from any offset inside the file.
std::int64_t pick_delete_len(std::mt19937_64 &rng, std::int64_t cur) {
  switch (rng() % 6) {
    case 0: return 0;
    case 1: return INT64_MAX;
    case 2: return cur + static_cast<std::int64_t>(rng() % 10);
    default: return 1 + static_cast<std::int64_t>(rng() % 40);
  }
}

// The logical file as the raw pages show it, read in pages of `rows` rows.
Bytes paged(std::int64_t size, int rows) {
  Bytes got;
  // A row shows 16 bytes, so 4 rows advance the offset by 64.
  for (std::int64_t at = 0; at < size; at += std::int64_t{rows} * 16) {
    std::string page = tb_page(at, rows, "raw");
    EXPECT_FALSE(page.empty()) << tb_last_error();
    for (std::size_t p = page.find("\"bytes_hex\":\""); p != std::string::npos;
         p = page.find("\"bytes_hex\":\"", p + 1)) {
      // The key is 13 characters long, so byte j has its two digits at p + 13 + 2 * j. The last
      // row is read only up to size: with 20 bytes, the second row gives 4.
      for (int j = 0; j < 16 && static_cast<std::int64_t>(got.size()) < size; ++j)
        got.push_back(static_cast<unsigned char>(std::stoi(page.substr(p + 13 + 2 * j, 2), nullptr, 16)));
    }
  }
  return got;
}

TEST(EditingModel, StagedJournalsShowAndSaveAsTheModel) {
  tbtest::TempDir dir;
  std::mt19937_64 rng(0x5eed2026);
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // About a quarter of the rounds start from an empty file, the others from at most 699 bytes.
    Bytes file = tbtest::random_bytes(rng() % 4 == 0 ? 0 : rng() % 700, static_cast<std::uint32_t>(round));
    std::string path = dir.write("f", file);
    ASSERT_EQ(tb_open_rw(path.c_str()), 0) << tb_last_error();

    std::vector<ModelEdit> journal;
    Bytes want = file;
    int n = 1 + static_cast<int>(rng() % 40);
    for (int k = 0; k < n; ++k) {
      // The size comes from the model, so a wrong size in the engine cannot steer the edits that
      // follow.
      const std::int64_t cur = static_cast<std::int64_t>(want.size());
      ModelEdit e{static_cast<edtest::ModelKind>(rng() % 3), pick_offset(rng, cur), {}, 0};
      int rc;
      if (e.kind == edtest::kDelete) {
        e.len = pick_delete_len(rng, cur);
        rc = tb_delete(e.offset, e.len);
      } else {
        e.data = tbtest::random_bytes(1 + rng() % (rng() % 8 == 0 ? 200 : 12), static_cast<std::uint32_t>(rng()));
        std::string text = typed_hex(e.data, rng);
        rc = e.kind == edtest::kWrite ? tb_write(text.c_str(), e.offset) : tb_insert(text.c_str(), e.offset);
      }
      ASSERT_EQ(rc, 0) << tb_last_error();
      journal.push_back(e);
      // Replayed from the opened bytes after each edit, so a mismatch is reported at the edit that
      // caused it.
      want = tbtest::model_materialize(file, journal);
      ASSERT_EQ(tb_file_size(), static_cast<std::int64_t>(want.size())) << "edit " << k;
      if (rng() % 5 == 0) {
        // Small pages of 1 to 7 rows put page boundaries at varying places among the edits.
        ASSERT_EQ(paged(tb_file_size(), 1 + static_cast<int>(rng() % 7)), want) << "edit " << k;
      }
    }
    ASSERT_EQ(paged(tb_file_size(), 1000), want);

    // Rounds 3, 7, 11 and so on save in place, 100 of the 400; the others save to a copy.
    if (round % 4 == 3) {
      // In place: the file is rewritten and opened again with an empty journal.
      ASSERT_EQ(tb_save(nullptr), 0) << tb_last_error();
      EXPECT_EQ(tbtest::read_file(path), want);
      EXPECT_STREQ(tb_staged_json(), "[]");
      EXPECT_EQ(tb_file_size(), static_cast<std::int64_t>(want.size()));
      EXPECT_EQ(paged(tb_file_size(), 64), want);
    } else {
      std::string copy = dir.file("copy");
      ASSERT_EQ(tb_save(copy.c_str()), 0) << tb_last_error();
      EXPECT_EQ(tbtest::read_file(copy), want);
      // The open file is again the file as opened.
      EXPECT_STREQ(tb_staged_json(), "[]");
      // The edits now live only in the copy, so size and pages go back to the opened bytes, and
      // the file on disk was never touched.
      EXPECT_EQ(tb_file_size(), static_cast<std::int64_t>(file.size()));
      EXPECT_EQ(paged(tb_file_size(), 64), file);
      EXPECT_EQ(tbtest::read_file(path), file);
    }
    // The next round writes its file to the same path.
    tb_close();
  }
}

}  // namespace
