/*
 * The tool's input: whatever FILE names (or standard input) as a path the
 * engine can open. Regular files, directories and block devices go to the
 * engine as they are. Pipes, FIFOs, sockets and character devices cannot be
 * mapped, so their bytes are copied into an anonymous memory file, sealed
 * against changes, which the engine opens through /proc/self/fd/N.
 *
 *   struct input in;
 *   if ((status = input_open(arg, limit, &in)) != 0) return status;  (reported)
 *   tb_open(in.path); ...; input_close(&in);
 */
#ifndef TBHEX_INPUT_H
#define TBHEX_INPUT_H

#include <stdint.h>

struct input {
  const char *path;   /* what to give tb_open / tb_open_rw */
  const char *name;   /* the input as the user named it; "-" for standard input */
  int spooled;        /* 1 when the bytes were copied into memory */
  int fd;             /* the memory file, or -1 */
  int64_t size;       /* bytes copied, when spooled */
  char proc_path[32]; /* storage for path when it is /proc/self/fd/N */
};

/* Stop a copy after this many bytes: INPUT_ALL copies until the end. */
#define INPUT_ALL (-1)

/*
 * Prepares `arg` (NULL or "-" for standard input) for opening. `limit` is
 * how many bytes from the start the command needs, or INPUT_ALL; a character
 * device is read only when a limit is given, since it may never end (a
 * terminal on standard input is read up to end-of-file, and a device at its
 * end already, as /dev/null, is an empty input). A regular file that reports
 * size 0 (/proc, /sys) is read as a stream too, without a limit up to 64 MiB,
 * with a word on standard error when it goes on past them. Returns 0, or the
 * running command's failure status after printing "tbhex: MESSAGE".
 */
int input_open(const char *arg, int64_t limit, struct input *in);

/* Releases the memory file, if any; safe to call twice. */
void input_close(struct input *in);

/* 1 when standard input is a terminal: a command given no FILE then shows
 * its usage instead of waiting for keys. */
int input_stdin_is_terminal(void);

#endif
