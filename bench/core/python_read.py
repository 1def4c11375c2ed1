"""Reading a file from Python: tbhex.File.read() of the whole file (open
included) against open().read() and a slice of an mmap of the same file, and
f[i] byte by byte over its first 4 MiB against m[i] of that mmap. Prints
"name seconds" lines (medians) for run.sh."""

import mmap
import statistics
import sys
import time

import tbhex


def median_time(fn, runs):
    times = []
    for _ in range(runs):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return statistics.median(times)


def main():
    path, runs = sys.argv[1], int(sys.argv[2])

    def plain():
        with open(path, "rb") as f:
            return f.read()

    def mapped():
        with open(path, "rb") as f, mmap.mmap(f.fileno(), 0, prot=mmap.PROT_READ) as m:
            return m[:]

    def engine():
        with tbhex.File(path) as f:
            return f.read()

    want = plain()
    if engine() != want:
        sys.exit("tbhex read differs from the file")
    print("open_read_s %.6f" % median_time(plain, runs))
    print("mmap_slice_s %.6f" % median_time(mapped, runs))
    print("tbhex_read_s %.6f" % median_time(engine, runs))

    # Indexing one byte at a time, in order: the same loop over both.
    count = min(len(want), 4 << 20)

    def index_all(seq):
        total = 0
        for i in range(count):
            total += seq[i]
        return total

    expected = sum(want[:count])
    with open(path, "rb") as raw, mmap.mmap(raw.fileno(), 0, prot=mmap.PROT_READ) as m, tbhex.File(path) as f:
        if index_all(f) != expected or index_all(m) != expected:
            sys.exit("indexing differs from the file")
        print("mmap_index_s %.6f" % median_time(lambda: index_all(m), runs))
        print("tbhex_index_s %.6f" % median_time(lambda: index_all(f), runs))
    print("index_count %d" % count)


if __name__ == "__main__":
    main()
