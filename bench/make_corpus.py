#!/usr/bin/env python3
"""Makes the content benchmarks' corpus: a deep tree of source files, logs and notes in the
encodings the content search reads (ASCII and UTF-8, with and without a mark; UTF-16 LE and BE;
Windows-1252) and binary files behind real magic numbers. Planted for the searches: the literal
XyloPhantom (about one text file in 200, a few binaries, some UTF-16 files), the line
"FatalException: code NNNN ..." (about one file in 50, with near misses beside it), and words
that contain "code" without being it.

Usage: make_corpus.py ROOT [FILES] [FOLDERS] [--seed N]
  FILES defaults to 200000 and FOLDERS to 12000 (about 2.4 GB). The same arguments make the same
  tree, byte for byte. The tree is built beside ROOT and renamed to ROOT when whole, so a corpus
  that exists is complete; an existing ROOT is left alone.
"""
import argparse
import os
import random
import sys

LITERAL = b"XyloPhantom"

# Made-up words of two to four pieces give names and identifiers of no real language.
PIECES = ["ab", "cor", "dal", "ev", "fu", "gri", "ho", "ix", "jun", "kel", "mar", "nop", "ost", "pra",
          "qui", "ret", "sa", "tum", "ul", "ver", "wo", "yel", "zor", "bri", "cha", "dre", "fen"]
ENGLISH = ["the", "a", "of", "to", "and", "in", "is", "for", "with", "on", "that", "when", "from",
           "value", "error", "file", "folder", "buffer", "index", "count", "return", "static", "const",
           "struct", "class", "void", "int", "string", "search", "result", "match", "pattern", "size",
           "date", "stream", "encode", "decode", "line", "window", "thread", "cancel", "code", "codes",
           "barcode", "encoder", "decoder", "codec", "phantom", "xylophone", "opcode"]
ACCENTED = ["café", "naïve", "résumé", "über", "señor", "façade", "déjà", "Ærø", "Öl", "crème"]
TEXT_EXTENSIONS = [".cpp"] * 6 + [".h"] * 4 + [".c"] * 2 + [".py"] * 2 + [".cs"] * 2 + \
                  [".txt"] * 6 + [".log"] * 5 + [".md"] * 2 + [".json"] * 2 + [".xml"] * 2 + [".html"]
BINARY_KINDS = [(".png", b"\x89PNG\r\n\x1a\n"), (".zip", b"PK\x03\x04"), (".exe", b"MZ\x90\x00"),
                (".so", b"\x7fELF\x02\x01\x01"), (".dat", b"")]


class Words:
    """The word stock of one corpus: English words often, made-up ones for the rest."""

    def __init__(self, rng):
        self.rng = rng
        self.invented = ["".join(rng.choice(PIECES) for _ in range(rng.randint(2, 4))) for _ in range(3000)]

    def word(self):
        return self.rng.choice(ENGLISH) if self.rng.random() < 0.45 else self.rng.choice(self.invented)

    def words(self, low, high):
        return " ".join(self.word() for _ in range(self.rng.randint(low, high)))

    def identifier(self):
        parts = [self.word() for _ in range(self.rng.randint(1, 3))]
        return "_".join(parts) if self.rng.random() < 0.5 else parts[0] + "".join(p.title() for p in parts[1:])


def code_line(w, rng):
    shape = rng.random()
    indent = "    " * rng.randint(0, 3)
    if shape < 0.2:
        return f"{indent}// {w.words(3, 10)}"
    if shape < 0.4:
        return f"{indent}{rng.choice(['int', 'auto', 'size_t', 'bool'])} {w.identifier()} = {rng.randint(0, 65535)};"
    if shape < 0.55:
        return f"{indent}return {w.identifier()}({w.identifier()}, {rng.randint(0, 99)});"
    if shape < 0.7:
        return f"{indent}if ({w.identifier()} == {w.identifier()}) {{"
    if shape < 0.8:
        return f"{indent}}}"
    return f"{indent}{w.identifier()}.{w.identifier()}({w.words(1, 3).replace(' ', ', ')});"


def log_line(w, rng):
    level = rng.choice(["INFO", "INFO", "INFO", "DEBUG", "WARN", "ERROR"])
    stamp = f"2024-{rng.randint(1, 12):02}-{rng.randint(1, 28):02} {rng.randint(0, 23):02}:{rng.randint(0, 59):02}:{rng.randint(0, 59):02}"
    return f"{stamp} {level} {w.identifier()}: {w.words(4, 14)}"


def prose_line(w, rng):
    text = w.words(6, 18)
    return text[0].upper() + text[1:] + rng.choice([".", ".", ",", ":", "?"])


def pool(maker, w, rng, size):
    """About `size` bytes of ASCII lines from `maker`, cut into files later at line starts."""
    lines, total = [], 0
    while total < size:
        line = maker(w, rng)
        lines.append(line)
        total += len(line) + 1
    return ("\n".join(lines) + "\n").encode("ascii")


def body_size(rng):
    roll = rng.random()
    if roll < 0.74:
        return rng.randint(100, 4000)
    if roll < 0.94:
        return rng.randint(4000, 20000)
    if roll < 0.9975:
        return rng.randint(20000, 120000)
    return rng.randint(500000, 2000000)


def cut(text_pool, rng, size):
    """`size` bytes of the pool (or all of it), starting at a line start."""
    size = min(size, len(text_pool) - 1)
    start = rng.randint(0, len(text_pool) - size - 1)
    start = text_pool.find(b"\n", start) + 1 if start else 0
    return bytearray(text_pool[start:start + size])


def insert_line(data, rng, line):
    at = data.find(b"\n", rng.randint(0, len(data))) + 1 if data else 0
    data[at:at] = line + b"\n"


def plant(data, rng, counts):
    """The searched texts, each in its share of files, at a random line."""
    if rng.random() < 0.005:
        at = rng.randint(0, len(data))
        data[at:at] = b" " + LITERAL + b" "
        counts["literal"] += 1
    if rng.random() < 0.02:
        insert_line(data, rng, b"FatalException: code %04d in %s" % (rng.randint(0, 9999), rng.choice(PIECES).encode()))
        counts["regex line"] += 1
    if rng.random() < 0.01:  # near misses: too few digits, or another case (found only case-insensitively)
        insert_line(data, rng, rng.choice([b"FatalException: code %d" % rng.randint(0, 99),
                                            b"fatalexception:  code %04d" % rng.randint(0, 9999)]))


def accent(data, rng, encoding):
    """A few English words swapped for accented ones, written in `encoding`."""
    for _ in range(rng.randint(1, 6)):
        word = rng.choice(ACCENTED).encode(encoding)
        at = data.find(b" ", rng.randint(0, len(data)))
        if at >= 0:
            data[at:at] = b" " + word
    return data


def text_file(pools, rng, counts):
    data = cut(rng.choice(pools), rng, body_size(rng))
    plant(data, rng, counts)
    roll = rng.random()
    if roll < 0.06:
        counts["UTF-16 LE"] += 1
        return (b"\xff\xfe" if rng.random() < 0.8 else b"") + data.decode("ascii").encode("utf-16-le")
    if roll < 0.08:
        counts["UTF-16 BE"] += 1
        return (b"\xfe\xff" if rng.random() < 0.8 else b"") + data.decode("ascii").encode("utf-16-be")
    if roll < 0.10:
        counts["Windows-1252"] += 1
        return bytes(accent(data, rng, "cp1252"))
    if roll < 0.22:
        counts["UTF-8"] += 1
        return (b"\xef\xbb\xbf" if rng.random() < 0.3 else b"") + bytes(accent(data, rng, "utf-8"))
    counts["ASCII"] += 1
    return bytes(data)


def binary_file(noise, rng, counts, magic):
    size = body_size(rng)
    start = rng.randint(0, len(noise) - 1)
    data = bytearray(magic + (noise[start:] + noise)[:size])
    if rng.random() < 0.01:
        at = rng.randint(0, len(data))
        data[at:at] = LITERAL
        counts["literal"] += 1
    counts["binary"] += 1
    return bytes(data)


def folder_tree(root, rng, w, folders):
    """`folders` folders below `root`, most under a recent one, none deeper than 15."""
    paths, depths = [root], [0]
    for i in range(folders):
        parent = rng.randint(max(0, len(paths) - 30), len(paths) - 1) if rng.random() < 0.65 \
            else rng.randint(0, len(paths) - 1)
        while depths[parent] >= 15:
            parent = rng.randint(0, len(paths) - 1)
        name = w.identifier()
        if rng.random() < 0.01:
            name += "_Config"
        path = os.path.join(paths[parent], f"{name}{i}")
        os.mkdir(path)
        paths.append(path)
        depths.append(depths[parent] + 1)
    return paths


def make(root, files, folders, seed):
    rng = random.Random(seed)
    w = Words(rng)
    building = root + ".partial"
    if os.path.exists(building):
        sys.exit(f"{building} exists: an earlier run did not finish; remove it first")
    os.makedirs(building)
    pools = [pool(maker, w, rng, 12 << 20) for maker in (code_line, log_line, prose_line)]
    noise = rng.randbytes(4 << 20)
    paths = folder_tree(building, rng, w, folders)
    counts = dict.fromkeys(["ASCII", "UTF-8", "UTF-16 LE", "UTF-16 BE", "Windows-1252", "binary",
                            "literal", "regex line"], 0)
    total = 0
    for i in range(files):
        folder = paths[rng.randint(0, len(paths) - 1)]
        base = w.identifier()
        if rng.random() < 0.01:
            base = rng.choice(["config", "Config", "CONFIG", "appconfig"]) + "_" + base
        if rng.random() < 0.07:
            extension, magic = rng.choice(BINARY_KINDS)
            data = binary_file(noise, rng, counts, magic)
        else:
            extension = rng.choice(TEXT_EXTENSIONS)
            data = text_file(pools, rng, counts)
        with open(os.path.join(folder, f"{base}_{i}{extension}"), "wb") as f:
            f.write(data)
        total += len(data)
    os.rename(building, root)
    summary = ", ".join(f"{n} {k}" for k, n in counts.items())
    print(f"{root}: {files} files in {folders} folders, {total / 1e9:.2f} GB; {summary}")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("root")
    ap.add_argument("files", nargs="?", type=int, default=200000)
    ap.add_argument("folders", nargs="?", type=int, default=12000)
    ap.add_argument("--seed", type=int, default=20261217)
    args = ap.parse_args()
    root = os.path.abspath(args.root)
    if os.path.exists(root):
        print(f"{root} exists; left as it is")
        return 0
    make(root, args.files, args.folders, args.seed)
    return 0


if __name__ == "__main__":
    sys.exit(main())
