#!/usr/bin/env bash
# The conversion benchmarks of this build and of another build's, case by case in turn, ROUNDS
# times each, so that both meet the same load on a shared machine; prints each case's median MB/s
# for both and their ratio, and the ratio of the best rounds, which the host's slow phases touch
# least.
#   bash scripts/bench-against.sh OTHER-BUILD/bench/codavel_bench [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
exec python3 - "$1" "${2:-5}" <<'PY'
import json, statistics, subprocess, sys
other, rounds = sys.argv[1], int(sys.argv[2])
benches = {"this": "build/bench/codavel_bench", "other": other}
cases = [b["name"] for b in json.loads(subprocess.run(
    [benches["this"], "--benchmark_filter=BM_Convert", "--benchmark_min_time=0.01",
     "--benchmark_format=json"], capture_output=True, check=True).stdout)["benchmarks"]]
speeds = {}
for _ in range(rounds):
    for case in cases:
        for name, binary in benches.items():
            out = subprocess.run([binary, f"--benchmark_filter=^{case}$",
                                  "--benchmark_min_time=0.3", "--benchmark_format=json"],
                                 capture_output=True, check=True).stdout
            for b in json.loads(out)["benchmarks"]:
                speeds.setdefault(case, {}).setdefault(name, []).append(
                    b["bytes_per_second"] / 2**20)
print(f"{'case':36} {'this MB/s':>10} {'other MB/s':>10} {'ratio':>6} {'best':>5}")
for case, by in speeds.items():
    a, b = statistics.median(by["this"]), statistics.median(by["other"])
    best = max(by["this"]) / max(by["other"])
    print(f"{case:36} {a:10.0f} {b:10.0f} {a / b:6.2f} {best:5.2f}")
PY
