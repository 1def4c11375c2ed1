// The journal against the plain model of the logical file: the input is a
// file (a length and a seed) and a stream of steps: staging of writes,
// insertions and deletions (offsets at, inside and far past the end), refused
// stagings, undo and redo, the three views, reads of ranges, the summary, the
// listing, discard, and saves in place and to another path, some with one of
// their system calls failing (tests/editing/save_faults.h), which must keep
// the journal and the target for a retry. After every step the size and
// every byte of the logical file must be those of the model.
#include <fcntl.h>
#include <sys/stat.h>

#include <cinttypes>
#include <climits>

#include "editing/save_faults.h"
#include "fuzz/fuzz_support.h"
#include "support/logical_model.h"
#include "tbhex.h"

namespace {

using fuzz::Bytes;
using tbtest::ModelEdit;

// The scratch directory of this process (under $TMPDIR), removed at exit.
std::string g_dir;

void remove_scratch() {
  unlink((g_dir + "/file").c_str());
  unlink((g_dir + "/out").c_str());
  rmdir(g_dir.c_str());
}

const std::string &scratch_dir() {
  if (g_dir.empty()) {
    const char *t = std::getenv("TMPDIR");
    std::string tmpl = std::string(t != nullptr && *t != '\0' ? t : "/tmp") + "/tbhex-fuzz-XXXXXX";
    FUZZ_CHECK(mkdtemp(tmpl.data()) != nullptr, "mkdtemp failed");
    g_dir = tmpl;
    std::atexit(remove_scratch);
    fuzz::on_failure = remove_scratch;
  }
  return g_dir;
}

Bytes read_all(const std::string &path) {
  Bytes b;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  FUZZ_CHECK(fd >= 0, "cannot read %s", path.c_str());
  unsigned char buf[65536];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) b.insert(b.end(), buf, buf + n);
  close(fd);
  return b;
}

void write_all(const std::string &path, const Bytes &b) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  FUZZ_CHECK(fd >= 0, "cannot create %s", path.c_str());
  FUZZ_CHECK(write(fd, b.data(), b.size()) == static_cast<ssize_t>(b.size()), "short write");
  close(fd);
}

std::string off16(std::int64_t v) {
  char s[32];
  std::snprintf(s, sizeof s, "0x%016llx", static_cast<unsigned long long>(v));
  return s;
}

char shown_char(unsigned char c) { return c >= 0x20 && c <= 0x7E ? static_cast<char>(c) : '.'; }

void escaped(std::string &out, char c) {
  if (c == '"' || c == '\\') out += '\\';
  out += c;
}

// The three views of the model, row by row.
std::string model_page(const Bytes &f, std::int64_t offset, std::int32_t rows, const char *mode) {
  if (offset < 0) offset = 0;
  if (rows <= 0) rows = 64;
  if (rows > 1000) rows = 1000;
  const bool raw = mode != nullptr && std::strcmp(mode, "raw") == 0;
  std::string out = "[";
  for (std::int32_t r = 0; r < rows; ++r) {
    const std::int64_t at = offset + 16 * static_cast<std::int64_t>(r);
    unsigned char row[16];
    for (int i = 0; i < 16; ++i) row[i] = at + i < static_cast<std::int64_t>(f.size()) ? f[at + i] : 0;
    out += r == 0 ? "{" : ", {";
    out += "\"off\":\"" + off16(at) + "\",";
    if (raw) {
      out += "\"bytes_hex\":\"" + fuzz::hex(row, 16) + "\"}";
      continue;
    }
    out += "\"hex\":\"";
    for (int i = 0; i < 16; ++i) out += (i == 0 ? "" : i == 8 ? "  " : " ") + fuzz::hex(row + i, 1);
    out += "\",\"ascii\":\"";
    for (int i = 0; i < 16; ++i) escaped(out, at + i < static_cast<std::int64_t>(f.size()) ? shown_char(row[i]) : '.');
    out += "\"}";
  }
  return out + "]";
}

std::string model_text(const Bytes &f, std::int64_t offset, std::int32_t rows) {
  if (offset < 0) offset = 0;
  if (rows <= 0) rows = 64;
  if (rows > 1000) rows = 1000;
  std::string out = "[";
  for (std::int32_t r = 0; r < rows; ++r) {
    const std::int64_t at = offset + 16 * static_cast<std::int64_t>(r);
    out += r == 0 ? "{" : ", {";
    out += "\"off\":\"" + off16(at) + "\",\"text\":\"";
    for (std::int64_t i = at; i < at + 16 && i < static_cast<std::int64_t>(f.size()); ++i)
      if (f[i] >= 0x20 && f[i] <= 0x7E) escaped(out, static_cast<char>(f[i]));
    out += "\"}";
  }
  return out + "]";
}

std::string model_listing(const std::vector<ModelEdit> &journal) {
  if (journal.empty()) return "[]";
  std::string out = "[";
  char head[96];
  for (std::size_t i = 0; i < journal.size(); ++i) {
    const ModelEdit &e = journal[i];
    static const char *const names[] = {"write", "insert", "delete"};
    const long long len = e.kind == tbtest::kDelete ? e.len : static_cast<long long>(e.data.size());
    std::snprintf(head, sizeof head, "%s\"op\":\"%s\",\"offset\":\"0x%012llx\",\"len\":%lld", i == 0 ? "{" : ", {",
                  names[e.kind], static_cast<unsigned long long>(e.offset), len);
    out += head;
    if (e.kind != tbtest::kDelete)
      out += ",\"bytes\":\"" + fuzz::hex(e.data.data(), std::min<std::size_t>(e.data.size(), 64)) + "\"";
    out += "}";
  }
  return out + "]";
}

// Every byte of the logical file, read as a host reads it.
Bytes read_logical(std::int64_t size) {
  Bytes got(static_cast<std::size_t>(size) + 1);
  const std::int64_t n = tb_read(0, got.data(), size + 1);
  FUZZ_CHECK(n == size, "tb_read gave %lld of %lld bytes (%s)", static_cast<long long>(n), static_cast<long long>(size),
             tb_last_error());
  got.resize(static_cast<std::size_t>(size));
  return got;
}

// An offset near the logical file, or far past it.
std::int64_t pick_offset(fuzz::Reader &in, std::int64_t size) {
  const std::uint8_t how = in.byte();
  switch (how % 8) {
    case 0: return size;
    case 1: return size + in.byte();
    case 2: return std::int64_t{1} << 48;
    case 3: return INT64_MAX;
    default: return size == 0 ? 0 : static_cast<std::int64_t>(in.u16()) % (size + 1);
  }
}

std::int64_t pick_length(fuzz::Reader &in, std::int64_t size) {
  switch (in.byte() % 6) {
    case 0: return 0;
    case 1: return INT64_MAX;
    case 2: return size + in.byte();
    default: return 1 + in.byte() % 64;
  }
}

// The bytes as hex text, with the separators the grammar allows.
std::string hex_text(const Bytes &b, std::uint8_t style) {
  static const char *const seps[] = {"", " ", ":", ", ", "\t"};
  std::string s = style & 8 ? " " : "";
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i > 0) s += seps[style % 5];
    std::string pair = fuzz::hex(b.data() + i, 1);
    if (style & 16) pair[0] = static_cast<char>(std::toupper(pair[0]));
    s += pair;
  }
  return s;
}

std::int64_t saturated_sum(const std::vector<ModelEdit> &journal) {
  std::int64_t sum = 0;
  for (const ModelEdit &e : journal) {
    std::int64_t len = e.kind == tbtest::kDelete ? e.len : static_cast<std::int64_t>(e.data.size());
    if (__builtin_add_overflow(sum, len, &sum)) sum = INT64_MAX;
  }
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  fuzz::Reader in(data, size);
  const std::size_t file_len = in.u16() % 3000;
  std::uint32_t seed = in.byte() * 2654435761u + 1;
  Bytes base(file_len);
  for (auto &b : base) b = static_cast<unsigned char>((seed = seed * 1103515245u + 12345u) >> 16);
  const std::string path = scratch_dir() + "/file", out_path = scratch_dir() + "/out";
  write_all(path, base);
  FUZZ_CHECK(tb_open_rw(path.c_str()) == 0, "open: %s", tb_last_error());

  static edtest::SaveFaults faults;
  static const bool trace = std::getenv("TBHEX_FUZZ_TRACE") != nullptr;  // each step to stderr  // the save's system calls, one of which may fail
  std::vector<ModelEdit> journal, undone;  // undone: newest last, redone first
  Bytes logical = base, disk = base;  // disk: what the open file's path holds
  for (int step = 0; step < 100 && !in.empty(); ++step) {
    const std::int64_t cur = static_cast<std::int64_t>(logical.size());
    const int kind = in.byte() % 15;
    if (trace) std::fprintf(stderr, "step %d: kind %d, size %lld, %zu edits\n", step, kind, static_cast<long long>(cur), journal.size());
    switch (kind) {
      case 0:
      case 1:
      case 2: {  // write or insert
        const bool insert = kind == 1;
        const std::int64_t offset = pick_offset(in, cur);
        Bytes bytes = in.bytes(1 + in.byte() % 80);
        bytes.resize(std::max<std::size_t>(bytes.size(), 1));  // past the input's end: one zero byte
        const std::string text = hex_text(bytes, in.byte());
        int rc = insert ? tb_insert(text.c_str(), offset) : tb_write(text.c_str(), offset);
        FUZZ_CHECK(rc == 0, "staging '%s' at %lld: %s", text.c_str(), static_cast<long long>(offset), tb_last_error());
        journal.push_back({insert ? tbtest::kInsert : tbtest::kWrite, offset, bytes, 0});
        undone.clear();
        break;
      }
      case 3: {
        const std::int64_t offset = pick_offset(in, cur), len = pick_length(in, cur);
        int rc = tb_delete(offset, len);
        FUZZ_CHECK(rc == 0, "delete %lld at %lld: %s", static_cast<long long>(len), static_cast<long long>(offset),
                   tb_last_error());
        journal.push_back({tbtest::kDelete, offset, {}, len});
        undone.clear();
        break;
      }
      case 4: {  // refused: nothing is staged
        const std::uint8_t which = in.byte() % 4;
        int rc;
        std::string want;
        if (which == 0) rc = tb_write("41", -1 - in.byte()), want = "negative offset";
        else if (which == 1) rc = tb_delete(0, -1 - in.byte()), want = "negative length";
        else if (which == 2) rc = tb_insert("4", 0), want = "invalid hex bytes: 4";
        else rc = tb_write("41 ??", 0), want = "wildcards not allowed in patch bytes";
        FUZZ_CHECK(rc == -1 && tb_last_error() == want, "refusal: %d '%s', want '%s'", rc, tb_last_error(),
                   want.c_str());
        break;
      }
      case 5:
      case 6: {  // a page, either form
        const std::int64_t offset = in.byte() % 8 == 0 ? -static_cast<std::int64_t>(in.byte()) : pick_offset(in, cur) % (cur + 64);
        const std::int32_t rows = static_cast<std::int32_t>(in.byte()) - 8;
        const char *mode = kind == 5 ? "raw" : (in.byte() & 1 ? nullptr : "full");
        const std::string got = tb_page(offset, rows, mode), want = model_page(logical, offset, rows, mode);
        FUZZ_CHECK(got == want, "page at %lld, %d rows, mode %s:\n%s\nwant\n%s", static_cast<long long>(offset), rows,
                   mode ? mode : "NULL", got.c_str(), want.c_str());
        break;
      }
      case 7: {
        const std::int64_t offset = pick_offset(in, cur) % (cur + 64);
        const std::int32_t rows = static_cast<std::int32_t>(in.byte() % 40);
        const std::string got = tb_ascii_only(offset, rows), want = model_text(logical, offset, rows);
        FUZZ_CHECK(got == want, "text at %lld, %d rows:\n%s\nwant\n%s", static_cast<long long>(offset), rows,
                   got.c_str(), want.c_str());
        break;
      }
      case 8: {
        const std::string got = tb_staged_json(), want = model_listing(journal);
        FUZZ_CHECK(got == want, "listing:\n%s\nwant\n%s", got.c_str(), want.c_str());
        const std::string info = tb_info_json();
        char tail[160];
        std::snprintf(tail, sizeof tail, ",\"modified\":%d,\"staged_bytes\":%lld}", journal.empty() ? 0 : 1,
                      static_cast<long long>(saturated_sum(journal)));
        FUZZ_CHECK(info.find("\"size\":" + std::to_string(cur) + ",") != std::string::npos &&
                       info.size() > std::strlen(tail) && info.compare(info.size() - std::strlen(tail), std::string::npos, tail) == 0,
                   "summary %s", info.c_str());
        break;
      }
      case 9:
        FUZZ_CHECK(tb_discard() == 0, "discard: %s", tb_last_error());
        journal.clear();
        undone.clear();
        break;
      case 10: {  // a save, in place or to another path, maybe with one of its calls failing
        const std::uint8_t how = in.byte();
        if (how % 4 != 0) break;  // saves sync to disk: keep them rare
        const bool in_place = how & 4;
        const long fail_at = how & 8 ? 1 + in.byte() % 24 : 0;
        static const int kErrors[] = {ENOSPC, EIO, EDQUOT, EINTR};
        FUZZ_CHECK(read_all(path) == disk, "the open file's path holds other bytes than the saves left");
        faults.arm(fail_at, kErrors[(how >> 4) % 4]);
        const int rc = tb_save(in_place ? nullptr : out_path.c_str());
        faults.disarm();
        const std::string message = tb_last_error();
        if (trace)
          std::fprintf(stderr, "  save %s, call %ld failing (%s): %d '%s'\n", in_place ? "in place" : "to another path",
                       fail_at, faults.failed().c_str(), rc, message.c_str());
        if (rc == 0 && in_place && journal.empty()) {
          // Nothing to save: the file is not touched, whatever it holds now.
          FUZZ_CHECK(read_all(path) == disk, "a save with nothing staged wrote the file");
          undone.clear();  // as by any save
        } else if (rc == 0) {
          FUZZ_CHECK(read_all(in_place ? path : out_path) == logical, "the saved file differs from the model");
          if (in_place) base = disk = logical;  // opened again: the saved file is what is mapped
          journal.clear();
          undone.clear();
        } else {
          // Only an injected failure may fail a save here, and it keeps
          // everything for a retry: the journal, the open file, the target.
          FUZZ_CHECK(fail_at != 0, "save: %s", message.c_str());
          FUZZ_CHECK(tb_staged_json() == model_listing(journal), "a failed save (%s) changed the journal", message.c_str());
          // The target is as it was, or, when only the directory's sync after
          // the rename failed, holds the whole new content.
          FUZZ_CHECK(!message.empty(), "a failed save without a message");
          if (in_place) {
            const Bytes now = read_all(path);
            FUZZ_CHECK(now == disk || now == logical, "a failed save (%s) left other bytes in the open file's path",
                       message.c_str());
            disk = now;
          } else {
            struct stat st {};
            FUZZ_CHECK(stat(out_path.c_str(), &st) != 0 || read_all(out_path) == logical,
                       "a failed save (%s) left other bytes in %s", message.c_str(), out_path.c_str());
          }
        }
        unlink(out_path.c_str());
        break;
      }
      case 11: {
        const int rc = tb_undo();
        const std::string message = tb_last_error();
        FUZZ_CHECK(rc == (journal.empty() ? -1 : 0), "undo = %d (%s) with %zu edits", rc, message.c_str(),
                   journal.size());
        if (rc == 0) {
          undone.push_back(journal.back());
          journal.pop_back();
        } else {
          FUZZ_CHECK(message == "nothing to undo", "undo: %s", message.c_str());
        }
        break;
      }
      case 12: {
        const int rc = tb_redo();
        const std::string message = tb_last_error();
        FUZZ_CHECK(rc == (undone.empty() ? -1 : 0), "redo = %d (%s) with %zu undone", rc, message.c_str(),
                   undone.size());
        if (rc == 0) {
          journal.push_back(undone.back());
          undone.pop_back();
        } else {
          FUZZ_CHECK(message == "nothing to redo", "redo: %s", message.c_str());
        }
        break;
      }
      case 13: {  // a range of bytes, straight into the host's buffer
        const std::int64_t offset = pick_offset(in, cur) % (cur + 32), len = in.u16() % 5000;
        Bytes got(static_cast<std::size_t>(len) + 1, 0xA5);
        const std::int64_t n = tb_read(offset, got.data(), len);
        const std::int64_t want = std::max<std::int64_t>(0, std::min(len, cur - offset));
        FUZZ_CHECK(n == want, "read %lld at %lld: %lld, want %lld (%s)", static_cast<long long>(len),
                   static_cast<long long>(offset), static_cast<long long>(n), static_cast<long long>(want),
                   tb_last_error());
        FUZZ_CHECK(std::equal(got.begin(), got.begin() + n, logical.begin() + std::min(offset, cur)),
                   "read bytes at %lld", static_cast<long long>(offset));
        FUZZ_CHECK(got[static_cast<std::size_t>(n)] == 0xA5, "read wrote past its count");
        break;
      }
      default: {  // the size alone, before any view has built the file
        const std::int64_t got = tb_file_size();
        FUZZ_CHECK(got == cur, "size %lld, want %lld", static_cast<long long>(got), static_cast<long long>(cur));
        break;
      }
    }
    logical = tbtest::model_materialize(base, journal);
    const Bytes &now = logical;
    const std::int64_t size_now = tb_file_size();
    FUZZ_CHECK(size_now == static_cast<std::int64_t>(now.size()), "after step %d (op %d): size %lld, want %zu", step,
               kind, static_cast<long long>(size_now), now.size());
    FUZZ_CHECK(read_logical(size_now) == now, "after step %d (op %d): the bytes differ from the model", step, kind);
  }
  tb_close();
  return 0;
}
