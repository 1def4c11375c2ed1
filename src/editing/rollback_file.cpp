/*
 * Keeps the old bytes of an in-place save on disk and writes them back when the save fails or was
 * killed. RollbackFile::create picks a directory, write_at_place makes the file there, and
 * write_content fills it with a header page, a table of ranges and the old bytes. Two paths lead
 * back through put_back: restore() works from the members that create() stored, while
 * tq_recover_unfinished_save reads the file, checks it, and first asks whether the target already
 * holds the new content. The target is to be written between create() and remove().
 */
#include "editing/rollback_file.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/error.h"
#include "core/recovery.h"
#include "core/save_calls.h"
#include "editing/checksum.h"
#include "editing/file_attributes.h"

namespace {

constexpr char kMagic[8] = {'t', 'b', 'h', 'e', 'x', 'R', 'B', '1'};
// The header has the first page to itself and the table starts at the second, so Header must stay
// within 4096 bytes.
constexpr std::int64_t kPage = 4096;
constexpr std::size_t kMaxCapability = 64;

// Written and read back as raw memory, so the order and width of these fields are the file format
// that kMagic identifies.
struct Header {
  char magic[8];
  std::uint64_t dev, ino;
  std::int64_t old_size, new_size;
  std::uint32_t mode, capability_len;  // capability_len: 0 none, else its length + 1
  unsigned char capability[kMaxCapability];
  std::uint64_t n_saved, n_writes;
  std::uint64_t new_sum;     // of the new bytes over the writes
  std::uint64_t data_sum;    // of the old bytes kept here
  std::uint64_t header_sum;  // of the above (this field zero) and the two tables
};

// The table holds the saved ranges first, then the writes. trustworthy() bounds counts read from
// disk before calling this, so the product cannot overflow.
std::int64_t table_bytes(const Header &h) {
  return static_cast<std::int64_t>((h.n_saved + h.n_writes) * sizeof(ByteRange));
}
// Rounds the end of the table up to a page: 160 bytes of table give (4096 + 160 + 4095) / 4096 *
// 4096 = 8192, an empty table gives 4096.
std::int64_t data_start_of(const Header &h) { return (kPage + table_bytes(h) + kPage - 1) / kPage * kPage; }

// The header comes by value, so clearing the field leaves the caller's copy alone, and writer and
// reader get the same sum whether or not it was filled in.
std::uint64_t header_sum(Header h, const std::vector<ByteRange> &table) {
  h.header_sum = 0;
  Checksum sum;
  sum.add(reinterpret_cast<const unsigned char *>(&h), sizeof h);
  sum.add(reinterpret_cast<const unsigned char *>(table.data()), static_cast<std::int64_t>(table.size() * sizeof(ByteRange)));
  return sum.value();
}

std::string beside_name(const std::string &name) { return "." + name + ".tbhex-rollback"; }

// Device 0x801 and inode 255 give "801-ff.tbhex-rollback". Two full 64-bit numbers need 49 bytes
// with the terminator, so 64 is enough.
std::string state_name(const struct stat &st) {
  char name[64];
  std::snprintf(name, sizeof name, "%llx-%llx.tbhex-rollback", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  return name;
}

// The caller's state directory for the engine, made (0700) when `make`.
// -1 with errno when there is none.
int open_state_dir(bool make, std::string &path) {
  const char *xdg = std::getenv("XDG_STATE_HOME");
  std::string base;
  // A relative XDG_STATE_HOME is ignored, as if unset. An absolute one must already exist: only
  // "tbhex" is made below it.
  if (xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else {
    const char *home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') {
      const passwd *pw = getpwuid(geteuid());
      home = pw != nullptr ? pw->pw_dir : nullptr;
    }
    if (home == nullptr || home[0] != '/') {
      errno = ENOENT;
      return -1;
    }
    base = std::string(home) + "/.local/state";
    // Failures here are not looked at: a parent that is really absent makes the mkdirat of the
    // last directory fail.
    if (make) {
      tq_save_calls.mkdirat(AT_FDCWD, (std::string(home) + "/.local").c_str(), 0700);
      tq_save_calls.mkdirat(AT_FDCWD, base.c_str(), 0700);
    }
  }
  path = base + "/tbhex";
  if (make && tq_save_calls.mkdirat(AT_FDCWD, path.c_str(), 0700) != 0 && errno != EEXIST) return -1;
  const int fd = tq_retry_eintr(
      [&] { return tq_save_calls.open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0); });
  // Only the caller's own directory, which nobody else may write, holds them.
  struct stat st {};
  // Mode 0755 passes, 0775 does not (0775 & 022 is 020). errno is set after the close, which could
  // change it.
  if (fd >= 0 && (tq_save_calls.fstat(fd, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 022) != 0)) {
    tq_save_calls.close(fd);
    errno = EACCES;
    return -1;
  }
  return fd;
}

// The lock that marks a save as running: taken without waiting.
bool lock_whole(int fd) {
  // Zero start and length cover the file to its end, however far it grows, and an open file
  // description lock requires l_pid to be zero.
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  // Such a lock belongs to this opening of the file: another opening conflicts with it even within
  // one process, and closing an unrelated descriptor does not drop it.
  return tq_save_calls.lock(fd, F_OFD_SETLK, &lock) == 0;
}

int read_struct(int fd, void *dst, std::int64_t n, std::int64_t at) {
  return tq_pread_exactly(fd, static_cast<unsigned char *>(dst), n, at);
}

// A rollback file found for a target, read and checked.
struct Found {
  Header h{};
  std::vector<ByteRange> saved, writes;
};

// Whether the open rollback file `fd` may be trusted for the target `st`
// (opened as `target_fd`): see tq_recover_unfinished_save.
bool trustworthy(int fd, const struct stat &target, Found &f) {
  struct stat st {};
  if (tq_save_calls.fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) return false;
  if (st.st_uid != geteuid() && st.st_uid != target.st_uid) return false;
  if (!lock_whole(fd)) return false;  // a save still running, or no lock to be had
  if (read_struct(fd, &f.h, sizeof f.h, 0) != 0 || std::memcmp(f.h.magic, kMagic, sizeof kMagic) != 0) return false;
  const Header &h = f.h;
  if (h.dev != static_cast<std::uint64_t>(target.st_dev) || h.ino != static_cast<std::uint64_t>(target.st_ino)) return false;
  // The header sum cannot be checked until the table is read, so the counts are bounded before
  // they size an allocation. A capability_len of at most 65 keeps stripped_of() within the 64-byte
  // array.
  if (h.n_saved > (std::uint64_t{1} << 24) || h.n_writes > (std::uint64_t{1} << 24) || h.capability_len > kMaxCapability + 1)
    return false;
  // The target must have the size from before or after the save; with a third size nothing is
  // rolled back.
  if (target.st_size != h.old_size && target.st_size != h.new_size) return false;
  std::vector<ByteRange> table(h.n_saved + h.n_writes);
  if (read_struct(fd, table.data(), table_bytes(h), kPage) != 0 || header_sum(h, table) != h.header_sum) return false;
  f.saved.assign(table.begin(), table.begin() + static_cast<std::ptrdiff_t>(h.n_saved));
  f.writes.assign(table.begin() + static_cast<std::ptrdiff_t>(h.n_saved), table.end());
  Checksum data;
  std::int64_t at = data_start_of(h);
  for (const ByteRange &r : f.saved) {
    // Keeps put_back() from writing outside the old file.
    if (r.begin < 0 || r.end < r.begin || r.end > h.old_size) return false;
    if (tq_copy_bytes(fd, at, -1, 0, r.len(), Holes::kSkip, &data) != 0) return false;
    at += r.len();
  }
  // The old bytes have been read through once by now, so a damaged copy is found before put_back()
  // changes the target.
  return data.value() == h.data_sum;
}

// The length is stored plus one to tell an empty capability from none: 0 is none, 1 is present but
// empty, 21 is 20 bytes.
StrippedByWrite stripped_of(const Header &h) {
  StrippedByWrite was;
  was.mode = h.mode;
  was.has_capability = h.capability_len > 0;
  if (was.has_capability) was.capability.assign(reinterpret_cast<const char *>(h.capability), h.capability_len - 1);
  return was;
}

// Reads only from the rollback file, so after a failure halfway it can be run again from the
// start. The attributes come after the writes, which may strip them, and the sync comes last so
// that the caller can then drop the rollback file.
int put_back(int rollback, const Found &f, int target_fd) {
  std::int64_t at = data_start_of(f.h);
  for (const ByteRange &r : f.saved) {
    if (int err = tq_copy_bytes(rollback, at, target_fd, r.begin, r.len(), Holes::kPunch, nullptr))
      return err == kSourceCutShort ? EIO : err;
    at += r.len();
  }
  // Cuts off what the save added: a file grown from 1000 to 1500 bytes goes back to 1000.
  if (tq_retry_eintr([&] { return tq_save_calls.ftruncate(target_fd, f.h.old_size); }) != 0) return errno;
  if (int err = tq_restore_stripped(target_fd, stripped_of(f.h))) return err;
  return tq_sync(target_fd);
}

// Whether the target already holds the whole new content.
bool holds_new_content(int target_fd, const struct stat &st, const Found &f) {
  // The size has to be compared too: a save that only cuts 1500 bytes to 1000 has no writes, so
  // its sum tells nothing.
  if (st.st_size != f.h.new_size) return false;
  Checksum sum;
  for (const ByteRange &r : f.writes)
    if (tq_copy_bytes(target_fd, r.begin, -1, 0, r.len(), Holes::kSkip, &sum) != 0) return false;
  return sum.value() == f.h.new_sum;
}

}  // namespace

// Deletes nothing on disk: without a remove() the file keeps its name, and the next recovery can
// find it.
RollbackFile::~RollbackFile() = default;

int RollbackFile::create(const SaveTarget &target, int target_fd, const InPlaceChange &change, std::uint64_t new_sum,
                         const StrippedByWrite &was) {
  // Kept for the object's life: write_content(), data_start() and restore() work from these
  // copies.
  change_ = change;
  was_ = was;
  struct stat st {};
  if (tq_save_calls.fstat(target_fd, &st) != 0) return errno;
  // ENOENT stands for "no place has failed yet"; the check after opening a directory relies on it.
  int err = ENOENT;
  for (int place = target.through_descriptor() ? 1 : 0; place < 2; ++place) {
    std::string shown_dir;
    if (place == 0) {
      dir_.reset(tq_retry_eintr(
          [&] { return tq_save_calls.openat(target.dir.get(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC, 0); }));
      name_ = beside_name(target.name);
      shown_dir = target.shown_dir();
    } else {
      dir_.reset(open_state_dir(true, shown_dir));
      name_ = state_name(st);
      shown_dir += "/";
    }
    // The first place's error wins over a state directory that cannot be had: a read-only
    // directory followed by no state directory reports EROFS.
    if (!dir_) return err == ENOENT ? errno : err;
    path_ = shown_dir + name_;
    err = write_at_place(target_fd, st, new_sum);
    if (err == 0) return 0;
    fd_.reset();
    // Only a directory that refuses new files, or a name already taken (by a
    // file never trusted), sends it to the state directory: on a full disk it
    // fails here, before the target is touched.
    if (err != EACCES && err != EPERM && err != EEXIST && err != EROFS) break;
  }
  // fd_ is already empty here, so a remove() after a failed create() does nothing and returns 0.
  dir_.reset();
  return err;
}

int RollbackFile::write_at_place(int target_fd, const struct stat &st, std::uint64_t new_sum) {
  // Made without a name and linked once whole, so that a save killed while
  // writing it leaves nothing; where the file system cannot, by its name.
  bool named = false;
  int fd = tq_retry_eintr([&] { return tq_save_calls.openat(dir_.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); });
  if (fd < 0 && (errno == EISDIR || errno == EOPNOTSUPP)) {
    named = true;
    fd = tq_retry_eintr([&] {
      return tq_save_calls.openat(dir_.get(), name_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    });
  }
  if (fd < 0) return errno;
  fd_.reset(fd);
  bool linked = named;  // the name is ours to remove
  int err = write_content(target_fd, st, new_sum);
  // Locked before it is linked, so an unnamed file is already held when its name appears and
  // recovery passes it over.
  if (err == 0 && !lock_whole(fd)) err = errno;
  if (err == 0 && !named) {
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    // Following the /proc link gives the unnamed file a name. A name already taken fails with
    // EEXIST and leaves `linked` false, so the cleanup below does not delete another's file.
    if (tq_save_calls.linkat(AT_FDCWD, proc.c_str(), dir_.get(), name_.c_str(), AT_SYMLINK_FOLLOW) != 0) err = errno;
    else linked = true;
  }
  // The name must be durable as well as the content: after a power loss, a file without its name
  // could not be found.
  if (err == 0) err = tq_sync_dir(dir_.get());
  // Gone again, whatever the reason: it may not be left half-written.
  if (err != 0 && linked) tq_save_calls.unlinkat(dir_.get(), name_.c_str(), 0);
  return err;
}

int RollbackFile::write_content(int target_fd, const struct stat &st, std::uint64_t new_sum) {
  const InPlaceChange &change = change_;
  const StrippedByWrite &was = was_;
  const int out = fd_.get();
  Header h{};
  std::memcpy(h.magic, kMagic, sizeof kMagic);
  h.dev = static_cast<std::uint64_t>(st.st_dev);
  h.ino = static_cast<std::uint64_t>(st.st_ino);
  h.old_size = change.old_size;
  h.new_size = change.new_size;
  h.mode = was.mode;
  // A capability longer than the array is recorded as none.
  if (was.has_capability && was.capability.size() <= kMaxCapability) {
    h.capability_len = static_cast<std::uint32_t>(was.capability.size() + 1);
    std::memcpy(h.capability, was.capability.data(), was.capability.size());
  }
  h.n_saved = change.saved.size();
  h.n_writes = change.writes.size();
  h.new_sum = new_sum;
  Checksum data;
  // The start depends on both counts, so they are set before this. The ranges then follow without
  // gaps: with data at 8192, saved ranges 100-300 and 500-600 land at 8192 and 8392.
  std::int64_t at = data_start_of(h);
  for (const ByteRange &r : change.saved) {
    if (int err = tq_copy_bytes(target_fd, r.begin, out, at, r.len(), Holes::kSkip, &data))
      return err == kSourceCutShort ? EIO : err;
    at += r.len();
  }
  h.data_sum = data.value();
  std::vector<ByteRange> table = change.saved;
  table.insert(table.end(), change.writes.begin(), change.writes.end());
  // Computed last, once the other fields, data_sum included, have their final values.
  h.header_sum = header_sum(h, table);
  if (tq_retry_eintr([&] { return tq_save_calls.ftruncate(out, at); }) != 0) return errno;
  if (int err = tq_pwrite_all(out, reinterpret_cast<const unsigned char *>(table.data()),
                              static_cast<std::int64_t>(table.size() * sizeof(ByteRange)), kPage))
    return err;
  // Until this write a file created by name has no magic at its start, so one cut off earlier is
  // not taken for a rollback file.
  if (int err = tq_pwrite_all(out, reinterpret_cast<const unsigned char *>(&h), sizeof h, 0)) return err;
  return tq_sync(out);
}

// Gives the same start as write_content() used, from the same two counts. With data at 8192 and a
// first saved range beginning at 1000, old offset 1500 is found at 8692.
std::int64_t RollbackFile::data_start() const {
  Header h{};
  h.n_saved = change_.saved.size();
  h.n_writes = change_.writes.size();
  return data_start_of(h);
}

// Needs a create() that succeeded. The header is rebuilt from the members, not read back, and just
// the fields put_back() uses are filled in.
int RollbackFile::restore(int target_fd) const {
  Found f;
  f.h.old_size = change_.old_size;
  f.h.n_saved = change_.saved.size();
  f.h.n_writes = change_.writes.size();
  f.h.mode = was_.mode;
  f.h.capability_len = was_.has_capability ? static_cast<std::uint32_t>(was_.capability.size() + 1) : 0;
  if (was_.has_capability) std::memcpy(f.h.capability, was_.capability.data(), std::min(was_.capability.size(), kMaxCapability));
  f.saved = change_.saved;
  return put_back(fd_.get(), f, target_fd);
}

int RollbackFile::remove() {
  if (!fd_) return 0;
  fd_.reset();
  if (tq_save_calls.unlinkat(dir_.get(), name_.c_str(), 0) != 0) return errno;
  // Without this the removed name could come back after a power loss.
  const int err = tq_sync_dir(dir_.get());
  dir_.reset();
  return err;
}

// To be called before the first write, which can clear the set-user-ID and set-group-ID bits and
// the capability. 07777 keeps those bits and drops the file type: 0104755 becomes 04755. A
// capability that cannot be read counts as none.
int tq_stripped_by_write(int fd, const std::string &proc_path, StrippedByWrite &was) {
  struct stat st {};
  if (tq_save_calls.fstat(fd, &st) != 0) return errno;
  was.mode = st.st_mode & 07777;
  was.has_capability = tq_read_attribute(proc_path.c_str(), kCapability, was.capability) == 0;
  return 0;
}

int tq_restore_stripped(int fd, const StrippedByWrite &was) {
  struct stat st {};
  if (tq_save_calls.fstat(fd, &st) != 0) return errno;
  // What the caller may not set (EPERM) stays as the write left it.
  if ((st.st_mode & 07777) != was.mode && tq_save_calls.fchmod(fd, was.mode) != 0 && errno != EPERM) return errno;
  if (was.has_capability) {
    FileAttributes capability{{kCapability, was.capability}};
    int err = tq_apply_attributes(fd, capability);
    if (err != 0 && err != kAclNotKept) return err;
  }
  return 0;
}

int tq_recover_unfinished_save(const char *path) {
  SaveTarget t;
  // A path with no existing regular file behind it has nothing to recover, which is not an error.
  if (tq_find_target(path, nullptr, false, t) != FindError::kNone || !t.exists || !S_ISREG(t.st.st_mode) || t.through_descriptor())
    return 0;
  struct Place {
    int dir;
    std::string name, shown;
  };
  std::string state_path;
  // Asked without making anything: looking for a rollback file should not create directories.
  UniqueFd state(open_state_dir(false, state_path));
  std::vector<Place> places = {{t.dir.get(), beside_name(t.name), beside_name(t.name)}};
  if (state) places.push_back({state.get(), state_name(t.st), state_path + "/" + state_name(t.st)});
  for (const Place &place : places) {
    // Looked at before it is opened: a device or FIFO planted under that name
    // is never opened for reading or writing.
    UniqueFd found(tq_retry_eintr(
        [&] { return tq_save_calls.openat(place.dir, place.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC, 0); }));
    struct stat kind {};
    if (!found || tq_save_calls.fstat(found.get(), &kind) != 0 || !S_ISREG(kind.st_mode)) continue;
    const std::string held = "/proc/self/fd/" + std::to_string(found.get());
    // Going through the held descriptor opens the very file just examined, even if the name has
    // since changed hands. Write access is needed for the write lock.
    UniqueFd fd(tq_retry_eintr([&] { return tq_save_calls.open(held.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC, 0); }));
    if (!fd) continue;
    UniqueFd target(tq_open_target(t, O_RDWR | O_NONBLOCK));
    struct stat now {};
    // The path was looked up earlier; if it now leads to another file, the old bytes do not belong
    // there.
    if (!target || tq_save_calls.fstat(target.get(), &now) != 0 || now.st_ino != t.st.st_ino || now.st_dev != t.st.st_dev)
      continue;
    Found f;
    if (!trustworthy(fd.get(), now, f)) continue;
    int err = 0;
    // A save killed after its last write but before remove() has its content whole: it is kept,
    // and only the stripped attributes are set again.
    if (holds_new_content(target.get(), now, f)) {
      err = tq_restore_stripped(target.get(), stripped_of(f.h));
      if (err == 0) err = tq_sync(target.get());
    } else {
      err = put_back(fd.get(), f, target.get());
    }
    // Only after a synced success: on an error the rollback file stays, so a later opening can try
    // again. Its lock is still held here.
    if (err == 0 && tq_save_calls.unlinkat(place.dir, place.name.c_str(), 0) != 0) err = errno;
    if (err == 0) err = tq_sync_dir(place.dir);
    if (err != 0) {
      // The entry beside the target carries a bare name and needs its directory in front; the
      // state entry is already a full path.
      const std::string shown = place.dir == t.dir.get() ? t.shown_dir() + place.shown : place.shown;
      tq_err_sys(err, "cannot roll back an unfinished save: %s from %s (%s)", path, shown.c_str(), std::strerror(err));
      return -1;
    }
  }
  return 0;
}
