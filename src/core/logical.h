// The logical file: the mapped bytes with the journal applied, described as a
// list of pieces (ranges of the mapping and of journal entries' bytes) so that
// it is never copied, whatever the size of the file.
//
// The piece table behind it (LogicalFile in logical.cpp) keeps these between
// calls; the debug build, which the sanitizer tests use, checks them with
// assert(): O(1) checks in every operation, and a walk of the whole table
// after each build while it holds few nodes.
// - `applied` counts the journal entries S.journal[0..applied) that the pieces
//   reflect, applied in order to the base (tq_base_bytes: the kept copy, or
//   the mapping); a build applies only the entries from there on. Undo takes
//   entries back out, so `applied` never exceeds the journal's length after
//   a call; `changes` holds what each applied entry did.
// - `len` is the logical length after those entries, and the size the journal
//   gives (tq_logical_size) whenever the table is fresh.
// - Every node reachable from the root holds a non-empty piece, and its
//   `total` is the sum of the piece lengths in its subtree, so the root's total
//   is `len`. A parent's priority is at least its children's. Nodes cut out by
//   writes and deletions stay in the arena, unreachable: the subtree an entry
//   cut out goes back in when undo takes the entry back.
// - Every piece lies wholly inside the base (tq_base_bytes()[0..tq_base_len()))
//   or the bytes of one applied journal entry, which stay put while the entry
//   exists (the journal array may move; its entries' bytes do not).
// - `pieces` and `starts` (the flattened treap, for the save) are valid while
//   `flat`: the reachable pieces in logical order, each start the sum of the
//   lengths before it, the lengths summing to `len` == S.logical_len.
#pragma once

#include <cstdint>
#include <vector>

#include "core/state.h"

struct Piece {
  const unsigned char *bytes;
  std::int64_t len;
};

// Exact size of the logical file, computed from the journal alone; -1 when no
// file is open.
std::int64_t tq_logical_size(const FileState &S);

// Brings S.logical up to date with the journal (it applies only the entries
// staged since the last build) and flattens its pieces for
// tq_logical_pieces, O(pieces). 0 on success; -1 with "out of memory
// materializing logical file", leaving S.logical null.
int tq_materialize(FileState &S);

// Makes `bytes` (malloc'ed, `len` bytes; ownership passes here) the base of
// the logical file: the whole logical file as it stands, so the journal is
// emptied, its edits being part of the copy. For when the mapped bytes no
// longer hold what the pieces refer to: the file under the mapping was
// rewritten and the rewrite failed. Allocates nothing, so it cannot fail; the
// pieces are built from the copy by the next build, which may fail and be
// tried again without ever losing it.
void tq_logical_keep(FileState &S, unsigned char *bytes, std::int64_t len);

// The bytes every build starts from: the kept copy, or the mapping.
const unsigned char *tq_base_bytes(const FileState &S);
std::int64_t tq_base_len(const FileState &S);

// The journal was cut back (undo): the entries at or past
// S.journal.n_edits() are taken back out of the pieces, O(log pieces) each,
// allocating nothing.
void tq_logical_cut(FileState &S);

// The journal grew (staging, redo): applies the new entries to the pieces at
// once, O(log pieces) each, when the logical file is built or can be. Sets no
// message: when memory runs out the logical file is left to the next view's
// build, which reports it.
void tq_logical_follow(FileState &S);

// Frees S.logical and clears logical_len.
void tq_logical_free(FileState &S);

// The view byte source: materializes when the journal changed, then copies up
// to `n` bytes of the logical file from `pos` into dst. Returns the number of
// bytes copied (0 past the end), or -1 when materialization failed or the
// mapped bytes it needs are no longer in the file ("file changed on disk").
std::int64_t tq_logical_read(FileState &S, std::int64_t pos, unsigned char *dst, std::int64_t n);

// The pieces of the logical file in order; S.logical must be fresh
// (tq_materialize succeeded).
const std::vector<Piece> &tq_logical_pieces(const FileState &S);

// How many bytes of the mapping the pieces reach into (0: none come from it);
// S.logical must be fresh.
std::int64_t tq_logical_mapped_end(const FileState &S);
