/* Command-line arguments: offsets, sizes and the option loop of each command. */
#include <getopt.h>
#include <stdlib.h>
#include <string.h>

#include "cli.h"

/* Digits of `base` from p to end, into *value (0 to INT64_MAX). */
static int parse_digits(const char *p, const char *end, int base, uint64_t *value) {
  /* An empty run of digits is refused here, which is how parse_size comes to reject "" and a lone
     "k". */
  if (p == end) return -1;
  uint64_t v = 0;
  for (; p != end; ++p) {
    int d;
    if (*p >= '0' && *p <= '9')
      d = *p - '0';
    else if (base == 16 && *p >= 'a' && *p <= 'f')
      d = *p - 'a' + 10;
    else if (base == 16 && *p >= 'A' && *p <= 'F')
      d = *p - 'A' + 10;
    else
      return -1;
    /* Tested before the multiplication, so v stays within INT64_MAX. In base 10, with v at
       922337203685477580, a next digit of 7 still fits exactly and an 8 is refused. */
    if (v > ((uint64_t)INT64_MAX - (uint64_t)d) / (uint64_t)base) return -1;
    v = v * (uint64_t)base + (uint64_t)d;
  }
  *value = v;
  return 0;
}

/* `end` need not be the string's terminator: parse_size passes a position before its suffix, so
   the suffix is not taken for a digit. */
static int parse_number(const char *text, const char *end, uint64_t *value) {
  if (end - text > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    return parse_digits(text + 2, end, 16, value);
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) return -1;
  return parse_digits(text, end, 10, value);
}

int parse_offset(const char *text, int64_t *value) {
  uint64_t v;
  if (parse_number(text, text + strlen(text), &v) != 0) return -1;
  *value = (int64_t)v;
  return 0;
}

int parse_size(const char *text, int signed_ok, int64_t *value) {
  int negative = 0;
  if (signed_ok && (text[0] == '-' || text[0] == '+')) negative = *text++ == '-';
  const char *end = text + strlen(text);
  int shift = 0;
  if (end > text) {
    switch (end[-1]) {
      case 'k': case 'K': shift = 10; break;
      case 'M': case 'm': shift = 20; break;
      case 'G': case 'g': shift = 30; break;
      default: break;
    }
  }
  /* None of the suffix letters is a hex digit, so dropping one cannot shorten a hexadecimal
     number: "0x10k" is 16 << 10, or 16384. */
  if (shift != 0) --end;
  uint64_t v;
  /* The limit is shifted down rather than the value up, so the test itself cannot overflow. With k
     the largest number accepted is 2^53 - 1. The magnitude then fits in int64_t, and so does its
     negation. */
  if (parse_number(text, end, &v) != 0 || v > ((uint64_t)INT64_MAX >> shift)) return -1;
  v <<= shift;
  *value = negative ? -(int64_t)v : (int64_t)v;
  return 0;
}

/* These start above 0xFF and above the 0x100 range that commands use for their own long options,
   so the switch in next_option can tell them apart. */
enum { OPT_HELP = 0x1000, OPT_JSON, OPT_COLOR };

/* Called repeatedly until it returns -1. The table is rebuilt on each call, while getopt_long
   keeps its place in argv through its own globals. Options common to all commands are consumed
   inside the loop, so the caller sees just its own. */
int next_option(const struct command *cmd, int argc, char **argv, const char *shortopts,
                const struct option *longopts, int *json, int *status) {
  /* The command's own options followed by those that every command has. */
  struct option all[32];
  int n = 0;
  /* Stopping at 28 leaves room in the 32 entries for the three common options and the terminator. */
  for (; longopts != NULL && longopts[n].name != NULL && n < 28; ++n) all[n] = longopts[n];
  all[n++] = (struct option){"help", no_argument, NULL, OPT_HELP};
  all[n++] = (struct option){"json", no_argument, NULL, OPT_JSON};
  all[n++] = (struct option){"color", required_argument, NULL, OPT_COLOR};
  all[n] = (struct option){NULL, 0, NULL, 0};

  char opts[64];
  /* The leading colon makes getopt_long return ':' for a missing value, which would otherwise come
     back as '?' like an unknown option. */
  snprintf(opts, sizeof opts, ":h%s", shortopts);
  opterr = 0;
  for (;;) {
    int c = getopt_long(argc, argv, opts, all, NULL);
    switch (c) {
      case 'h':
      case OPT_HELP:
        exit(print_help(cmd));
      case OPT_JSON:
        *json = 1;
        continue;
      case OPT_COLOR:
        if (set_colour_mode(optarg) != 0) {
          *status = usage_fail(cmd, "invalid --color: %s (auto, always or never)", optarg);
          return OPT_STOP;
        }
        continue;
      case ':':
        *status = usage_fail(cmd, "option %s needs a value", argv[optind - 1]);
        return OPT_STOP;
      case '?':
        /* getopt_long reports "--raw=1" like an unknown option, with optopt
         * set to the long option's value, which is no character to show. */
        if (optopt != 0 && strncmp(argv[optind - 1], "--", 2) == 0) {
          const char *name = argv[optind - 1] + 2;
          const char *eq = strchr(name, '=');
          /* Compares only the characters before '=', so an abbreviation such as "--js=1" is still
             reported under the full name, json. */
          for (int k = 0; eq != NULL && all[k].name != NULL; ++k) {
            if (all[k].has_arg == no_argument && all[k].val == optopt &&
                strncmp(all[k].name, name, (size_t)(eq - name)) == 0) {
              *status = usage_fail(cmd, "option --%s takes no value", all[k].name);
              return OPT_STOP;
            }
          }
        }
        /* A short option is shown from optopt because it may sit inside a cluster such as "-qx",
           where the whole argument would not say which letter was wrong. */
        if (optopt != 0 && optopt < 0x100)
          *status = usage_fail(cmd, "unknown option: -%c", optopt);
        else
          *status = usage_fail(cmd, "unknown option: %s", argv[optind - 1]);
        return OPT_STOP;
      default:
        return c;
    }
  }
}

int take_positionals(const struct command *cmd, int argc, char **argv, int least, int most, char **out,
                     const char *const *names) {
  /* Relies on optind, so it must run after next_option has returned -1. */
  int have = argc - optind;
  /* `have` is also the index of the first missing argument, so `names` needs at least `least`
     entries. */
  if (have < least) return usage_fail(cmd, "missing %s", names[have]);
  if (have > most) return usage_fail(cmd, "unexpected argument: %s", argv[optind + most]);
  for (int i = 0; i < most; ++i) out[i] = i < have ? argv[optind + i] : NULL;
  return EXIT_OK;
}

int parse_stream_limit(const struct command *cmd, const char *text, int64_t *limit) {
  if (parse_size(text, 0, limit) != 0) return usage_fail(cmd, "invalid length: %s", text);
  return EXIT_OK;
}
