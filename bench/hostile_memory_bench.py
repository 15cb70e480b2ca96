"""Peak memory of sfprom under hostile and oversized query answers, against the answer limit.

    python3 bench/hostile_memory_bench.py [--limit-mib 64]

Each case starts a fresh sfprom (so that its VmHWM, the peak resident memory of the process, belongs
to that case alone) against the stand-in org, whose Case query answers as the case says, scrapes
once and reports the status, whether the cases' samples were served, and the peak. Cases:
  - baseline: 2,000 + 500 ordinary rows;
  - a gzip bomb: 300 kB that inflate to 256 MiB;
  - 500,000 rows, 123 MB of JSON, sent plain;
  - ten label values of 10 MiB each (100 MiB of JSON);
  - the largest answer allowed: rows up to just under the limit, which must be served;
  - six 10 MiB label values in one answer under the limit (each label is refused, not the answer).
Needs a built build/sfprom (or SFPROM_BIN).
"""
import argparse
import gzip
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests"))

from e2e import harness  # noqa: E402
from stand_in import demo_data  # noqa: E402
from stand_in.org import StandInOrg  # noqa: E402

MIB = 1 << 20


def peak_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return 0.0


def rows_answer(rows):
    return json.dumps({"totalSize": len(rows), "done": True, "records": rows}, separators=(",", ":"))


def case_row(i, status="New"):
    return {"attributes": {"type": "AggregateResult"}, "Status": status, "Subject": f"subject {i}",
            "Origin": "Web", "Priority": "High", "OwnerId": f"005{i:012d}", "expr0": i % 97}


def rows_up_to(size):
    """As many ordinary rows as fit in size bytes of JSON."""
    row_bytes = len(json.dumps(case_row(10**6), separators=(",", ":"))) + 1
    return rows_answer([case_row(i) for i in range((size - 64) // row_bytes)])


def cases(limit):
    bomb = gzip.compress(b'{"done":true,"records":[' + b" " * (256 * MIB) + b"]}", compresslevel=9)
    yield "baseline: 2,000 + 500 rows", None
    yield f"gzip bomb ({len(bomb) // 1000} kB inflating to 256 MiB)", {
        "body": bomb, "content_encoding": "gzip", "content_type": "application/json"}
    yield "500,000 rows (123 MB of JSON)", {"body": rows_answer([case_row(i) for i in range(500_000)])}
    yield "ten 10 MiB label values", {
        "body": rows_answer([case_row(i, "x" * (10 * MIB)) for i in range(10)])}
    yield f"rows up to just under the limit ({limit // MIB} MiB)", {"body": rows_up_to(limit - MIB)}
    yield "six 10 MiB label values, under the limit", {
        "body": rows_answer([case_row(i, "x" * (10 * MIB)) for i in range(6)])}


def main():
    sys.stdout.reconfigure(line_buffering=True)
    parser = argparse.ArgumentParser()
    parser.add_argument("--limit-mib", type=int, default=64)
    args = parser.parse_args()
    limit = args.limit_mib * MIB
    data = demo_data.build(2000, 500)
    print(f"SFPROM_MAX_ANSWER_BYTES={limit}; bound on peak memory: 2 x limit = {2 * limit // MIB} MiB")
    print(f"{'case':<52} {'status':>6} {'cases':>6} {'peak MiB':>9}")
    worst = 0.0
    for name, behaviour in cases(limit):
        with StandInOrg(cases=data["cases"], orders=data["orders"]) as org:
            org.query_behaviour["Case"] = behaviour
            env = dict(harness.VALID_CREDENTIALS, SALESFORCE_URL=org.url, SFPROM_MAX_ANSWER_BYTES=str(limit),
                       SFPROM_SCRAPE_TIMEOUT="120")
            with harness.Exporter(env=env) as exporter:
                exporter.wait_listening()
                status, _, body = exporter.request("GET", "/metrics", timeout=180)
                served = body.count(b"\nsalesforce_cases{")
                peak = peak_mib(exporter.proc.pid)
                worst = max(worst, peak)
                print(f"{name:<52} {status:>6} {served:>6} {peak:>9.1f}")
    print(f"worst peak: {worst:.1f} MiB ({'within' if worst < 2 * limit / MIB else 'OVER'} the bound)")


if __name__ == "__main__":
    main()
