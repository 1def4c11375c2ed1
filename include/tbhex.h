/*
 * tbhex: the engine of a hex viewer and editor.
 *
 * Conventions (apply to every function below)
 * - The tb_ functions work on one process-wide default file, open one file
 *   at a time; the tbf_ functions (1.2, below) on handles, each its own open
 *   file, as many at once as the host likes. Every function except tb_open,
 *   tb_open_rw, tb_close, tb_last_error, tb_last_error_code, tb_last_errno,
 *   tq_now_millis, tb_version, tbf_open, tbf_close, the cancel and progress
 *   functions needs an open file and otherwise fails with "no file open"
 *   (tb_file_size and tb_search_last then return -1 without a message).
 * - Results: int functions return 0 for success and -1 for failure; counts are
 *   int; sizes and offsets are int64_t with -1 for "none".
 * - Text results are NUL-terminated, never NULL, and live in a per-thread
 *   buffer owned by the library: the pointer stays valid until the same
 *   function is called again on the same thread. Never free them. A failed
 *   call returns the empty string. A thread gets all its buffers (about
 *   3 MiB) in one allocation on its first call that returns text, keeps them
 *   for its life and frees them when it ends, so that threads that never call
 *   cost nothing; when that first allocation fails, the call fails with
 *   "out of memory" and returns a static empty string.
 * - A failing call leaves a short message for tb_last_error() on the calling
 *   thread, with its code (tb_last_error_code) and errno (tb_last_errno).
 *   Success never clears them; tb_close, tbf_close and every opening do.
 * - The library takes no locks: the default file with its match table and
 *   table of difference runs is process-wide, as is each handle with its
 *   own, and the host serializes the calls on each (different handles may be
 *   used from different threads at once). Only tbf_cancel and tbf_progress
 *   may be called during another thread's call on the same handle.
 * - Offsets in JSON are "0x" followed by 16 lowercase hex digits ("0x%016llx"),
 *   except in tb_staged_json, which uses at least 12 digits ("0x%012llx").
 * - The views, tb_read, tb_inspect_json, tb_file_size and tb_save see the
 *   logical file: the file as opened with the staged edits applied. Search,
 *   comparison and the entropy figures read the bytes as they were mapped at
 *   opening.
 * - Another program may cut the open file (or the file compared with) short
 *   at any moment. No call reads file bytes through the mapping: every read
 *   of them uses pread on the file's descriptor, so a call that needs bytes
 *   at or past the current end fails with "file changed on disk: PATH"
 *   instead of raising SIGBUS, whether the cut came before the call or during
 *   it. Every other call goes on working: views of ranges whose bytes are
 *   still there, tb_staged_json, tb_file_size, tb_discard, tb_close, and
 *   tb_save when no byte it needs from the file lies past the end (delete the
 *   lost tail first to save the rest). A file that grew is no change: the
 *   file reads as long as it was at opening.
 * - Search, comparison and the entropy figures skip the file's holes
 *   (SEEK_DATA/SEEK_HOLE) where their result cannot depend on the holes'
 *   bytes; the results are those of a pass over every byte.
 *
 * The library also offers the public functions of yyjson 0.12.0 (declared in
 * <yyjson.h>) to its hosts: it depends on libyyjson.so.0, so a host that
 * dlopens libtbhex resolves every yyjson function through libtbhex's handle,
 * and a host linked at build time gets yyjson's flags from tbhex.pc or the
 * tbhex::tbhex CMake target.
 */
#ifndef TBHEX_H
#define TBHEX_H

#include <stddef.h>
#include <stdint.h>

#if defined(TBHEX_BUILDING)
#define TBHEX_API __attribute__((visibility("default")))
#else
#define TBHEX_API
#endif

/* No function of this library throws: C++ hosts see that in the declarations. */
#if defined(__cplusplus) && __cplusplus >= 201103L
#define TBHEX_NOEXCEPT noexcept
#else
#define TBHEX_NOEXCEPT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- File state and errors ------------------------------------------------ */

/*
 * Opens `path` read-only through a private mapping, closing whatever file was
 * open (its staged edits are dropped unsaved). Any kind of file is accepted as
 * long as it can be opened, queried and, when not empty, mapped; a FIFO opens
 * without blocking and reads as empty. The read-only descriptor that opening
 * makes (close-on-exec) stays open until the file is released: an open file
 * holds exactly one descriptor, and it is known by the device and inode it had
 * when opened, not by whatever later answers to its path.
 * Returns 0, or -1 with one of: "NULL path" (the open file stays open),
 * "out of memory", "cannot open file: PATH (REASON)", "fstat failed: PATH",
 * "mmap failed: PATH (REASON)" (after which no file is open).
 */
TBHEX_API int tb_open(const char *path) TBHEX_NOEXCEPT;

/* As tb_open, but the file accepts staged edits (tb_write, tb_insert,
 * tb_delete). The file on disk changes only through tb_save, and here: where
 * an in-place save of this file was killed before its commit point, its
 * rollback file (see tb_save) is applied first, when it is trusted: the old
 * bytes go back, or the new content is kept where the file already holds all
 * of it; then the rollback file is removed. A rollback file that is not
 * trusted is left alone. Fails also with "cannot roll back an unfinished
 * save: PATH from ROLLBACK (REASON)" (no file is open then). tb_open opens
 * the file as it is on disk. */
TBHEX_API int tb_open_rw(const char *path) TBHEX_NOEXCEPT;

/* Closes the open file (its mapping and its descriptor), drops its staged
 * edits and clears this thread's error text. Safe to call when nothing is
 * open; never fails. */
TBHEX_API void tb_close(void) TBHEX_NOEXCEPT;

/* The calling thread's last error message, "" when none is pending. Never
 * NULL; valid until the next failure on this thread. */
TBHEX_API const char *tb_last_error(void) TBHEX_NOEXCEPT;

/* Milliseconds of the monotonic clock; never decreases. Needs no open file,
 * never fails and never sets an error text. */
TBHEX_API int64_t tq_now_millis(void) TBHEX_NOEXCEPT;

/* ---- Logical size ---------------------------------------------------------- */

/* Exact size in bytes of the logical file (the open file with the staged
 * edits applied), or -1 when no file is open. Never sets an error text. */
TBHEX_API int64_t tb_file_size(void) TBHEX_NOEXCEPT;

/* ---- Views ----------------------------------------------------------------- */

/*
 * A page of the logical file as a JSON array of rows of 16 bytes, starting at
 * `offset` (negative means 0; rows are not aligned). `rows` is clamped: 0 or
 * less gives 64, above 1000 gives 1000. Positions past the end read as 00.
 * mode "raw": [{"off":"0x0000000000000000","bytes_hex":"<32 hex digits>"}, ...]
 * otherwise (NULL too):
 *             [{"off":"0x...","hex":"48 65 6c 6c 6f 00 00 00  00 ...","ascii":"Hello..........."}, ...]
 * In "ascii" bytes outside 0x20..0x7E and positions past the end are ".";
 * a double quote and a backslash are escaped.
 * Returns "" with "no file open", "out of memory materializing logical file",
 * "file changed on disk: PATH" or "read failed: PATH (REASON)".
 */
TBHEX_API const char *tb_page(int64_t offset, int32_t rows, const char *mode) TBHEX_NOEXCEPT;

/*
 * The printable characters (0x20..0x7E) of each 16-byte row, others dropped:
 * [{"off":"0x0000000000000000","text":"Hithereworld"}, ...]. Offset and row
 * clamping as for tb_page; rows past the end have an empty text.
 * Returns "" with "no file open", "out of memory materializing logical file",
 * "file changed on disk: PATH" or "read failed: PATH (REASON)".
 */
TBHEX_API const char *tb_ascii_only(int64_t offset, int32_t rows) TBHEX_NOEXCEPT;

/*
 * Summary of the open file:
 * {"name":"PATH","size":N,"is_rw":0|1,"entropy_avg":E.EEEE,"modified":0|1,"staged_bytes":N}
 * size is the exact logical size; entropy_avg is the Shannon entropy in bits
 * per byte of the file as opened (its first MiB, averaged with its last MiB
 * when the file exceeds 2 MiB); staged_bytes sums the lengths of all staged
 * edits. The object is valid UTF-8 JSON: in name, a quote, a backslash and
 * each byte below 0x20 are escaped (\", \\, \u00XX), whole UTF-8 characters
 * are copied, and each maximal invalid byte sequence of the path (as the
 * WHATWG decoder and Python's errors="replace" cut them) is written as
 * \ufffd; a host that needs the exact bytes keeps the path it opened. A path
 * below 1024 bytes is never cut; one of 1024 bytes or more is shown as
 * "(path too long)" and leaves "path too long to JSON-escape" in
 * tb_last_error although the call succeeds.
 * Returns "" with "no file open" or "file changed on disk: PATH".
 */
TBHEX_API const char *tb_info_json(void) TBHEX_NOEXCEPT;

/* ---- Search ---------------------------------------------------------------- */

/*
 * Finds `pattern` in the file as opened (staged edits are not searched),
 * scanning forward from `start` (negative means 0). Matches never overlap; the
 * first 10000 offsets are stored in a process-wide table and all are counted.
 * mode "hex":   digit pairs with optional separators (space, tab, comma,
 *               colon) and "??" wildcards, at most 4096 bytes;
 * mode "ascii": the pattern's bytes, at most 4096;
 * mode "utf16": the text in UTF-16LE (UTF-8 text is converted; other text
 *               takes one unit per byte), at most 2048 text bytes.
 * Returns 0 (also with no match) or -1 with, in this order of checks:
 * "no file open", "NULL mode/pattern" (these two leave the previous results
 * in the table); then, after the table has been emptied:
 * "invalid hex pattern: TEXT", "out of memory" (the hex pattern's bytes could
 * not be allocated), "hex pattern too long", "empty or too-long ascii pattern",
 * "empty or too-long utf16 pattern",
 * "unknown search mode: MODE (use hex|ascii|utf16)",
 * "file changed on disk: PATH" (cut short before or during the scan),
 * "read failed: PATH (REASON)" (a pread of the file failed during the scan).
 */
TBHEX_API int tb_search(const char *mode, const char *pattern, int64_t start) TBHEX_NOEXCEPT;

/* Number of stored matches (0..10000), or -1 with "no file open". */
TBHEX_API int tb_search_count(void) TBHEX_NOEXCEPT;

/* 1 when the last search found more matches than it stored, else 0; -1 with
 * "no file open". */
TBHEX_API int tb_search_truncated(void) TBHEX_NOEXCEPT;

/* Offset of the next stored match, advancing the cursor; -1 when all have been
 * returned (no message) or with "no file open". */
TBHEX_API int64_t tb_search_next(void) TBHEX_NOEXCEPT;

/* Offset of the last stored match without moving the cursor; -1 when there is
 * none or no file is open. Never sets an error text. */
TBHEX_API int64_t tb_search_last(void) TBHEX_NOEXCEPT;

/*
 * One field of stored match `index`: "offset" ("0x%016llx"), "context_hex"
 * (the window from 16 bytes before the match to 16 bytes after it, as
 * lowercase hex, at most its first 128 bytes) or "context_ascii" (the same
 * window as text, at most its first 255 bytes, "." for bytes outside
 * 0x20..0x7E, then JSON-escaped). The context is read from the file open now,
 * cut at its end.
 * Returns "" with "no file open", "search index out of range",
 * "unknown field: NAME (offset|context_hex|context_ascii)",
 * "file changed on disk: PATH" (a context no longer in the file), or without
 * a message for a NULL field.
 */
TBHEX_API const char *tb_search_field(int32_t index, const char *field) TBHEX_NOEXCEPT;

/* ---- Editing ---------------------------------------------------------------- */

/*
 * Stages an overwrite of the bytes given as hex digit pairs (no wildcards) at
 * `offset` of the logical file; a write never lengthens the file. Nothing
 * touches the disk before tb_save. At most 1000 edits are staged at a time.
 * Returns 0, or -1 with (checked in this order): "NULL hex_bytes",
 * "invalid hex bytes: TEXT" or "out of memory" (the parsed bytes could not be
 * allocated), "wildcards not allowed in patch bytes", "no file open",
 * "file opened read-only - use tb_open_rw", "negative offset",
 * "staged edits cap reached (1000)", "out of memory".
 */
TBHEX_API int tb_write(const char *hex_bytes, int64_t offset) TBHEX_NOEXCEPT;

/* As tb_write, but inserts the bytes before `offset` (past the end: appends). */
TBHEX_API int tb_insert(const char *hex_bytes, int64_t offset) TBHEX_NOEXCEPT;

/* Stages the removal of `length` bytes at `offset` (clipped at the end of the
 * logical file; 0 is allowed and changes nothing). Returns 0, or -1 with
 * "negative length" (checked first), then tb_write's errors from
 * "no file open" on. */
TBHEX_API int tb_delete(int64_t offset, int64_t length) TBHEX_NOEXCEPT;

/*
 * The journal as JSON, "[]" when empty:
 * [{"op":"write","offset":"0x000000000010","len":2,"bytes":"dead"},
 *  {"op":"delete","offset":"0x000000000020","len":4}]
 * "bytes" shows at most the first 64 bytes. Returns "" with "no file open".
 */
TBHEX_API const char *tb_staged_json(void) TBHEX_NOEXCEPT;

/* Drops every staged edit. Returns 0, or -1 with "no file open". */
TBHEX_API int tb_discard(void) TBHEX_NOEXCEPT;

/*
 * Writes the logical file. With `path` NULL or "" it writes it over the open
 * file (doing nothing when no edit is staged) and opens it again in the same
 * mode; otherwise it writes to `path` and drops the journal, the open file
 * staying as it was. A `path` that names the open file itself (the same
 * device and inode under any spelling or link, or a missing entry that is the
 * one the file was opened by) is a save in place: the file is opened again
 * and the views show what was saved. A save in place whose path now names
 * another file than the one opened (renamed over, deleted and made again, or
 * deleted) fails with "file replaced on disk: PATH", the journal kept.
 * No route holds the file in memory: bytes move through one fixed buffer.
 * Routes, and what each promises:
 * - Rename (a missing target; a regular file with one link): a new file with
 *   no name (O_TMPFILE) is written beside the target, the holes of the open
 *   file left unwritten; it gets the target's owner, group, extended
 *   attributes (POSIX ACL, user.*, trusted.*, security.* such as a file
 *   capability, as `cp --preserve=xattr`; one that is listed but cannot be
 *   read fails the save with "write failed") and mode after the last write,
 *   is synced, its size checked on its descriptor, linked to a fresh random
 *   name and renamed over the target (a symbolic link stays a link); then the
 *   directory is synced. A failed or killed save leaves the target, its
 *   directory and the journal as they were.
 * - In place (a save in place of only overwrites, or where it writes fewer
 *   bytes than a new copy; hard-linked files; bind-mounted files; files whose
 *   owner, group or ACL cannot be given to a new file; files in a directory
 *   that refuses new files; paths through /proc/PID/fd/N naming a deleted
 *   file or a memfd): only the changed ranges are written (with bytes that
 *   shift: from the first changed byte to the end), after their old bytes are
 *   made durable in a rollback file, ".NAME.tbhex-rollback" beside the target
 *   or, where the directory refuses new files, in $XDG_STATE_HOME/tbhex (else
 *   ~/.local/state/tbhex). No room for it fails the save before the target is
 *   touched. A failure after that puts the old bytes back: the file is as it
 *   was ("write failed: PATH (REASON)"). If that fails too, the message says
 *   so and names the rollback file, which the next tb_open_rw applies, and
 *   the open file is closed. A save killed midway is undone (or completed) by
 *   the next tb_open_rw. The mode and a file capability, which a write
 *   strips, are set again after the write. A hard-linked target at another
 *   path is rewritten whole, its rollback file as large as it.
 * - Through the descriptor (devices, FIFOs, other files that are not
 *   regular): written from the start; nothing can be put back there.
 * When the new file cannot be created the save fails ("write failed: PATH
 * (REASON)" for a full disk or quota, a read-only file system, no descriptor
 * left...; "cannot open for write" for a path that leads nowhere), except
 * where the directory refuses new files for lack of rights (EACCES, EPERM):
 * then it goes in place. A target the caller may not open for writing is
 * refused. A failed fsync counts as a failure on every route ("write
 * failed"), except EINVAL (the file or directory cannot be synced).
 * Shared directories (sticky and world-writable): the last component of the
 * path is never a symbolic link of another user followed (unless the
 * directory's owner owns it): "refusing to follow a link owned by another
 * user in a shared directory: PATH"; and a save to another path never writes
 * a file there that neither the caller nor the directory's owner owns:
 * "refusing to write a file owned by another user in a shared directory:
 * PATH". Links in the middle of the path are the kernel's.
 * Returns 0, or -1 with: "no file open", "out of memory",
 * "out of memory materializing logical file", "cannot open for write: PATH (REASON)",
 * "write failed: PATH (REASON)" (also when reading the open file's bytes
 * fails), "save size mismatch: expected N got M",
 * "file changed on disk: PATH" (the open file cut short, before the save or
 * while it copies the file), "file replaced on disk: PATH", the two refusals
 * above, or an opening error when the saved file cannot be opened again.
 */
TBHEX_API int tb_save(const char *path) TBHEX_NOEXCEPT;

/* ---- Analysis --------------------------------------------------------------- */

/*
 * Compares the file as opened with the file at `path`, position by position;
 * past the end of the shorter file its side reads as 00. Differences are stored
 * in a process-wide table as runs of at most 64 consecutive bytes, at most
 * 10000 runs (further differences are ignored without error). The table
 * survives tb_close and later openings. A FIFO is not waited for: it reads as
 * empty.
 * Returns 0, or -1 with: "no file open" (the table is kept); then, after the
 * table has been emptied: "NULL path", "cannot open compare file: PATH (REASON)",
 * "fstat failed: PATH", "mmap failed: PATH (REASON)",
 * "file changed on disk: PATH" (either file cut short before or during the
 * pass), "read failed: PATH (REASON)" (a pread of either file failed).
 */
TBHEX_API int tb_compare(const char *path) TBHEX_NOEXCEPT;

/* Number of stored runs (0..10000), or -1 with "no file open". */
TBHEX_API int tb_compare_count(void) TBHEX_NOEXCEPT;

/*
 * One field of stored run `index`: "offset" ("0x%016llx"), "this_hex" or
 * "other_hex" (the run's bytes of each side as lowercase hex). Returns "" with
 * "no file open", "diff index out of range",
 * "unknown field: NAME (offset|this_hex|other_hex)", or without a message for
 * a NULL field.
 */
TBHEX_API const char *tb_compare_field(int32_t index, const char *field) TBHEX_NOEXCEPT;

/*
 * Entropy profile of the first min(size, 16 MiB) bytes of the file as opened,
 * cut into eight equal chunks:
 * {"entropy_avg":A,"entropy_min":B,"entropy_max":C,"buckets":[16 counts],"sampled_bytes":N}
 * Bucket i counts the bytes whose value is exactly 16*i. An empty file gives
 * the values as 0.0. Returns "" with "no file open" or
 * "file changed on disk: PATH".
 */
TBHEX_API const char *tb_entropy_json(void) TBHEX_NOEXCEPT;

/* ---- Host extensions (1.1): raw bytes, totals, undo, inspection, version -- */

/*
 * Copies up to `len` bytes of the logical file (as the views see it) starting
 * at `offset` into `dst`, from the file and the journal's bytes (no
 * intermediate buffer, any length). The bytes of the file are read with pread
 * on the open file's descriptor, never from the mapping: a file cut meanwhile
 * fails the read instead of raising SIGBUS, and the kernel reads ahead no
 * more than asked.
 * Returns the number of bytes copied: 0 at or past the end and for a `len`
 * of 0. Returns -1 with, in this order of checks: "no file open",
 * "NULL buffer" (whenever `dst` is NULL, even for a `len` of 0),
 * "negative offset or length", "out of memory materializing logical file",
 * "file changed on disk: PATH" (a byte of the range that comes from the file
 * lies past its current end), "read failed: PATH (REASON)" (the pread
 * failed). Nothing is written to `dst` when a check refuses the
 * call; after a failed read `dst` may hold part of the range.
 */
TBHEX_API int64_t tb_read(int64_t offset, void *dst, int64_t len) TBHEX_NOEXCEPT;

/*
 * How many matches the search whose results the match table holds found in
 * all, stored or not (the table stores at most 10000). It lives as long as the
 * table: kept by a search that fails for want of a file or with a NULL
 * mode/pattern, by closing and by opening; 0 before any search and after a
 * search that emptied the table. Returns -1 with "no file open".
 */
TBHEX_API int64_t tb_search_total(void) TBHEX_NOEXCEPT;

/*
 * Takes back the last staged edit. The views, tb_file_size, tb_info_json,
 * tb_staged_json and tb_save then see the journal exactly as if that edit had
 * never been staged, and it no longer counts toward the cap of 1000.
 * Staging a new edit forgets what could be redone; tb_discard, a save and
 * closing or opening forget both what could be undone and redone.
 * Returns 0, or -1 with "no file open", "file opened read-only - use
 * tb_open_rw" or "nothing to undo"; a failure changes nothing.
 */
TBHEX_API int tb_undo(void) TBHEX_NOEXCEPT;

/* Stages again the edit that the last tb_undo took back (undos are redone
 * newest first). Returns 0, or -1 with "no file open", "file opened read-only
 * - use tb_open_rw" or "nothing to redo"; a failure changes nothing. */
TBHEX_API int tb_redo(void) TBHEX_NOEXCEPT;

/*
 * What the bytes of the logical file at `offset` mean, as one JSON object
 * with its keys in this order:
 *   "offset" ("0x%016llx"), "available" (bytes from there to the end, at
 *   most 16), "int8", "uint8", "int16_le", "int16_be", "uint16_le",
 *   "uint16_be", "int32_le", "int32_be", "uint32_le", "uint32_be" (numbers),
 *   "int64_le", "int64_be", "uint64_le", "uint64_be" (strings of decimal
 *   digits, so that no host loses precision), "float32_le", "float32_be",
 *   "float64_le", "float64_be" (the shortest decimal number that reads back
 *   as the same value of that width, so float32 0x3dcccccd is 0.1; "nan",
 *   "inf" and "-inf" as strings), "binary" (the byte as 8 digits "01001000"),
 *   "utf8" (the character that starts at `offset`, or null when the bytes
 *   there are not a valid UTF-8 sequence: no overlong forms, surrogates or
 *   values above U+10FFFF), "utf16le" (likewise, a surrogate pair decoded, a
 *   lone surrogate null), "unix32_le", "unix64_le" (signed seconds since
 *   1970-01-01 as UTC text such as "2038-01-19T03:14:07Z", null outside the
 *   years 1 to 9999), "guid" (the 16 bytes as lowercase 8-4-4-4-12 text, the
 *   first three fields little-endian).
 * Each value is null when too few bytes remain; past the end "available" is
 * 0 and every value is null.
 * Returns "" with "no file open", "negative offset",
 * "out of memory materializing logical file", "file changed on disk: PATH"
 * or "read failed: PATH (REASON)".
 */
TBHEX_API const char *tb_inspect_json(int64_t offset) TBHEX_NOEXCEPT;

/* The library's version, "MAJOR.MINOR.PATCH" (as in its file name
 * libtbhex.so.MAJOR.MINOR.PATCH and in tbhex.pc). Needs no open file, never
 * fails and never sets an error text. */
TBHEX_API const char *tb_version(void) TBHEX_NOEXCEPT;

/* ---- Error codes (1.2) ------------------------------------------------------ */

/*
 * The kind of the calling thread's last failure, set together with its text
 * whenever the text is set (the summary's "path too long to JSON-escape" on
 * success included) and cleared with it. Values are fixed; later releases
 * only add new ones. Each message of the functions above and below carries
 * the code listed here; a message that ends in "(REASON)" comes from a failed
 * system call, and its code is then, by that call's errno: TB_ERR_NOT_FOUND
 * (ENOENT, ENOTDIR), TB_ERR_PERMISSION (EACCES, EPERM), TB_ERR_IS_DIRECTORY
 * (EISDIR), TB_ERR_PATH_TOO_LONG (ENAMETOOLONG), TB_ERR_NO_MEMORY (ENOMEM),
 * otherwise the one listed.
 */
enum tb_error {
  TB_OK = 0,                   /* no failure pending */
  TB_ERR_NO_FILE = 1,          /* "no file open" */
  TB_ERR_READ_ONLY = 2,        /* "file opened read-only - use tb_open_rw" */
  TB_ERR_ARGUMENT = 3,         /* "NULL path", "NULL mode/pattern", "NULL hex_bytes",
                                  "NULL buffer", "NULL bytes", "negative offset", "negative length",
                                  "negative index or count",
                                  "negative offset or length", "invalid hex bytes: TEXT",
                                  "wildcards not allowed in patch bytes",
                                  "unknown field: NAME (...)", "unknown search mode: MODE (...)",
                                  "unknown search flags: 0xN" */
  TB_ERR_PATTERN = 4,          /* "invalid hex pattern: TEXT", "hex pattern too long",
                                  "empty or too-long ascii pattern",
                                  "empty or too-long utf16 pattern" */
  TB_ERR_LIMIT = 5,            /* "staged edits cap reached (1000)",
                                  "too many staged edits to list at once (N)" */
  TB_ERR_NOT_FOUND = 6,        /* a "(REASON)" message for a path that does not exist */
  TB_ERR_PERMISSION = 7,       /* a "(REASON)" message for a refusal; "refusing to follow a
                                  link owned by another user in a shared directory: PATH",
                                  "refusing to write a file owned by another user in a
                                  shared directory: PATH" */
  TB_ERR_IS_DIRECTORY = 8,     /* "is a directory: PATH" (tbf_open); tb_open and
                                  tb_compare of a directory that cannot be mapped:
                                  "mmap failed: PATH (REASON)" with errno EISDIR */
  TB_ERR_IO = 9,               /* "cannot open file: PATH (REASON)",
                                  "cannot open compare file: PATH (REASON)",
                                  "cannot open other file: PATH (REASON)",
                                  "cannot open for write: PATH (REASON)",
                                  "fstat failed: PATH", "mmap failed: PATH (REASON)",
                                  "read failed: PATH (REASON)", "write failed: PATH (REASON)",
                                  "read failed: operation table (REASON)",
                                  "write failed: PATH (REASON); putting the old bytes back
                                  failed too (REASON): they are kept in ROLLBACK",
                                  "cannot roll back an unfinished save: PATH from ROLLBACK
                                  (REASON)" */
  TB_ERR_CHANGED_ON_DISK = 10, /* "file changed on disk: PATH" */
  TB_ERR_REPLACED_ON_DISK = 11, /* "file replaced on disk: PATH" */
  TB_ERR_NO_MEMORY = 12,       /* "out of memory", "out of memory materializing logical file" */
  TB_ERR_CANCELLED = 13,       /* "cancelled" */
  TB_ERR_PATH_TOO_LONG = 14,   /* "path too long to JSON-escape" */
  TB_ERR_NOTHING_TO_UNDO = 15, /* "nothing to undo", "nothing to redo" */
  TB_ERR_SIZE_MISMATCH = 16,   /* "save size mismatch: expected N got M" */
  TB_ERR_RANGE = 17            /* "search index out of range", "diff index out of range",
                                  "align index out of range" */
};

/* The calling thread's last error code, a value of enum tb_error; TB_OK when
 * no message is pending. Never fails. */
TBHEX_API int tb_last_error_code(void) TBHEX_NOEXCEPT;

/* The errno of the failed system call behind the calling thread's last
 * message (the REASON of its text, or the fstat behind "fstat failed"), 0 for
 * a failure that no system call reported. Never fails. */
TBHEX_API int tb_last_errno(void) TBHEX_NOEXCEPT;

/* ---- Handles (1.2): many files at once ----------------------------------- */

/*
 * A handle is one open file with everything that lives with it: its mapping
 * and descriptor, its journal of staged edits and logical file, and the match
 * table and table of difference runs of its last search and comparison. The
 * functions above work on one process-wide default handle, which tb_open and
 * tb_open_rw open again in place (its tables survive that, as described
 * there); the functions below work on a handle the host opened, and each one
 * is its tb_ twin with the same results and messages. They differ in this:
 * - A handle's journal has no fixed cap: "staged edits cap reached (1000)"
 *   applies to the default handle alone.
 * - A NULL handle is no file: every function fails with "no file open" (those
 *   whose twin fails without a message return -1 without one).
 * - Different handles may be used at the same time from different threads;
 *   one handle is used by one thread at a time (the host serializes calls on
 *   it, as for the default handle). Text results and the error text stay per
 *   thread, whatever the handle.
 */
typedef struct tb_file tb_file;

/*
 * Opens `path` as a new handle, read-only (`writable` 0) or accepting staged
 * edits (otherwise), as tb_open and tb_open_rw open it, except that a
 * directory is refused. Returns the handle, or NULL with one of tb_open's
 * messages or "is a directory: PATH" (errno EISDIR). A handle stays valid until
 * tbf_close, even when a save in place fails to open the file again (it then
 * has no file open).
 */
TBHEX_API tb_file *tbf_open(const char *path, int writable) TBHEX_NOEXCEPT;

/* Releases the handle and all it holds, its staged edits dropped unsaved,
 * and clears this thread's error text as tb_close does. NULL does nothing. */
TBHEX_API void tbf_close(tb_file *f) TBHEX_NOEXCEPT;

/* tb_file_size on the handle `f`. */
TBHEX_API int64_t tbf_file_size(tb_file *f) TBHEX_NOEXCEPT;
/* tb_page on the handle `f`. */
TBHEX_API const char *tbf_page(tb_file *f, int64_t offset, int32_t rows, const char *mode) TBHEX_NOEXCEPT;
/* tb_ascii_only on the handle `f`. */
TBHEX_API const char *tbf_ascii_only(tb_file *f, int64_t offset, int32_t rows) TBHEX_NOEXCEPT;
/* tb_info_json on the handle `f`. */
TBHEX_API const char *tbf_info_json(tb_file *f) TBHEX_NOEXCEPT;
/* tb_read on the handle `f`. */
TBHEX_API int64_t tbf_read(tb_file *f, int64_t offset, void *dst, int64_t len) TBHEX_NOEXCEPT;
/* tb_inspect_json on the handle `f`. */
TBHEX_API const char *tbf_inspect_json(tb_file *f, int64_t offset) TBHEX_NOEXCEPT;
/* tb_search on the handle `f`. */
TBHEX_API int tbf_search(tb_file *f, const char *mode, const char *pattern, int64_t start) TBHEX_NOEXCEPT;
/* tb_search_count on the handle `f`. */
TBHEX_API int tbf_search_count(tb_file *f) TBHEX_NOEXCEPT;
/* tb_search_total on the handle `f`. */
TBHEX_API int64_t tbf_search_total(tb_file *f) TBHEX_NOEXCEPT;
/* tb_search_truncated on the handle `f`. */
TBHEX_API int tbf_search_truncated(tb_file *f) TBHEX_NOEXCEPT;
/* tb_search_next on the handle `f`. */
TBHEX_API int64_t tbf_search_next(tb_file *f) TBHEX_NOEXCEPT;
/* tb_search_last on the handle `f`. */
TBHEX_API int64_t tbf_search_last(tb_file *f) TBHEX_NOEXCEPT;
/* tb_search_field on the handle `f`. */
TBHEX_API const char *tbf_search_field(tb_file *f, int32_t index, const char *field) TBHEX_NOEXCEPT;
/* tb_write on the handle `f`, whose journal has no cap. */
TBHEX_API int tbf_write(tb_file *f, const char *hex_bytes, int64_t offset) TBHEX_NOEXCEPT;
/* tb_insert on the handle `f`, whose journal has no cap. */
TBHEX_API int tbf_insert(tb_file *f, const char *hex_bytes, int64_t offset) TBHEX_NOEXCEPT;
/* tb_delete on the handle `f`, whose journal has no cap. */
TBHEX_API int tbf_delete(tb_file *f, int64_t offset, int64_t length) TBHEX_NOEXCEPT;
/* tb_undo on the handle `f`. */
TBHEX_API int tbf_undo(tb_file *f) TBHEX_NOEXCEPT;
/* tb_redo on the handle `f`. */
TBHEX_API int tbf_redo(tb_file *f) TBHEX_NOEXCEPT;
/* tb_staged_json on the handle `f`: the whole journal, which may refuse with
 * "too many staged edits to list at once (N)" (see tbf_staged_json_range). */
TBHEX_API const char *tbf_staged_json(tb_file *f) TBHEX_NOEXCEPT;
/* tb_discard on the handle `f`. */
TBHEX_API int tbf_discard(tb_file *f) TBHEX_NOEXCEPT;
/* tb_save on the handle `f`. */
TBHEX_API int tbf_save(tb_file *f, const char *path) TBHEX_NOEXCEPT;
/* tb_compare on the handle `f`. */
TBHEX_API int tbf_compare(tb_file *f, const char *path) TBHEX_NOEXCEPT;
/* tb_compare_count on the handle `f`. */
TBHEX_API int tbf_compare_count(tb_file *f) TBHEX_NOEXCEPT;
/* tb_compare_field on the handle `f`. */
TBHEX_API const char *tbf_compare_field(tb_file *f, int32_t index, const char *field) TBHEX_NOEXCEPT;
/* tb_entropy_json on the handle `f`. */
TBHEX_API const char *tbf_entropy_json(tb_file *f) TBHEX_NOEXCEPT;
/* ---- Aligned comparison (extension) ------------------------------------------ */

/*
 * Aligns the file as opened (staged edits play no part) with the file at
 * `path`: an in-order list of operations that covers both files and turns
 * this file (A) into the other (B). Each operation takes the next bytes of
 * both: "copy" (equal bytes, the same length in both), "insert" (bytes of B
 * only), "delete" (bytes of A only) or "replace" (a range of A by a range of
 * B, of any lengths). It is an alignment, as a side-by-side view needs, not
 * a delta: copies keep their order, so a block that moved is a delete and an
 * insert. Inserted bytes are named by their range in B, never held.
 * Common windows of bytes that lie in the same order in both files anchor
 * the alignment; between anchors the bytes are aligned exactly (Myers'
 * algorithm) while a gap needs at most 1024 inserted and deleted bytes, and
 * are one replace past that or when both sides of an unanchored gap have one
 * length (then cut where the bytes agree at the same positions). A copy
 * shorter than 8 bytes between two changes is part of them. Memory stays
 * bounded whatever the files: past a million operations the table spills to
 * an unnamed file in $TMPDIR (or /tmp). Both files are read with pread. The
 * result is kept with the handle, as the comparison's runs are, until the
 * next alignment on it, closing and opening the default handle included; a
 * failure leaves it empty. A FIFO or a device reads as empty.
 * Returns 0, or -1 with: "no file open" (the table is kept); then, after the
 * table has been emptied: "NULL path", "cannot open other file: PATH (REASON)",
 * "fstat failed: PATH", "file changed on disk: PATH" (either file cut short
 * before or during the pass), "read failed: PATH (REASON)", "out of memory",
 * "cancelled" (tb_cancel; the progress counts the bytes read, of twice both
 * files' sizes: each is read once for its anchors and once to compare).
 */
TBHEX_API int tb_align(const char *path) TBHEX_NOEXCEPT;

/* Number of operations of the last alignment, or -1 with "no file open". */
TBHEX_API int64_t tb_align_count(void) TBHEX_NOEXCEPT;

/*
 * One field of operation `index`: "kind" ("copy", "insert", "delete" or
 * "replace"), "offset" and "other_offset" (where it starts in A and in B,
 * "0x%016llx"), "len" and "other_len" (its bytes in A and in B, decimal; 0
 * on the side that an insert or a delete has no bytes of). Returns "" with
 * "no file open", "align index out of range",
 * "unknown field: NAME (kind|offset|len|other_offset|other_len)",
 * "read failed: operation table (REASON)" (the spilled table could not be
 * read back), or without a message for a NULL field.
 */
TBHEX_API const char *tb_align_field(int64_t index, const char *field) TBHEX_NOEXCEPT;

/*
 * Up to `count` operations from index `first` as a JSON array ("[]" past the
 * end): [{"kind":"copy","offset":"0x...","len":N,"other_offset":"0x...",
 * "other_len":N}, ...]. `count` is clamped as rows are: 0 or less gives 64,
 * above 1000 gives 1000; a negative `first` is 0. Returns "" with "no file
 * open", "out of memory" or "read failed: operation table (REASON)".
 */
TBHEX_API const char *tb_align_json(int64_t first, int32_t count) TBHEX_NOEXCEPT;

/*
 * The totals of the last alignment:
 * {"size":N,"other_size":N,"count":N,"copied":N,"inserted":N,"deleted":N,
 *  "replaced":N,"replaced_by":N}
 * size and other_size are the lengths of A and B, count the operations;
 * copied + deleted + replaced = size and copied + inserted + replaced_by =
 * other_size ("replaced" counts bytes of A, "replaced_by" those of B that
 * take their place). All 0 before any alignment and after a failed one.
 * Returns "" with "no file open" or "out of memory".
 */
TBHEX_API const char *tb_align_totals_json(void) TBHEX_NOEXCEPT;

/* The same on a handle (see "Handles" above): each handle keeps the table of
 * its own last alignment. */
TBHEX_API int tbf_align(tb_file *f, const char *path) TBHEX_NOEXCEPT;
TBHEX_API int64_t tbf_align_count(tb_file *f) TBHEX_NOEXCEPT;
TBHEX_API const char *tbf_align_field(tb_file *f, int64_t index, const char *field) TBHEX_NOEXCEPT;
TBHEX_API const char *tbf_align_json(tb_file *f, int64_t first, int32_t count) TBHEX_NOEXCEPT;
TBHEX_API const char *tbf_align_totals_json(tb_file *f) TBHEX_NOEXCEPT;

/* ---- Progress and cancel (1.2) --------------------------------------------- */

/*
 * Stops the pass running on `f` (a search, comparison, entropy profile,
 * summary, histogram or alignment) within about 10 ms: it fails with
 * "cancelled" (TB_ERR_CANCELLED), its table left empty as after any failure
 * of the pass. A save is cancelled up to its commit point (the rename over
 * the target, or the removal of the rollback file of a save in place) and
 * then leaves the target as it was; past that point it finishes. When no pass
 * is running, the cancel stops the next pass that starts on `f`, so that a
 * cancel made just before a call is not lost; tbf_cancel and tbf_progress
 * are not passes. May be called from any thread and from a signal handler
 * (it only stores to a lock-free atomic); NULL does nothing. A host must not
 * cancel a handle that it is closing or has closed.
 */
TBHEX_API void tbf_cancel(tb_file *f) TBHEX_NOEXCEPT;

/* tbf_cancel on the default handle. */
TBHEX_API void tb_cancel(void) TBHEX_NOEXCEPT;

/*
 * The bytes the pass running on `f` has done, and in `*total` (when not
 * NULL) the bytes it will read in all (for a search: the positions it looks
 * at); after a pass, the last one's figures; 0 and 0 before any. May be
 * called from any thread (lock-free atomic loads). Returns -1 (and a total
 * of 0) for a NULL handle, without a message.
 */
TBHEX_API int64_t tbf_progress(tb_file *f, int64_t *total) TBHEX_NOEXCEPT;

/* tbf_progress on the default handle. */
TBHEX_API int64_t tb_progress(int64_t *total) TBHEX_NOEXCEPT;

/* ---- Search and comparison for hosts (1.2) -------------------------------- */

/* Flags of tbf_search_ex, to be or'ed. */
enum tb_search_flags {
  TB_SEARCH_LOGICAL = 1,  /* search the logical file (staged edits applied) */
  TB_SEARCH_OVERLAP = 2,  /* store every occurrence, overlapping ones included */
  TB_SEARCH_BACKWARD = 4  /* the occurrences that begin before `start`, nearest first */
};

/*
 * tbf_search with flags; without any (0) it is tbf_search. With
 * TB_SEARCH_LOGICAL the pattern is looked for in the logical file, as the
 * views show it: offsets, tbf_search_field's contexts (read from the logical
 * file as it is when asked) and tbf_search_last are those of the logical
 * file. With TB_SEARCH_OVERLAP a match may begin inside the previous one
 * ("aa" in "aaaa": 0, 1, 2). With TB_SEARCH_BACKWARD the table holds the
 * occurrences that begin before `start` (negative means 0; they may extend
 * past it), the nearest first, always overlapping; tbf_search_next then walks
 * toward the start of the file. The first 10000 are stored and all are
 * counted (tbf_search_total). Such searches read every byte (holes too) with
 * a plain filter: they run at memchr's speed for ordinary patterns, below the
 * plain search's for patterns whose bytes are common.
 * Returns 0 or -1 with tbf_search's messages, then
 * "unknown search flags: 0xN" (after the table has been emptied), "cancelled".
 */
TBHEX_API int tbf_search_ex(tb_file *f, const char *mode, const char *pattern, int64_t start, int flags) TBHEX_NOEXCEPT;

/* tbf_search_ex on the default handle. */
TBHEX_API int tb_search_ex(const char *mode, const char *pattern, int64_t start, int flags) TBHEX_NOEXCEPT;

/*
 * What the last comparison (tbf_compare) found within the common length of
 * the two files, counted whole as `cmp -l | wc -l` counts it, however many
 * the table stores: `*bytes` differing bytes in `*runs` runs (runs as the
 * table cuts them: at most 64 consecutive bytes each, so with fewer than
 * 10000 runs and files of one length `*runs` is tbf_compare_count). Differences
 * past the end of the shorter file are not counted. 0 and 0 before any
 * comparison and after one that failed. Either pointer may be NULL. Returns 0,
 * or -1 with "no file open".
 */
TBHEX_API int tbf_compare_total(tb_file *f, int64_t *bytes, int64_t *runs) TBHEX_NOEXCEPT;

/* The lengths of the two files of the last comparison: the open file as
 * opened and the file compared with (0 and 0 as for tbf_compare_total).
 * Returns 0, or -1 with "no file open". */
TBHEX_API int tbf_compare_sizes(tb_file *f, int64_t *size, int64_t *other_size) TBHEX_NOEXCEPT;

/* The same on the default handle. */
TBHEX_API int tb_compare_total(int64_t *bytes, int64_t *runs) TBHEX_NOEXCEPT;
TBHEX_API int tb_compare_sizes(int64_t *size, int64_t *other_size) TBHEX_NOEXCEPT;

/*
 * The count of each of the 256 byte values over the whole file as opened
 * (not sampled; holes counted as zeros without being read), and its Shannon
 * entropy in bits per byte:
 * {"size":N,"entropy":E.EEEE,"counts":[c0,c1,...,c255]}
 * An empty file gives a size and an entropy of 0 and 256 zeros. A pass: it
 * reports progress and may be cancelled. Returns "" with "no file open",
 * "file changed on disk: PATH", "read failed: PATH (REASON)" or "cancelled".
 */
TBHEX_API const char *tbf_histogram_json(tb_file *f) TBHEX_NOEXCEPT;

/* tbf_histogram_json on the default handle. */
TBHEX_API const char *tb_histogram_json(void) TBHEX_NOEXCEPT;

/* ---- Edits as bytes, journals without a cap (1.2) -------------------------- */

/*
 * Stages an overwrite of the `n` bytes at `bytes` at `offset` of the logical
 * file: tbf_write without the hex text, with its rules and messages from
 * "no file open" on, after "NULL bytes" (whenever `bytes` is NULL, even for
 * an `n` of 0). The bytes are copied; `n` may be 0 (the entry changes
 * nothing). A handle's journal holds as many edits as memory allows, and
 * staging, undo and redo each cost O(log n) in the number of pieces the
 * edits cut the file into; the views then find each piece they show in
 * O(log n) as well.
 */
TBHEX_API int tbf_write_bytes(tb_file *f, int64_t offset, const void *bytes, size_t n) TBHEX_NOEXCEPT;

/* As tbf_write_bytes, but inserts the bytes before `offset` (past the end:
 * appends), as tbf_insert does. */
TBHEX_API int tbf_insert_bytes(tb_file *f, int64_t offset, const void *bytes, size_t n) TBHEX_NOEXCEPT;

/* The same on the default handle (whose journal keeps its cap of 1000). */
TBHEX_API int tb_write_bytes(int64_t offset, const void *bytes, size_t n) TBHEX_NOEXCEPT;
TBHEX_API int tb_insert_bytes(int64_t offset, const void *bytes, size_t n) TBHEX_NOEXCEPT;

/* Number of staged edits (undone ones not counted), or -1 with "no file open". */
TBHEX_API int64_t tbf_staged_count(tb_file *f) TBHEX_NOEXCEPT;

/*
 * Entries `first` .. `first` + `count` - 1 of the journal, in the form of
 * tb_staged_json ("[]" for none, fewer at the journal's end); `count` above
 * 1000 gives 1000, so that a range always fits. tbf_staged_json lists the
 * whole journal, and fails with "too many staged edits to list at once (N)"
 * when it does not fit its 1 MiB (about 5000 entries): list such a journal
 * in ranges. Returns "" with "no file open" or "negative index or count".
 */
TBHEX_API const char *tbf_staged_json_range(tb_file *f, int64_t first, int32_t count) TBHEX_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* TBHEX_H */
