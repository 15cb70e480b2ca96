"""What a scrape costs a real org: round trips and API calls. sfprom scrapes a configuration file of 8
aggregate metrics from the stand-in org, which takes 60 ms per call and 15 ms per query run (as a
Salesforce org far away does), logging in with OAuth client credentials so that one token serves
every scrape.

    python3 bench/composite_bench.py [--scrapes 20] [--call-latency 0.06] [--query-time 0.015]

Variants, in one run so that they see the same machine:
  - batch: none       one GET per query, as without batches;
  - batch: composite  the queries in Composite calls of at most 5;
  - batch: composite with half the metrics at interval: 1h.
For each: the median scrape time and the API calls per scrape counted at the stand-in; then the
ratio of the medians (target <= 0.4), calls per scrape with batches (target ceil(8/5) = 2) and the
calls a day of scraping every 15 s (target: with the intervals, <= 1/8 of one GET per query).
A variant the build refuses (a key it does not know yet) is reported as skipped.
Needs a built build/sfprom (or SFPROM_BIN).
"""
import argparse
import http.client
import os
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests"))

from e2e import harness  # noqa: E402
from stand_in import demo_data  # noqa: E402
from stand_in.org import StandInOrg  # noqa: E402

SCRAPE_INTERVAL = 15
SCRAPES_A_DAY = 24 * 3600 // SCRAPE_INTERVAL
CLIENT_CREDENTIALS = {"SALESFORCE_AUTH": "client_credentials", "SALESFORCE_CLIENT_ID": "exporter-tests",
                      "SALESFORCE_CLIENT_TOKEN": "app-token"}

# name, query, value, labels: aggregates over the stand-in's standard records (demo_data.standard).
METRICS = [
    ("salesforce_open_cases", "SELECT Status, Priority, Origin, COUNT(Id) FROM Case WHERE IsClosed = false "
     "GROUP BY Status, Priority, Origin", "expr0", {"status": "Status", "priority": "Priority", "origin": "Origin"}),
    ("salesforce_open_cases_by_owner", "SELECT Owner.Name owner, COUNT(Id) cases FROM Case WHERE IsClosed = false "
     "GROUP BY Owner.Name", "cases", {"owner": "owner"}),
    ("salesforce_cases_by_origin", "SELECT Origin, COUNT(Id) FROM Case GROUP BY Origin", "expr0", {"origin": "Origin"}),
    ("salesforce_closed_cases", "SELECT Priority, COUNT(Id) FROM Case WHERE IsClosed = true GROUP BY Priority",
     "expr0", {"priority": "Priority"}),
    ("salesforce_open_opportunities", "SELECT StageName, COUNT(Id) FROM Opportunity WHERE IsClosed = false "
     "GROUP BY StageName", "expr0", {"stage": "StageName"}),
    ("salesforce_open_opportunities_amount", "SELECT StageName, SUM(Amount) amount FROM Opportunity "
     "WHERE IsClosed = false GROUP BY StageName", "amount", {"stage": "StageName"}),
    ("salesforce_largest_opportunity", "SELECT Owner.Name owner, MAX(Amount) amount FROM Opportunity "
     "GROUP BY Owner.Name", "amount", {"owner": "owner"}),
    ("salesforce_leads", "SELECT Status, LeadSource, COUNT(Id) FROM Lead WHERE IsConverted = false "
     "GROUP BY Status, LeadSource", "expr0", {"status": "Status", "source": "LeadSource"}),
]


def configuration(batch, hourly=(), hour="1h"):
    """The YAML file with its batch key; metrics named in hourly are refreshed once an hour (or
    once every `hour`, a scaled-down hour)."""
    lines = [f"batch: {batch}"]
    lines.append("metrics:")
    for name, query, value, labels in METRICS:
        lines += [f"  - name: {name}", "    query: >-", f"      {query}", f"    value: {value}", "    labels:"]
        lines += [f"      {label}: {field}" for label, field in labels.items()]
        if name in hourly:
            lines.append(f"    interval: {hour}")
    return "\n".join(lines) + "\n"


def salesforce_lines(body):
    return sorted(line for line in body.decode().splitlines() if line.startswith("salesforce_"))


def run_variant(org, batch, scrapes, hourly=(), hour=None):
    """(scrape times, API calls of the first scrape, API calls per later scrape, exposition lines),
    or the reason the build refused the file. With hour (seconds), the hourly metrics' interval is
    that scaled-down hour, and scrapes come one every hour / 240 (as one every 15 s in an hour) for
    two such hours, so that the calls per scrape include the hourly refreshes."""
    with tempfile.TemporaryDirectory() as work:
        path = os.path.join(work, "metrics.yml")
        with open(path, "w", encoding="utf-8") as f:
            f.write(configuration(batch, hourly, f"{int(hour * 1000)}ms" if hour else "1h"))
        env = dict(CLIENT_CREDENTIALS, SALESFORCE_URL=org.url, SFPROM_CONFIG=path)
        with harness.Exporter(env=env) as exporter:
            try:
                port = exporter.wait_listening()
            except AssertionError:
                refusal = [m for m in exporter.messages() if "configuration" in m] or exporter.messages()
                return f"skipped: {refusal[0] if refusal else 'sfprom did not start'}"
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=120)

            def scrape():
                conn.request("GET", "/metrics")
                answer = conn.getresponse()
                body = answer.read()
                if answer.status != 200:
                    raise AssertionError(f"{batch}: scrape answered {answer.status}")
                return body

            before = org.api_calls
            lines = salesforce_lines(scrape())  # takes the token, and queries every metric
            first_calls = org.api_calls - before
            times = []
            before = org.api_calls
            period = hour / (3600 / SCRAPE_INTERVAL) if hour else 0
            if hour:
                scrapes = 2 * 3600 // SCRAPE_INTERVAL
            next_at = time.perf_counter()
            for _ in range(scrapes):
                start = time.perf_counter()
                scrape()
                times.append(time.perf_counter() - start)
                next_at += period
                time.sleep(max(0.0, next_at - time.perf_counter()))
            calls = (org.api_calls - before) / scrapes
            conn.close()
            return times, first_calls, calls, lines


def main():
    sys.stdout.reconfigure(line_buffering=True)
    parser = argparse.ArgumentParser()
    parser.add_argument("--scrapes", type=int, default=20)
    parser.add_argument("--call-latency", type=float, default=0.06)
    parser.add_argument("--query-time", type=float, default=0.015)
    parser.add_argument("--hour", type=float, default=48.0,
                        help="seconds that stand for an hour in the interval variant (scrapes then come "
                             "every hour/240 s for two such hours)")
    args = parser.parse_args()

    hourly = [name for name, *_ in METRICS[::2]]
    variants = [("batch: none", "none", ()), ("batch: composite", "composite", ()),
                (f"batch: composite, {len(hourly)} of {len(METRICS)} at interval: 1h", "composite", hourly)]
    results = {}
    with StandInOrg(**demo_data.standard(), call_latency=args.call_latency, query_time=args.query_time) as org:
        print(f"{len(METRICS)} metrics; the stand-in takes {args.call_latency * 1e3:.0f} ms per call and "
              f"{args.query_time * 1e3:.0f} ms per query; {args.scrapes} sequential scrapes per variant")
        for title, batch, slow in variants:
            outcome = run_variant(org, batch, args.scrapes, slow, args.hour if slow else None)
            results[title] = outcome
            if isinstance(outcome, str):
                print(f"{title:<48} {outcome}")
                continue
            times, first, calls, lines = outcome
            a_day = calls * SCRAPES_A_DAY
            print(f"{title:<48} median {statistics.median(times) * 1e3:7.1f} ms, max {max(times) * 1e3:7.1f} ms, "
                  f"API calls: first scrape {first}, then {calls:.2f} per scrape, "
                  f"{a_day:,.0f} a day at one scrape every {SCRAPE_INTERVAL} s")
            results[title] = (times, first, calls, lines, a_day)

    none, batched, intervals = (results[title] for title, *_ in variants)
    print("\nsummary")
    if isinstance(none, str):
        return
    if not isinstance(batched, str):
        ratio = statistics.median(batched[0]) / statistics.median(none[0])
        print(f"  median scrape, composite / none (target <= 0.4)        {ratio:.2f}")
        print(f"  API calls per scrape with batches (target 2)           {batched[2]:.2f}")
        print(f"  same samples with and without batches                  {batched[3] == none[3]}")
    if not isinstance(intervals, str):
        print(f"  calls a day with intervals / none (target <= 0.125)    {intervals[4] / none[4]:.3f}")


if __name__ == "__main__":
    main()
