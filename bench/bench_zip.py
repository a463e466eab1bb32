#!/usr/bin/env python3
"""Pack and unpack by the headless task driver against zip -9 and unzip, on a warm page cache.

Two inputs (word text and random data), each without and with a password. Prints the median wall time of
each, their ratio, the archive sizes, the driver's peak memory and the budget verdicts. Exit status: 0
within every budget, 1 when a budget is missed, 2 when a run failed or an output was wrong.
"""
import argparse
import itertools
import os
import random
import shutil
import statistics
import subprocess
import sys

from bench_cutglue import (MiB, add_bench_arguments, checked_driver, empty_folder, human, make_data,
                           private_home, run, same_files, warm)

PACK_BUDGET = 1.0       # driver pack / zip -9
UNPACK_BUDGET = 1.0     # driver unpack / unzip
RSS_BUDGET = 64 * MiB   # the driver's peak resident memory
PASSWORD = "bench password 1"
TEXT_SEED = 20240601


def vocabulary(rng, count):
    """Made-up words of one to three syllables, the shortest first (they become the most frequent)."""
    onsets = ["", "b", "c", "d", "f", "g", "h", "l", "m", "n", "p", "r", "s", "t", "v", "w", "th", "st", "br",
              "ch", "sh", "pr", "tr", "gr"]
    vowels = ["a", "e", "i", "o", "u", "ea", "ou", "ai", "ee", "y"]
    codas = ["", "", "n", "r", "s", "t", "l", "d", "nd", "st", "ng", "ck", "m"]
    seen = set()
    words = []
    while len(words) < count:
        syllables = rng.choice((1, 1, 2, 2, 2, 3))
        w = "".join(rng.choice(onsets) + rng.choice(vowels) + rng.choice(codas) for _ in range(syllables))
        if w not in seen:
            seen.add(w)
            words.append(w)
    words.sort(key=len)
    return words


def word_text(size, seed=TEXT_SEED):
    """Prose-like text of exactly size bytes, the same for the same seed: words drawn with Zipf-like
    frequencies from a made-up vocabulary, each word with a few usual followers so that phrases recur,
    sentences of 4 to 24 words with commas and end marks, lines wrapped at 72 columns. Deflate makes it
    about 2.6 times smaller, as it does English prose."""
    rng = random.Random(seed)
    vocab = vocabulary(rng, 6000)
    capitals = [w.capitalize() for w in vocab]
    ranks = range(len(vocab))
    weights = list(itertools.accumulate(1.0 / (r + 2.7) for r in ranks))
    followers = [rng.choices(ranks, cum_weights=weights, k=3) for _ in ranks]
    chunks = []
    total = 0
    column = 0
    previous = 0
    left = 0  # words left in the sentence
    batch = 65536
    while total < size:
        picks = rng.choices(ranks, cum_weights=weights, k=batch)
        coins = [rng.random() for _ in range(batch)]
        parts = []
        for i, coin in zip(picks, coins):
            if coin < 0.65 and left:
                i = followers[previous][int(coin * 7.5) % 3]
            previous = i
            if not left:
                left = rng.randint(4, 24)
                word = capitals[i]
            else:
                word = vocab[i]
            left -= 1
            if not left:
                word += rng.choice(".........?!")
            elif coin > 0.93:
                word += ","
            column += len(word) + 1
            if column > 72:
                parts.append("\n")
                column = len(word) + 1
            elif parts:
                parts.append(" ")
            parts.append(word)
        parts.append("\n")
        column = 0
        chunk = "".join(parts).encode()
        chunks.append(chunk)
        total += len(chunk)
    return b"".join(chunks)[:size]


def make_text(path, size):
    """The text input, written once and kept for later runs of the same size."""
    if os.path.isfile(path) and os.path.getsize(path) == size:
        return False
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = path + ".new"
    with open(tmp, "wb") as f:
        f.write(word_text(size))
    os.replace(tmp, path)
    return True


def only_file(folder):
    names = os.listdir(folder)
    if len(names) != 1:
        raise RuntimeError("expected one file in %s, found %s" % (folder, names))
    return os.path.join(folder, names[0])


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    add_bench_arguments(ap, size=256 * MiB, size_help="size of each input (default 256M)", runs=3,
                        scratch="kavelin-bench-zip")
    args = ap.parse_args()
    driver = checked_driver(ap, args, min_runs=1, tools=("zip", "unzip", "cmp"))

    scratch = os.path.abspath(args.dir)
    data_dir = os.path.join(scratch, "data")
    inputs = {"text": os.path.join(data_dir, "bench.txt"), "random": os.path.join(data_dir, "bench.bin")}
    keep = os.path.join(scratch, "archive")    # the driver's archive of the configuration: unpack's input
    out = os.path.join(scratch, "out")
    env, home = private_home(scratch)
    # The password reaches the driver through a file only it and we can read; zip and unzip take theirs
    # on the command line, as they do.
    password_file = os.path.join(env["XDG_RUNTIME_DIR"], "password")
    with open(os.open(password_file, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
        f.write(PASSWORD + "\n")

    if make_text(inputs["text"], args.size):
        print("wrote %s of word text to %s" % (human(args.size), inputs["text"]))
    if make_data(inputs["random"], args.size):
        print("wrote %s of random data to %s" % (human(args.size), inputs["random"]))

    configs = [(kind, pw) for kind in inputs for pw in (False, True)]
    times = {}        # (kind, pw, op) -> {"driver": [...], "tool": [...]}
    sizes = {}        # (kind, pw) -> {"driver": archive bytes, "tool": archive bytes}
    rss = {"pack": 0, "unpack": 0}
    try:
        for kind, pw in configs:
            source = inputs[kind]
            name = os.path.basename(source)
            warm(source)
            commands = {
                "pack": (
                    [driver, "pack", source, "--out", out] + (["--password-file", password_file] if pw else []),
                    ["zip", "-9", "-q", "-j"] + (["-P", PASSWORD] if pw else []) + [os.path.join(out, "zip.zip"),
                                                                                    source],
                ),
                "unpack": (
                    [driver, "unpack", os.path.join(keep, name + ".zip"), "--out", out]
                    + (["--password-file", password_file] if pw else []),
                    ["unzip", "-q"] + (["-P", PASSWORD] if pw else []) + [os.path.join(keep, name + ".zip"),
                                                                          "-d", out],
                ),
            }
            for op, (driver_cmd, tool_cmd) in commands.items():
                entry = times.setdefault((kind, pw, op), {"driver": [], "tool": []})
                for i in range(args.runs):
                    # Alternate which one goes first, so neither always meets the other's leftovers.
                    order = ("driver", "tool") if i % 2 == 0 else ("tool", "driver")
                    for who in order:
                        empty_folder(out)
                        seconds, peak = run(driver_cmd if who == "driver" else tool_cmd,
                                            env=env if who == "driver" else None)
                        entry[who].append(seconds)
                        if who == "driver":
                            rss[op] = max(rss[op], peak)
                        if i != 0:
                            continue
                        # Checked once per configuration against the independent tools.
                        if op == "pack":
                            archive = only_file(out)
                            sizes.setdefault((kind, pw), {})[who] = os.path.getsize(archive)
                            if who == "tool":
                                continue
                            if os.path.basename(archive) != name + ".zip":
                                raise RuntimeError("the driver's archive is named %s" % archive)
                            test = subprocess.run(["unzip", "-tq"] + (["-P", PASSWORD] if pw else []) + [archive],
                                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                            if test.returncode != 0:
                                raise RuntimeError("unzip -t rejects the driver's archive: %s"
                                                   % test.stderr.decode(errors="replace"))
                            # Unpacking, by both, starts from this archive.
                            empty_folder(keep)
                            shutil.copy(archive, keep)
                        else:
                            unpacked = only_file(out)
                            if os.path.basename(unpacked) != name or not same_files(unpacked, source):
                                raise RuntimeError("%s of the driver's archive does not give the input back"
                                                   % ("the driver's unpack" if who == "driver" else "unzip"))
            empty_folder(out)
    except RuntimeError as e:
        print("error: %s" % e, file=sys.stderr)
        return 2
    finally:
        shutil.rmtree(out, ignore_errors=True)
        shutil.rmtree(keep, ignore_errors=True)
        shutil.rmtree(home, ignore_errors=True)

    print()
    print("pack/unpack of %s inputs, median of %d run%s, warm cache; tools: zip -9, unzip"
          % (human(args.size), args.runs, "" if args.runs == 1 else "s"))
    print("%-7s %-4s %-7s %9s %9s %7s %8s  %s" % ("input", "pw", "op", "driver s", "tool s", "ratio", "budget",
                                                  "verdict"))
    missed = False
    for kind, pw in configs:
        for op, budget in (("pack", PACK_BUDGET), ("unpack", UNPACK_BUDGET)):
            entry = times[(kind, pw, op)]
            d = statistics.median(entry["driver"])
            t = statistics.median(entry["tool"])
            ratio = d / t if t > 0 else float("inf")
            ok = ratio <= budget
            missed |= not ok
            print("%-7s %-4s %-7s %9.3f %9.3f %7.2f %8s  %s" % (kind, "yes" if pw else "no", op, d, t, ratio,
                                                                "<=%.2f" % budget, "ok" if ok else "OVER"))
    print()
    print("archive sizes (bytes, and per input byte):")
    for kind, pw in configs:
        d, z = sizes[(kind, pw)]["driver"], sizes[(kind, pw)]["tool"]
        print("  %-7s %-4s driver %11d (%.4f)   zip -9 %11d (%.4f)" % (kind, "pw" if pw else "", d, d / args.size,
                                                                       z, z / args.size))
    peak = max(rss.values())
    ok = peak < RSS_BUDGET
    missed |= not ok
    print("peak RSS of the driver: %.1f MiB (pack %.1f, unpack %.1f); budget < %d MiB: %s"
          % (peak / MiB, rss["pack"] / MiB, rss["unpack"] / MiB, RSS_BUDGET // MiB, "ok" if ok else "OVER"))
    print("all runs (s): " + "; ".join(
        "%s%s %s %s %s" % (kind, "+pw" if pw else "", op, who, " ".join("%.3f" % s for s in times[(kind, pw, op)][who]))
        for kind, pw in configs for op in ("pack", "unpack") for who in ("driver", "tool")))
    print("inputs kept for the next run: %s" % data_dir)
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
