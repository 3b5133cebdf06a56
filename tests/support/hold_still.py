#!/usr/bin/env python3
"""Runs a test again and again, each time holding one of its processes still for a while.

A test that waits for a state of another thread, process or server must come through a process
held still (SIGSTOP) for a few seconds at any moment: slower, never failed. This runs one test
program (usually one case of it, by --gtest_filter) once untouched to learn how long it takes, then
RUNS more times, each time stopping a process at a moment spread over that time (run i of n at a
random moment inside the i-th n-th of its first nine tenths), holding it for HOLD seconds and
letting it go on (SIGCONT). It prints each run's moment and result, and exits non-zero if any run failed (a failed untouched
run is a fault with no hold at all).

  bash scripts/with-services python3 tests/support/hold_still.py [options] -- PROGRAM [ARGS...]

  --hold S       how long a process is held still (default 3 s)
  --runs N       held runs after the untouched one (default 5)
  --child REGEX  hold the processes the test started whose program name (/proc/PID/comm, at most 15
                 characters) matches REGEX, e.g. kestrove-server, instead of the test process
                 itself; a run in which none is alive at its moment holds the first that appears
  --seed N       seed of the moments, to run the same moments again
  --timeout S    a run that takes longer is killed and counted failed (default 300 s)

For example, the test process of the fault tests, then the server programs they start:

  bash scripts/with-services python3 tests/support/hold_still.py --runs 6 -- \
      build/rel/tests/server_fault_test --gtest_filter='KilledServer.*'
  bash scripts/with-services python3 tests/support/hold_still.py --runs 6 --child kestrove-server -- \
      build/rel/tests/server_fault_test --gtest_filter='KilledServer.*'

Holding the test process stops all its threads at once (the test's own, and a server or client it
runs in-process); a thread alone cannot be held with SIGSTOP. Run it from the source folder, where
ctest runs the tests. Of a failed run's output its failures and its end are printed; of a passing run's nothing.
"""

import argparse
import os
import random
import re
import signal
import subprocess
import sys
import tempfile
import time

# How often the child processes are looked for while a run waits for its moment.
LOOK_INTERVAL = 0.01
# The part of the untouched run's time the moments are spread over: a held run may be quicker
# than the untouched one (a wait that was running out when held), and a moment past its end holds
# nothing.
MOMENT_SPAN = 0.9
# Of a failed run's output: the lines shown after each failure line, and the last lines shown.
FAILURE_CONTEXT = 8
FAILURE_TAIL = 20


def children_of(root):
    """Every live descendant of root, as (pid, comm)."""
    parents = {}
    names = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        # The name is in parentheses and may hold spaces or parentheses itself.
        name = stat[stat.index("(") + 1 : stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2 :].split()
        parents[int(entry)] = int(fields[1])
        names[int(entry)] = name
    found = []
    frontier = [root]
    while frontier:
        parent = frontier.pop()
        for pid, ppid in parents.items():
            if ppid == parent:
                found.append((pid, names[pid]))
                frontier.append(pid)
    return found


def hold(pids, seconds):
    stopped = []
    for pid in pids:
        try:
            os.kill(pid, signal.SIGSTOP)
            stopped.append(pid)
        except ProcessLookupError:
            pass
    time.sleep(seconds)
    for pid in stopped:
        try:
            os.kill(pid, signal.SIGCONT)
        except ProcessLookupError:
            pass
    return stopped


def run_once(command, moment, args):
    """Runs command, holding a process at `moment` seconds after its start (None: untouched).
    Returns (passed, seconds taken, what was held, output)."""
    with tempfile.TemporaryFile() as output:
        start = time.monotonic()
        process = subprocess.Popen(command, stdout=output, stderr=subprocess.STDOUT)
        held = "nothing"
        child = re.compile(args.child) if args.child else None
        if moment is not None:
            while process.poll() is None and time.monotonic() - start < moment:
                time.sleep(LOOK_INTERVAL)
            targets = []
            while process.poll() is None:
                if child is None:
                    targets = [(process.pid, os.path.basename(command[0]))]
                else:
                    targets = [(pid, name) for pid, name in children_of(process.pid) if child.search(name)]
                if targets:
                    break
                time.sleep(LOOK_INTERVAL)
            if targets and process.poll() is None:
                at = time.monotonic() - start
                stopped = hold([pid for pid, _ in targets], args.hold)
                if stopped:
                    held = ", ".join(f"{name}[{pid}]" for pid, name in targets if pid in stopped)
                    held += f" at {at:.2f} s"
        try:
            code = process.wait(timeout=max(1.0, args.timeout - (time.monotonic() - start)))
        except subprocess.TimeoutExpired:
            process.kill()
            code = process.wait()
            held += " (timed out)"
        took = time.monotonic() - start
        output.seek(0)
        return code == 0, took, held, output.read().decode(errors="replace")


def failure_lines(output):
    """What a failed run said: each failure with the lines after it, then the output's end."""
    lines = output.splitlines()
    shown = set(range(max(0, len(lines) - FAILURE_TAIL), len(lines)))
    for index, line in enumerate(lines):
        if "Failure" in line or "FAILED" in line or "error" in line.lower():
            shown.update(range(index, min(len(lines), index + FAILURE_CONTEXT)))
    return "\n".join("    " + lines[index] for index in sorted(shown))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--hold", type=float, default=3.0)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--child")
    parser.add_argument("--seed", type=int)
    parser.add_argument("--timeout", type=float, default=300.0)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no program to run")
    seed = args.seed if args.seed is not None else random.randrange(1 << 30)
    chooser = random.Random(seed)
    print(f"hold_still: {' '.join(command)} (seed {seed}, hold {args.hold:g} s, "
          f"holding {args.child or 'the test process'})", flush=True)

    passed, window, _, output = run_once(command, None, args)
    print(f"  untouched: {'pass' if passed else 'FAIL'} in {window:.2f} s", flush=True)
    failures = 0
    if not passed:
        # Still held after: how long it took is the span of the moments all the same.
        failures += 1
        print(failure_lines(output), flush=True)
    for run in range(args.runs):
        moment = MOMENT_SPAN * window * (run + chooser.random()) / args.runs
        passed, took, held, output = run_once(command, moment, args)
        print(f"  run {run + 1}: {'pass' if passed else 'FAIL'} in {took:.2f} s, "
              f"moment {moment:.2f} s, held {held}", flush=True)
        if not passed:
            failures += 1
            print(failure_lines(output), flush=True)
    print(f"hold_still: {failures} of {args.runs + 1} runs failed (the untouched one included)", flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
