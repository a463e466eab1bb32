#!/usr/bin/env python3
"""Pack and unpack by the headless task driver against zip -9 and unzip, on a warm page cache.

Two inputs (word text and random data), each without and with a password, packed on every core and on one;
and trees of many small files: packed, and zip's archive of each unpacked. Prints the median wall time of
each, the median of their ratios run by run against the goals and the budgets, the archive sizes, the
driver's peak memory and the verdicts. Exit status: 0 within every budget, 1 when a budget is missed, 2
when a run failed or an output was wrong.
"""
import argparse
import itertools
import json
import os
import random
import shutil
import statistics
import subprocess
import sys

from bench_cutglue import (MiB, add_bench_arguments, checked_driver, empty_folder, human, make_data,
                           private_home, run, same_files, warm)

# The goals: driver time / tool time.
PACK_GOAL = 1.0         # pack / zip -9, on one core, and of the trees of small files
CORES_PACK_GOAL = 0.25  # pack on every core / zip -9, with 8 CPUs or more to run on
CORES_FOR_GOAL = 8
UNPACK_GOAL = 1.0       # unpack / unzip
# The budgets give the goals room for noise: the same two commands timed turn by turn on a machine that
# others share came out up to 10 % apart in either direction from one run to the next.
NOISE = 0.10
SIZE_BUDGET = 1.002     # driver archive / zip -9 archive
RSS_BUDGET = 64 * MiB   # the driver's peak resident memory
MAX_THREADS = 12        # the most threads the driver deflates with (one per CPU it may run on)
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


def make_tree(path, count):
    """A tree of count small text files, 1000 to a folder, written once and kept for later runs (a mark
    beside it tells that it was written whole)."""
    done = path + ".complete"
    if os.path.isfile(done):
        return False
    shutil.rmtree(path, ignore_errors=True)
    rng = random.Random(TEXT_SEED)
    for i in range(count):
        folder = os.path.join(path, "d%04d" % (i // 1000))
        if i % 1000 == 0:
            os.makedirs(folder)
        with open(os.path.join(folder, "f%06d.txt" % i), "w") as f:
            f.write(("file %d: " % i) + " ".join("w%d" % rng.randrange(500) for _ in range(rng.randrange(2, 40)))
                    + "\n")
    with open(done, "w"):
        pass
    return True


def make_tree_archive(tree, fresh):
    """zip -r -q's archive of the tree, beside it (unpack's input), made once and kept; fresh: the tree was
    just written."""
    archive = tree + ".zip"
    if os.path.isfile(archive) and not fresh:
        return False
    tmp = tree + ".new.zip"
    if os.path.exists(tmp):
        os.remove(tmp)
    subprocess.run(["zip", "-r", "-q", os.path.basename(tmp), os.path.basename(tree)], cwd=os.path.dirname(tree),
                   check=True)
    os.replace(tmp, archive)
    return True


def file_counts(text):
    counts = [int(n) for n in text.replace(" ", "").split(",") if n]
    if any(n < 0 for n in counts):
        raise argparse.ArgumentTypeError("not a list of file counts: %r" % text)
    return [n for n in counts if n > 0]


def warm_tree(path):
    for folder, _, names in os.walk(path):
        for n in names:
            warm(os.path.join(folder, n))


def tree_bytes(path):
    return sum(os.path.getsize(os.path.join(folder, n)) for folder, _, names in os.walk(path) for n in names)


def other_readers_accept(archive, password, entries):
    """unzip -t, 7z t (when installed) and, without a password, python's zipfile all find the archive whole
    with the number of entries expected; raises RuntimeError otherwise."""
    test = subprocess.run(["unzip", "-tq"] + (["-P", password] if password else []) + [archive],
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if test.returncode != 0:
        raise RuntimeError("unzip -t rejects %s: %s" % (archive, test.stderr.decode(errors="replace")))
    if shutil.which("7z"):
        seven = subprocess.run(["7z", "t"] + (["-p" + password] if password else []) + [archive],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        text = seven.stdout.decode(errors="replace")
        # (7z counts the files only when there are several.)
        if seven.returncode != 0 or "Everything is Ok" not in text or (entries > 1 and "Files: %d" % entries not in text):
            raise RuntimeError("7z t rejects %s: %s" % (archive, text[-2000:]))
    if not password:
        check = subprocess.run([sys.executable, "-c", """
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    print(len(z.infolist()), z.testzip())
""", archive], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if check.stdout.decode().split() != [str(entries), "None"]:
            raise RuntimeError("python's zipfile rejects %s: %s" % (archive, check.stdout.decode(errors="replace")))


def median(values):
    return statistics.median(values) if values else float("nan")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    add_bench_arguments(ap, size=256 * MiB, size_help="size of each input (default 256M)", runs=3,
                        scratch="kavelin-bench-zip")
    ap.add_argument("--files", type=file_counts, default=[10000, 70000, 250000],
                    help="the trees of small files, by their number of files (default 10000,70000,250000: the "
                         "larger past the 65,535 entries a classic end record can count; 0: no tree)")
    ap.add_argument("--no-one-core", action="store_true", help="leave out the packs on one core")
    args = ap.parse_args()
    driver = checked_driver(ap, args, min_runs=1, tools=("zip", "unzip", "cmp"))
    # As the driver counts them: the CPUs this process may run on (taskset narrows them), at most 12.
    cpus = len(os.sched_getaffinity(0))
    cores = min(cpus, MAX_THREADS)
    cores_goal = CORES_PACK_GOAL if cpus >= CORES_FOR_GOAL else PACK_GOAL
    pigz = shutil.which("pigz")

    scratch = os.path.abspath(args.dir)
    data_dir = os.path.join(scratch, "data")
    inputs = {"text": os.path.join(data_dir, "bench.txt"), "random": os.path.join(data_dir, "bench.bin")}
    trees = [(n, os.path.join(data_dir, "tree-%d" % n)) for n in args.files]
    keep = os.path.join(scratch, "archive")    # the driver's archive of the configuration: unpack's input
    out = os.path.join(scratch, "out")
    env, home = private_home(scratch)
    # The driver deflates on as many threads as it finds cores, or on one.
    env.pop("KAVELIN_ZIP_THREADS", None)
    env_one = dict(env, KAVELIN_ZIP_THREADS="1")
    # The password reaches the driver through a file only it and we can read; zip and unzip take theirs
    # on the command line, as they do.
    password_file = os.path.join(env["XDG_RUNTIME_DIR"], "password")
    with open(os.open(password_file, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
        f.write(PASSWORD + "\n")

    if make_text(inputs["text"], args.size):
        print("wrote %s of word text to %s" % (human(args.size), inputs["text"]))
    if make_data(inputs["random"], args.size):
        print("wrote %s of random data to %s" % (human(args.size), inputs["random"]))
    for n, tree in trees:
        fresh = make_tree(tree, n)
        if fresh:
            print("wrote a tree of %d small files to %s" % (n, tree))
        if make_tree_archive(tree, fresh):
            print("zipped it with zip -r -q to %s.zip" % tree)

    # Each row: who runs what, the driver first; every runner of a row is timed each run, in turns.
    # (label, op, {who: (cmd, env, stdout file or None)}, goal or None, tool name, (kind, pw, source, entries))
    rows = []
    for kind, source in inputs.items():
        for pw in (False, True):
            name = os.path.basename(source)
            pw_driver = ["--password-file", password_file] if pw else []
            pw_zip = ["-P", PASSWORD] if pw else []
            pack = [driver, "pack", source, "--out", out] + pw_driver
            zip_cmd = ["zip", "-9", "-q", "-j"] + pw_zip + [os.path.join(out, "zip.zip"), source]
            label = "%s%s" % (kind, "+pw" if pw else "")
            rows.append((label, "pack x%d" % cores, {"driver": (pack, env, None), "tool": (zip_cmd, None, None)},
                         cores_goal, "zip -9", (kind, pw, source, 1)))
            if not args.no_one_core:
                rows.append((label, "pack x1", {"driver": (pack, env_one, None), "tool": (zip_cmd, None, None)},
                             PACK_GOAL, "zip -9", (kind, pw, source, 1)))
            if pigz and not pw:
                rows.append((label, "pack x%d" % cores, {
                    "driver": (pack, env, None),
                    "tool": (["pigz", "-9", "-p", str(cores), "-c", source], None, os.path.join(out, "pigz.gz"))},
                    None, "pigz -9", (kind, pw, source, 1)))
            archive = os.path.join(keep, label, name + ".zip")
            rows.append((label, "unpack", {
                "driver": ([driver, "unpack", archive, "--out", out] + pw_driver, env, None),
                "tool": (["unzip", "-q"] + pw_zip + [archive, "-d", out], None, None)},
                UNPACK_GOAL, "unzip", (kind, pw, source, 1)))
    for n, tree in trees:
        label = os.path.basename(tree)
        rows.append((label, "pack x%d" % cores, {
            "driver": ([driver, "pack", tree, "--out", out], env, None),
            "tool": (["sh", "-c", 'cd "$1" && zip -9 -q -r "$2" "$3"', "sh", data_dir,
                      os.path.join(out, "zip.zip"), label], None, None)},
            PACK_GOAL, "zip -9 -r", ("tree", False, tree, n)))
        rows.append((label, "unpack", {
            "driver": ([driver, "unpack", tree + ".zip", "--out", out], env, None),
            "tool": (["unzip", "-q", tree + ".zip", "-d", out], None, None)},
            UNPACK_GOAL, "unzip", ("tree", False, tree, n)))

    times = {}        # row index -> {who: [seconds]}
    rss = {}          # row index -> the driver's peak resident memory
    sizes = {}        # row index -> {who: archive bytes}
    try:
        for kind, source in list(inputs.items()) + [("tree", tree) for _, tree in trees]:
            if kind == "tree":
                warm_tree(source)
            else:
                warm(source)
            for index, (label, op, runners, _, _, (_, pw, row_source, _)) in enumerate(rows):
                if row_source != source:
                    continue
                times[index] = {who: [] for who in runners}
                rss[index] = 0
                for i in range(args.runs):
                    # Alternate which one goes first, so neither always meets the other's leftovers.
                    order = list(runners) if i % 2 == 0 else list(reversed(list(runners)))
                    for who in order:
                        cmd, run_env, stdout_file = runners[who]
                        empty_folder(out)
                        if stdout_file:
                            with open(stdout_file, "wb") as sink:
                                seconds, peak = run(cmd, env=run_env, stdout=sink)
                        else:
                            seconds, peak = run(cmd, env=run_env)
                        times[index][who].append(seconds)
                        if who == "driver":
                            rss[index] = max(rss[index], peak)
                        if i != 0:
                            continue
                        check_first_run(index, rows[index], who, out, keep, sizes)
            empty_folder(out)
    except RuntimeError as e:
        print("error: %s" % e, file=sys.stderr)
        return 2
    finally:
        shutil.rmtree(out, ignore_errors=True)
        shutil.rmtree(keep, ignore_errors=True)
        shutil.rmtree(home, ignore_errors=True)

    print()
    print("pack/unpack of %s inputs%s, median of %d run%s, warm cache" % (
        human(args.size), " and trees of %s small files" % ", ".join("%d" % n for n in args.files) if args.files
        else "", args.runs, "" if args.runs == 1 else "s"))
    print("CPUs this process may run on: %d of %d (x%d: the driver on %d threads, x1: on one)"
          % (cpus, os.cpu_count() or cpus, cores, cores))
    print("the ratio: the median of driver / tool, run by run; the budget: the goal + %d %% for noise; ok~: "
          "within the budget, not the goal" % round(NOISE * 100))
    print("%-11s %-9s %9s %9s %-10s %6s %8s %6s %7s  %s" % ("input", "op", "driver s", "tool s", "tool", "ratio",
                                                          "speed-up", "goal", "budget", "verdict"))
    missed = False
    for index, (label, op, runners, goal, tool, _) in enumerate(rows):
        d = median(times[index]["driver"])
        t = median(times[index]["tool"])
        ratio = median([a / b if b > 0 else float("inf") for a, b in zip(times[index]["driver"], times[index]["tool"])])
        verdict = "-" if goal is None else "ok" if ratio <= goal else "ok~" if ratio <= goal * (1 + NOISE) else "OVER"
        missed |= verdict == "OVER"
        print("%-11s %-9s %9.3f %9.3f %-10s %6.2f %7.1fx %6s %7s  %s" % (
            label, op, d, t, tool, ratio, 1 / ratio if ratio > 0 else float("inf"),
            "<=%.2f" % goal if goal is not None else "-", "<=%.3f" % (goal * (1 + NOISE)) if goal is not None else "-",
            verdict))
    if cpus < CORES_FOR_GOAL:
        print("(fewer than %d CPUs: packing on every core is held to the one-core goal)" % CORES_FOR_GOAL)

    print()
    print("archive sizes (bytes, and per input byte); budget: the driver's on every core <= %.3f x zip -9's:"
          % SIZE_BUDGET)
    for index, (label, op, runners, _, tool, (kind, pw, source, _)) in enumerate(rows):
        if index not in sizes or tool not in ("zip -9", "zip -9 -r") or "tool" not in sizes[index]:
            continue
        d, z = sizes[index]["driver"], sizes[index]["tool"]
        total = args.size if kind != "tree" else tree_bytes(source)
        ok = op == "pack x1" or d <= z * SIZE_BUDGET
        missed |= not ok
        print("  %-11s %-8s driver %11d (%.4f)   %-9s %11d (%.4f)   %+.3f%%  %s" % (
            label, op, d, d / total, tool, z, z / total, (d / z - 1) * 100, "ok" if ok else "OVER"))

    peak = max(rss.values())
    ok = peak < RSS_BUDGET
    missed |= not ok
    print("peak RSS of the driver: %.1f MiB; budget < %d MiB: %s" % (peak / MiB, RSS_BUDGET // MiB,
                                                                     "ok" if ok else "OVER"))
    print("  " + "; ".join("%s %s %.1f" % (rows[i][0], rows[i][1], rss[i] / MiB) for i in sorted(rss)))
    print("all runs (s): " + "; ".join(
        "%s %s %s %s" % (rows[i][0], rows[i][1], who, " ".join("%.3f" % s for s in times[i][who]))
        for i in sorted(times) for who in times[i]))
    print("inputs kept for the next run: %s" % data_dir)
    return 1 if missed else 0


def check_first_run(index, row, who, out, keep, sizes):
    """Checks the first run of each row against the independent tools, and keeps what later rows need:
    the driver's archive of each file (unpack's input) and the sizes of the archives."""
    label, op, runners, _, tool, (kind, pw, source, entries) = row
    name = os.path.basename(source)
    password = PASSWORD if pw else None
    if op.startswith("pack"):
        archive = only_file(out)
        sizes.setdefault(index, {})[who] = os.path.getsize(archive)
        if who != "driver":
            return
        if os.path.basename(archive) != name + ".zip":
            raise RuntimeError("the driver's archive is named %s" % archive)
        if tool == "pigz -9":
            return  # the same command as the row before, checked there
        other_readers_accept(archive, password, entries)
        # Unpacking a file, by both, starts from the driver's archive made on every core.
        if op != "pack x1" and kind != "tree":
            folder = os.path.join(keep, label)
            empty_folder(folder)
            shutil.copy(archive, folder)
        return
    unpacked = only_file(out)
    if kind == "tree":
        diff = subprocess.run(["diff", "-rq", source, unpacked], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if diff.returncode != 0:
            raise RuntimeError("%s of zip's archive does not give the tree back: %s"
                               % (who, diff.stdout.decode(errors="replace")[:2000]))
    elif os.path.basename(unpacked) != name or not same_files(unpacked, source):
        raise RuntimeError("%s of the driver's archive does not give the input back"
                           % ("the driver's unpack" if who == "driver" else "unzip"))


if __name__ == "__main__":
    sys.exit(main())
