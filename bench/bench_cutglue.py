#!/usr/bin/env python3
"""Cut and glue by the headless task driver against split and cat followed by sync, on a warm page cache.

The driver syncs every part and glued file before naming it; split and cat leave their data in the page
cache, so the budgets hold the driver to `split ... && sync` and `cat ... > out && sync`, and the plain
times are printed beside them. Rows: a large file cut into large parts, into parts of 1 MiB and a small
file into parts of 1 KiB; the glue of the large and of the 1 MiB parts; on request, the glue of four times
the data against the glue of once (warm, and cold as root). Prints the median wall time of each, their
ratio, the driver's peak memory and the budget verdicts. Exit status: 0 within every budget, 1 when a
budget is missed, 2 when a run failed or an output was wrong.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

MiB = 1024 * 1024
HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))
from kavelin_e2e import measured_run, prefs_bytes, write_random  # noqa: E402  (shared with the tests)

TIME_BUDGET = 1.15        # driver / (tool && sync), for the cut and the glue of large parts
MANY_PARTS_BUDGET = 1.10  # the same for parts of 1 MiB
TINY_PARTS_BUDGET = 1.50  # the same for the cut into parts of 1 KiB
LINEAR_BUDGET = 4.4       # the driver's glue of four times the data / its glue of once
RSS_BUDGET = 64 * MiB     # the driver's peak resident memory
DROP_CACHES = "/proc/sys/vm/drop_caches"


def size_arg(text):
    m = re.fullmatch(r"(\d+)\s*([KMG]?)(?:I?B)?", text.strip().upper())
    if not m:
        raise argparse.ArgumentTypeError("not a size: %r (bytes, or a number with K, M or G)" % text)
    value = int(m.group(1)) * {"": 1, "K": 1024, "M": MiB, "G": 1024 * MiB}[m.group(2)]
    if value < 1:
        raise argparse.ArgumentTypeError("a size must be at least 1 byte")
    return value


def human(n):
    if n >= MiB:
        return "%g MiB" % round(n / MiB, 1)
    return "%g KiB" % round(n / 1024, 1) if n >= 1024 else "%d bytes" % n


def prefs_file():
    """The preferences file: glued parts stay, nothing is revealed, no sounds."""
    return prefs_bytes(move_parts_to_trash=False, show_files_after=False, sound_effects=False)


def empty_folder(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)


def make_data(path, size):
    """Incompressible data, written once and kept for later runs of the same size."""
    if os.path.isfile(path) and os.path.getsize(path) == size:
        return False
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = path + ".new"
    write_random(tmp, size)
    os.replace(tmp, path)
    return True


def warm(path):
    with open(path, "rb", buffering=0) as f:
        while f.read(8 * MiB):
            pass


def drop_caches():
    """Empties the page cache of the whole machine (root only); raises OSError when it cannot."""
    with open(DROP_CACHES, "w") as f:
        f.write("3\n")


def run(cmd, env=None, stdout=subprocess.DEVNULL, cold=False):
    """Runs one command; returns (seconds, peak RSS in bytes). cold: on an empty page cache."""
    # Write-back left over from the previous run is not charged to this one.
    os.sync()
    if cold:
        drop_caches()
    with tempfile.TemporaryFile() as err:
        done, seconds, peak = measured_run(cmd, env=env, stdout=stdout, stderr=err)
        if done.returncode != 0:
            err.seek(0)
            raise RuntimeError("%s exited %d: %s" % (" ".join(cmd), done.returncode,
                                                    err.read().decode(errors="replace")))
    return seconds, peak


def same_files(a, b):
    return subprocess.run(["cmp", "-s", a, b]).returncode == 0


def same_start(path, data, n):
    """Whether the file at path is the first n bytes of data."""
    return os.path.getsize(path) == n and subprocess.run(["cmp", "-s", "-n", str(n), path, data]).returncode == 0


def part_name(base, k):
    """The name the program's cut gives part k: three digits at least (.999 is followed by .1000)."""
    return "%s.%03d" % (base, k)


def part_count(size, part_size):
    return -(-size // part_size)


def split_args(source, folder, part_size):
    """split's arguments for the parts of source in folder: numbered from 1 in three digits, or in as many
    as the last number needs (split gives every part the same width; the program's cut goes on from .999
    to .1000)."""
    digits = max(3, len(str(part_count(os.path.getsize(source), part_size))))
    return ["-b", str(part_size), "-d", "-a", str(digits), "--numeric-suffixes=1", source,
            os.path.join(folder, os.path.basename(source) + ".")]


def split_parts(source, folder, part_size):
    """split's parts of source in folder, renamed as the program's cut names them. Returns their names in
    order."""
    empty_folder(folder)
    subprocess.run(["split"] + split_args(source, folder, part_size), check=True)
    base = os.path.basename(source)
    made = sorted(os.listdir(folder))
    names = [part_name(base, k) for k in range(1, len(made) + 1)]
    for theirs, ours in zip(made, names):
        if theirs != ours:
            os.rename(os.path.join(folder, theirs), os.path.join(folder, ours))
    if len(names) != part_count(os.path.getsize(source), part_size):
        raise RuntimeError("split made %d parts of %s" % (len(names), source))
    return names


def private_home(scratch):
    """An environment whose home, preferences, trash, run records and runtime folder are the bench's own."""
    env = dict(os.environ)
    home = os.path.join(scratch, "home")
    for var, sub in (("HOME", "home"), ("XDG_CONFIG_HOME", "home/config"), ("XDG_DATA_HOME", "home/data"),
                     ("XDG_STATE_HOME", "home/state"), ("XDG_RUNTIME_DIR", "home/runtime")):
        env[var] = os.path.join(scratch, sub)
    shutil.rmtree(home, ignore_errors=True)
    for var in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"):
        os.makedirs(env[var], mode=0o700)
    with open(os.path.join(env["XDG_CONFIG_HOME"], "Kavelin Preferences"), "wb") as f:
        f.write(prefs_file())
    env.pop("QT_QPA_PLATFORM", None)
    env["LANG"] = "C.UTF-8"
    env.pop("LC_ALL", None)
    env.pop("LANGUAGE", None)
    return env, home


def add_bench_arguments(ap, size, size_help, runs, scratch):
    """The options every benchmark takes: input size, runs, the driver and the scratch folder."""
    ap.add_argument("--size", type=size_arg, default=size, help=size_help)
    ap.add_argument("--runs", type=int, default=runs, help="timed runs of each command (default %d)" % runs)
    ap.add_argument("--driver", default=os.path.join(REPO, "build", "bench", "kavelin-task"),
                    help="the kavelin-task executable (default <repo>/build/bench/kavelin-task)")
    ap.add_argument("--dir", default=os.path.join(tempfile.gettempdir(), scratch),
                    help="scratch folder (default $TMPDIR/%s); the inputs are kept there for reuse" % scratch)


def checked_driver(ap, args, min_runs, tools):
    """The driver's absolute path, after checking the runs, the driver and the peer tools."""
    if args.runs < min_runs:
        ap.error("--runs must be at least %d" % min_runs)
    driver = os.path.abspath(args.driver)
    if not os.access(driver, os.X_OK):
        ap.error("no driver at %s (build the kavelin-task target, or pass --driver)" % driver)
    for tool in tools:
        if not shutil.which(tool):
            ap.error("%s is not on PATH" % tool)
    return driver


def ratio_by_run(times, tool):
    """The median of the driver's time over the tool's, run by run (the two ran one after the other, so
    what else the machine was doing weighs on both)."""
    return statistics.median(d / t if t > 0 else float("inf") for d, t in zip(times["driver"], times[tool]))


def cold_cache_note(args):
    """Why the cold row is left out, or None when it can run (which empties the page cache once)."""
    if not args.cold:
        return None
    if not args.linear:
        return "--cold applies to the --linear rows"
    if os.geteuid() != 0:
        return "the cold glue is left out: emptying the page cache needs root"
    try:
        drop_caches()
    except OSError as e:
        return "the cold glue is left out: %s cannot be written (%s)" % (DROP_CACHES, e.strerror)
    return None


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    add_bench_arguments(ap, size=1024 * MiB, size_help="size of the test file (default 1G)", runs=5,
                        scratch="kavelin-bench")
    ap.add_argument("--part-size", type=size_arg, default=100 * MiB, help="part size of the cut (default 100M)")
    ap.add_argument("--many-part-size", type=size_arg, default=MiB,
                    help="part size of the cut and glue of many parts of the test file (default 1M)")
    ap.add_argument("--no-many", action="store_true", help="leave out the cut and glue of many parts")
    ap.add_argument("--tiny-parts", type=int, default=2000,
                    help="parts of the cut of a small file into tiny parts (default 2000; 0: no such cut)")
    ap.add_argument("--tiny-part-size", type=size_arg, default=1024, help="their size (default 1K)")
    ap.add_argument("--linear", action="store_true",
                    help="add the glue of four times the test file's size against the glue of once, in parts "
                         "of --part-size (writes a second test file of 4 x --size)")
    ap.add_argument("--cold", action="store_true",
                    help="with --linear, also on a cold page cache (root only; empties the whole machine's "
                         "page cache before each run)")
    args = ap.parse_args()
    driver = checked_driver(ap, args, min_runs=1, tools=("split", "cat", "cmp", "sh", "sync"))
    cold_note = cold_cache_note(args)

    scratch = os.path.abspath(args.dir)
    data_dir = os.path.join(scratch, "data")
    out = os.path.join(scratch, "out")
    env, home = private_home(scratch)
    data = os.path.join(data_dir, "bench.bin")
    sources = [(data, args.size)]
    if args.tiny_parts > 0:
        tiny = os.path.join(data_dir, "tiny.bin")
        sources.append((tiny, args.tiny_parts * args.tiny_part_size))
    if args.linear:
        large = os.path.join(data_dir, "bench-x4.bin")
        sources.append((large, 4 * args.size))
    for path, size in sources:
        if make_data(path, size):
            print("wrote %s of random data to %s" % (human(size), path))

    # Each row: its name, the tool's name, the budget, and who runs what: the driver, the tool followed by
    # sync (the budget is on this one) and the tool alone; how many parts; whether on a cold cache.
    rows = []
    folders = []    # split's parts, renamed as the driver names them: the glues' input, the cuts' reference

    def series(source, part_size, label):
        folder = os.path.join(scratch, "parts-" + label)
        names = split_parts(source, folder, part_size)
        folders.append(folder)
        return folder, names

    def cut_row(op, source, part_size, budget):
        folder, names = series(source, part_size, op)
        split = split_args(source, out, part_size)

        def check():
            made = sorted(os.listdir(out))
            if made != sorted(names) or not all(same_files(os.path.join(out, p), os.path.join(folder, p))
                                                for p in names):
                raise RuntimeError("the driver's %s gives parts other than split's: %s" % (op, made[:5]))
        rows.append(dict(op=op, tool="split", budget=budget, parts=len(names), input=(source, part_size), cold=False,
                         checks={"driver": check},
                         runners={"driver": [driver, "cut", source, "--part-size", str(part_size), "--out", out],
                                  "tool": ["sh", "-c", 'split "$@" && sync', "sh"] + split,
                                  "plain": ["sh", "-c", 'split "$@"', "sh"] + split}))
        return folder, names

    def glue_row(op, source, part_size, folder, names, budget):
        glued = os.path.join(out, os.path.basename(source))
        inputs = [os.path.join(folder, p) for p in names]

        def check():
            if os.listdir(out) != [os.path.basename(source)] or not same_files(glued, source):
                raise RuntimeError("the driver's %s differs from the original" % op)
        cat = 'o=$1; shift; cat -- "$@" > "$o"'
        rows.append(dict(op=op, tool="cat", budget=budget, parts=len(names), input=(source, part_size), cold=False,
                         checks={"driver": check},
                         runners={"driver": [driver, "glue", inputs[0], "--out", out],
                                  "tool": ["sh", "-c", cat + " && sync", "sh", glued] + inputs,
                                  "plain": ["sh", "-c", cat, "sh", glued] + inputs}))
        return rows[-1]

    try:
        parts = cut_row("cut", data, args.part_size, TIME_BUDGET)
        if not args.no_many:
            many = cut_row("cut-many", data, args.many_part_size, MANY_PARTS_BUDGET)
        if args.tiny_parts > 0:
            cut_row("cut-tiny", tiny, args.tiny_part_size, TINY_PARTS_BUDGET)
        glue = glue_row("glue", data, args.part_size, *parts, TIME_BUDGET)
        if not args.no_many:
            glue_row("glue-many", data, args.many_part_size, *many, MANY_PARTS_BUDGET)
        if args.linear:
            four = glue_row("glue-x4", large, args.part_size, *series(large, args.part_size, "x4"), LINEAR_BUDGET)
            rows.remove(four)
            for cold in (False, True) if args.cold and not cold_note else (False,):
                rows.append(dict(op="linear-cold" if cold else "linear", tool="glue x1", budget=LINEAR_BUDGET,
                                 parts=four["parts"], input=four["input"], cold=cold,
                                 checks={"driver": four["checks"]["driver"], "tool": glue["checks"]["driver"]},
                                 runners={"driver": four["runners"]["driver"], "tool": glue["runners"]["driver"]}))
        for path, _ in sources:
            warm(path)
        for folder in folders:
            for p in os.listdir(folder):
                warm(os.path.join(folder, p))

        times = [{who: [] for who in row["runners"]} for row in rows]
        rss = [0] * len(rows)
        for index, row in enumerate(rows):
            whos = list(row["runners"])
            for i in range(args.runs):
                # Turn by turn each goes first, so none always meets another's leftovers.
                for who in whos[i % len(whos):] + whos[:i % len(whos)]:
                    empty_folder(out)
                    seconds, peak = run(row["runners"][who], env=env, cold=row["cold"])
                    times[index][who].append(seconds)
                    if who == "driver":
                        rss[index] = max(rss[index], peak)
                    if i == 0 and who in row["checks"]:
                        row["checks"][who]()    # once, against split's parts or the original
        # What every run of the driver pays whatever the file: process start, Qt, preferences, language.
        one = os.path.join(scratch, "one")
        with open(one, "wb") as f:
            f.write(b"x")
        fixed = []
        for _ in range(args.runs):
            empty_folder(out)
            fixed.append(run([driver, "cut", one, "--part-size", "1", "--out", out], env=env)[0])
        os.remove(one)
    except (RuntimeError, OSError, subprocess.CalledProcessError) as e:
        print("error: %s" % e, file=sys.stderr)
        return 2
    finally:
        shutil.rmtree(out, ignore_errors=True)
        for folder in folders:
            shutil.rmtree(folder, ignore_errors=True)
        shutil.rmtree(home, ignore_errors=True)
    fixed = statistics.median(fixed)

    print()
    print("cut/glue of random data, median of %d run%s, warm cache unless cold; the budgets are on the tool "
          "followed by sync;" % (args.runs, "" if args.runs == 1 else "s"))
    print("a ratio is the median of driver / tool, run by run")
    for row in rows:
        source, part_size = row["input"]
        print("  %-12s %s in %d part%s of %s" % (row["op"], human(os.path.getsize(source)), row["parts"],
                                                  "" if row["parts"] == 1 else "s", human(part_size)))
    print("%-12s %6s %9s %11s %9s %-8s %6s %8s %-7s %s" % ("", "parts", "driver s", "tool+sync s", "tool s",
                                                           "tool", "ratio", "budget", "verdict", "ratio to tool alone"))
    missed = False
    for index, row in enumerate(rows):
        d = statistics.median(times[index]["driver"])
        t = statistics.median(times[index]["tool"])
        plain = statistics.median(times[index]["plain"]) if "plain" in times[index] else None
        ratio = ratio_by_run(times[index], "tool")
        ok = ratio <= row["budget"]
        missed |= not ok
        print("%-12s %6d %9.3f %11.3f %9s %-8s %6.2f %8s %-7s %s" % (
            row["op"], row["parts"], d, t, "%.3f" % plain if plain is not None else "-", row["tool"], ratio,
            "<=%.2f" % row["budget"], "ok" if ok else "OVER",
            "%.2f" % ratio_by_run(times[index], "plain") if plain else "-"))
        if row["op"].endswith(("-many", "-tiny")):
            # What each part costs beyond the tool, with the driver's fixed cost (below) taken out.
            print("%-12s per part beyond %s && sync: %.1f us" % ("", row["tool"], (d - fixed - t) / row["parts"] * 1e6))
    if args.linear:
        print("linear: the driver's glue of %s against its glue of %s (the glue row); budget <= %.1f (4 x the data)"
              % (human(4 * args.size), human(args.size), LINEAR_BUDGET))
    if cold_note:
        print(cold_note)
    peak = max(rss)
    ok = peak < RSS_BUDGET
    missed |= not ok
    print("peak RSS of the driver: %.1f MiB (%s); budget < %d MiB: %s" % (
        peak / MiB, ", ".join("%s %.1f" % (row["op"], rss[i] / MiB) for i, row in enumerate(rows)), RSS_BUDGET // MiB,
        "ok" if ok else "OVER"))
    print("fixed cost of a driver run (cut of a 1-byte file): %.3f s" % fixed)
    print("all runs (s): " + "; ".join("%s %s %s" % (row["op"], who, " ".join("%.3f" % s for s in times[i][who]))
                                       for i, row in enumerate(rows) for who in row["runners"]))
    print("test files kept for the next run: %s" % data_dir)
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
