"""What N scrapers arriving at once cost sfprom and the org, with and without SFPROM_MIN_INTERVAL.

    python3 bench/concurrent_scrapers_bench.py [--scrapers 50] [--delay 0.5]

The stand-in org serves 2,000 case rows and 500 order rows and answers each query after --delay
seconds (an org that takes its time, so that the scrapes overlap). For each setting: the org's calls
(logins, queries), sfprom's peak thread count and peak resident memory while the scrapes run.
Needs a built build/sfprom (or SFPROM_BIN).
"""
import argparse
import concurrent.futures
import os
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests"))

from e2e import harness  # noqa: E402
from stand_in import demo_data  # noqa: E402
from stand_in.org import StandInOrg  # noqa: E402


def status_field(pid, name):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(name + ":"):
                return int(line.split()[1])
    return 0


def run(data, scrapers, delay, min_interval):
    with StandInOrg(cases=data["cases"], orders=data["orders"]) as org:
        org.query_behaviour = {"Case": {"delay": delay}, "Order": {"delay": delay}}
        env = dict(harness.VALID_CREDENTIALS, SALESFORCE_URL=org.url, SFPROM_MIN_INTERVAL=str(min_interval))
        with harness.Exporter(env=env) as exporter:
            exporter.wait_listening()
            pid = exporter.proc.pid
            peak = {"threads": 0, "rss": 0}
            done = threading.Event()

            def sample():
                while not done.is_set():
                    peak["threads"] = max(peak["threads"], status_field(pid, "Threads"))
                    peak["rss"] = max(peak["rss"], status_field(pid, "VmRSS"))
                    time.sleep(0.01)
            sampler = threading.Thread(target=sample, daemon=True)
            sampler.start()
            start = time.perf_counter()
            with concurrent.futures.ThreadPoolExecutor(scrapers) as pool:
                statuses = list(pool.map(lambda _: exporter.request("GET", "/metrics", timeout=120)[0],
                                         range(scrapers)))
            elapsed = time.perf_counter() - start
            done.set()
            sampler.join()
            logins = sum(1 for r in org.requests if r["method"] == "POST")
            queries = len(org.requests) - logins
            ok = statuses.count(200)
            print(f"SFPROM_MIN_INTERVAL={min_interval:<4} {ok}/{scrapers} answered 200 in {elapsed:.2f} s; "
                  f"org calls: {logins} logins, {queries} queries; sfprom peak: {peak['threads']} threads, "
                  f"{peak['rss'] / 1024:.1f} MiB resident")


def main():
    sys.stdout.reconfigure(line_buffering=True)
    parser = argparse.ArgumentParser()
    parser.add_argument("--scrapers", type=int, default=50)
    parser.add_argument("--delay", type=float, default=0.5)
    args = parser.parse_args()
    data = demo_data.build(2000, 500)
    for min_interval in (0, 60):
        run(data, args.scrapers, args.delay, min_interval)


if __name__ == "__main__":
    main()
