// Building the logical file when an allocation fails: every allocation of a
// build is made to fail in turn, and each failure must leave no buffer, the
// journal and its stale flag as they were, and a later view that succeeds.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "core/logical.h"
#include "core/state.h"
#include "editing/child.h"
#include "support/journal.h"
#include "support/logical_model.h"
#include "support/temp_files.h"
#include "tbhex.h"

namespace {
// Number of allocations still allowed before one fails; negative: never fail.
long g_allocations_left = -1;
}  // namespace

void *operator new(std::size_t n) {
  if (g_allocations_left == 0) {
    g_allocations_left = -1;
    throw std::bad_alloc();
  }
  if (g_allocations_left > 0) --g_allocations_left;
  if (void *p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
// Paired with the malloc above; the compiler cannot see that pairing.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }

namespace {

using tbtest::Bytes;
using tbtest::ModelEdit;

std::string raw_page(const Bytes &logical, int rows) {
  std::string page = "[";
  for (int r = 0; r < rows; ++r) {
    char off[24];
    std::snprintf(off, sizeof off, "0x%016llx", static_cast<unsigned long long>(r) * 16);
    page += r == 0 ? "{" : ", {";
    page += "\"off\":\"" + std::string(off) + "\",\"bytes_hex\":\"";
    for (int j = 0; j < 16; ++j) {
      std::size_t at = static_cast<std::size_t>(r) * 16 + j;
      char pair[3];
      std::snprintf(pair, sizeof pair, "%02x", at < logical.size() ? logical[at] : 0);
      page += pair;
    }
    page += "\"}";
  }
  return page + "]";
}

class MaterializeOom : public ::testing::Test {
 protected:
  void TearDown() override {
    g_allocations_left = -1;
    tb_close();
  }
  void open_with(const std::vector<ModelEdit> &journal) {
    ASSERT_EQ(tb_open_rw(path.c_str()), 0) << tb_last_error();
    for (const auto &e : journal) tbtest::push_edit(static_cast<EditKind>(e.kind), e.offset, e.data, e.len);
  }
  // Calls tb_page with the k-th allocation from now failing; true when it failed.
  bool page_failing_at(long k, std::string &got) {
    g_allocations_left = k;
    const char *page = tb_page(0, 8, "raw");
    g_allocations_left = -1;
    got = page;
    return got.empty();
  }
  void expect_failed_state(std::int64_t n_edits, std::int64_t size, long k) {
    EXPECT_STREQ(tb_last_error(), "out of memory materializing logical file") << k;
    EXPECT_EQ(S.logical, nullptr) << k;
    EXPECT_EQ(S.logical_len, 0) << k;
    EXPECT_EQ(S.journal.logical_stale(), 1u) << k;
    EXPECT_EQ(S.journal.n_edits(), n_edits) << k;
    EXPECT_EQ(tb_file_size(), size) << k;
  }

  tbtest::TempDir dir;
  Bytes file = tbtest::random_bytes(100, 11);
  std::string path = dir.write("f", file);
  std::vector<ModelEdit> first = {{tbtest::kInsert, 10, {1, 2, 3}, 3},
                                  {tbtest::kWrite, 0, {9, 9, 9}, 3},
                                  {tbtest::kDelete, 50, {}, 20},
                                  {tbtest::kInsert, 500, {4, 5}, 2}};
  std::vector<ModelEdit> later = {{tbtest::kDelete, 0, {}, 5}, {tbtest::kWrite, 60, {7, 7, 7, 7}, 4}};
  // Enough entries after the first build that applying them outgrows the
  // room that build left, so that the incremental build allocates too.
  std::vector<ModelEdit> many_later() const {
    std::vector<ModelEdit> v = later;
    v.insert(v.end(), 70, ModelEdit{tbtest::kDelete, 0, {}, 0});
    return v;
  }
};

TEST_F(MaterializeOom, EachFailedAllocationOfAFreshBuildLeavesNoBuffer) {
  const Bytes want = tbtest::model_materialize(file, first);
  long k = 0;
  for (;; ++k) {
    open_with(first);
    std::string got;
    if (!page_failing_at(k, got)) {
      EXPECT_EQ(got, raw_page(want, 8));
      break;
    }
    expect_failed_state(static_cast<std::int64_t>(first.size()), static_cast<std::int64_t>(want.size()), k);
    // The next view tries again and succeeds.
    EXPECT_EQ(std::string(tb_page(0, 8, "raw")), raw_page(want, 8)) << k;
    tb_close();
  }
  EXPECT_GT(k, 0);  // the build allocates, so at least one failure was seen
}

TEST_F(MaterializeOom, AFailedIncrementalBuildDropsTheOutdatedBuffer) {
  std::vector<ModelEdit> all = first;
  const std::vector<ModelEdit> more = many_later();
  all.insert(all.end(), more.begin(), more.end());
  const Bytes want = tbtest::model_materialize(file, all);
  long k = 0;
  for (;; ++k) {
    open_with(first);
    ASSERT_EQ(tq_materialize(S), 0);
    for (const auto &e : more) tbtest::push_edit(static_cast<EditKind>(e.kind), e.offset, e.data, e.len);
    std::string got;
    if (!page_failing_at(k, got)) {
      EXPECT_EQ(got, raw_page(want, 8));
      break;
    }
    expect_failed_state(static_cast<std::int64_t>(all.size()), static_cast<std::int64_t>(want.size()), k);
    // The next view builds again and shows the whole journal.
    EXPECT_EQ(std::string(tb_page(0, 8, "raw")), raw_page(want, 8)) << k;
    EXPECT_EQ(S.journal.logical_stale(), 0u);
    tb_close();
  }
  EXPECT_GT(k, 0);
}

}  // namespace
