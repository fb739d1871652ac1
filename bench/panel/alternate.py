#!/usr/bin/env python3
"""Times commands side by side, alternating: round after round, every
command runs once (the order rotating each round), so that a drift of the
machine (other work starting or ending) falls on all of them alike.

    alternate.py ROUNDS NAME=COMMAND [NAME=COMMAND ...]

COMMAND is one shell command line (run by bash, its output thrown away).
One warm-up round runs first and is not counted (none with the environment
variable ALTERNATE_WARMUP=0, for commands that take minutes). Prints one line per
command: NAME, the median wall time in seconds, the lowest and the highest;
then, as "NAME median" lines, what the scripts read back.
"""
import os
import statistics
import subprocess
import sys
import time


def main():
    rounds = int(sys.argv[1])
    commands = [arg.split("=", 1) for arg in sys.argv[2:]]
    times = {name: [] for name, _ in commands}
    warmup = 0 if os.environ.get("ALTERNATE_WARMUP") == "0" else 1
    for r in range(1 - warmup, rounds + 1):
        shift = r % len(commands)
        for name, cmd in commands[shift:] + commands[:shift]:
            start = time.perf_counter()
            done = subprocess.run(["bash", "-c", cmd], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            elapsed = time.perf_counter() - start
            if done.returncode != 0:
                sys.exit(f"failed ({done.returncode}): {cmd}")
            if r > 0:
                times[name].append(elapsed)
    for name, _ in commands:
        t = times[name]
        print(f"# {name}: median {statistics.median(t):.4f} s, range {min(t):.4f} .. {max(t):.4f} s, {len(t)} runs",
              file=sys.stderr)
    for name, _ in commands:
        print(f"{name} {statistics.median(times[name]):.6f}")


if __name__ == "__main__":
    main()
