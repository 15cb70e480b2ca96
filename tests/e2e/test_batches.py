"""Queries of a configuration file in Composite batches or one GET each (batch:), metrics refreshed
less often than they are scraped (interval:), as the stand-in org sees them: the calls made, the
samples served, a refused subrequest, a refused Composite call, concurrent scrapes."""
import json
import os
import tempfile
import textwrap
import threading
import unittest
import urllib.parse

from e2e import harness
from e2e.test_configuration import CASE_RECORDS, LEAD_RECORDS
from e2e.test_oauth_login import CLIENT_CREDENTIALS
from e2e.test_salesforce_metrics import CASES, ORDERS, metric_lines
from e2e.test_stand_in_soql import OBJECT_HINT

OPPORTUNITY_RECORDS = [
    {"Id": f"0065g00000Opp{n}AAA", "StageName": stage, "Amount": amount, "IsClosed": False}
    for n, (stage, amount) in enumerate([("Prospecting", 1000), ("Prospecting", 2500.5), ("Negotiation", 40000)])
]
ACCOUNT_RECORDS = [{"Id": "0015g00000Acc1AAA", "Industry": "Energy"}, {"Id": "0015g00000Acc2AAA", "Industry": None}]
OBJECTS = {"Case": CASE_RECORDS, "Lead": LEAD_RECORDS, "Opportunity": OPPORTUNITY_RECORDS, "Account": ACCOUNT_RECORDS}

EIGHT_METRICS = """
metrics:
  - name: open_cases
    help: Open cases by status
    query: SELECT Status, COUNT(Id) FROM Case WHERE IsClosed = false GROUP BY Status
    labels: {status: Status}
  - name: cases_by_priority
    query: SELECT Priority, COUNT(Id) n FROM Case GROUP BY Priority
    value: n
    labels: {priority: Priority}
  - name: cases
    type: counter
    query: SELECT COUNT() FROM Case
    value: totalSize
  - name: open_cases_by_owner
    query: SELECT Owner.Name owner, COUNT(Id) FROM Case WHERE IsClosed = false GROUP BY Owner.Name
    labels: {owner: owner}
  - name: leads
    query: SELECT Status, COUNT(Id) FROM Lead GROUP BY Status
    labels: {status: Status}
  - name: leads_by_source
    query: SELECT LeadSource, COUNT(Id) n FROM Lead GROUP BY LeadSource
    value: n
    labels: {source: LeadSource}
    rename: {source: {Phone Inquiry: Phone}}
  - name: opportunity_amount
    help: Open amount by stage
    query: SELECT StageName, SUM(Amount) amount FROM Opportunity WHERE IsClosed = false GROUP BY StageName
    value: amount
    labels: {stage: StageName}
  - name: accounts
    query: SELECT Industry, COUNT(Id) FROM Account GROUP BY Industry
    labels: {industry: Industry}
"""
NAMES = ["open_cases", "cases_by_priority", "cases", "open_cases_by_owner", "leads", "leads_by_source",
         "opportunity_amount", "accounts"]

# The families in name order, as sfprom serves them; a metric without help has an empty HELP.
EXPOSITION = [
    "# HELP accounts ",
    "# TYPE accounts gauge",
    'accounts{industry="<nil>"} 1',
    'accounts{industry="Energy"} 1',
    "# HELP cases ",
    "# TYPE cases counter",
    "cases 5",
    "# HELP cases_by_priority ",
    "# TYPE cases_by_priority gauge",
    'cases_by_priority{priority="High"} 3',
    'cases_by_priority{priority="Low"} 2',
    "# HELP leads ",
    "# TYPE leads gauge",
    'leads{status="Open"} 3',
    'leads{status="Working"} 1',
    "# HELP leads_by_source ",
    "# TYPE leads_by_source gauge",
    'leads_by_source{source="<nil>"} 1',
    'leads_by_source{source="Phone"} 1',
    'leads_by_source{source="Web"} 2',
    "# HELP open_cases Open cases by status",
    "# TYPE open_cases gauge",
    'open_cases{status="Escalated"} 1',
    'open_cases{status="New"} 3',
    "# HELP open_cases_by_owner ",
    "# TYPE open_cases_by_owner gauge",
    'open_cases_by_owner{owner="Amélie"} 2',
    'open_cases_by_owner{owner="Bruno"} 2',
    "# HELP opportunity_amount Open amount by stage",
    "# TYPE opportunity_amount gauge",
    'opportunity_amount{stage="Negotiation"} 40000',
    'opportunity_amount{stage="Prospecting"} 3500.5',
]

HOURLY_METRIC = """
metrics:
  - name: opportunity_amount
    help: Open amount by stage
    query: SELECT StageName, SUM(Amount) amount FROM Opportunity WHERE IsClosed = false GROUP BY StageName
    value: amount
    labels: {stage: StageName}
    interval: 1h
  - name: open_cases
    help: Open cases by status
    query: SELECT Status, COUNT(Id) FROM Case WHERE IsClosed = false GROUP BY Status
    labels: {status: Status}
"""
HOURLY_FILE = "interval: 1h\n" + HOURLY_METRIC.replace("    interval: 1h\n", "")


def families(body, names):
    """The lines of the named families in an exposition (bytes, or lines), in their order."""
    lines = body.decode().splitlines() if isinstance(body, bytes) else body
    return [line for line in lines
            if any(line.startswith((f"# HELP {n} ", f"# TYPE {n} ", n + "{", n + " ")) for n in names)]


def queried(requests):
    """The calls among requests: "login", "token", the object a GET queries, or the sorted objects a
    Composite call's subrequests query ("?" for a call that names none)."""

    def object_of(url):
        statement = urllib.parse.parse_qs(url.partition("?")[2]).get("q", [""])[0]
        return statement.split(" FROM ", 1)[1].split(" ", 1)[0] if " FROM " in statement else "?"

    calls = []
    for r in requests:
        if "Soap" in r["path"]:
            calls.append("login")
        elif r["path"].endswith("/oauth2/token"):
            calls.append("token")
        elif "subrequests" in r:
            calls.append(sorted(object_of(s["url"]) for s in r["subrequests"]))
        else:
            calls.append(object_of(r["path"] + "?" + r["query"]))
    return calls


class ConfiguredTestCase(harness.OrgTestCase):
    """Starts sfprom on a configuration file against a stand-in org."""

    def start(self, org, config=None, batch=None, credentials=harness.VALID_CREDENTIALS, **env):
        if config is not None:
            directory = tempfile.TemporaryDirectory()
            self.addCleanup(directory.cleanup)
            path = os.path.join(directory.name, "queries.yml")
            with open(path, "w", encoding="utf-8") as f:
                f.write(textwrap.dedent(config) if batch is None else f"batch: {batch}\n" + textwrap.dedent(config))
            env["SFPROM_CONFIG"] = path
        exporter = harness.Exporter(env=dict(credentials, SALESFORCE_URL=org.url, **env))
        self.addCleanup(exporter.stop)
        exporter.wait_listening()
        return exporter

    def scrape(self, exporter):
        status, _, body = exporter.request("GET", "/metrics")
        self.assertEqual(status, 200)
        return body



class BatchesTest(ConfiguredTestCase):
    def test_composite_and_one_get_per_query_serve_the_same_bytes(self):
        org = self.org(objects=OBJECTS)
        composite = [["Account", "Lead", "Lead", "Opportunity"], ["Case"] * 4]  # sent at once: in any order
        cases = [
            ("composite", composite, 2),
            (None, composite, 2),  # the default for a file
            ("none", ["Case"] * 4 + ["Lead"] * 2 + ["Opportunity", "Account"], 8),
        ]
        for batch, calls, api_calls in cases:
            with self.subTest(batch=batch):
                exporter = self.start(org, EIGHT_METRICS, batch)
                before, calls_before = len(org.requests), org.api_calls
                self.assertEqual(families(self.scrape(exporter), NAMES), EXPOSITION)
                made = queried(org.requests[before:])
                self.assertEqual(made[0], "login")
                self.assertEqual(sorted(made[1:]) if batch != "none" else made[1:], calls)
                self.assertEqual(org.api_calls - calls_before, api_calls)

    def test_a_refused_query_leaves_its_metric_out(self):
        org = self.org(objects=OBJECTS)
        statement = "SELECT Industry, COUNT(Id) FROM Account GROUP BY Industry"
        column = statement.index("Account")
        message = (f"\n{statement}\n{' ' * column}^\nERROR at Row:1:Column:{column + 1}\n"
                   f"sObject type 'Account' is not supported. {OBJECT_HINT}")
        org.query_behaviour["Account"] = {"status": 400,
                                          "body": json.dumps([{"message": message, "errorCode": "INVALID_TYPE"}])}
        for batch in ("composite", "none"):
            with self.subTest(batch=batch):
                exporter = self.start(org, EIGHT_METRICS, batch)
                self.assertEqual(families(self.scrape(exporter), NAMES), EXPOSITION[4:])
                messages = exporter.wait_for_messages(lambda m: any(line.startswith("query for ") for line in m))
                failed = [m for m in messages if m.startswith("query for ")]
                self.assertEqual(len(failed), 1)
                self.assertTrue(failed[0].startswith("query for accounts failed: status 400: INVALID_TYPE: SELECT "
                                                     "Industry, COUNT(Id) FROM Account GROUP BY Industry ^ ERROR at "
                                                     f"Row:1:Column:{column + 1} sObject type 'Account' is not "
                                                     "supported."), failed[0])
                self.assertIn("[sfclient] status: 400", messages)

    def test_a_refused_composite_call_gets_one_new_token_and_is_sent_again(self):
        org = self.org(objects=OBJECTS)
        exporter = self.start(org, EIGHT_METRICS, credentials=CLIENT_CREDENTIALS)
        self.assertEqual(families(self.scrape(exporter), NAMES), EXPOSITION)
        org.revoke_all()
        before = len(org.requests)
        self.assertEqual(families(self.scrape(exporter), NAMES), EXPOSITION)
        self.assertEqual(len(org.oauth.issued), 2)
        old, new = (f"Bearer {token}" for token in org.oauth.issued)
        made = [("token" if r["path"].endswith("/oauth2/token") else r["path"].rsplit("/", 1)[1],
                 r["headers"].get("Authorization")) for r in org.requests[before:]]
        # Both batches refused on the old token, one token asked for, both sent again on the new one.
        self.assertEqual(sorted(made, key=repr), sorted([("composite", old)] * 2 + [("token", None)] +
                                                        [("composite", new)] * 2, key=repr))
        self.assertEqual(made[0], ("composite", old))
        resent = [r for r in org.requests[before:] if r["headers"].get("Authorization") == new]
        self.assertEqual(sorted(queried(resent)), [["Account", "Lead", "Lead", "Opportunity"], ["Case"] * 4])
        self.assertNotIn("query for", " ".join(exporter.messages()))

    def test_a_metric_with_an_interval_is_queried_once_in_it(self):
        org = self.org(objects=OBJECTS)
        hourly = ["opportunity_amount", "open_cases"]
        first = {"composite": ["login", ["Case", "Opportunity"]], "none": ["login", "Opportunity", "Case"]}
        again = {"composite": ["login", ["Case"]], "none": ["login", "Case"]}
        configs = [
            ("the file's interval, one metric at 0", HOURLY_FILE + "    interval: 0\n", again),
            ("one metric's interval", HOURLY_METRIC, again),
            ("the file's interval for all", HOURLY_FILE, {"composite": [], "none": []}),  # not even a login
        ]
        for name, config, second in configs:
            for batch in ("composite", "none"):
                with self.subTest(name, batch=batch):
                    exporter = self.start(org, config, batch)
                    for calls in (first[batch], second[batch]):
                        before = len(org.requests)
                        self.assertEqual(families(self.scrape(exporter), hourly), families(EXPOSITION, hourly))
                        self.assertEqual(queried(org.requests[before:]), calls)

    def test_concurrent_scrapes_never_query_an_hourly_metric_twice(self):
        org = self.org(objects=OBJECTS)
        org.call_latency = 0.05  # long enough for the scrapes to overlap
        scrapes = 6
        for batch in ("composite", "none"):
            with self.subTest(batch=batch):
                exporter = self.start(org, HOURLY_METRIC, batch)
                before = len(org.requests)
                barrier = threading.Barrier(scrapes)
                statuses = []

                def scrape():
                    barrier.wait()
                    statuses.append(exporter.request("GET", "/metrics")[0])

                threads = [threading.Thread(target=scrape) for _ in range(scrapes)]
                for thread in threads:
                    thread.start()
                for thread in threads:
                    thread.join()
                self.assertEqual(statuses, [200] * scrapes)
                objects = [o for call in queried(org.requests[before:]) for o in (call if isinstance(call, list)
                                                                                   else [call])]
                self.assertEqual((objects.count("Opportunity"), objects.count("Case")), (1, scrapes))
                self.assertEqual(families(self.scrape(exporter), ["opportunity_amount"]),
                                 families(EXPOSITION, ["opportunity_amount"]))

    def test_the_built_in_configuration_sends_one_get_per_query(self):
        org = self.org(cases=CASES, orders=ORDERS)
        exporter = self.start(org)
        for _ in range(2):
            before = len(org.requests)
            self.assertEqual(len(metric_lines(self.scrape(exporter), "salesforce_cases")), len(CASES))
            self.assertEqual([(r["method"], r["path"]) for r in org.requests[before:]],
                             [("POST", "//services/Soap/u/51.0"), ("GET", "/services/data/v51.0/query"),
                              ("GET", "/services/data/v51.0/query")])
            self.assertEqual(queried(org.requests[before:]), ["login", "Case", "Order"])


if __name__ == "__main__":
    unittest.main()


class OrgLimitsTest(ConfiguredTestCase):
    def test_the_orgs_limits_are_published_once_per_interval(self):
        org = self.org(objects=OBJECTS)
        one_metric = """
            metrics:
              - name: cases
                query: SELECT COUNT() FROM Case
                value: totalSize
            """
        cases = [
            # names kept, and the nested per-app entries of DailyApiRequests never published
            ("limits:\n  names: [DataStorageMB, DailyApiRequests]\n",
             ['salesforce_limit_max{limit="DailyApiRequests"} 15000', 'salesforce_limit_max{limit="DataStorageMB"} 5',
              'salesforce_limit_remaining{limit="DataStorageMB"} 3']),
            ("limits:\n", ['salesforce_limit_max{limit="DailyApiRequests"} 15000',
                           'salesforce_limit_max{limit="DataStorageMB"} 5',
                           'salesforce_limit_max{limit="SingleEmail"} 15']),
            ("", []),  # off: no limits call, no families
        ]
        for limits, expected in cases:
            with self.subTest(limits=limits):
                exporter = self.start(org, textwrap.dedent(limits) + textwrap.dedent(one_metric))
                before = len(org.requests)
                first = self.scrape(exporter).decode().splitlines()
                second = self.scrape(exporter).decode().splitlines()
                for line in expected:
                    self.assertIn(line, first)
                published = [line for line in first if line.startswith("salesforce_limit_")]
                if limits.startswith("limits:\n  names"):
                    self.assertEqual(len(published), 4)
                self.assertFalse(any("Workbench" in line for line in published))
                self.assertEqual([line for line in second if line.startswith("salesforce_limit_max")],
                                 [line for line in first if line.startswith("salesforce_limit_max")])
                limit_calls = [r for r in org.requests[before:] if r["path"].rstrip("/").endswith("/limits")]
                # Once in the 5-minute default interval, whatever the number of scrapes.
                self.assertEqual(len(limit_calls), 1 if limits else 0)

    def test_a_refused_limits_call_leaves_both_families_out(self):
        org = self.org(objects=OBJECTS)
        org.limits_behaviour = {"status": 403, "body": '[{"errorCode":"API_DISABLED_FOR_ORG","message":"no"}]'}
        exporter = self.start(org, "limits:\nmetrics:\n  - name: cases\n    query: SELECT COUNT() FROM Case\n"
                                   "    value: totalSize\n")
        body = self.scrape(exporter).decode()
        self.assertNotIn("salesforce_limit_", body)
        self.assertIn("cases 5", body.splitlines())
        exporter.wait_for_line(r"^limits of the org failed: status 403: API_DISABLED_FOR_ORG: no$")


class ApiCeilingTest(ConfiguredTestCase):
    CONFIG = "metrics:\n  - name: cases\n    query: SELECT COUNT() FROM Case\n    value: totalSize\n"

    def test_queries_pause_at_the_ceiling(self):
        org = self.org(objects=OBJECTS, api_limit=1000, api_used=898)
        exporter = self.start(org, self.CONFIG, SFPROM_API_USAGE_CEILING="0.9")
        # The first answer says 899/1000: under 0.9.
        self.assertIn("cases 5", self.scrape(exporter).decode().splitlines())
        # The second says 900/1000: at the ceiling, queries pause.
        self.assertIn("cases 5", self.scrape(exporter).decode().splitlines())
        exporter.wait_for_line(r"^API usage 900/1000 is at or above the ceiling 0\.9: queries paused$")
        before = len(org.requests)
        body = self.scrape(exporter).decode()
        self.assertNotIn("cases 5", body.splitlines())
        self.assertEqual(org.requests[before:], [])  # not even a login
        # Without a ceiling the same org is queried at every scrape.
        plain = self.start(org, self.CONFIG)
        before = len(org.requests)
        self.assertIn("cases 5", self.scrape(plain).decode().splitlines())
        self.assertEqual(len(org.requests) - before, 2)

    def test_a_ceiling_that_cannot_be_one_is_refused(self):
        org = self.org()
        for value in ["0", "1.5", "-0.1", "ninety", "0.9x"]:
            with self.subTest(value=value):
                exporter = harness.Exporter(env=dict(harness.VALID_CREDENTIALS, SALESFORCE_URL=org.url,
                                                     SFPROM_API_USAGE_CEILING=value))
                self.addCleanup(exporter.stop)
                self.assertEqual(exporter.wait_exit(), 1)
                self.assertTrue(any("SFPROM_API_USAGE_CEILING" in m for m in exporter.messages()),
                                exporter.messages())
