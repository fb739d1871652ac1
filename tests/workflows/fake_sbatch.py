#!/usr/bin/env python3
"""A stand-in for SLURM's sbatch in the workflow's tests: it records the
options and the job script of each submission in FAKE_SBATCH_DIR (job-N.json,
job-N.sh), then runs the job script in the background as a node would, its
output going to the file of --output (%j: the job id), and prints the job id
as `sbatch --parsable` does."""

import json
import os
import subprocess
import sys


def main(args):
    folder = os.environ["FAKE_SBATCH_DIR"]
    os.makedirs(folder, exist_ok=True)
    script = args[-1]
    options = {}
    for a in args[:-1]:
        name, _, value = a.partition("=")
        options[name] = value
    # Job ids: the first free number, claimed by creating its file.
    number = 1
    while True:
        try:
            fd = os.open(os.path.join(folder, f"job-{number}.json"),
                         os.O_WRONLY | os.O_CREAT | os.O_EXCL)
            break
        except FileExistsError:
            number += 1
    with os.fdopen(fd, "w") as f:
        json.dump({"args": args[:-1], "options": options}, f)
    with open(script) as f, open(os.path.join(folder, f"job-{number}.sh"), "w") as copy:
        copy.write(f.read())
    output = options.get("--output", f"slurm-{number}.out").replace("%j", str(number))
    with open(output, "w") as out:
        subprocess.Popen(["/bin/sh", script], stdin=subprocess.DEVNULL, stdout=out,
                         stderr=subprocess.STDOUT, start_new_session=True)
    print(number)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
