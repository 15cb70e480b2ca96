"""Flood benchmark: sfprom's threads, descriptors and resident memory, and the time a normal scrape
takes, while idle, slow-head and abandoned-scrape floods hold its connections.

    python3 bench/flood_bench.py [--idle 2000] [--slow 600] [--abandoned 50]

Needs a built build/sfprom (or SFPROM_BIN). Uses the limits sfprom has by default.
"""
import argparse
import os
import socket
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests"))

from e2e import harness  # noqa: E402
from stand_in import demo_data  # noqa: E402
from stand_in.org import StandInOrg  # noqa: E402


def figures(pid):
    with open(f"/proc/{pid}/status") as f:
        rss = next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
    return len(os.listdir(f"/proc/{pid}/task")), len(os.listdir(f"/proc/{pid}/fd")), rss // 1024


def timed_scrape(exporter, headers=None):
    started = time.monotonic()
    status = exporter.request("GET", "/metrics", headers=headers or {}, timeout=60)[0]
    return status, (time.monotonic() - started) * 1e3


def report(name, pid, exporter, headers=None):
    threads, fds, rss = figures(pid)
    status, ms = timed_scrape(exporter, headers)
    print(f"{name}: threads {threads}, descriptors {fds}, RSS {rss} MiB; a scrape meanwhile: {status} in {ms:.0f} ms")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--idle", type=int, default=2000)
    parser.add_argument("--slow", type=int, default=600)
    parser.add_argument("--abandoned", type=int, default=50)
    args = parser.parse_args()
    data = demo_data.build(300, 40)
    with StandInOrg(cases=data["cases"], orders=data["orders"], cache_answers=True) as org:
        org.keep_alive = False
        env = dict(harness.VALID_CREDENTIALS, SALESFORCE_URL=org.url)
        with harness.Exporter(env=env) as exporter:
            exporter.wait_listening()
            pid = exporter.proc.pid
            timed_scrape(exporter)
            report("at rest", pid, exporter)

            idle = [socket.create_connection(("127.0.0.1", exporter.port)) for _ in range(args.idle)]
            time.sleep(1)  # let the listen queue and the accept loop settle: a figure, not an assertion
            report(f"{args.idle} idle connections", pid, exporter)
            for c in idle:
                c.close()

            slow = []
            for _ in range(args.slow):
                c = socket.create_connection(("127.0.0.1", exporter.port))
                c.sendall(b"GET /metrics HTTP/1.1\r\nHo")
                slow.append(c)
            time.sleep(1)
            report(f"{args.slow} unfinished heads", pid, exporter)
            for c in slow:
                c.close()

            org.query_behaviour["Case"] = {"hang": True}
            hung = []
            for _ in range(args.abandoned):
                c = socket.create_connection(("127.0.0.1", exporter.port))
                c.sendall(b"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n")
                hung.append(c)
            time.sleep(2)
            threads, fds, rss = figures(pid)
            print(f"{args.abandoned} scrapes waiting on a hung org: threads {threads}, descriptors {fds}, RSS {rss} MiB")
            for c in hung:
                c.close()
            time.sleep(1.5)
            threads, fds, rss = figures(pid)
            print(f"1.5 s after their scrapers left: threads {threads}, descriptors {fds}, RSS {rss} MiB")
            org.query_behaviour["Case"] = None
            report("after the org recovered", pid, exporter)


if __name__ == "__main__":
    main()
