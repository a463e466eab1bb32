#!/usr/bin/env python3
"""Cut and glue of one large file by the headless task driver against split and cat, on a warm page cache,
and the glue of a series of many small parts against cat.

Prints the median wall time of each, their ratio, the driver's peak memory and the budget verdicts. Exit
status: 0 within every budget, 1 when a budget is missed, 2 when a run failed or an output was wrong.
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
from kavelin_e2e import measured_run, prefs_bytes, split_command, write_random  # noqa: E402  (shared with the tests)

TIME_BUDGET = 1.15      # driver / tool, for cut and for glue
MANY_PARTS_BUDGET = 1.10  # driver / cat, for the glue of many small parts
RSS_BUDGET = 64 * MiB   # the driver's peak resident memory


def size_arg(text):
    m = re.fullmatch(r"(\d+)\s*([KMG]?)(?:I?B)?", text.strip().upper())
    if not m:
        raise argparse.ArgumentTypeError("not a size: %r (bytes, or a number with K, M or G)" % text)
    value = int(m.group(1)) * {"": 1, "K": 1024, "M": MiB, "G": 1024 * MiB}[m.group(2)]
    if value < 1:
        raise argparse.ArgumentTypeError("a size must be at least 1 byte")
    return value


def human(n):
    return "%g MiB" % round(n / MiB, 1) if n >= MiB else "%d bytes" % n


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


def run(cmd, env=None, stdout=subprocess.DEVNULL):
    """Runs one command; returns (seconds, peak RSS in bytes)."""
    # Write-back left over from the previous run is not charged to this one.
    os.sync()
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


def write_parts(data, folder, count, size):
    """The first count parts of size bytes of data (fewer when data ends first), named as the program's
    cut names them (split cannot number past .999 with three digits). Returns their names in order."""
    empty_folder(folder)
    names = []
    base = os.path.basename(data)
    with open(data, "rb") as f:
        while len(names) < count:
            chunk = f.read(size)
            if not chunk:
                break
            names.append(part_name(base, len(names) + 1))
            with open(os.path.join(folder, names[-1]), "wb") as out:
                out.write(chunk)
    return names


def private_home(scratch):
    """An environment whose home, preferences, trash and runtime folder are the bench's own."""
    env = dict(os.environ)
    home = os.path.join(scratch, "home")
    for var, sub in (("HOME", "home"), ("XDG_CONFIG_HOME", "home/config"), ("XDG_DATA_HOME", "home/data"),
                     ("XDG_RUNTIME_DIR", "home/runtime")):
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


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    add_bench_arguments(ap, size=1024 * MiB, size_help="size of the test file (default 1G)", runs=5,
                        scratch="kavelin-bench")
    ap.add_argument("--part-size", type=size_arg, default=100 * MiB, help="part size of the cut (default 100M)")
    ap.add_argument("--many-parts", type=int, default=1024,
                    help="parts of the many-parts glue, taken from the start of the test file (default 1024; 0: "
                         "no such glue)")
    ap.add_argument("--many-part-size", type=size_arg, default=MiB, help="their size (default 1M)")
    args = ap.parse_args()
    driver = checked_driver(ap, args, min_runs=3, tools=("split", "cat", "cmp"))

    scratch = os.path.abspath(args.dir)
    data = os.path.join(scratch, "data", "bench.bin")
    parts = os.path.join(scratch, "parts")      # split's parts: the glue input and the cut reference
    many = os.path.join(scratch, "many")        # the many-parts glue's input
    out = os.path.join(scratch, "out")
    env, home = private_home(scratch)

    if make_data(data, args.size):
        print("wrote %s of random data to %s" % (human(args.size), data))
    name = os.path.basename(data)
    empty_folder(parts)
    subprocess.run(split_command(data, os.path.join(parts, name + "."), args.part_size), check=True)
    part_names = sorted(os.listdir(parts))
    many_names = write_parts(data, many, args.many_parts, args.many_part_size) if args.many_parts > 0 else []
    many_bytes = sum(os.path.getsize(os.path.join(many, p)) for p in many_names)
    warm(data)
    for p in part_names:
        warm(os.path.join(parts, p))
    for p in many_names:
        warm(os.path.join(many, p))

    commands = {
        "cut": (
            [driver, "cut", data, "--part-size", str(args.part_size), "--out", out],
            split_command(data, os.path.join(out, name + "."), args.part_size),
            "split",
        ),
        "glue": (
            [driver, "glue", os.path.join(parts, part_names[0]), "--out", out],
            ["cat"] + [os.path.join(parts, p) for p in part_names],
            "cat",
        ),
    }
    if many_names:
        commands["glue-many"] = (
            [driver, "glue", os.path.join(many, many_names[0]), "--out", out],
            ["cat"] + [os.path.join(many, p) for p in many_names],
            "cat",
        )
    budgets = {op: MANY_PARTS_BUDGET if op == "glue-many" else TIME_BUDGET for op in commands}
    times = {op: {"driver": [], "tool": []} for op in commands}
    rss = {op: {"driver": 0, "tool": 0} for op in commands}
    try:
        for op, (driver_cmd, tool_cmd, _) in commands.items():
            for i in range(args.runs):
                # Alternate which one goes first, so neither always meets the other's leftovers.
                order = ("driver", "tool") if i % 2 == 0 else ("tool", "driver")
                for who in order:
                    empty_folder(out)
                    if who == "driver":
                        seconds, peak = run(driver_cmd, env=env)
                    else:
                        if op.startswith("glue"):
                            with open(os.path.join(out, name), "wb") as sink:
                                seconds, peak = run(tool_cmd, stdout=sink)
                        else:
                            seconds, peak = run(tool_cmd)
                    times[op][who].append(seconds)
                    rss[op][who] = max(rss[op][who], peak)
                    if who == "driver" and i == 0:
                        # Checked once against the independent tools.
                        if op == "cut":
                            made = sorted(os.listdir(out))
                            if made != part_names or not all(
                                    same_files(os.path.join(out, p), os.path.join(parts, p)) for p in part_names):
                                raise RuntimeError("the driver's parts differ from split's: %s" % made)
                        elif op == "glue-many":
                            if os.listdir(out) != [name] or not same_start(os.path.join(out, name), data, many_bytes):
                                raise RuntimeError("the driver's glue of many parts differs from the original")
                        elif os.listdir(out) != [name] or not same_files(os.path.join(out, name), data):
                            raise RuntimeError("the driver's glued file differs from the original")
        # What every run of the driver pays whatever the file: process start, Qt, preferences, language.
        tiny = os.path.join(scratch, "tiny")
        empty_folder(tiny)
        with open(os.path.join(tiny, "one"), "wb") as f:
            f.write(b"x")
        fixed = []
        for _ in range(args.runs):
            empty_folder(out)
            fixed.append(run([driver, "cut", os.path.join(tiny, "one"), "--part-size", "1", "--out", out], env=env)[0])
        shutil.rmtree(tiny)
    except RuntimeError as e:
        print("error: %s" % e, file=sys.stderr)
        return 2
    finally:
        shutil.rmtree(out, ignore_errors=True)
        shutil.rmtree(parts, ignore_errors=True)
        shutil.rmtree(many, ignore_errors=True)
        shutil.rmtree(home, ignore_errors=True)

    print()
    print("cut/glue of %s of random data in parts of %s (%d parts), median of %d runs, warm cache"
          % (human(args.size), human(args.part_size), len(part_names), args.runs))
    if many_names:
        print("glue-many: %d parts of %s (%s in all)" % (len(many_names), human(args.many_part_size), human(many_bytes)))
    print("%-9s %10s %10s %-6s %7s %8s  %s" % ("", "driver s", "tool s", "tool", "ratio", "budget", "verdict"))
    missed = False
    for op, (_, _, tool) in commands.items():
        d = statistics.median(times[op]["driver"])
        t = statistics.median(times[op]["tool"])
        ratio = d / t if t > 0 else float("inf")
        ok = ratio <= budgets[op]
        missed |= not ok
        print("%-9s %10.3f %10.3f %-6s %7.2f %8s  %s" % (op, d, t, tool, ratio, "<=%.2f" % budgets[op],
                                                         "ok" if ok else "OVER"))
        if op == "glue-many" and len(many_names) > 0:
            # What each part costs beyond the copy, with the driver's fixed cost (below) taken out.
            print("%-9s per part beyond cat: %.1f us" % ("", (d - statistics.median(fixed) - t) / len(many_names) * 1e6))
    peak = max(rss[op]["driver"] for op in commands)
    ok = peak < RSS_BUDGET
    missed |= not ok
    print("peak RSS: driver %.1f MiB (cut %.1f, glue %.1f), split %.1f MiB, cat %.1f MiB; budget < %d MiB: %s"
          % (peak / MiB, rss["cut"]["driver"] / MiB, rss["glue"]["driver"] / MiB, rss["cut"]["tool"] / MiB,
             rss["glue"]["tool"] / MiB, RSS_BUDGET // MiB, "ok" if ok else "OVER"))
    print("fixed cost of a driver run (cut of a 1-byte file): %.3f s" % statistics.median(fixed))
    print("all runs (s): " + "; ".join("%s %s %s" % (op, who, " ".join("%.3f" % s for s in times[op][who]))
                                       for op in commands for who in ("driver", "tool")))
    print("test file kept for the next run: %s" % data)
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
