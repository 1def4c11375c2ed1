/* search: pattern matches in one or more files with their offsets and, on
 * request, the bytes around them. The exit status is grep's: 0 found, 1 not
 * found, 2 trouble (0 with -q once a match is found). */
#include <getopt.h>
#include <inttypes.h>
#include <string.h>

#include "cli.h"
#include "input.h"
#include "tbhex.h"

/* Length in bytes of what the engine looks for, used to mark the match
 * inside its context. */
static int64_t pattern_length(const char *mode, const char *pattern) {
  size_t bad_at;
  if (strcmp(mode, "hex") == 0) return hex_grammar_bytes(pattern, 1, &bad_at);
  int64_t n = (int64_t)strlen(pattern);
  if (strcmp(mode, "utf16") == 0) {
    int64_t units = utf16_units(pattern);
    return 2 * (units >= 0 ? units : n);
  }
  return n;
}

static void print_offset(int64_t off, int decimal) {
  char c[COLOUR_SIZE];
  if (decimal)
    printf("%s%08" PRId64 "%s", colour(c, TONE_OFFSET), off, colour_end());
  else
    printf("%s%08" PRIx64 "%s", colour(c, TONE_OFFSET), (uint64_t)off, colour_end());
}

/* One match's context in hex with the match set apart, and its text. */
static void print_context(int32_t index, int64_t offset, int64_t patlen) {
  unsigned char ctx[128];
  int n = decode_hex(tb_search_field(index, "context_hex"), ctx, (int)sizeof ctx);
  int before = offset < 16 ? (int)offset : 16;
  if (before > n) before = n;
  int match = patlen < n - before ? (int)patlen : n - before;
  char c[COLOUR_SIZE];

  print_hex_bytes(ctx, before, NULL);
  fputs(before > 0 ? " [" : "[", stdout);
  print_hex_bytes(ctx + before, match, TONE_MATCH);
  putchar(']');
  if (n - before - match > 0) putchar(' ');
  print_hex_bytes(ctx + before + match, n - before - match, NULL);
  /* The text column shows the same bytes as the hex, so it comes from them
   * rather than from the engine's longer text context. */
  fputs("  |", stdout);
  print_text_bytes(ctx, before);
  fputs(colour(c, TONE_MATCH), stdout);
  for (int i = before; i < before + match; ++i) putchar(ctx[i] >= 0x20 && ctx[i] < 0x7F ? ctx[i] : '.');
  fputs(colour_end(), stdout);
  print_text_bytes(ctx + before + match, n - before - match);
  putchar('|');
}

struct search_args {
  const char *mode, *pattern;
  int64_t start, max, limit;
  int json, with_context, count_only, decimal, quiet;
  char **files; /* NULL-terminated; { NULL-as-stdin } when none is given */
  int n_files;
};

/* The name a file's lines begin with when several are searched, as grep's. */
static void print_file_prefix(const struct search_args *sa, const char *file) {
  char c[COLOUR_SIZE];
  if (sa->n_files > 1) printf("%s%s%s:", colour(c, "35"), file, colour_end());
}

static void print_json_matches(const struct search_args *sa, const char *file, int32_t listed, int64_t total,
                               int truncated) {
  putchar('{');
  if (sa->n_files > 1) {
    fputs("\"file\":", stdout);
    print_json_string(file);
    putchar(',');
  }
  printf("\"count\":%d,\"total\":%" PRId64 ",\"truncated\":%d,\"matches\":[", listed, total, truncated);
  for (int32_t i = 0; i < listed; ++i) {
    printf("%s{\"offset\":\"%s\"", i == 0 ? "" : ", ", tb_search_field(i, "offset"));
    if (sa->with_context) {
      printf(",\"context_hex\":\"%s\"", tb_search_field(i, "context_hex"));
      printf(",\"context_ascii\":\"%s\"", tb_search_field(i, "context_ascii"));
    }
    putchar('}');
  }
  puts("]}");
}

static int parse_search_args(const struct command *cmd, int argc, char **argv, struct search_args *sa) {
  static const struct option longopts[] = {
      {"hex", required_argument, NULL, 'x'},   {"text", required_argument, NULL, 't'},
      {"ascii", required_argument, NULL, 't'}, {"utf16", required_argument, NULL, 'u'},
      {"start", required_argument, NULL, 's'}, {"context", no_argument, NULL, 'k'},
      {"count", no_argument, NULL, 'N'},       {"decimal", no_argument, NULL, 'd'},
      {"max-count", required_argument, NULL, 'm'}, {"quiet", no_argument, NULL, 'q'},
      {"silent", no_argument, NULL, 'q'},      {"length", required_argument, NULL, 'l'},
      {NULL, 0, NULL, 0},
  };
  *sa = (struct search_args){.max = -1, .limit = INPUT_ALL};
  int status = EXIT_OK, c;
  while ((c = next_option(cmd, argc, argv, "dm:ql:", longopts, &sa->json, &status)) != -1) {
    switch (c) {
      case 'x':
      case 't':
      case 'u':
        if (sa->mode != NULL) return usage_fail(cmd, "give one of --hex, --text and --utf16");
        sa->mode = c == 'x' ? "hex" : c == 't' ? "ascii" : "utf16";
        sa->pattern = optarg;
        break;
      case 's':
        if (parse_size(optarg, 0, &sa->start) != 0) return usage_fail(cmd, "invalid offset: %s", optarg);
        break;
      case 'k':
        sa->with_context = 1;
        break;
      case 'N':
        sa->count_only = 1;
        break;
      case 'd':
        sa->decimal = 1;
        break;
      case 'm':
        if (parse_offset(optarg, &sa->max) != 0) return usage_fail(cmd, "invalid match count: %s", optarg);
        break;
      case 'q':
        sa->quiet = 1;
        break;
      case 'l':
        if ((status = parse_stream_limit(cmd, optarg, &sa->limit)) != EXIT_OK) return status;
        break;
      default:
        return status;
    }
  }
  if (sa->mode == NULL) return usage_fail(cmd, "missing pattern: give --hex, --text or --utf16");
  if (sa->count_only && (sa->json || sa->with_context))
    return usage_fail(cmd, "--count prints only the number: no --json or --context with it");
  sa->files = argv + optind;
  sa->n_files = argc - optind;
  if (sa->n_files == 0 && input_stdin_is_terminal()) return usage_fail(cmd, "missing FILE");
  return EXIT_OK;
}

/* A refused pattern, with the place where it breaks the hex grammar. */
static int report_search_failure(const struct search_args *sa) {
  const char *msg = tb_last_error();
  size_t bad_at;
  if (strcmp(sa->mode, "hex") == 0 && tb_last_error_code() == TB_ERR_PATTERN && strncmp(msg, "invalid", 7) == 0 &&
      hex_grammar_bytes(sa->pattern, 1, &bad_at) < 0)
    return hex_grammar_fail("invalid hex pattern", sa->pattern, bad_at);
  return engine_fail();
}

/* The matches of the search just run on `file`; returns the number shown or counted. */
static int64_t list_matches(const struct search_args *sa, const char *file) {
  int32_t count = tb_search_count();
  int truncated = tb_search_truncated();
  int64_t total = tb_search_total();
  if (count < 0 || truncated < 0 || total < 0) return engine_fail(), -1;
  /* -m keeps the first matches only, as grep -m does. */
  int64_t found = sa->max >= 0 && sa->max < total ? sa->max : total;
  int32_t listed = found < count ? (int32_t)found : count;
  if (sa->quiet) return found;
  if (sa->count_only) {
    print_file_prefix(sa, file);
    printf("%" PRId64 "\n", found);
    return found;
  }
  if (sa->json) {
    print_json_matches(sa, file, listed, sa->max >= 0 ? found : total, truncated || listed < found);
    return found;
  }
  int64_t patlen = pattern_length(sa->mode, sa->pattern);
  for (int32_t i = 0; i < listed; ++i) {
    int64_t off = tb_search_next();
    print_file_prefix(sa, file);
    print_offset(off, sa->decimal);
    if (sa->with_context) {
      fputs("  ", stdout);
      print_context(i, off, patlen);
    }
    putchar('\n');
  }
  if (sa->n_files > 1) {
    /* Lines of several files stay FILE:OFFSET only, as grep's; a cut listing is told aside. */
    if (listed < found) {
      fflush(stdout);
      fprintf(stderr, "tbhex: %s: %d of %" PRId64 " matches listed (the first %d are kept)\n", file, listed,
              found, listed);
    }
  } else if (total == 0) {
    puts("no matches");
  } else if (listed == total) {
    printf("%d match%s\n", listed, listed == 1 ? "" : "es");
  } else if (sa->max >= 0 && listed == found) {
    printf("%d of %" PRId64 " matches listed (-m %" PRId64 ")\n", listed, total, sa->max);
  } else {
    printf("%d of %" PRId64 " matches listed (the first %d are kept)\n", listed, found, listed);
  }
  return found;
}

/* Searches one file: the matches it found, or -1 after reporting trouble;
 * *fatal is set when the pattern itself is refused. */
static int64_t search_file(const struct search_args *sa, char *file, int *fatal) {
  struct input in;
  int64_t found = -1;
  const char *name = file == NULL ? "(standard input)" : strcmp(file, "-") == 0 ? "(standard input)" : file;
  if (input_open(file, sa->limit, &in) != EXIT_OK) return -1;
  if (open_file(in.path, 0) == EXIT_OK) {
    int64_t size = tb_file_size();
    if (sa->start > size)
      fail("start offset %" PRId64 " (0x%" PRIx64 ") is past the end of %s (%" PRId64 " bytes)", sa->start,
           (uint64_t)sa->start, sa->n_files > 1 ? name : "the file", size);
    else if (tb_search(sa->mode, sa->pattern, sa->start) != 0)
      report_search_failure(sa), *fatal = tb_last_error_code() == TB_ERR_PATTERN;
    else
      found = list_matches(sa, name);
  }
  tb_close();
  input_close(&in);
  return found;
}

int cmd_search(const struct command *cmd, int argc, char **argv) {
  struct search_args sa;
  int status = parse_search_args(cmd, argc, argv, &sa);
  if (status != EXIT_OK) return status;
  int any = 0, trouble = 0, fatal = 0;
  int n = sa.n_files > 0 ? sa.n_files : 1;
  for (int i = 0; i < n && !fatal; ++i) {
    int64_t found = search_file(&sa, sa.n_files > 0 ? sa.files[i] : NULL, &fatal);
    if (found < 0) trouble = 1;
    if (found > 0) any = 1;
    /* grep -q is done at the first match. */
    if (any && sa.quiet) return EXIT_OK;
  }
  status = finish_output(any ? EXIT_OK : EXIT_FAIL);
  return trouble || status == EXIT_USAGE ? EXIT_USAGE : status;
}
