#include "core/logical.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <random>

#include <unistd.h>

#include "core/byte_range.h"
#include "core/error.h"
#include "core/read_exactly.h"
#include "core/state.h"
#include "core/stretch_reader.h"
#include "tbhex.h"

namespace {

// How many bytes a deletion removes from a logical file of `cur` bytes: none
// when it starts at or past the end, and never more than run to the end.
std::int64_t deleted_bytes(const StagedEdit &e, std::int64_t cur) {
  if (e.offset >= cur || e.len <= 0) return 0;
  return std::min(e.len, cur - e.offset);
}

std::int64_t size_from_journal(const FileState &S);

}  // namespace

// The pieces live in an implicit treap keyed by byte position, so each journal
// entry costs O(log pieces) to apply and to take back, and a read finds each
// piece it needs in O(log pieces): staging and undo keep it up to date at
// once, whatever the length of the journal. Only the save walks all pieces,
// flattened into an array first.
struct LogicalFile {
  explicit LogicalFile(const FileState &file) : S(file) {}

  struct Node {
    Piece piece;
    std::uint32_t priority;
    std::int32_t left = -1, right = -1;
    std::int64_t total = 0;  // bytes in this subtree
  };

  const FileState &S;  // whose journal and base the pieces reflect
  std::vector<Node> nodes;
  std::int32_t root = -1;
  std::int64_t applied = 0;  // journal entries reflected in the treap
  std::int64_t len = 0;
  std::minstd_rand rng{0x7468u};

  // What applying an entry did, so that undo takes it back without a
  // rebuild: it put bytes [at, at + added) in place of the subtree `removed`
  // (-1: none), which stays intact in the arena, unreachable, until then.
  struct Change {
    std::int32_t removed;
    std::int64_t at;
    std::int64_t added;
  };
  std::vector<Change> changes;  // one per applied entry, in journal order

  std::vector<Piece> pieces;         // flattened, in logical order, while `flat`
  std::vector<std::int64_t> starts;  // logical offset of each piece
  bool flat = false;

  // Drops every piece and starts again from the base (the kept copy or the
  // mapping); the next build applies the journal from there.
  void reset_to_base() {
    nodes.clear();
    changes.clear();
    root = -1;
    len = tq_base_len(S);
    if (len > 0) root = make(Piece{tq_base_bytes(S), len});
    applied = 0;
    flat = false;
  }

  std::int64_t total(std::int32_t t) const { return t < 0 ? 0 : nodes[t].total; }
  void update(std::int32_t t) {
    nodes[t].total = nodes[t].piece.len + total(nodes[t].left) + total(nodes[t].right);
  }

  std::int32_t make(Piece piece) {
    assert(piece.bytes != nullptr && piece.len > 0);
    nodes.push_back(Node{piece, static_cast<std::uint32_t>(rng()), -1, -1, piece.len});
    return static_cast<std::int32_t>(nodes.size() - 1);
  }

  std::int32_t merge(std::int32_t a, std::int32_t b) {
    if (a < 0) return b;
    if (b < 0) return a;
    if (nodes[a].priority > nodes[b].priority) {
      nodes[a].right = merge(nodes[a].right, b);
      update(a);
      return a;
    }
    nodes[b].left = merge(a, nodes[b].left);
    update(b);
    return b;
  }

  // Splits t into the first k bytes and the rest, cutting a piece in two when
  // k falls inside it. The cut-off tail is a new node with a priority of its
  // own, so it joins the right part only at the top: placed deeper, it could
  // end up above nodes of lower priority and the tree would lose its balance.
  void split(std::int32_t t, std::int64_t k, std::int32_t &l, std::int32_t &r) {
    assert(k >= 0 && k <= total(t));
    std::int32_t tail = -1;
    split_at(t, k, l, r, tail);
    if (tail >= 0) r = merge(tail, r);
  }

  void split_at(std::int32_t t, std::int64_t k, std::int32_t &l, std::int32_t &r, std::int32_t &tail) {
    if (t < 0) {
      l = r = -1;
      return;
    }
    std::int64_t left_total = total(nodes[t].left);
    std::int64_t here = nodes[t].piece.len;
    if (k <= left_total) {
      std::int32_t a, b;
      split_at(nodes[t].left, k, a, b, tail);
      nodes[t].left = b;
      update(t);
      l = a;
      r = t;
    } else if (k >= left_total + here) {
      std::int32_t a, b;
      split_at(nodes[t].right, k - left_total - here, a, b, tail);
      nodes[t].right = a;
      update(t);
      l = t;
      r = b;
    } else {
      std::int64_t cut = k - left_total;
      tail = make(Piece{nodes[t].piece.bytes + cut, here - cut});  // may move `nodes`; index t stays valid
      std::int32_t right = nodes[t].right;
      nodes[t].piece.len = cut;
      nodes[t].right = -1;
      update(t);
      l = t;
      r = right;
    }
  }

  // Applies the next journal entry. The room it needs comes first: once the
  // treap is touched nothing can fail, so an entry is applied whole or not at
  // all (std::bad_alloc, nothing changed).
  void apply(const StagedEdit &e) {
    constexpr std::size_t kNodesPerEntry = 3;  // two cut-off tails and the new piece
    if (nodes.capacity() - nodes.size() < kNodesPerEntry)
      nodes.reserve(std::max({2 * nodes.capacity(), nodes.size() + kNodesPerEntry, std::size_t{64}}));
    if (changes.capacity() == changes.size()) changes.reserve(std::max(2 * changes.capacity(), std::size_t{64}));
    changes.push_back(apply_entry(e));
    ++applied;
    flat = false;
    assert(total(root) == len);
  }

  Change apply_entry(const StagedEdit &e) {
    const std::int64_t cur = len;
    switch (e.kind) {
      case EDIT_WRITE: {
        if (e.offset > cur) return {-1, 0, 0};
        std::int64_t n = e.len > cur - e.offset ? cur - e.offset : e.len;
        if (n <= 0) return {-1, 0, 0};
        std::int32_t a, b, mid, c;
        split(root, e.offset, a, b);
        split(b, n, mid, c);
        root = merge(merge(a, make(Piece{e.data, n})), c);
        return {mid, e.offset, n};
      }
      case EDIT_INSERT: {
        if (e.len <= 0) return {-1, 0, 0};
        std::int64_t pos = std::min(e.offset, cur);
        std::int32_t a, b;
        split(root, pos, a, b);
        root = merge(merge(a, make(Piece{e.data, e.len})), b);
        len = cur + e.len;
        return {-1, pos, e.len};
      }
      case EDIT_DELETE: {
        const std::int64_t n = deleted_bytes(e, cur);
        if (n == 0) return {-1, 0, 0};
        std::int32_t a, b, mid, c;
        split(root, e.offset, a, b);
        split(b, n, mid, c);
        root = merge(a, c);
        len = cur - n;
        return {mid, e.offset, 0};
      }
    }
    return {-1, 0, 0};
  }

  // Takes back the last applied entry: its bytes are cut out again and the
  // subtree it replaced goes back in their place. Both ends of the cut are
  // piece boundaries, so no split makes a node: undo allocates nothing.
  void unapply_last() {
    assert(applied > 0 && changes.size() == static_cast<std::size_t>(applied));
    const Change c = changes.back();
    changes.pop_back();
    --applied;
    flat = false;
    if (c.removed < 0 && c.added == 0) return;
    const std::size_t arena = nodes.size();
    std::int32_t a, b, put_in, rest;
    split(root, c.at, a, b);
    split(b, c.added, put_in, rest);
    assert(nodes.size() == arena);
    (void)arena;
    len += total(c.removed) - c.added;  // before the merge makes it part of a larger subtree
    root = merge(merge(a, c.removed), rest);
    assert(total(root) == len);
  }

  // The piece that holds logical byte `pos` (< len), and where in it.
  std::pair<const Piece *, std::int64_t> find(std::int64_t pos) const {
    std::int32_t t = root;
    for (;;) {
      assert(t >= 0);
      const Node &n = nodes[static_cast<std::size_t>(t)];
      const std::int64_t left = total(n.left);
      if (pos < left) {
        t = n.left;
      } else if (pos < left + n.piece.len) {
        return {&n.piece, pos - left};
      } else {
        pos -= left + n.piece.len;
        t = n.right;
      }
    }
  }

  // Calls fn(piece, within, take) for each piece that bytes [pos, pos + n)
  // cover, in order; stops at the first call that returns false.
  template <class Fn>
  bool visit(std::int64_t pos, std::int64_t n, Fn &&fn) const {
    for (std::int64_t at = pos; at < pos + n;) {
      const auto [piece, within] = find(at);
      const std::int64_t take = std::min(piece->len - within, pos + n - at);
      if (!fn(*piece, within, take)) return false;
      at += take;
    }
    return true;
  }

  void flatten() {
    pieces.clear();
    starts.clear();
    std::int64_t at = 0;
    // In-order walk without recursion; the stack holds at most the depth.
    std::vector<std::int32_t> stack;
    std::int32_t t = root;
    while (t >= 0 || !stack.empty()) {
      while (t >= 0) {
        stack.push_back(t);
        t = nodes[t].left;
      }
      t = stack.back();
      stack.pop_back();
      assert(nodes[t].piece.len > 0);
      pieces.push_back(nodes[t].piece);
      starts.push_back(at);
      at += nodes[t].piece.len;
      t = nodes[t].right;
    }
    assert(at == len);
  }

  // The whole of what logical.h promises, walked node by node; in the debug
  // build only, and only while the arena is small enough for the walk (and its
  // search of the journal for each piece's bytes) to cost next to nothing.
  void check() const {
#ifndef NDEBUG
    constexpr std::size_t kWalkedNodes = 64;
    assert(applied <= S.journal.n_edits() && pieces.size() == starts.size());
    assert(changes.size() == static_cast<std::size_t>(applied));
    if (nodes.size() > kWalkedNodes) return;
    assert(total(root) == len && len == size_from_journal(S));
    // A fixed stack: the walk allocates nothing, so it cannot fail the build.
    std::int32_t stack[kWalkedNodes];
    std::size_t depth = 0, reached = 0;
    if (root >= 0) stack[depth++] = root;
    while (depth > 0) {
      const Node &n = nodes[static_cast<std::size_t>(stack[--depth])];
      ++reached;
      assert(n.piece.len > 0 && n.total == n.piece.len + total(n.left) + total(n.right));
      for (std::int32_t child : {n.left, n.right}) {
        if (child < 0) continue;
        assert(nodes[child].priority <= n.priority && depth < kWalkedNodes);
        stack[depth++] = child;
      }
      assert(points_into_a_source(n.piece));
    }
    if (!flat) return;
    assert(reached == pieces.size());
    std::int64_t at = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      assert(starts[i] == at);
      at += pieces[i].len;
    }
    assert(at == len);
#endif
  }

  bool points_into_a_source(const Piece &p) const {
    const auto at = reinterpret_cast<std::uintptr_t>(p.bytes);
    auto inside = [&](const unsigned char *base, std::int64_t n) {
      const auto from = reinterpret_cast<std::uintptr_t>(base);
      return base != nullptr && at >= from && p.len <= n && at - from <= static_cast<std::uintptr_t>(n - p.len);
    };
    if (inside(tq_base_bytes(S), tq_base_len(S))) return true;
    for (std::int64_t i = 0; i < applied; ++i)
      if (inside(S.journal[i].data, S.journal[i].len)) return true;
    return false;
  }
};

namespace {

std::int64_t size_from_journal(const FileState &S) {
  std::int64_t cur = tq_base_len(S);
  for (std::int64_t i = 0; i < S.journal.n_edits(); ++i) {
    const StagedEdit &e = S.journal[i];
    if (e.kind == EDIT_INSERT) {
      cur += e.len;
    } else if (e.kind == EDIT_DELETE) {
      cur -= deleted_bytes(e, cur);
    }
  }
  return cur;
}

}  // namespace

std::int64_t tq_logical_size(const FileState &S) {
  if (!S.is_open) return -1;
  if (S.logical != nullptr && !S.journal.logical_stale()) {
    assert(S.logical_len == S.logical->len && S.logical->applied == S.journal.n_edits());
    return S.logical_len;
  }
  return size_from_journal(S);
}

void tq_logical_free(FileState &S) {
  delete S.logical;
  S.logical = nullptr;
  S.logical_len = 0;
}

namespace {

// Applies the journal entries staged since the last build, and flattens the
// pieces when `flatten`. Throws std::bad_alloc, after which S.logical may be
// partly built: the callers drop it.
void bring_up_to_date(FileState &S, bool flatten) {
  if (S.logical == nullptr) {
    S.logical_len = 0;
    S.logical = new LogicalFile(S);
    S.logical->reset_to_base();
  }
  LogicalFile &lf = *S.logical;
  if (lf.applied > S.journal.n_edits()) lf.reset_to_base();  // never left so by undo; rebuilt to be safe
  while (lf.applied < S.journal.n_edits()) lf.apply(S.journal[lf.applied]);
  if (flatten && !lf.flat) {
    lf.flatten();
    lf.flat = true;
  }
  S.logical_len = lf.len;
  S.journal.built();
  lf.check();
}

int build(FileState &S, bool flatten) {
  if (S.logical != nullptr && !S.journal.logical_stale() && (!flatten || S.logical->flat)) return 0;
  try {
    bring_up_to_date(S, flatten);
    return 0;
  } catch (const std::bad_alloc &) {
    tq_logical_free(S);
    tq_err("out of memory materializing logical file");
    return -1;
  }
}

}  // namespace

int tq_materialize(FileState &S) { return build(S, true); }

void tq_logical_follow(FileState &S) {
  if (!S.journal.logical_stale()) return;
  try {
    bring_up_to_date(S, false);
  } catch (const std::bad_alloc &) {
    // Left stale: the next view builds it, and reports it if it fails again.
    tq_logical_free(S);
  }
}

void tq_logical_keep(FileState &S, unsigned char *bytes, std::int64_t len) {
  // The pieces may point into the previous copy: they go first.
  tq_clear_journal(S);
  std::free(S.kept);
  S.kept = bytes;
  S.kept_len = len;
}

const unsigned char *tq_base_bytes(const FileState &S) { return S.kept != nullptr ? S.kept : S.map; }

std::int64_t tq_base_len(const FileState &S) { return S.kept != nullptr ? S.kept_len : S.map_len; }

void tq_logical_cut(FileState &S) {
  if (S.logical == nullptr) return;
  LogicalFile &lf = *S.logical;
  while (lf.applied > S.journal.n_edits()) lf.unapply_last();
  if (lf.applied == S.journal.n_edits()) {
    S.logical_len = lf.len;
    S.journal.built();
    lf.check();
  }
}

const std::vector<Piece> &tq_logical_pieces(const FileState &S) {
  assert(S.logical->flat);
  return S.logical->pieces;
}

namespace {

// How far into the mapping the piece reaches, 0 when it lies elsewhere.
std::int64_t mapped_end(const FileState &S, const Piece &p) {
  const std::int64_t at = tq_offset_in(p.bytes, S.map, S.map_len);
  return at < 0 ? 0 : at + p.len;
}

// Copies `len` bytes from `src` (anywhere the pieces point) to `dst`. Bytes of
// the mapping are read with pread through the kept descriptor, never from the
// mapping itself: another process may cut the file at any moment, and a
// mapped page past the new end raises SIGBUS. False, with the message, when
// the file no longer holds them or the read fails.
bool copy_piece_bytes(const FileState &S, unsigned char *dst, const unsigned char *src, std::int64_t len) {
  const std::int64_t at = tq_offset_in(src, S.map, S.map_len);
  if (at >= 0) return tq_read_open_file(S, at, dst, len);
  std::memcpy(dst, src, static_cast<size_t>(len));
  return true;
}

}  // namespace

std::int64_t tq_logical_mapped_end(const FileState &S) {
  assert(S.logical->flat);
  std::int64_t end = 0;
  for (const Piece &p : S.logical->pieces) end = std::max(end, mapped_end(S, p));
  return end;
}

std::int64_t tq_logical_read(FileState &S, std::int64_t pos, unsigned char *dst, std::int64_t n) {
  // A journal that undo emptied still leaves pieces to bring up to date; a
  // build that failed dropped them, whatever the journal says.
  const bool outdated = S.logical != nullptr ? S.journal.logical_stale() != 0 : S.journal.n_edits() != 0;
  if (outdated && build(S, false) != 0) return -1;
  std::int64_t size = tq_logical_size(S);
  if (pos < 0 || n <= 0 || pos >= size) return 0;
  if (n > size - pos) n = size - pos;
  if (S.logical == nullptr) {  // empty journal: the base itself (size > 0, so there are bytes)
    if (!copy_piece_bytes(S, dst, tq_base_bytes(S) + pos, n)) return -1;
    return n;
  }
  const LogicalFile &lf = *S.logical;
  std::int64_t copied = 0;
  if (!lf.visit(pos, n, [&](const Piece &p, std::int64_t within, std::int64_t take) {
        if (!copy_piece_bytes(S, dst + copied, p.bytes + within, take)) return false;
        copied += take;
        return true;
      }))
    return -1;
  return n;
}
