#!/usr/bin/python3
"""Measures the running application from outside, against the local backend.

1. Idle: `zelko` signed in with 12 friends (seeded through the backend's own functions), left
   alone for 60 s: wake-ups per second (context switches of all its threads, from /proc; a
   thread that ends during the measurement is not counted), CPU share of one core, resident
   memory.
2. Latency: 50 bumps sent by a friend through the backend's `bumps:send` (what the sender's
   engine does at the end of its 2-second window); for each, the time until the application
   logs the incoming announcement.

Usage: idle_latency.py BUILD_DIR [--idle SECONDS] [--bumps N]
"""

import argparse
import datetime
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import desktop  # noqa: E402

INCOMING = re.compile(r"^(\S+) zelko\.\w+: incoming bump")


def thread_switches(pid):
    """Context switches of each thread, by thread name."""
    counts = {}
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/comm") as f:
                name = f"{f.read().strip()}[{task}]"
            with open(f"/proc/{pid}/task/{task}/status") as f:
                counts[name] = sum(int(line.split()[1]) for line in f if line.startswith(
                    ("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")))
        except FileNotFoundError:
            pass
    return counts


def proc_counters(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    cpu_ticks = int(fields[11]) + int(fields[12])  # utime + stime
    rss_kb = 0
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                rss_kb = int(line.split()[1])
    return cpu_ticks / os.sysconf("SC_CLK_TCK"), rss_kb


def log_time(stamp):
    return datetime.datetime.fromisoformat(stamp).replace(tzinfo=datetime.timezone.utc).timestamp() * 1000


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--idle", type=float, default=60)
    parser.add_argument("--bumps", type=int, default=50)
    parser.add_argument("--friends", type=int, default=12)
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="zelko-bench-")
    backend = display = user = seeder = None
    try:
        os.makedirs(os.path.join(work, "backend"))
        backend = desktop.Backend(os.path.join(args.build, "devserver", "zelko-devserver"),
                                  os.path.join(work, "backend"))
        seeder = subprocess.Popen(["node", os.path.join(HERE, "seed.mjs"), backend.url, str(args.friends)],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
        session = seeder.stdout.readline().strip()
        assert json.loads(seeder.stdout.readline())["seeded"] == args.friends

        bundle = desktop.make_bundle(os.path.join(args.build, "app", "shell", "zelko"),
                                     os.path.join(work, "bundle"), backend.url)
        display = desktop.Display(work)
        user = desktop.User("me", work, display, bundle)
        user.env["TZ"] = "UTC"
        user.env["QT_MESSAGE_PATTERN"] = "%{time yyyy-MM-ddTHH:mm:ss.zzz} %{category}: %{message}"
        user.store_session(session)
        del session
        proc = user.start()
        desktop.wait_for("the notch", lambda: any(y == 0 for (_, y, _, _) in display.windows(proc.pid).values()), 30)
        time.sleep(10)  # let start-up work settle before measuring idle

        c0, _ = proc_counters(proc.pid)
        threads0 = thread_switches(proc.pid)
        t0 = time.monotonic()
        time.sleep(args.idle)
        c1, rss = proc_counters(proc.pid)
        elapsed = time.monotonic() - t0
        threads1 = thread_switches(proc.pid)
        # The threads alive at the end, each from its count at the start (or 0 if it started
        # since). A thread that ended meanwhile took its count with it: leaving it out loses its
        # last few switches, where subtracting its count at the start would take away switches
        # it made before the measurement.
        switches = sum(threads1[t] - threads0.get(t, 0) for t in threads1)
        busy = sorted(((threads1[t] - threads0.get(t, 0)) / elapsed, t) for t in threads1)
        print("wake-ups/s by thread: " + ", ".join(f"{t} {rate:.2f}" for rate, t in reversed(busy) if rate > 0.01))
        print(f"idle {elapsed:.0f} s with {args.friends} friends: "
              f"{switches / elapsed:.2f} wake-ups/s, {100 * (c1 - c0) / elapsed:.3f} % of a core, "
              f"{rss / 1024:.1f} MB resident")

        latencies = []
        for _ in range(args.bumps):
            seen = sum(1 for line in user.log().splitlines() if INCOMING.match(line))
            seeder.stdin.write("bump\n")
            sent = json.loads(seeder.stdout.readline())["sent"]
            lines = desktop.wait_for("the incoming announcement", lambda: [
                m for m in (INCOMING.match(line) for line in user.log().splitlines()) if m][seen:], 10, 0.002)
            latencies.append(log_time(lines[0].group(1)) - sent)
            time.sleep(0.2)
        latencies.sort()
        print(f"bump latency over {len(latencies)} bumps (send to announcement): "
              f"median {statistics.median(latencies):.1f} ms, p90 {latencies[int(0.9 * len(latencies)) - 1]:.1f} ms, "
              f"max {latencies[-1]:.1f} ms")
    finally:
        for thing in (user, display, backend):
            if thing:
                thing.stop()
        if seeder:
            seeder.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
