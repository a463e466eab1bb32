#!/usr/bin/env python3
"""The base loads no Qt library but Core: ldd of the headless driver, of a probe that links the whole base
(with --no-as-needed, so a needless link would show) and of the base's test binaries (Qt Test allowed)."""
import re
import subprocess
import sys


def qt_libraries(binary):
    out = subprocess.run(["ldd", binary], check=True, capture_output=True, text=True).stdout
    return sorted(set(re.findall(r"\blibQt6(\w+)\.so", out)))


def main():
    driver_and_probe, tests = sys.argv[1:3], sys.argv[3:]
    problems = []
    for binary in driver_and_probe:
        found = qt_libraries(binary)
        if found != ["Core"]:
            problems.append(f"{binary}: loads Qt {found}, expected only Core")
    for binary in tests:
        extra = [name for name in qt_libraries(binary) if name not in ("Core", "Test")]
        if extra:
            problems.append(f"{binary}: loads Qt {extra} beside Core and Test")
    for p in problems:
        print(p)
    if problems:
        sys.exit(1)
    print("only Qt Core:", " ".join(driver_and_probe + tests))


main()
