// Allocation failures walked over staging, building the logical file, search,
// comparison and saving, also after a failed rewrite of the open file: the
// k-th allocation of the call fails, for every k until the call makes fewer
// than k. Each failure must be reported with its message and change nothing
// (or be absorbed, the call then giving the right result); once memory is
// there again the same call gives the right result. A view or a save must
// never give wrong bytes: after a failed rewrite they are right or refused.
//
// The walk replaces malloc for this program, which the sanitizers' runtimes
// own: it runs in the build without them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "editing/model.h"
#include "editing/save_faults.h"
#include "support/logical_model.h"
#include "support/reference_scan.h"
#include "support/temp_files.h"
#include "tbhex.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TBHEX_WALK_MALLOC 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TBHEX_WALK_MALLOC 0
#endif
#endif
#ifndef TBHEX_WALK_MALLOC
#define TBHEX_WALK_MALLOC 1
#endif

namespace {
long g_allocations = 0;  // since arming
long g_fail_at = 0;      // the allocation that fails; 0: none
bool g_fired = false;
}  // namespace

#if TBHEX_WALK_MALLOC
namespace {
bool allocation_fails() {
  if (g_fail_at == 0 || ++g_allocations != g_fail_at) return false;
  g_fired = true;
  return true;
}
}  // namespace

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);

void *malloc(size_t n) {
  if (allocation_fails()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_malloc(n);
}
void *calloc(size_t n, size_t size) {
  if (allocation_fails()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_calloc(n, size);
}
void *realloc(void *p, size_t n) {
  if (allocation_fails()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_realloc(p, n);
}
void free(void *p) { __libc_free(p); }
}
#endif

namespace {

using tbtest::Bytes;
using tbtest::ModelEdit;

void arm(long k) {
  g_allocations = 0;
  g_fired = false;
  g_fail_at = k;
}
bool disarm() {
  g_fail_at = 0;
  return g_fired;
}


// Runs `op` with its k-th allocation failing, for k = 1, 2, ... until it makes
// fewer than k; `setup` runs before each with nothing armed, `check` after
// each with the result and whether the failure happened, and returns "" or
// what went wrong.
void walk(const std::string &what, const std::function<void()> &setup, const std::function<int()> &op,
          const std::function<std::string(int rc, bool fired)> &check) {
  for (long k = 1;; ++k) {
    setup();
    arm(k);
    const int rc = op();
    const bool fired = disarm();
    const std::string broke = check(rc, fired);
    ASSERT_EQ(broke, "") << what << ", allocation " << k;
    if (!fired) return;
    ASSERT_LT(k, 100000) << what << ": the walk does not end";
  }
}

class AllocWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TBHEX_WALK_MALLOC) GTEST_SKIP() << "the sanitizers' runtimes own malloc here";
    base = tbtest::random_bytes(100000, 31);
    for (std::size_t at = 500; at + 4 < base.size(); at += 7000) {
      const unsigned char hit[] = {0xde, 0xad, 0x00, 0xef};
      std::copy(hit, hit + 4, base.begin() + static_cast<std::ptrdiff_t>(at));
    }
    other = base;
    for (std::size_t at = 3; at < other.size(); at += 900) other[at] ^= 0x5a;
    // This thread's result buffers come with its first call; they are not
    // what is walked here.
    open_with(0);
    ASSERT_NE(*tb_page(0, 1, nullptr), '\0');
  }
  void TearDown() override {
    disarm();
    tb_close();
  }

  // The open file with `n` edits staged, as the model has them.
  void open_with(int n) {
    tb_close();
    path = dir.write("f", base);
    ASSERT_EQ(tb_open_rw(path.c_str()), 0) << tb_last_error();
    journal.clear();
    for (int i = 0; i < n; ++i) {
      const std::int64_t at = (i * 7919) % 90000;
      if (i % 3 == 2) {
        ASSERT_EQ(tb_delete(at, 5), 0);
        journal.push_back({tbtest::kDelete, at, {}, 5});
      } else {
        ASSERT_EQ(i % 3 == 0 ? tb_write("a1 b2 c3", at) : tb_insert("a1 b2 c3", at), 0);
        journal.push_back({i % 3 == 0 ? tbtest::kWrite : tbtest::kInsert, at, {0xa1, 0xb2, 0xc3}, 0});
      }
    }
  }
  Bytes model() const { return tbtest::model_materialize(base, journal); }

  tbtest::TempDir dir;
  Bytes base, other;
  std::string path;
  std::vector<ModelEdit> journal;
};

// 64 edits fill the journal's first array, so the next one grows it.
TEST_F(AllocWalk, StagingADeletion) {
  std::string listing;
  walk(
      "deletion after 64 edits", [&] { open_with(64), listing = tb_staged_json(); }, [] { return tb_delete(7, 3); },
      [&](int rc, bool) -> std::string {
        if (rc == 0) return tb_staged_json() == listing ? "staged nothing" : "";
        if (std::string(tb_last_error()) != "out of memory") return std::string("message ") + tb_last_error();
        if (tb_staged_json() != listing) return "the journal changed";
        if (tb_delete(7, 3) != 0) return std::string("no retry: ") + tb_last_error();
        return "";
      });
}

// The hex parser's own allocations fail too; that is "out of memory", not a
// text blamed as invalid hex.
TEST_F(AllocWalk, StagingBytes) {
  for (int before : {0, 64}) {
    std::string listing;
    walk(
        "staging after " + std::to_string(before), [&] { open_with(before), listing = tb_staged_json(); },
        [] { return tb_insert("de ad be ef", 1234); },
        [&](int rc, bool) -> std::string {
          if (rc == 0) return tb_staged_json() == listing ? "staged nothing" : "";
          if (std::string(tb_last_error()) != "out of memory") return std::string("message ") + tb_last_error();
          if (tb_staged_json() != listing) return "the journal changed";
          if (tb_insert("de ad be ef", 1234) != 0) return std::string("no retry: ") + tb_last_error();
          return "";
        });
  }
}

TEST_F(AllocWalk, BuildingTheLogicalFile) {
  walk(
      "building", [&] { open_with(200); }, [] { return *tb_page(0, 1000, "raw") == '\0' ? 0 : 1; },
      [&](int size, bool) -> std::string {
        if (size == 0 && std::string(tb_last_error()) != "out of memory materializing logical file")
          return std::string("message ") + tb_last_error();
        if (edtest::logical_bytes() != model()) return "the logical file afterwards";
        return "";
      });
}

TEST_F(AllocWalk, Search) {
  int want = -1;
  walk(
      "search", [&] { open_with(0); }, [] { return tb_search("hex", "de ad ?? ef", 0); },
      [&](int rc, bool fired) -> std::string {
        if (!fired) want = tb_search_count();
        if (rc != 0 && std::string(tb_last_error()) != "out of memory") return std::string("message ") + tb_last_error();
        if (rc != 0 && tb_search_count() != 0) return "a failed search left matches";
        if (tb_search("hex", "de ad ?? ef", 0) != 0) return std::string("no retry: ") + tb_last_error();
        return "";
      });
  EXPECT_EQ(want, static_cast<int>(tbtest::reference_scan(base, {0xde, 0xad, 0, 0xef}, {0xff, 0xff, 0, 0xff}, 0, 10000)
                                        .offsets.size()));
}

TEST_F(AllocWalk, Comparison) {
  const std::string theirs = dir.write("other", other);
  walk(
      "comparison", [&] { open_with(0); }, [&] { return tb_compare(theirs.c_str()); },
      [&](int rc, bool) -> std::string {
        if (rc != 0 && std::string(tb_last_error()) != "out of memory") return std::string("message ") + tb_last_error();
        if (rc == 0 && tb_compare_count() != 112) return "count " + std::to_string(tb_compare_count());
        return "";
      });
}

TEST_F(AllocWalk, SaveByEitherRouteInPlaceAndToAnotherPath) {
  struct Case {
    const char *name;
    bool in_place, hard_linked;
  };
  for (const Case c : {Case{"rename in place", true, false}, Case{"rename to another path", false, false},
                       Case{"in place, hard-linked", true, true}, Case{"in place into another hard-linked path", false, true}}) {
    std::string target, listing;
    Bytes target_before;
    walk(
        c.name,
        [&] {
          open_with(30);
          target = c.in_place ? path : dir.write("target", other);
          unlink(dir.file("alias").c_str());
          if (c.hard_linked) link(target.c_str(), dir.file("alias").c_str());
          target_before = tbtest::read_file(target);
          listing = tb_staged_json();
        },
        [&] { return tb_save(c.in_place ? nullptr : target.c_str()); },
        [&](int rc, bool) -> std::string {
          const Bytes want = model();
          if (rc == 0) return tbtest::read_file(target) == want ? "" : "saved other bytes";
          const std::string message = tb_last_error();
          if (message != "out of memory" && message != "out of memory materializing logical file")
            return "message " + message;
          // Saved, but the file could not be opened again: nothing is open.
          if (c.in_place && tb_file_size() == -1)
            return tbtest::read_file(target) == want ? "" : "saved other bytes, then failed to open them";
          if (tb_staged_json() != listing) return "the journal changed";
          if (tbtest::read_file(target) != target_before) return "the target changed";
          if (edtest::logical_bytes() != want) return "the views lost the logical file";
          if (tb_save(c.in_place ? nullptr : target.c_str()) != 0) return std::string("no retry: ") + tb_last_error();
          return tbtest::read_file(target) == want ? "" : "the retry saved other bytes";
        });
  }
}

// A save in place of the open file that the disk stops after the file was
// touched: it is put back from the rollback file. Whatever allocation fails
// then or afterwards, the file is as it was, and a view and a save give the
// right bytes or refuse.
TEST_F(AllocWalk, AfterAFailedSaveInPlaceTheViewsAndSavesAreRightOrRefused) {
  edtest::SaveFaults faults;
  auto failed_save = [&] {
    open_with(30);
    unlink(dir.file("alias").c_str());
    link(path.c_str(), dir.file("alias").c_str());
    faults.arm(0, 0);
    return 0;
  };
  auto right_or_refused = [&](const Bytes &want) -> std::string {
    const std::string page = tb_page(0, 1, "raw");
    if (!page.empty() && edtest::logical_bytes() != want) return "the views show other bytes";
    const int rc = tb_save(nullptr);
    if (rc == 0 && tbtest::read_file(path) != want) return "a save wrote other bytes and reported success";
    return "";
  };
  // The allocation fails during the failing save itself.
  walk(
      "the failing save", [&] { failed_save(); },
      [&] {
        faults.arm_first("fallocate", ENOSPC);
        const int rc = tb_save(nullptr);
        faults.disarm();
        return rc;
      },
      [&](int rc, bool) -> std::string {
        if (rc == 0) return "the save succeeded with its write failing";
        return right_or_refused(model());
      });
  // The allocation fails in a staging and the build after it.
  walk(
      "staging after the failed save",
      [&] {
        failed_save();
        faults.arm_first("fallocate", ENOSPC);
        EXPECT_EQ(tb_save(nullptr), -1);
        faults.disarm();
      },
      [&] {
        const int rc = tb_write("77", 5);
        return rc != 0 ? rc : (*tb_page(0, 1, "raw") == '\0' ? -2 : 0);
      },
      [&](int rc, bool) -> std::string {
        if (rc != -1) journal.push_back({tbtest::kWrite, 5, {0x77}, 0});
        return right_or_refused(model());
      });
}

}  // namespace
