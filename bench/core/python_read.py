"""Reading a whole file from Python: tbhex.File.read() (open included) against
open().read() and a slice of an mmap of the same file. Prints "name seconds"
lines (medians) for run.sh."""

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


if __name__ == "__main__":
    main()
