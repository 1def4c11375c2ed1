/*
 * Aligns a file the caller has open or mapped with a second one opened here by path, then serves
 * the stored operations as text. tq_align_into() fills the table, and the other functions only
 * read it. Their texts live in buffers of the calling thread, one per function, so a result lasts
 * until that thread calls the same function again. Errors are reported through tq_err and its
 * relatives, next to a -1 or a text.
 */
#include "analysis/align_table.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "analysis/align_engine.h"
#include "core/error.h"
#include "core/fd.h"
#include "core/pass_meter.h"
#include "core/stretch_reader.h"

namespace {

constexpr std::size_t kFieldOutSize = 1024;
// Most operations in one tq_align_json() page. It also sizes the JSON buffer, so raising it costs
// memory in each thread that asks for a text.
constexpr std::int32_t kMaxPage = 1000;
// The longest operation in JSON, with its separator, is under 160 bytes.
constexpr std::size_t kJsonOutSize = kMaxPage * 160 + 16;

// Each thread's texts, made on its first call that needs them.
struct AlignTexts {
  char field[kFieldOutSize];
  char json[kJsonOutSize];
  char totals[512];
};

AlignTexts *texts() {
  thread_local std::unique_ptr<AlignTexts> mine;
  if (!mine) {
    // The non-throwing new turns a lack of memory into a null that callers check, and a later call
    // tries again.
    mine.reset(new (std::nothrow) AlignTexts);
    if (!mine) tq_err("out of memory");
  }
  return mine.get();
}

// Returned when a thread's buffers cannot be made, so callers get a valid pointer even then.
char empty_text[1];

}  // namespace

int tq_align_into(AlignTable &table, int fd, const unsigned char *map, std::int64_t len, const char *path,
                  const char *other_path, PassSignals &signals) {
  // Emptied before any check, so every failure leaves an empty table with zero sizes, not the
  // previous alignment.
  table.ops.clear();
  table.size = table.other_size = 0;
  if (other_path == nullptr) {
    tq_err("NULL path");
    return -1;
  }
  // Without O_NONBLOCK, opening a FIFO would wait until something opens it for writing.
  UniqueFd other(::open(other_path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!other) {
    // Copied first, since the calls that build the message may change errno.
    const int err = errno;
    tq_err_sys(err, "cannot open other file: %s (%s)", other_path, std::strerror(err));
    return -1;
  }
  struct stat st;
  if (::fstat(other.get(), &st) != 0) {
    tq_err_sys(errno, "fstat failed: %s", other_path);
    return -1;
  }
  // As for the comparison, what is not a regular file reads as its size says
  // (a FIFO or a device as empty).
  const std::int64_t other_len = S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : 0;
  // This side only borrows the caller's descriptor or map, while the other side reads through
  // `other`, which closes on return.
  AlignSide a(fd, map, len);
  AlignSide b(other.get(), nullptr, other_len);
  // The engine reads each file about twice: once for its anchors, once to
  // compare what lies between them.
  PassMeter meter(2 * (len + other_len), &signals);
  // A refusal here ends the pass before a byte of either file is read.
  if (!meter.reached(0)) return tq_pass_failed(kPassStopped, path);
  AlignHooks hooks;
  hooks.ctx = &meter;
  // A lambda without captures converts to the plain function pointer the hook needs, so the meter
  // travels through ctx. The total is ignored because the meter was built with the same figure.
  hooks.tick = [](void *ctx, std::int64_t done, std::int64_t) { return static_cast<PassMeter *>(ctx)->reached(done); };
  const AlignOutcome outcome = tq_align(a, b, table.ops, hooks);
  switch (outcome.status) {
    case AlignOutcome::ok:
      table.size = len;
      table.other_size = other_len;
      return 0;
    case AlignOutcome::read_failed:
      return tq_pass_failed(outcome.failure, outcome.side == 1 ? path : other_path);
    case AlignOutcome::no_memory:
      tq_err("out of memory");
      return -1;
    case AlignOutcome::cancelled:
      return tq_pass_failed(kPassStopped, path);
  }
  return -1;
}

std::int64_t tq_align_count(const AlignTable &table) { return table.ops.size(); }

namespace {

bool get_op(const AlignTable &table, std::int64_t i, AlignOp &op) {
  if (table.ops.get(i, op)) return true;
  // EIO stands in when errno is zero, so that the message still names an error.
  const int err = errno != 0 ? errno : EIO;
  tq_err_sys(err, "read failed: operation table (%s)", std::strerror(err));
  return false;
}

}  // namespace

const char *tq_align_field(const AlignTable &table, std::int64_t index, const char *field) {
  AlignTexts *t = texts();
  if (t == nullptr) return empty_text;
  char *out = t->field;
  out[0] = '\0';
  if (index < 0 || index >= table.ops.size()) {
    tq_err("align index out of range");
    return out;
  }
  // A null field gives its text without an error, unlike an unknown name. The index is checked
  // first, so a bad index is reported either way.
  if (field == nullptr) return out;
  AlignOp op;
  if (!get_op(table, index, op)) return out;
  if (std::strcmp(field, "kind") == 0)
    std::snprintf(out, kFieldOutSize, "%s", tq_align_kind_name(op.kind));
  else if (std::strcmp(field, "offset") == 0)
    std::snprintf(out, kFieldOutSize, "0x%016llx", static_cast<unsigned long long>(op.a_off));
  else if (std::strcmp(field, "len") == 0)
    std::snprintf(out, kFieldOutSize, "%lld", static_cast<long long>(op.a_len));
  else if (std::strcmp(field, "other_offset") == 0)
    std::snprintf(out, kFieldOutSize, "0x%016llx", static_cast<unsigned long long>(op.b_off));
  else if (std::strcmp(field, "other_len") == 0)
    std::snprintf(out, kFieldOutSize, "%lld", static_cast<long long>(op.b_len));
  else
    tq_err("unknown field: %s (kind|offset|len|other_offset|other_len)", field);
  return out;
}

// Writes one page of operations as a JSON array. A count of zero or less means 64, and a negative
// `first` means 0. With 70 operations, first 64 and count 0, the end is min(70, 128), so six are
// written; a `first` at the end gives an empty array.
const char *tq_align_json(const AlignTable &table, std::int64_t first, std::int32_t count) {
  AlignTexts *t = texts();
  if (t == nullptr) return empty_text;
  char *out = t->json;
  if (count <= 0) count = 64;
  if (count > kMaxPage) count = kMaxPage;
  if (first < 0) first = 0;
  std::size_t used = 0;
  out[used++] = '[';
  const std::int64_t end = std::min(table.ops.size(), first + count);
  for (std::int64_t i = first; i < end; ++i) {
    AlignOp op;
    if (!get_op(table, i, op)) {
      // Drops what was already written, so a failed read never returns an array cut off in the
      // middle.
      out[0] = '\0';
      return out;
    }
    // snprintf returns the length it needed, not what fitted, so `used` is right only while each
    // operation stays within the 160 bytes allotted to it. A new key in the format has to keep to
    // that or raise the allotment.
    used += static_cast<std::size_t>(std::snprintf(
        out + used, kJsonOutSize - used,
        "%s{\"kind\":\"%s\",\"offset\":\"0x%016llx\",\"len\":%lld,\"other_offset\":\"0x%016llx\",\"other_len\":%lld}",
        i == first ? "" : ", ", tq_align_kind_name(op.kind), static_cast<unsigned long long>(op.a_off),
        static_cast<long long>(op.a_len), static_cast<unsigned long long>(op.b_off),
        static_cast<long long>(op.b_len)));
  }
  out[used++] = ']';
  out[used] = '\0';
  return out;
}

// Uses counters held in memory, so it never reads the spill file. After a successful alignment,
// copied + deleted + replaced equals size, and copied + inserted + replaced_by equals other_size.
const char *tq_align_totals_json(const AlignTable &table) {
  AlignTexts *t = texts();
  if (t == nullptr) return empty_text;
  const AlignTotals &s = table.ops.totals();
  std::snprintf(t->totals, sizeof t->totals,
                "{\"size\":%lld,\"other_size\":%lld,\"count\":%lld,\"copied\":%lld,\"inserted\":%lld,"
                "\"deleted\":%lld,\"replaced\":%lld,\"replaced_by\":%lld}",
                static_cast<long long>(table.size), static_cast<long long>(table.other_size),
                static_cast<long long>(table.ops.size()), static_cast<long long>(s.copied),
                static_cast<long long>(s.inserted), static_cast<long long>(s.deleted),
                static_cast<long long>(s.replaced), static_cast<long long>(s.replaced_by));
  return t->totals;
}
