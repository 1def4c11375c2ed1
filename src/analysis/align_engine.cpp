#include "analysis/align_engine.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "analysis/align_anchors.h"
#include "analysis/align_myers.h"

namespace {

// The top level keeps its anchors to about a million per file; a denser
// level is used only on gaps where it finds at most four million.
constexpr std::int64_t kMaxTopAnchors = std::int64_t{1} << 20;
constexpr std::int64_t kMaxLevelAnchors = std::int64_t{4} << 20;
constexpr std::int64_t kTopSpacing = 4096;
constexpr std::int64_t kFinestSpacing = 32;
// Byte comparisons and steps one Myers search may take.
constexpr std::int64_t kMyersBudget = std::int64_t{64} << 20;

// Bytes compared per step of the trims and the positional comparison.
constexpr std::int64_t kStep = AlignSide::kFill;

// Index of the first differing byte of p[0, n) and q[0, n), or n.
std::int64_t first_difference(const unsigned char *p, const unsigned char *q, std::int64_t n) {
  std::int64_t i = 0;
  constexpr std::int64_t kBlock = 256;
  while (i + kBlock <= n && std::memcmp(p + i, q + i, kBlock) == 0) i += kBlock;
  while (i < n && p[i] == q[i]) ++i;
  return i;
}

// Bytes equal at the ends of p[0, n) and q[0, n), counted backwards.
std::int64_t last_difference_run(const unsigned char *p, const unsigned char *q, std::int64_t n) {
  std::int64_t i = n;
  constexpr std::int64_t kBlock = 256;
  while (i >= kBlock && std::memcmp(p + i - kBlock, q + i - kBlock, kBlock) == 0) i -= kBlock;
  while (i > 0 && p[i - 1] == q[i - 1]) --i;
  return n - i;
}

class Aligner {
 public:
  Aligner(AlignSide &a, AlignSide &b, OpTable &ops, const AlignHooks &hooks)
      : a_(a), b_(b), sink_(ops), hooks_(hooks) {
    total_ = 2 * (a.size() + b.size());
    const std::int64_t longer = std::max(a.size(), b.size());
    std::int64_t top = kTopSpacing;
    while (top < longer / kMaxTopAnchors) top *= 2;
    for (std::int64_t s = top;; s = std::max(kFinestSpacing, s / 8)) {
      levels_.push_back(tq_anchor_level(s));
      if (s == kFinestSpacing) break;
    }
  }

  AlignOutcome run() {
    bool ok = range(0, a_.size(), 0, b_.size(), 0, false) && sink_.finish();
    if (!ok && outcome_.status == AlignOutcome::ok) outcome_.status = AlignOutcome::no_memory;
    return outcome_;
  }

 private:
  bool tick() {
    if (hooks_.tick == nullptr) return true;
    std::int64_t done = std::min(total_, a_.bytes_read() + b_.bytes_read());
    if (hooks_.tick(hooks_.ctx, done, total_)) return true;
    outcome_.status = AlignOutcome::cancelled;
    return false;
  }

  // A null view: record which side failed.
  bool read_failed(AlignSide &side) {
    if (side.failure() == ENOMEM) {
      outcome_.status = AlignOutcome::no_memory;
    } else {
      outcome_.status = AlignOutcome::read_failed;
      outcome_.side = &side == &a_ ? 1 : 2;
      outcome_.failure = side.failure();
    }
    return false;
  }

  // Equal bytes at the start of a[a0, a0 + n) and b[b0, b0 + n); -1 on failure.
  std::int64_t common_prefix(std::int64_t a0, std::int64_t b0, std::int64_t n) {
    std::int64_t done = 0;
    while (done < n) {
      const std::int64_t c = std::min(kStep, n - done);
      const unsigned char *p = a_.view(a0 + done, c);
      if (p == nullptr) return read_failed(a_), -1;
      const unsigned char *q = b_.view(b0 + done, c);
      if (q == nullptr) return read_failed(b_), -1;
      const std::int64_t same = first_difference(p, q, c);
      done += same;
      if (same < c) break;
      if (!tick()) return -1;
    }
    return done;
  }

  // Equal bytes at the end of a[.., a1) and b[.., b1), at most n; -1 on failure.
  std::int64_t common_suffix(std::int64_t a1, std::int64_t b1, std::int64_t n) {
    std::int64_t done = 0;
    while (done < n) {
      const std::int64_t c = std::min(kStep, n - done);
      const unsigned char *p = a_.view(a1 - done - c, c, true);
      if (p == nullptr) return read_failed(a_), -1;
      const unsigned char *q = b_.view(b1 - done - c, c, true);
      if (q == nullptr) return read_failed(b_), -1;
      const std::int64_t same = last_difference_run(p, q, c);
      done += same;
      if (same < c) break;
      if (!tick()) return -1;
    }
    return done;
  }

  bool copy(std::int64_t n) { return sink_.copy(n); }
  bool change(std::int64_t n, std::int64_t m) { return sink_.change(n, m); }

  // Aligns a[a0, a1) with b[b0, b1) using anchors of `level` and finer.
  // `trimmed`: their common start and end are known to be gone already.
  bool range(std::int64_t a0, std::int64_t a1, std::int64_t b0, std::int64_t b1, std::size_t level, bool trimmed) {
    std::int64_t tail = 0;
    if (!trimmed) {
      const std::int64_t head = common_prefix(a0, b0, std::min(a1 - a0, b1 - b0));
      if (head < 0 || !copy(head)) return false;
      a0 += head;
      b0 += head;
      tail = common_suffix(a1, b1, std::min(a1 - a0, b1 - b0));
      if (tail < 0) return false;
      a1 -= tail;
      b1 -= tail;
    }
    if (!middle(a0, a1, b0, b1, level)) return false;
    return copy(tail);
  }

  bool middle(std::int64_t a0, std::int64_t a1, std::int64_t b0, std::int64_t b1, std::size_t level) {
    const std::int64_t n = a1 - a0, m = b1 - b0;
    if (n == 0 || m == 0) return change(n, m);
    // Too short for two windows of this level: nothing to anchor.
    while (level < levels_.size() && std::min(n, m) < 2 * levels_[level].window) ++level;
    // A gap too long for this level's anchors to be held is too long for
    // every denser one.
    if (level > 0 && level < levels_.size() && std::max(n, m) / levels_[level].spacing > kMaxLevelAnchors)
      level = levels_.size();
    if (level >= levels_.size()) return unanchored(a0, n, b0, m);
    std::vector<AnchorPair> chain;
    if (!anchors(a0, a1, b0, b1, levels_[level], chain)) return false;
    if (chain.empty()) {
      if (n == m) return same_positions(a0, b0, n);
      return middle(a0, a1, b0, b1, level + 1);
    }
    std::int64_t ca = a0, cb = b0;
    for (const AnchorPair &p : chain) {
      if (!range(ca, p.a_off, cb, p.b_off, level + 1, false)) return false;
      ca = p.a_off;
      cb = p.b_off;
    }
    return range(ca, a1, cb, b1, level + 1, false);
  }

  bool anchors(std::int64_t a0, std::int64_t a1, std::int64_t b0, std::int64_t b1, const AnchorLevel &level,
               std::vector<AnchorPair> &chain) {
    try {
      found_a_.clear();
      found_b_.clear();
      auto on_block = [this](std::int64_t) { return tick(); };
      if (!tq_scan_anchors(a_, a0, a1, level, found_a_, on_block))
        return outcome_.status == AlignOutcome::cancelled ? false : read_failed(a_);
      if (!tq_scan_anchors(b_, b0, b1, level, found_b_, on_block))
        return outcome_.status == AlignOutcome::cancelled ? false : read_failed(b_);
      tq_chain_anchors(found_a_, found_b_, chain);
    } catch (const std::bad_alloc &) {
      outcome_.status = AlignOutcome::no_memory;
      return false;
    }
    return true;
  }

  // A gap that no anchor splits.
  bool unanchored(std::int64_t a0, std::int64_t n, std::int64_t b0, std::int64_t m) {
    if (n == m) return same_positions(a0, b0, n);
    const std::int64_t lower = n > m ? n - m : m - n;
    if (lower > kMaxGapEdits || n > AlignSide::kWindow || m > AlignSide::kWindow) return change(n, m);
    const unsigned char *p = a_.view(a0, n);
    if (p == nullptr) return read_failed(a_);
    const unsigned char *q = b_.view(b0, m);
    if (q == nullptr) return read_failed(b_);
    bool found;
    try {
      found = tq_myers(p, n, q, m, kMaxGapEdits, kMyersBudget, trace_, runs_);
    } catch (const std::bad_alloc &) {
      found = false;
    }
    if (!found) return change(n, m);
    for (const MyersRun &r : runs_)
      if (!(r.copy ? copy(r.a_len) : change(r.a_len, r.b_len))) return false;
    return true;
  }

  // Two ranges of one length that no anchor splits are one replace, cut only
  // where their bytes agree at the same positions (the sink folds short
  // agreements back in).
  bool same_positions(std::int64_t a0, std::int64_t b0, std::int64_t n) {
    for (std::int64_t done = 0; done < n;) {
      const std::int64_t c = std::min(kStep, n - done);
      const unsigned char *p = a_.view(a0 + done, c);
      if (p == nullptr) return read_failed(a_);
      const unsigned char *q = b_.view(b0 + done, c);
      if (q == nullptr) return read_failed(b_);
      for (std::int64_t i = 0; i < c;) {
        std::int64_t j = i;
        const bool equal = p[i] == q[i];
        while (j < c && (p[j] == q[j]) == equal) ++j;
        if (!(equal ? copy(j - i) : change(j - i, j - i))) return false;
        i = j;
      }
      done += c;
      if (!tick()) return false;
    }
    return true;
  }

  AlignSide &a_, &b_;
  OpSink sink_;
  const AlignHooks &hooks_;
  std::int64_t total_;
  std::vector<AnchorLevel> levels_;
  std::vector<Anchor> found_a_, found_b_;
  std::vector<std::int32_t> trace_;
  std::vector<MyersRun> runs_;
  AlignOutcome outcome_;
};

}  // namespace

AlignOutcome tq_align(AlignSide &a, AlignSide &b, OpTable &ops, const AlignHooks &hooks) {
  ops.clear();
  AlignOutcome outcome;
  try {
    Aligner aligner(a, b, ops, hooks);
    outcome = aligner.run();
  } catch (const std::bad_alloc &) {
    outcome.status = AlignOutcome::no_memory;
  }
  if (outcome.status != AlignOutcome::ok) ops.clear();
  return outcome;
}
