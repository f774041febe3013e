#!/usr/bin/env python3
"""Adds the large-file scenarios' files to a kesh-bench data set (DIR is its client folder):
Data/bench/img1m.dat, 1 MiB of 16-bit image rows (flat areas, gradients, a little noise) that zlib
level 6 packs to about 200 KiB, with its www mirror and .gz copy for nginx's gzip_static; and
Data/bench/r/r00.bin to r19.bin, 1 MiB each that does not pack (nginx sends them as they are:
no .gz copy, it would be larger); and Data/bench/big100m.bin, 100 MiB that does not pack.
Writes mix/img1m.txt, mix/random1m.txt and mix/big.txt."""
import gzip, os, random, struct, sys

client = sys.argv[1]
bench = os.path.join(client, "Data", "bench")
www = os.path.join(client, "www", "Data", "bench")
os.makedirs(bench, exist_ok=True)
os.makedirs(www, exist_ok=True)

image = os.path.join(bench, "img1m.dat")
if not os.path.exists(image):
    random.seed(5)
    rows = bytearray()
    for y in range(1024):
        for x in range(512):
            r = ((x // 8) + (y // 16)) % 32
            g = ((x * y) // 4096 + (1 if random.random() < 0.12 else 0)) % 64
            b = (y // 32) % 32
            rows += struct.pack("<H", (r << 11) | (g << 5) | b)
    for path in (image, os.path.join(www, "img1m.dat")):
        with open(path, "wb") as out:
            out.write(rows)
    with gzip.open(os.path.join(www, "img1m.dat.gz"), "wb", compresslevel=6) as out:
        out.write(rows)

random_dir = os.path.join(bench, "r")
random_www = os.path.join(www, "r")
os.makedirs(random_dir, exist_ok=True)
os.makedirs(random_www, exist_ok=True)
random_names = ["r%02d.bin" % i for i in range(20)]
for name in random_names:
    path = os.path.join(random_dir, name)
    if not os.path.exists(path) or os.path.getsize(path) != 1 << 20:
        noise = os.urandom(1 << 20)
        for target in (path, os.path.join(random_www, name)):
            with open(target, "wb") as out:
                out.write(noise)

big = os.path.join(bench, "big100m.bin")
if not os.path.exists(big) or os.path.getsize(big) != 100 << 20:
    with open(big, "wb") as out:
        for _ in range(100):
            out.write(os.urandom(1 << 20))

mix = os.path.join(client, "mix")
with open(os.path.join(mix, "img1m.txt"), "w") as out:
    out.write("file Data\\bench\\img1m.dat\n")
with open(os.path.join(mix, "random1m.txt"), "w") as out:
    for name in random_names:
        out.write("file Data\\bench\\r\\%s\n" % name)
with open(os.path.join(mix, "big.txt"), "w") as out:
    out.write("file Data\\bench\\big100m.bin\n")
