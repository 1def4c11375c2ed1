// The recovery of an in-place save that a crash interrupted, which a writable
// opening runs before it opens the file (made by editing, which writes the
// rollback files it reads).
#pragma once

// Finds a trustworthy rollback file left for the file at `path` and puts the
// old bytes back (or keeps the new content where it is whole). Returns 0,
// also when there is none or the one found is not trusted (it is then left
// alone); -1 with the message when the file cannot be put back.
int tq_recover_unfinished_save(const char *path);
