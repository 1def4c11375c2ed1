/* Command-line arguments: offsets and the option loop of each command. */
#include <getopt.h>
#include <stdlib.h>
#include <string.h>

#include "cli.h"

int parse_offset(const char *text, int64_t *value) {
  const char *p = text;
  int base = 10;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
  }
  if (*p == '\0') return -1;
  uint64_t v = 0;
  for (; *p != '\0'; ++p) {
    int d;
    if (*p >= '0' && *p <= '9')
      d = *p - '0';
    else if (base == 16 && *p >= 'a' && *p <= 'f')
      d = *p - 'a' + 10;
    else if (base == 16 && *p >= 'A' && *p <= 'F')
      d = *p - 'A' + 10;
    else
      return -1;
    if (v > ((uint64_t)INT64_MAX - (uint64_t)d) / (uint64_t)base) return -1;
    v = v * (uint64_t)base + (uint64_t)d;
  }
  *value = (int64_t)v;
  return 0;
}

enum { OPT_HELP = 0x1000, OPT_JSON };

int next_option(const struct command *cmd, int argc, char **argv, const char *shortopts,
                const struct option *longopts, int *json, int *status) {
  /* The command's own options followed by the two that every command has. */
  struct option all[32];
  int n = 0;
  for (; longopts != NULL && longopts[n].name != NULL && n < 29; ++n) all[n] = longopts[n];
  all[n++] = (struct option){"help", no_argument, NULL, OPT_HELP};
  all[n++] = (struct option){"json", no_argument, NULL, OPT_JSON};
  all[n] = (struct option){NULL, 0, NULL, 0};

  char opts[64];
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
      case ':':
        *status = usage_fail(cmd, "option %s needs a value", argv[optind - 1]);
        return OPT_STOP;
      case '?':
        /* getopt_long reports "--raw=1" like an unknown option, with optopt
         * set to the long option's value, which is no character to show. */
        if (optopt != 0 && strncmp(argv[optind - 1], "--", 2) == 0) {
          const char *name = argv[optind - 1] + 2;
          const char *eq = strchr(name, '=');
          for (int k = 0; eq != NULL && all[k].name != NULL; ++k) {
            if (all[k].has_arg == no_argument && all[k].val == optopt &&
                strncmp(all[k].name, name, (size_t)(eq - name)) == 0) {
              *status = usage_fail(cmd, "option --%s takes no value", all[k].name);
              return OPT_STOP;
            }
          }
        }
        if (optopt != 0)
          *status = usage_fail(cmd, "unknown option: -%c", optopt);
        else
          *status = usage_fail(cmd, "unknown option: %s", argv[optind - 1]);
        return OPT_STOP;
      default:
        return c;
    }
  }
}

int take_positionals(const struct command *cmd, int argc, char **argv, int want, char **out) {
  int have = argc - optind;
  if (have < want) {
    const char *what = want - have == 1 && want == 2 ? "OTHER" : "FILE";
    return usage_fail(cmd, "missing %s", what);
  }
  if (have > want) return usage_fail(cmd, "unexpected argument: %s", argv[optind + want]);
  for (int i = 0; i < want; ++i) out[i] = argv[optind + i];
  return EXIT_OK;
}
