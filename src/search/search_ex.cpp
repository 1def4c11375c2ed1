// The searches hosts asked for beside the plain one: over the logical file,
// with overlapping matches, and backward from the start. A plain scan of
// stretches read whole (memchr for one exact byte of the pattern, then the
// masked comparison), in the table of the plain search.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/error.h"
#include "core/logical.h"
#include "core/pass_meter.h"
#include "core/state.h"
#include "core/stretch_reader.h"
#include "search/match_table.h"
#include "search/scan.h"
#include "tbhex.h"

namespace {

constexpr int kKnownFlags = TB_SEARCH_LOGICAL | TB_SEARCH_OVERLAP | TB_SEARCH_BACKWARD;
// Candidates looked at per stretch: one read, one meter step.
constexpr std::int64_t kStretch = std::int64_t{1} << 20;

struct Pattern {
  const unsigned char *bytes;
  const unsigned char *mask;
  std::int64_t len;
  std::int64_t anchor;  // an exact byte that memchr looks for; -1 when every byte is a wildcard

  bool matches(const unsigned char *at) const {
    for (std::int64_t i = 0; i < len; ++i)
      if (mask[i] == 0xFF && at[i] != bytes[i]) return false;
    return true;
  }
};

Pattern pattern_of(const MatchTable &t) {
  Pattern p{t.search_pat, t.search_mask, t.search_patlen, -1};
  // The last exact byte: for text its letters are about as rare as the first,
  // and a run of equal leading bytes (zeros) does not flood the filter.
  for (std::int64_t i = p.len - 1; i >= 0 && p.anchor < 0; --i)
    if (p.mask[i] == 0xFF) p.anchor = i;
  return p;
}

// The bytes searched: the logical file or the file as opened.
class Haystack {
 public:
  Haystack(FileState &S, bool logical) : S_(S), logical_(logical) {}
  std::int64_t size() const { return logical_ ? tq_logical_size(S_) : S_.map_len; }
  // Reads [at, at + n), all inside size(). False with the message.
  bool read(std::int64_t at, unsigned char *dst, std::int64_t n) const {
    if (logical_) return tq_logical_read(S_, at, dst, n) == n;
    return tq_read_open_file(S_, at, dst, n);
  }

 private:
  FileState &S_;
  bool logical_;
};

// Candidates [0, n) of buf (which holds n + len - 1 bytes), from `from` on,
// each match given to add(); after a match the next candidate is `step`
// further. Returns the first candidate not looked at (may lie past n).
template <class Add>
std::int64_t scan_forward(const Pattern &p, const unsigned char *buf, std::int64_t n, std::int64_t from,
                          std::int64_t step, Add &&add) {
  std::int64_t c = from;
  while (c < n) {
    if (p.anchor >= 0) {
      const void *hit = std::memchr(buf + c + p.anchor, p.bytes[p.anchor], static_cast<std::size_t>(n - c));
      if (hit == nullptr) return n;
      c = static_cast<const unsigned char *>(hit) - buf - p.anchor;
    }
    if (p.matches(buf + c)) {
      add(c);
      c += step;
    } else {
      ++c;
    }
  }
  return c;
}

// Candidates [0, n) of buf from the last down, each match given to add().
template <class Add>
void scan_backward(const Pattern &p, const unsigned char *buf, std::int64_t n, Add &&add) {
  std::int64_t end = n;  // candidates below end are left
  while (end > 0) {
    std::int64_t c = end - 1;
    if (p.anchor >= 0) {
      const void *hit = memrchr(buf + p.anchor, p.bytes[p.anchor], static_cast<std::size_t>(end));
      if (hit == nullptr) return;
      c = static_cast<const unsigned char *>(hit) - buf - p.anchor;
    }
    if (p.matches(buf + c)) add(c);
    end = c;
  }
}

int search_ex(FileState &S, MatchTable &t, std::int64_t start, int flags) {
  const Pattern pat = pattern_of(t);
  const Haystack hay(S, (flags & TB_SEARCH_LOGICAL) != 0);
  t.logical = (flags & TB_SEARCH_LOGICAL) != 0;
  const bool backward = (flags & TB_SEARCH_BACKWARD) != 0;
  const std::int64_t step = backward || (flags & TB_SEARCH_OVERLAP) ? 1 : pat.len;
  const std::int64_t size = hay.size();
  const std::int64_t last = size - pat.len;  // the last candidate
  const std::int64_t first = std::max<std::int64_t>(start, 0);
  // Forward: candidates first..last; backward: those below start, nearest first.
  const std::int64_t hi = std::min(first, last + 1);
  const std::int64_t candidates = backward ? std::max<std::int64_t>(hi, 0) : std::max<std::int64_t>(last + 1 - first, 0);
  PassMeter meter(candidates, &S.signals);
  if (!meter.reached(0)) return tq_pass_failed(kPassStopped, S.path);
  if (candidates == 0) return 0;

  ReadBuffer buf = tq_read_buffer(kStretch + pat.len - 1);
  if (buf == nullptr) {
    tq_err("out of memory");
    return -1;
  }
  ScanSink sink{t.matches, kMaxStoredMatches};
  std::int64_t done = 0;
  if (!backward) {
    std::int64_t next = first;  // the next candidate
    while (next <= last) {
      const std::int64_t at = next, n = std::min(kStretch, last + 1 - at);
      if (!hay.read(at, buf.get(), n + pat.len - 1)) return -1;
      next = at + scan_forward(pat, buf.get(), n, 0, step, [&](std::int64_t c) { sink.add(at + c); });
      done = std::min(next, last + 1) - first;
      if (!meter.reached(done)) return tq_pass_failed(kPassStopped, S.path);
    }
  } else {
    for (std::int64_t end = hi; end > 0;) {
      const std::int64_t at = std::max<std::int64_t>(0, end - kStretch), n = end - at;
      if (!hay.read(at, buf.get(), n + pat.len - 1)) return -1;
      scan_backward(pat, buf.get(), n, [&](std::int64_t c) { sink.add(at + c); });
      end = at;
      if (!meter.reached(hi - end)) return tq_pass_failed(kPassStopped, S.path);
    }
  }
  t.n_matches = sink.stored;
  t.n_total = sink.total;
  return 0;
}

}  // namespace

extern "C" int tbf_search_ex(tb_file *f, const char *mode, const char *pattern, int64_t start, int flags) noexcept {
  if (flags == 0) return tbf_search(f, mode, pattern, start);
  FileState &S = tq_state(f);
  MatchTable *t = tq_begin_search(S, mode, pattern);
  if (t == nullptr) return -1;
  if ((flags & ~kKnownFlags) != 0) {
    tq_err("unknown search flags: 0x%x", static_cast<unsigned>(flags));
    return -1;
  }
  return search_ex(S, *t, start, flags);
}

extern "C" int tb_search_ex(const char *mode, const char *pattern, int64_t start, int flags) noexcept {
  return tbf_search_ex(tq_default_file(), mode, pattern, start, flags);
}
