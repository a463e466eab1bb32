#!/usr/bin/env python3
"""How late the program's main thread answers while four tasks run in the main window.

Makes the inputs in a scratch folder (two files to cut into small parts, a prose-like text to pack at
level 9, a long series of parts to glue), runs kavelin-answer on them (under xvfb-run when it is there,
otherwise on the offscreen platform), prints its figures and the verdict against the budget, and deletes
the inputs. Exit status: 0 within the budget, 1 over it, 2 when a run failed or an output was wrong.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # the shared helpers below are imported from the source tree
from bench_cutglue import MiB, REPO, human, private_home, size_arg, warm, write_random  # noqa: E402
from bench_zip import word_text  # noqa: E402

BUDGET_MS = 50.0
ALL_LINE = re.compile(r"^answer all +(\d+) samples +max +([\d.]+) ms +p99 +([\d.]+) ms +median +([\d.]+) ms",
                      re.MULTILINE)


def write_parts(stem, size, part_size):
    """A series of part files stem.001, stem.002, ... holding size random bytes; answers their count."""
    count = 0
    left = size
    while left:
        count += 1
        n = min(left, part_size)
        write_random("%s.%03d" % (stem, count), n)
        left -= n
    return count


def environment(scratch):
    """The bench's own home, with no preferences file (the program's defaults), and the platform."""
    env, _ = private_home(scratch)
    os.remove(os.path.join(env["XDG_CONFIG_HOME"], "Kavelin Preferences"))
    env["TMPDIR"] = os.path.join(scratch, "tmp")
    os.makedirs(env["TMPDIR"])
    xvfb = shutil.which("xvfb-run")
    env["QT_QPA_PLATFORM"] = "xcb" if xvfb else "offscreen"
    prefix = [xvfb, "-a", "-s", "-screen 0 1280x800x24"] if xvfb else []
    return env, prefix


def check_outputs(out, cuts, glue_stem, glue_size, text):
    """Each task left what it should have: the right number of parts, the glued file, the archive."""
    problems = []
    for path, size, parts in cuts:
        name = os.path.basename(path)
        made = [n for n in os.listdir(out) if re.fullmatch(re.escape(name) + r"\.\d{3,}", n)]
        if len(made) != parts or sum(os.path.getsize(os.path.join(out, n)) for n in made) != size:
            problems.append("cut of %s: %d parts instead of %d" % (name, len(made), parts))
    glued = os.path.join(out, os.path.basename(glue_stem))
    if not os.path.isfile(glued) or os.path.getsize(glued) != glue_size:
        problems.append("glue: %s missing or of the wrong size" % glued)
    archive = os.path.join(out, os.path.basename(text) + ".zip")
    if not os.path.isfile(archive) or subprocess.run(["unzip", "-tqq", archive]).returncode != 0:
        problems.append("pack: %s missing or damaged" % archive)
    return problems


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--cut-size", type=size_arg, default=320 * MiB, help="each of the two files to cut (320M)")
    ap.add_argument("--glue-size", type=size_arg, default=320 * MiB, help="the series of parts to glue (320M)")
    ap.add_argument("--text-size", type=size_arg, default=64 * MiB, help="the text to pack at level 9 (64M)")
    ap.add_argument("--part-size", type=size_arg, default=MiB, help="the parts of the cuts and the glue (1M)")
    ap.add_argument("--answer", default=os.path.join(REPO, "build", "bench", "kavelin-answer"),
                    help="the kavelin-answer executable (default <repo>/build/bench/kavelin-answer)")
    ap.add_argument("--dir", default=tempfile.gettempdir(),
                    help="where the scratch folder is made (default $TMPDIR); it is deleted afterwards")
    ap.add_argument("--timeout", type=int, default=1800, help="seconds before the tasks are stopped (1800)")
    args = ap.parse_args()
    answer = os.path.abspath(args.answer)
    if not os.access(answer, os.X_OK):
        ap.error("no kavelin-answer at %s (build the kavelin-answer target, or pass --answer)" % answer)

    scratch = tempfile.mkdtemp(prefix="kavelin-answer-", dir=args.dir)
    try:
        inputs = os.path.join(scratch, "in")
        out = os.path.join(scratch, "out")
        os.makedirs(inputs)
        os.makedirs(out)
        cuts = []
        for name in ("cut-a.bin", "cut-b.bin"):
            path = os.path.join(inputs, name)
            write_random(path, args.cut_size)
            cuts.append((path, args.cut_size, -(-args.cut_size // args.part_size)))
        text = os.path.join(inputs, "prose.txt")
        with open(text, "wb") as f:
            f.write(word_text(args.text_size))
        glue_stem = os.path.join(inputs, "series.bin")
        parts = write_parts(glue_stem, args.glue_size, args.part_size)
        for name in os.listdir(inputs):
            warm(os.path.join(inputs, name))
        env, prefix = environment(scratch)
        total = 2 * args.cut_size + args.text_size + args.glue_size
        print("inputs: 2 cuts of %s into %s parts, pack of %s of text, glue of %d parts (%s); %s in all"
              % (human(args.cut_size), human(args.part_size), human(args.text_size), parts,
                 human(args.glue_size), human(total)))

        cmd = prefix + [answer, "--out", out, "--timeout", str(args.timeout),
                        "--cut", cuts[0][0], str(args.part_size), "--cut", cuts[1][0], str(args.part_size),
                        "--pack", text, "--glue", glue_stem + ".001"]
        os.sync()  # write-back of the inputs is not charged to the run
        run = subprocess.run(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        sys.stdout.write(run.stdout)
        # Xvfb and Qt chatter about the private runtime folder is of no interest; the rest is.
        for line in run.stderr.splitlines():
            if "XDG_RUNTIME_DIR" not in line:
                print("stderr: " + line)
        if run.returncode != 0:
            print("kavelin-answer exited %d" % run.returncode)
            return 2
        problems = check_outputs(out, cuts, glue_stem, args.glue_size, text)
        for p in problems:
            print("wrong output: " + p)
        m = ALL_LINE.search(run.stdout)
        if not m:
            print("no figures in the output")
            return 2
        worst, p99 = float(m.group(2)), float(m.group(3))
        met = worst <= BUDGET_MS
        print("budget %g ms: %s (max %.2f ms, p99 %.2f ms, %s samples)"
              % (BUDGET_MS, "met" if met else "not met", worst, p99, m.group(1)))
        if problems:
            return 2
        return 0 if met else 1
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
