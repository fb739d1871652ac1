#!/usr/bin/env python3
"""A one-node SLURM cluster on this machine, for the workflow's cluster test
and its benchmark: munged with a key made here, slurmctld and slurmd (Debian's
slurm-wlm) with a slurm.conf written into a temporary folder, all on
localhost. The node is described with the CPUs this process may run on and
the machine's memory; SelectType=select/cons_tres hands out cores and
memory, TaskPlugin=task/affinity binds each job to its CPUs. The daemons are
stopped by their process IDs when the cluster is closed.

    with Cluster() as cluster:          # raises Unavailable when it cannot run
        subprocess.run(["sbatch", ...], env=cluster.env)

Run as a program, it starts a cluster, prints its environment and waits for
a line on standard input (for trying the cluster by hand).
"""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

DAEMONS = {"munged": "/usr/sbin/munged", "slurmctld": "/usr/sbin/slurmctld",
           "slurmd": "/usr/sbin/slurmd"}
CLIENTS = ["sbatch", "squeue", "scontrol", "sinfo", "scancel"]
NODE = "tavo-node"
PARTITION = "screen"
# How long the daemons may take to come up (they take about a second).
START_SECONDS = 60


class Unavailable(Exception):
    """Why no cluster can run here (not root, packages missing, ...)."""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def machine_memory_mb():
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemTotal:"):
                return int(line.split()[1]) // 1024
    raise Unavailable("no MemTotal in /proc/meminfo")


def why_unavailable():
    """Why this machine cannot run the cluster, or None."""
    if os.geteuid() != 0:
        return "the daemons of a SLURM cluster need root"
    missing = [p for p in DAEMONS.values() if not os.access(p, os.X_OK)]
    missing += [c for c in CLIENTS if not shutil.which(c)]
    if missing:
        return "not installed: " + ", ".join(missing) + " (apt-get install slurm-wlm munge)"
    return None


class Cluster:
    def __init__(self, cpus=None, memory_mb=None):
        self.cpus = cpus or len(os.sched_getaffinity(0))
        self.memory_mb = memory_mb or machine_memory_mb() * 9 // 10
        self.processes = {}

    def __enter__(self):
        why = why_unavailable()
        if why:
            raise Unavailable(why)
        self.tmp = tempfile.TemporaryDirectory(prefix="tavo-slurm-")
        self.dir = self.tmp.name
        try:
            self._start()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def path(self, name):
        return os.path.join(self.dir, name)

    def _start(self):
        for sub in ("state", "spool", "munge"):
            os.makedirs(self.path(sub))
        os.chmod(self.path("munge"), 0o700)
        key = self.path("munge/munge.key")
        with open(key, "wb") as f:
            f.write(os.urandom(1024))
        os.chmod(key, 0o400)
        self.munge_socket = self.path("munge/munge.socket")
        self._spawn("munged", [DAEMONS["munged"], "--foreground", "--force",
                               f"--key-file={key}", f"--socket={self.munge_socket}",
                               f"--pid-file={self.path('munge/munged.pid')}",
                               f"--log-file={self.path('munge/munged.log')}",
                               f"--seed-file={self.path('munge/munged.seed')}"])
        self._wait(lambda: os.path.exists(self.munge_socket), "munged", "munge/munged.log")
        self.conf = self.path("slurm.conf")
        with open(self.conf, "w") as f:
            f.write(self.config_text())
        self.env = dict(os.environ, SLURM_CONF=self.conf)
        self._spawn("slurmctld", [DAEMONS["slurmctld"], "-D", "-f", self.conf])
        self._spawn("slurmd", [DAEMONS["slurmd"], "-D", "-f", self.conf, "-N", NODE])

        def idle():
            done = subprocess.run(["sinfo", "-h", "-N", "-o", "%T"], env=self.env,
                                  capture_output=True, text=True)
            return done.returncode == 0 and done.stdout.strip() == "idle"
        self._wait(idle, "the node", "slurmd.log")

    def config_text(self):
        host = socket.gethostname()
        return f"""\
ClusterName=tavo-test
SlurmctldHost={host}(127.0.0.1)
SlurmctldPort={free_port()}
SlurmdPort={free_port()}
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket={self.munge_socket}
StateSaveLocation={self.path('state')}
SlurmdSpoolDir={self.path('spool')}
SlurmctldPidFile={self.path('slurmctld.pid')}
SlurmdPidFile={self.path('slurmd.pid')}
SlurmctldLogFile={self.path('slurmctld.log')}
SlurmdLogFile={self.path('slurmd.log')}
ProctrackType=proctrack/linuxproc
TaskPlugin=task/affinity
SelectType=select/cons_tres
SelectTypeParameters=CR_Core_Memory
JobAcctGatherType=jobacct_gather/linux
JobAcctGatherFrequency=1
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/filetxt
JobCompLoc={self.path('jobs.txt')}
MpiDefault=none
ReturnToService=2
SchedulerType=sched/backfill
SchedulerParameters=sched_interval=1
MinJobAge=86400
SlurmctldTimeout=30
SlurmdTimeout=30
InactiveLimit=0
KillWait=5
NodeName={NODE} NodeHostname={host} NodeAddr=127.0.0.1 CPUs={self.cpus} RealMemory={self.memory_mb} State=UNKNOWN
PartitionName={PARTITION} Nodes={NODE} Default=YES MaxTime=INFINITE State=UP
"""

    def _spawn(self, name, command):
        log = open(self.path(name + ".out"), "w")
        self.processes[name] = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=log,
                                                stderr=subprocess.STDOUT, start_new_session=True)

    def _wait(self, ready, what, log):
        deadline = time.monotonic() + START_SECONDS
        while time.monotonic() < deadline:
            for name, p in self.processes.items():
                if p.poll() is not None:
                    raise Unavailable(f"{name} exited with status {p.returncode}: "
                                      + self.tail(name + ".out") + self.tail(log))
            if ready():
                return
            time.sleep(0.2)
        raise Unavailable(f"{what} did not come up in {START_SECONDS} s: " + self.tail(log))

    def tail(self, name, lines=15):
        try:
            with open(self.path(name), errors="replace") as f:
                return "\n".join(f.read().splitlines()[-lines:]) + "\n"
        except OSError:
            return ""

    def job(self, job_id):
        """scontrol show job: its fields as a dict."""
        done = subprocess.run(["scontrol", "show", "job", "-o", str(job_id)], env=self.env,
                              capture_output=True, text=True, check=True)
        fields = {}
        for item in done.stdout.split():
            name, _, value = item.partition("=")
            fields[name] = value
        return fields

    def job_ids(self):
        done = subprocess.run(["squeue", "-h", "-a", "-t", "all", "-o", "%i"], env=self.env,
                              capture_output=True, text=True, check=True)
        return sorted(int(line) for line in done.stdout.split())

    def close(self):
        # By process ID, the node first, each waited for.
        for name in ("slurmd", "slurmctld", "munged"):
            p = self.processes.pop(name, None)
            if p is None:
                continue
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=20)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        if getattr(self, "tmp", None):
            self.tmp.cleanup()
            self.tmp = None


if __name__ == "__main__":
    try:
        with Cluster() as c:
            print(f"SLURM_CONF={c.conf}")
            sys.stdout.flush()
            sys.stdin.readline()
    except Unavailable as e:
        print(f"no cluster: {e}", file=sys.stderr)
        sys.exit(77)
