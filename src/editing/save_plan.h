// The shape of a save, decided before anything is written: what the target
// is, which route writes it, and for the in-place route which ranges change.
//
// - The rename route writes the logical file into a new file beside the
//   target and renames it over the target once it is durable and verified:
//   the target is never half-written, and a save that fails or is killed
//   leaves it and its directory as they were.
// - The in-place route writes the target itself, only the ranges that
//   change, after putting their old bytes aside in a rollback file: a save
//   that fails puts them back, and one that is killed is put back at the next
//   writable opening. It serves overwrites of the open file, targets that
//   cannot be renamed over (hard links, bind mounts, owners and ACLs that the
//   caller cannot give a new file, files reached through /proc descriptors,
//   directories that refuse new files), and saves of the open file where it
//   writes fewer bytes than a new copy.
// - Devices, FIFOs and other files that are not regular are written through
//   their descriptor from the start: nothing can be put back there.
#pragma once

#include <cstdint>
#include <string>

#include "editing/rollback_file.h"
#include "editing/save_target.h"

enum class SaveRoute { kRename, kInPlace, kDescriptor };

struct SavePlan {
  explicit SavePlan(FileState &state) : S(state) {}
  FileState &S;                 // the open file, whose logical file is saved
  const char *shown = nullptr;  // the path for messages: as given, or the open file's
  SaveTarget target;
  bool reopen = false;          // the target is the open file: opened again afterwards
  SaveRoute route = SaveRoute::kRename;
};

// Finds the target of a save of the logical file to `path` (the open file's
// own path when `in_place`) and chooses the route. 0, or -1 with the message.
int tq_plan_save(const char *path, bool in_place, SavePlan &plan);

// The ranges an in-place save of the logical file into a target now `old_size`
// bytes long changes. For the open file with nothing but overwrites: exactly
// the changed ranges; with bytes that shift: everything from the first byte
// that changes to the larger end, its old bytes kept as one range. For
// another file: all of it.
InPlaceChange tq_in_place_change(const FileState &S, bool open_file, std::int64_t old_size);

// Bytes an in-place save writes (its rollback copy too), to set against the
// new copy of the rename route.
std::int64_t tq_in_place_cost(const InPlaceChange &change);
