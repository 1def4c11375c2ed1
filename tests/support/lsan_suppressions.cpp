// Leaks that are not ours, for LeakSanitizer in the sanitizer build (unused
// otherwise): glibc keeps the path list of a locale loaded through LOCPATH
// for the life of the process.
extern "C" __attribute__((visibility("default"))) const char *__lsan_default_suppressions() {
  return "leak:__argz_add_sep\n";
}
