#include "editing/save_plan.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/byte_range.h"
#include "core/error.h"
#include "core/logical.h"
#include "core/open_file_identity.h"
#include "core/save_calls.h"
#include "core/state.h"

namespace {

void add_range(std::vector<ByteRange> &ranges, std::int64_t begin, std::int64_t end) {
  if (begin >= end) return;
  if (!ranges.empty() && ranges.back().end >= begin) {
    if (end > ranges.back().end) ranges.back().end = end;
    return;
  }
  ranges.push_back({begin, end});
}

// Whether the missing target names the entry the open file was opened by
// (it was deleted, or renamed away): saving there creates it again, and the
// file is opened again afterwards, as after a save in place.
bool names_opened_entry(const FileState &S, const SaveTarget &target) {
  SaveTarget opened;
  if (tq_find_target(S.path, &S, false, opened) != FindError::kNone || opened.exists) return false;
  return opened.name == target.name && opened.dir_st.st_dev == target.dir_st.st_dev &&
         opened.dir_st.st_ino == target.dir_st.st_ino;
}

}  // namespace

InPlaceChange tq_in_place_change(const FileState &S, bool open_file, std::int64_t old_size) {
  InPlaceChange c;
  c.old_size = old_size;
  c.new_size = S.logical_len;
  if (!open_file) {
    add_range(c.writes, 0, c.new_size);
    add_range(c.saved, 0, old_size);
    return c;
  }
  // A piece of the mapping at its own offset is a byte that does not change.
  std::int64_t first_change = -1;
  bool shifts = c.new_size != S.map_len;
  std::int64_t at = 0;
  std::vector<ByteRange> changed;
  for (const Piece &p : tq_logical_pieces(S)) {
    const std::int64_t offset = tq_offset_in(p.bytes, S.map, S.map_len);
    const bool mapped = offset >= 0 && offset + p.len <= S.map_len;
    const bool same = mapped && offset == at;
    if (!same) {
      if (first_change < 0) first_change = at;
      if (mapped) shifts = true;
      add_range(changed, at, at + p.len);
    }
    at += p.len;
  }
  if (first_change < 0) first_change = c.new_size;  // a file cut short, or grown on disk
  c.shifts = shifts;
  if (!shifts) {
    c.writes = changed;
  } else {
    add_range(c.writes, first_change, c.new_size);
  }
  if (shifts) {
    add_range(c.saved, first_change, old_size);
  } else {
    for (const ByteRange &r : c.writes) add_range(c.saved, r.begin, std::min(r.end, old_size));
    add_range(c.saved, c.new_size, old_size);
  }
  return c;
}

std::int64_t tq_in_place_cost(const InPlaceChange &change) {
  std::int64_t n = 0;
  for (const ByteRange &r : change.writes) n += r.len();
  for (const ByteRange &r : change.saved) n += r.len();
  return n;
}

int tq_plan_save(const char *path, bool in_place, SavePlan &plan) {
  const FileState &S = plan.S;
  plan.shown = path;
  SaveTarget &t = plan.target;
  const FindError found = tq_find_target(path, &S, !in_place, t);
  if (found != FindError::kNone) return tq_target_refused(found, path, errno);
  const bool open_file = t.exists && tq_is_open_file(S, t.st);
  if (in_place && !open_file) {
    // Renamed over, deleted and made again, or deleted: what the path names
    // now is not what was opened, and writing it would lose its content.
    tq_err("file replaced on disk: %s", path);
    return -1;
  }
  // Saving to the open file under another spelling is saving it in place: it
  // is opened again, so that a later edit does not start from the old mapping.
  plan.reopen = open_file || (!t.exists && names_opened_entry(S, t));
  if (!t.exists) {
    plan.route = SaveRoute::kRename;
    return 0;
  }
  if (!S_ISREG(t.st.st_mode)) {
    plan.route = SaveRoute::kDescriptor;
    return 0;
  }
  // Whether the caller may write the file is the file's own permission, not
  // the directory's: open it for writing, without truncating, as the in-place
  // route would.
  const int probe = tq_open_target(t, O_WRONLY | O_NONBLOCK | O_NOCTTY);
  if (probe < 0) return tq_target_refused(FindError::kCannotOpen, path, errno);
  tq_save_calls.close(probe);
  if (t.through_descriptor() || t.st.st_nlink != 1) {
    plan.route = SaveRoute::kInPlace;
    return 0;
  }
  plan.route = SaveRoute::kRename;
  if (open_file) {
    const InPlaceChange change = tq_in_place_change(S, true, t.st.st_size);
    if (!change.shifts || tq_in_place_cost(change) < change.new_size) plan.route = SaveRoute::kInPlace;
  }
  return 0;
}
