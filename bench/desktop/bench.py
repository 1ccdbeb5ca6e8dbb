#!/usr/bin/python3
"""Desktop host benchmark, one run, ratios against a minimal WebKitGTK program that shows the
same embedded page:
  1. cold start to the window shown (page load finished), median of alternating runs;
  2. proportional memory (PSS) of each program and its web processes once the page is loaded;
  3. serving the largest asset (look-up + Brotli + response) against a memcpy of its bytes.
Usage (inside dbus-run-session, see run.sh): bench.py <build dir>"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

BUILD = Path(sys.argv[1]).resolve() / "desktop"
HOST = BUILD / "velmora-desktop"
MINIMAL = BUILD / "velmora-bench-minimal-webview"
ROUNDS = int(os.environ.get("VELMORA_BENCH_ROUNDS", "5"))


def visible_window(env):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Velmora$"],
                         env=env, capture_output=True, text=True).stdout.split()
    return out[0] if out else None


def descendants(pid):
    found, frontier = [pid], [pid]
    while frontier:
        p = frontier.pop()
        children = Path(f"/proc/{p}/task/{p}/children")
        if children.exists():
            for c in children.read_text().split():
                found.append(int(c))
                frontier.append(int(c))
    return found


def pss_kib(pids):
    total = 0
    for pid in pids:
        try:
            for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
                if line.startswith("Pss:"):
                    total += int(line.split()[1])
        except OSError:
            pass
    return total


def one_start(program, display):
    root = Path(tempfile.mkdtemp(prefix="velmora-bench-"))
    env = dict(os.environ, DISPLAY=display, NO_AT_BRIDGE="1")
    for name in ("CONFIG", "DATA", "STATE", "CACHE"):
        (root / name).mkdir()
        env[f"XDG_{name}_HOME"] = str(root / name)
    (root / "run").mkdir(mode=0o700)
    env["XDG_RUNTIME_DIR"] = str(root / "run")
    started = time.monotonic()
    proc = subprocess.Popen([str(program)], env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    shown = None
    while time.monotonic() - started < 30:
        if visible_window(env):
            shown = time.monotonic() - started
            break
        time.sleep(0.01)
    time.sleep(2.0)  # let the page settle before measuring memory
    memory = pss_kib(descendants(proc.pid))
    proc.terminate()
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
    time.sleep(0.5)
    shutil.rmtree(root, ignore_errors=True)
    return shown, memory


def main():
    for p in (HOST, MINIMAL):
        if not p.exists():
            sys.exit(f"bench: {p} is missing; build the desktop targets first")
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    display = ":" + xvfb.stdout.readline().strip()
    try:
        one_start(MINIMAL, display)  # warm the file cache for both
        results = {HOST: [], MINIMAL: []}
        for _ in range(ROUNDS):
            for program in (HOST, MINIMAL):
                results[program].append(one_start(program, display))
    finally:
        xvfb.terminate()
        xvfb.wait()

    def summary(program):
        starts = [s for s, _ in results[program] if s is not None]
        memory = [m for _, m in results[program]]
        return statistics.median(starts), statistics.median(memory)

    host_start, host_mem = summary(HOST)
    base_start, base_mem = summary(MINIMAL)
    print(f"start to window shown: host {host_start * 1000:.0f} ms, minimal {base_start * 1000:.0f} ms, "
          f"ratio {host_start / base_start:.2f} (target <= 1.1), median of {ROUNDS}")
    print(f"memory (PSS, program + web processes): host {host_mem / 1024:.0f} MiB, "
          f"minimal {base_mem / 1024:.0f} MiB, ratio {host_mem / base_mem:.2f} (target <= 1.1)")
    serve = subprocess.run([str(BUILD / "velmora-bench-serve")], capture_output=True, text=True)
    print(serve.stdout.strip())


if __name__ == "__main__":
    main()
