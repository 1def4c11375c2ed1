/*
 * Keeps an alignment's operations in order, the first in memory and later ones in blocks in a
 * temporary file, and merges raw byte runs before they are stored. OpSink holds back at most one
 * change and one copy after it, since the next run may still join them, and pushes each to the
 * table once it is settled. The last operations therefore reach the table only through finish(). A
 * failed push makes the sink refuse further runs.
 */
#include "analysis/align_ops.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <new>
#include <string>

const char *tq_align_kind_name(AlignKind kind) {
  switch (kind) {
    case AlignKind::copy: return "copy";
    case AlignKind::insert: return "insert";
    case AlignKind::del: return "delete";
    case AlignKind::replace: return "replace";
  }
  return "";
}

namespace {

constexpr std::size_t kSpillBlock = 4096;  // operations per write and per read

// An unnamed file in $TMPDIR (or /tmp) that disappears with its descriptor.
int open_spill_file() {
  const char *dir = std::getenv("TMPDIR");
  if (dir == nullptr || *dir == '\0') dir = "/tmp";
  int fd = ::open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // Reached where O_TMPFILE fails, for instance on a file system without support for it. Unlinking
  // the name at once leaves the descriptor as the file's only hold.
  std::string name = std::string(dir) + "/tbhex-align-XXXXXX";
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(name.c_str());
  return fd;
}

bool write_all(int fd, const void *data, std::size_t n, off_t at) {
  const char *p = static_cast<const char *>(data);
  while (n > 0) {
    ssize_t w = ::pwrite(fd, p, n, at);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
    at += w;
  }
  return true;
}

}  // namespace

bool OpTable::push(const AlignOp &op) {
  try {
    if (count_ < kInMemory) {
      if (head_.empty()) head_.reserve(1024);
      head_.push_back(op);
    } else if (!spill(op)) {
      return false;
    }
  } catch (const std::bad_alloc &) {
    return false;
  }
  // Counted only once stored, so a failed push leaves size() and the totals as they were.
  ++count_;
  switch (op.kind) {
    case AlignKind::copy: totals_.copied += op.a_len; break;
    case AlignKind::insert: totals_.inserted += op.b_len; break;
    case AlignKind::del: totals_.deleted += op.a_len; break;
    case AlignKind::replace:
      totals_.replaced += op.a_len;
      totals_.replaced_by += op.b_len;
      break;
  }
  return true;
}

bool OpTable::spill(const AlignOp &op) {
  if (!spill_fd_) {
    spill_fd_.reset(open_spill_file());
    if (!spill_fd_) return false;
    spill_buf_.reserve(kSpillBlock);
  }
  spill_buf_.push_back(Packed{op.a_off, op.a_len, op.b_off, op.b_len, static_cast<std::int64_t>(op.kind)});
  if (spill_buf_.size() == kSpillBlock) {
    // Only whole blocks are written, so spilled_ stays a multiple of kSpillBlock. A Packed takes
    // 40 bytes: with 8192 operations spilled, the next block goes to byte 327680.
    if (!write_all(spill_fd_.get(), spill_buf_.data(), kSpillBlock * sizeof(Packed),
                   static_cast<off_t>(spilled_) * static_cast<off_t>(sizeof(Packed))))
      return false;
    spilled_ += static_cast<std::int64_t>(kSpillBlock);
    spill_buf_.clear();
  }
  return true;
}

bool OpTable::get(std::int64_t i, AlignOp &op) const {
  if (i < 0 || i >= count_) return false;
  if (i < kInMemory) {
    op = head_[static_cast<std::size_t>(i)];
    return true;
  }
  std::int64_t s = i - kInMemory;
  const Packed *p;
  // Not written yet: the newest operations are still in the write buffer.
  if (s >= spilled_) {
    p = &spill_buf_[static_cast<std::size_t>(s - spilled_)];
  } else {
    // Rounds down to the block's first operation. For s = 5000 that is 4096, so the read starts at
    // byte 163840 and the operation is entry 904 of the block.
    const std::int64_t first = s / static_cast<std::int64_t>(kSpillBlock) * static_cast<std::int64_t>(kSpillBlock);
    if (first != read_first_) {
      // Forgotten before the buffer is overwritten, so a failed read cannot leave a half-filled
      // block that passes for a kept one.
      read_first_ = -1;
      try {
        read_buf_.resize(kSpillBlock);
      } catch (const std::bad_alloc &) {
        return false;
      }
      const std::size_t bytes = kSpillBlock * sizeof(Packed);
      std::size_t got = 0;
      while (got < bytes) {
        ssize_t r = ::pread(spill_fd_.get(), reinterpret_cast<char *>(read_buf_.data()) + got, bytes - got,
                            static_cast<off_t>(first) * static_cast<off_t>(sizeof(Packed)) + static_cast<off_t>(got));
        if (r <= 0) return false;
        got += static_cast<std::size_t>(r);
      }
      read_first_ = first;
    }
    p = &read_buf_[static_cast<std::size_t>(s - first)];
  }
  op = AlignOp{p->a_off, p->a_len, p->b_off, p->b_len, static_cast<AlignKind>(p->kind)};
  return true;
}

void OpTable::clear() {
  // Swapping with an empty vector gives the memory back, which clear() would not. Closing the
  // descriptor drops the spill file, and read_first_ must go too, or get() could answer from the
  // old block.
  std::vector<AlignOp>().swap(head_);
  std::vector<Packed>().swap(spill_buf_);
  std::vector<Packed>().swap(read_buf_);
  spill_fd_.reset();
  spilled_ = 0;
  count_ = 0;
  read_first_ = -1;
  totals_ = AlignTotals{};
}

// After each successful call, start + change + copy_len_ equals the position on both sides. For
// example, change(1, 1), copy(3), change(2, 0) leaves one pending replace of 6 bytes by 4, whereas
// a copy of 8 would have pushed the first change and stood by itself.
bool OpSink::add(bool is_copy, std::int64_t a_len, std::int64_t b_len) {
  if (!ok_) return false;
  if (a_len == 0 && b_len == 0) return true;
  if (is_copy) {
    copy_len_ += a_len;
    // Long enough to stand: the change before it is settled.
    if (copy_len_ >= kMinCopy && (change_a_ | change_b_) != 0 && !flush_change()) return false;
  } else if ((change_a_ | change_b_) != 0 && copy_len_ < kMinCopy) {
    // A short copy between two changes joins them.
    change_a_ += copy_len_ + a_len;
    change_b_ += copy_len_ + b_len;
    copy_len_ = 0;
  } else {
    // No change is pending before this copy, or it was long enough to settle one, so it is stored
    // at any length; this keeps a short copy at the start of the files.
    if (!flush_change() || !flush_copy()) return false;
    start_a_ = a_pos_;
    start_b_ = b_pos_;
    change_a_ = a_len;
    change_b_ = b_len;
  }
  a_pos_ += a_len;
  b_pos_ += b_len;
  return true;
}

bool OpSink::flush_change() {
  if ((change_a_ | change_b_) == 0) return true;
  AlignKind kind = change_a_ == 0 ? AlignKind::insert : change_b_ == 0 ? AlignKind::del : AlignKind::replace;
  ok_ = table_.push(AlignOp{start_a_, change_a_, start_b_, change_b_, kind});
  // Moves the start past the change, to where the pending copy begins; flush_copy() relies on it,
  // so the change must go first.
  start_a_ += change_a_;
  start_b_ += change_b_;
  change_a_ = change_b_ = 0;
  return ok_;
}

bool OpSink::flush_copy() {
  if (copy_len_ == 0) return true;
  ok_ = table_.push(AlignOp{start_a_, copy_len_, start_b_, copy_len_, AlignKind::copy});
  start_a_ += copy_len_;
  start_b_ += copy_len_;
  copy_len_ = 0;
  return ok_;
}

bool OpSink::finish() { return flush_change() && flush_copy(); }
