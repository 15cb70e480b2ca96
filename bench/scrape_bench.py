"""Scrape benchmark: sfprom against the stand-in org serving 2000 case rows and 500 order rows.

    python3 bench/scrape_bench.py [--scrapes 300] [--soak 10000] [--wrk-seconds 10] [--cases 2000] [--orders 500]

Reports:
  - latency of sequential scrapes (median, 99th percentile) and sfprom's processor time per scrape
    (from /proc/<pid>/stat) and, for comparison, of the stand-in's
    own answers to the same login + two queries made directly (so the difference is sfprom's cost);
  - throughput with wrk (2 threads, 8 connections) on loopback;
  - sfprom's resident memory before, during and after the load, and across --soak scrapes.
Needs a built build/sfprom (or SFPROM_BIN) and wrk.
"""
import argparse
import http.client
import os
import shutil
import statistics
import subprocess
import sys
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests"))

from e2e import harness  # noqa: E402
from stand_in import demo_data  # noqa: E402
from stand_in.org import StandInOrg  # noqa: E402


# sfprom hands freed memory back once scraping has been quiet for a second.
QUIET_SECONDS = 2


def rss_kib(pid, field="VmRSS"):
    """A memory figure of /proc/<pid>/status in KiB: VmRSS (all resident), RssAnon (heap and stacks)."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def cpu_seconds(pid):
    """User and system processor time of the process so far."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100 * (len(values) - 1))))]


def timed_scrapes(port, n, conn=None):
    own = conn is None
    if own:
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    times = []
    for _ in range(n):
        start = time.perf_counter()
        conn.request("GET", "/metrics")
        resp = conn.getresponse()
        body = resp.read()
        times.append(time.perf_counter() - start)
        assert resp.status == 200, resp.status
    if own:
        conn.close()
    return times, len(body)


def direct_org_round(org_url, data):
    """The stand-in's own time for what one scrape asks of it: a login and the two queries."""
    import re
    parts = urllib.parse.urlsplit(org_url)
    conn = http.client.HTTPConnection(parts.hostname, parts.port, timeout=60)
    envelope = ("<?xml version=\"1.0\" encoding=\"utf-8\"?><env:Envelope xmlns:env=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                "xmlns:urn=\"urn:partner.soap.sforce.com\"><env:Header><urn:CallOptions><urn:client>b</urn:client>"
                "<urn:defaultNamespace>sf</urn:defaultNamespace></urn:CallOptions></env:Header><env:Body>"
                "<n1:login xmlns:n1=\"urn:partner.soap.sforce.com\"><n1:username>monitor@example.com</n1:username>"
                "<n1:password>s3cret&amp;&lt;pwTOKEN123</n1:password></n1:login></env:Body></env:Envelope>")
    start = time.perf_counter()
    conn.request("POST", "//services/Soap/u/51.0", body=envelope.encode(),
                 headers={"Content-Type": "text/xml", "SOAPAction": "login"})
    resp = conn.getresponse()
    body = resp.read().decode()
    session = re.search(r"<sessionId>([^<]*)</sessionId>", body).group(1)
    for soql in ("SELECT Status, COUNT(Id) FROM Case", "SELECT Status, COUNT(Id) FROM Order"):
        # The same request sfprom makes, gzip included, so the stand-in does the same work.
        conn.request("GET", "/services/data/v51.0/query?q=" + urllib.parse.quote(soql),
                     headers={"Authorization": "Bearer " + session, "Accept-Encoding": "gzip"})
        conn.getresponse().read()
    elapsed = time.perf_counter() - start
    conn.close()
    return elapsed


def main():
    sys.stdout.reconfigure(line_buffering=True)
    parser = argparse.ArgumentParser()
    parser.add_argument("--scrapes", type=int, default=300)
    parser.add_argument("--soak", type=int, default=10000)
    parser.add_argument("--wrk-seconds", type=int, default=10)
    parser.add_argument("--cases", type=int, default=2000)
    parser.add_argument("--orders", type=int, default=500)
    args = parser.parse_args()

    data = demo_data.build(args.cases, args.orders)
    with StandInOrg(cases=data["cases"], orders=data["orders"], cache_answers=True) as org:
        env = dict(harness.VALID_CREDENTIALS, SALESFORCE_URL=org.url)
        with harness.Exporter(env=env) as exporter:
            port = exporter.wait_listening()
            pid = exporter.proc.pid
            rss_start = rss_kib(pid)

            timed_scrapes(port, 10)  # warm the connection pool
            # The stand-in alone and the scrapes through sfprom take turns, fifty at a time, so that
            # both are measured in the same state of the machine (a shared machine's speed drifts).
            direct, times, cpu = [], [], 0.0
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
            while len(times) < args.scrapes:
                turn = min(50, args.scrapes - len(times))
                direct += [direct_org_round(org.url, data) for _ in range(turn)]
                cpu_before = cpu_seconds(pid)
                batch, size = timed_scrapes(port, turn, conn)
                cpu += cpu_seconds(pid) - cpu_before
                times += batch
            conn.close()
            cpu_per_scrape = cpu / args.scrapes
            print(f"exposition: {size} bytes per scrape, {args.cases + args.orders} salesforce samples")
            print(f"stand-in alone (login + 2 queries): median {statistics.median(direct)*1e3:.2f} ms, "
                  f"p99 {percentile(direct, 99)*1e3:.2f} ms")
            print(f"scrape through sfprom ({args.scrapes} sequential): median {statistics.median(times)*1e3:.2f} ms, "
                  f"p99 {percentile(times, 99)*1e3:.2f} ms")
            print(f"sfprom's own share: median {(statistics.median(times)-statistics.median(direct))*1e3:.2f} ms")
            print(f"sfprom CPU per sequential scrape: {cpu_per_scrape*1e3:.2f} ms")

            summary = {"CPU per scrape, sequential (budget <= 4 ms)": f"{cpu_per_scrape*1e3:.2f} ms",
                       "median scrape - stand-in's own time (was <= 2 ms)":
                           f"{(statistics.median(times)-statistics.median(direct))*1e3:.2f} ms"}
            if args.wrk_seconds and shutil.which("wrk"):
                peak = [0, 0]
                stop = threading.Event()

                def sample_rss():
                    while not stop.is_set():
                        peak[0] = max(peak[0], rss_kib(pid))
                        peak[1] = max(peak[1], rss_kib(pid, "RssAnon"))
                        time.sleep(0.05)
                sampler = threading.Thread(target=sample_rss, daemon=True)
                sampler.start()
                cpu_before = cpu_seconds(pid)
                out = subprocess.run(["wrk", "-t2", "-c8", f"-d{args.wrk_seconds}s",
                                      f"http://127.0.0.1:{port}/metrics"], capture_output=True, text=True).stdout
                cpu_wrk = cpu_seconds(pid) - cpu_before
                stop.set()
                sampler.join()
                served = rate = 0
                for line in out.splitlines():
                    if "Requests/sec" in line or "Latency" in line or "requests in" in line:
                        print("wrk:", line.strip())
                    if "requests in" in line:
                        served = int(line.split()[0])
                    if "Requests/sec" in line:
                        rate = float(line.split()[1])
                right_after = rss_kib(pid)
                time.sleep(QUIET_SECONDS)
                print(f"RSS: start {rss_start} KiB, peak under wrk {peak[0]} KiB, right after {right_after} KiB, "
                      f"{QUIET_SECONDS} s later {rss_kib(pid)} KiB")
                summary["CPU per scrape under wrk -t2 -c8 (budget <= 5 ms)"] = f"{cpu_wrk / max(served, 1) * 1e3:.2f} ms"
                summary["throughput under wrk -t2 -c8 (target >= 200/s)"] = f"{rate:.1f}/s"
                summary["RssAnon peak under wrk (target <= 16 MiB)"] = f"{peak[1] / 1024:.1f} MiB"
            summary["RssAnon idle (target <= 4 MiB)"] = f"{rss_kib(pid, 'RssAnon') / 1024:.1f} MiB"
            summary["resident idle (target <= 12 MiB)"] = f"{rss_kib(pid) / 1024:.1f} MiB"

            if args.soak:
                before = rss_kib(pid)
                conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
                checkpoints = []
                for i in range(1, args.soak + 1):
                    conn.request("GET", "/metrics")
                    conn.getresponse().read()
                    if i % (args.soak // 5) == 0:
                        checkpoints.append(rss_kib(pid))
                conn.close()
                time.sleep(QUIET_SECONDS)
                print(f"soak of {args.soak} scrapes: RSS before {before} KiB, at each fifth {checkpoints} KiB, "
                      f"{QUIET_SECONDS} s later {rss_kib(pid)} KiB")
                summary[f"RssAnon after {args.soak} scrapes and {QUIET_SECONDS} s"] = \
                    f"{rss_kib(pid, 'RssAnon') / 1024:.1f} MiB"
            print("\nsummary")
            for name, value in summary.items():
                print(f"  {name:<58} {value}")


if __name__ == "__main__":
    main()
