// The unprivileged stage for tests written in Python: prepares the stage for
// the test's own directory OWN_DIR and prints what the test needs, one
// "key value" line each:
//   skip REASON                            (nothing prepared)
//   dir PATH / uid N / gid N / fresh 0|1   (the account is the caller's own
//                                           when the tests do not run as root)
// A fresh directory is left for the caller to remove.
#include <cstdio>
#include <string>

#include "support/unprivileged.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OWN_DIR\n", argv[0]);
    return 2;
  }
  tbtest::UnprivilegedStage stage(argv[1]);
  if (!stage.skip_reason().empty()) {
    std::printf("skip %s\n", stage.skip_reason().c_str());
    return 0;
  }
  const tbtest::Account a = tbtest::running_as_root() ? tbtest::unprivileged_account()
                                                      : tbtest::Account{geteuid(), getegid()};
  std::printf("dir %s\nuid %u\ngid %u\nfresh %d\n", stage.path().c_str(), static_cast<unsigned>(a.uid),
              static_cast<unsigned>(a.gid), stage.fresh() ? 1 : 0);
  stage.release();
  return 0;
}
