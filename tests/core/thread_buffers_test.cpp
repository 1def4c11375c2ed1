// The per-thread result buffers as a host linked at build time sees them:
// threads that never call pay no static TLS, threads with small stacks run,
// every thread gets the same texts, and the buffers go with their thread.
#include <elf.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_files.h"
#include "tbhex.h"

namespace {

// Size in memory of the library's PT_TLS segment, or -1 when it cannot be read.
long long tls_segment_size(const std::string &library) {
  std::ifstream f(library, std::ios::binary);
  Elf64_Ehdr eh{};
  if (!f.read(reinterpret_cast<char *>(&eh), sizeof eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
      eh.e_ident[EI_CLASS] != ELFCLASS64)
    return -1;
  long long size = 0;
  for (int i = 0; i < eh.e_phnum; ++i) {
    Elf64_Phdr ph{};
    f.seekg(static_cast<std::streamoff>(eh.e_phoff + static_cast<std::uint64_t>(i) * eh.e_phentsize));
    if (!f.read(reinterpret_cast<char *>(&ph), sizeof ph)) return -1;
    if (ph.p_type == PT_TLS) size += static_cast<long long>(ph.p_memsz);
  }
  return size;
}

TEST(ThreadBuffers, TheLibrarysStaticTlsIsAtMostFourKiB) {
  const char *library = std::getenv("TBHEX_LIB");
  ASSERT_NE(library, nullptr) << "TBHEX_LIB names the built library";
  long long size = tls_segment_size(library);
  ASSERT_GE(size, 0) << library;
  EXPECT_LE(size, 4096) << library;
}

// Runs `body` on a new thread with a stack of `stack_bytes`; false when the
// thread could not be started.
bool run_on_thread(std::size_t stack_bytes, const std::function<void()> &body, void *stack = nullptr) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = stack != nullptr ? pthread_attr_setstack(&attr, stack, stack_bytes)
                            : pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t t;
  auto *copy = new std::function<void()>(body);
  if (rc == 0)
    rc = pthread_create(
        &t, &attr,
        [](void *arg) -> void * {
          auto *f = static_cast<std::function<void()> *>(arg);
          (*f)();
          delete f;
          return nullptr;
        },
        copy);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete copy;
    return false;
  }
  pthread_join(t, nullptr);
  return true;
}

// Every text-returning function on an open file with a search, a comparison
// and a journal behind it.
std::vector<std::string> every_text() {
  return {tb_page(0, 4, nullptr),        tb_page(0, 1000, "raw"),      tb_ascii_only(0, 4),
          tb_info_json(),                tb_staged_json(),             tb_search_field(0, "context_hex"),
          tb_search_field(0, "context_ascii"), tb_compare_field(0, "this_hex"), tb_entropy_json()};
}

class ThreadTexts : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string path = dir.write("f", tbtest::random_bytes(20000, 3));
    std::string other = dir.write("g", tbtest::random_bytes(20000, 4));
    ASSERT_EQ(tb_open_rw(path.c_str()), 0);
    ASSERT_EQ(tb_search("hex", "??", 100), 0);
    ASSERT_EQ(tb_compare(other.c_str()), 0);
    unedited_page = tb_page(0, 4, nullptr);
    ASSERT_EQ(tb_insert("de ad", 3), 0);
    want = every_text();
    for (const std::string &t : want) ASSERT_FALSE(t.empty());
  }
  void TearDown() override { tb_close(); }
  tbtest::TempDir dir;
  std::vector<std::string> want;
  std::string unedited_page;
};

// With the buffers in static TLS, a 256 KiB stack could not even hold them and
// pthread_create failed with EINVAL.
TEST_F(ThreadTexts, ThreadsWithSmallStacksStartAndGetTheSameTexts) {
  for (std::size_t stack : {std::size_t{256} << 10, std::size_t{64} << 10}) {
    std::vector<std::string> got;
    const char *page = nullptr;
    ASSERT_TRUE(run_on_thread(stack, [&] {
      got = every_text();
      page = tb_page(0, 1, nullptr);
    })) << stack;
    EXPECT_EQ(got, want) << stack;
    EXPECT_NE(page, tb_page(0, 1, nullptr)) << "each thread has its own buffer";
  }
}

// One block per calling thread, freed when the thread ends: a hundred threads
// that call one after another leave the heap as large as one did.
TEST_F(ThreadTexts, EachThreadsBlockIsFreedWhenTheThreadEnds) {
  ASSERT_TRUE(run_on_thread(256 << 10, [] { tb_page(0, 1, nullptr); }));
  const std::size_t before = mallinfo2().hblkhd + mallinfo2().uordblks;
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(run_on_thread(256 << 10, [] { tb_staged_json(); }));
  const std::size_t after = mallinfo2().hblkhd + mallinfo2().uordblks;
  EXPECT_LT(after, before + (std::size_t{1} << 20)) << "before " << before << ", after " << after;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

// A host whose first call cannot get its block (tests/core/first_call_oom.c):
// the call fails with "out of memory" and a static empty text, and a later
// call, once memory is there again, succeeds.
TEST_F(ThreadTexts, AFirstCallThatCannotGetItsBuffersFailsWithOutOfMemory) {
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit leaves";
  const std::string host = std::string(FIRST_CALL_OOM_HOST) + " " + dir.file("f");
  std::FILE *p = popen(host.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string output;
  char buf[4096];
  while (std::fgets(buf, sizeof buf, p) != nullptr) output += buf;
  ASSERT_EQ(pclose(p), 0) << output;
  EXPECT_EQ(output, "under the limit: '' 'out of memory' ''\nafterwards: " + unedited_page + "\n");
}

}  // namespace
