"""Queries and metrics from a configuration file (SFPROM_CONFIG): the shipped file against the
built-in configuration, a configuration for a standard org against the stand-in's records, failures
of one query, pages, refused files and --check-config."""
import os
import subprocess
import tempfile
import textwrap
import unittest

from e2e import harness
from e2e.test_salesforce_metrics import CASES, ORDERS, metric_lines

ROOT = harness.ROOT
SHIPPED = os.path.join(ROOT, "config", "cases-and-orders.yml")


def owner(name):
    return {"Name": name}


CASE_RECORDS = [
    {"Id": "5005g00000Case1AAA", "Status": "New", "Priority": "High", "IsClosed": False, "Owner": owner("Amélie"),
     "Subject": "Écran noir", "Account": {"Name": "Hôtel du Lac"}},
    {"Id": "5005g00000Case2AAA", "Status": "New", "Priority": "Low", "IsClosed": False, "Owner": owner("Bruno"),
     "Subject": "VPN", "Account": None},
    {"Id": "5005g00000Case3AAA", "Status": "New", "Priority": "High", "IsClosed": False, "Owner": owner("Amélie"),
     "Subject": None, "Account": {"Name": "Garage"}},
    {"Id": "5005g00000Case4AAA", "Status": "Escalated", "Priority": "High", "IsClosed": False,
     "Owner": owner("Bruno"), "Subject": "Panne", "Account": None},
    {"Id": "5005g00000Case5AAA", "Status": "Closed", "Priority": "Low", "IsClosed": True, "Owner": owner("Bruno"),
     "Subject": "Fini", "Account": None},
]
LEAD_RECORDS = [
    {"Id": f"00Q5g00000Lead{n}AAA", "Status": status, "LeadSource": source, "IsConverted": False}
    for n, (status, source) in enumerate([("Open", "Web"), ("Open", "Web"), ("Working", "Phone Inquiry"),
                                          ("Open", None)])
]
OBJECTS = {"Case": CASE_RECORDS, "Lead": LEAD_RECORDS}

THREE_METRICS = """
metrics:
  - name: open_cases
    help: Open cases by status and priority
    query: >-
      SELECT Status, Priority, COUNT(Id) FROM Case
      WHERE IsClosed = false GROUP BY Status, Priority
    labels:
      status: Status
      priority: Priority
  - name: leads_total
    help: Leads by source
    type: counter
    query: SELECT LeadSource, COUNT(Id) n FROM Lead GROUP BY LeadSource
    value: n
    labels:
      source: LeadSource
    rename:
      source:
        Phone Inquiry: Phone
  - name: case_owner
    help: One sample per open case
    type: untyped
    query: SELECT Id, Owner.Name, Account.Name FROM Case WHERE IsClosed = false ORDER BY Id
    value: Id
    labels:
      id: Id
      owner: Owner.Name
      account: Account.Name
"""


def family(body, name):
    """The HELP, TYPE and sample lines of one family."""
    return [l for l in body.decode().splitlines()
            if l.startswith((f"# HELP {name} ", f"# TYPE {name} ", name + "{", name + " "))]


class ConfigurationTest(harness.OrgTestCase):
    def start(self, org, config=None, **env):
        if config is not None and not os.path.isabs(config):
            directory = tempfile.TemporaryDirectory()
            self.addCleanup(directory.cleanup)
            path = os.path.join(directory.name, "queries.yml")
            with open(path, "w", encoding="utf-8") as f:
                f.write(textwrap.dedent(config))
            config = path
        if config is not None:
            env["SFPROM_CONFIG"] = config
        return super().start(org, **env)

    def test_the_shipped_file_gives_the_built_in_exposition(self):
        org = self.org(cases=CASES, orders=ORDERS)
        bodies = []
        for config in (None, SHIPPED):
            status, _, body = self.start(org, config).request("GET", "/metrics")
            self.assertEqual(status, 200)
            bodies.append(body)
        for name in ("salesforce_cases", "salesforce_orders"):
            self.assertEqual(family(bodies[0], name), family(bodies[1], name))
        self.assertEqual(len(metric_lines(bodies[1], "salesforce_cases")), len(CASES))
        self.assertIn('recordtype="Service Clients"', bodies[1].decode())

    def test_three_metrics_give_the_rows_the_org_computed(self):
        exporter = self.start(self.org(objects=OBJECTS), THREE_METRICS)
        status, _, body = exporter.request("GET", "/metrics")
        self.assertEqual(status, 200)
        self.assertEqual(family(body, "open_cases"), [
            "# HELP open_cases Open cases by status and priority",
            "# TYPE open_cases gauge",
            'open_cases{priority="High",status="Escalated"} 1',
            'open_cases{priority="High",status="New"} 2',
            'open_cases{priority="Low",status="New"} 1',
        ])
        self.assertEqual(family(body, "leads_total"), [
            "# HELP leads_total Leads by source",
            "# TYPE leads_total counter",
            'leads_total{source="<nil>"} 1',
            'leads_total{source="Phone"} 1',
            'leads_total{source="Web"} 2',
        ])
        self.assertEqual(family(body, "case_owner"), [
            "# HELP case_owner One sample per open case",
            "# TYPE case_owner untyped",
            'case_owner{account="<nil>",id="5005g00000Case2AAA",owner="Bruno"} 0',
            'case_owner{account="<nil>",id="5005g00000Case4AAA",owner="Bruno"} 0',
            'case_owner{account="Garage",id="5005g00000Case3AAA",owner="Amélie"} 0',
            'case_owner{account="Hôtel du Lac",id="5005g00000Case1AAA",owner="Amélie"} 0',
        ])
        self.assertNotIn("salesforce_cases", body.decode())
        # /test dumps the first metric's rows, whole.
        status, _, _ = exporter.request("GET", "/test")
        self.assertEqual(status, 404)
        out = exporter.wait_for_stdout(2)
        self.assertEqual(out[0], "3")
        self.assertTrue(out[1].startswith("[map[Priority:High Status:New __client__:0x"), out[1])

    def test_a_failing_query_leaves_the_others_served(self):
        config = THREE_METRICS.replace("GROUP BY LeadSource", "GROUP BY LeadSourze")
        exporter = self.start(self.org(objects=OBJECTS), config)
        status, _, body = exporter.request("GET", "/metrics")
        self.assertEqual(status, 200)
        self.assertEqual(len(metric_lines(body, "open_cases")), 3)
        self.assertEqual(len(metric_lines(body, "case_owner")), 4)
        self.assertNotIn("leads_total", body.decode())
        messages = exporter.wait_for_messages(lambda m: any(line.startswith("query for ") for line in m))
        self.assertIn("[sfclient] status: 400", messages)
        # What the org said, on one line: the statement, the caret and the reason.
        self.assertIn("query for leads_total failed: status 400: INVALID_FIELD: SELECT LeadSource, COUNT(Id) n FROM "
                      "Lead GROUP BY LeadSourze ^ ERROR at Row:1:Column:51 No such column 'LeadSourze' on entity "
                      "'Lead'. If you are attempting to use a custom field, be sure to append the '__c' after the "
                      "custom field name. Please reference your WSDL or the describe call for the appropri…", messages)

    def test_a_session_refused_401_gets_one_more_login_with_a_file_only(self):
        config = """
            batch: {batch}
            metrics:
              - name: case_status
                query: SELECT Status, COUNT(Id) FROM Case GROUP BY Status
                labels: {status: Status}
            """

        def made(org):
            return ["login" if "/Soap/" in r["path"] else "composite" if "subrequests" in r else
                    "Order" if "FROM%20Order" in r["query"] or "FROM+Order" in r["query"] else "Case"
                    for r in org.requests]

        # The session expires between the login and the first query, which is answered 401 once.
        cases = (
            ("none", "query", ["login", "Case", "login", "Case"]),
            ("composite", "composite", ["login", "composite", "login", "composite"]),
        )
        for batch, refused, calls in cases:
            with self.subTest(batch=batch):
                org = self.org(objects=OBJECTS)
                if refused == "query":
                    org.query_behaviour["Case"] = {"status": 401, "once": True}
                else:
                    org.composite_behaviour = {"status": 401, "once": True}
                exporter = self.start(org, config.replace("{batch}", batch))
                status, _, body = exporter.request("GET", "/metrics")
                self.assertEqual(status, 200)
                self.assertEqual(metric_lines(body, "case_status"),
                                 ['case_status{status="Closed"} 1', 'case_status{status="Escalated"} 1',
                                  'case_status{status="New"} 3'])
                self.assertEqual(made(org), calls)
                messages = exporter.wait_for_messages(lambda m: m.count("User monitor@example.com authenticated.") == 2)
                self.assertFalse(any("401" in m or m.startswith("query for") for m in messages), messages)

        # The built-in metrics: the refused query fails as answered, and the next one goes out on the
        # same session.
        org = self.org(cases=CASES, orders=ORDERS)
        org.query_behaviour["Case"] = {"status": 401, "once": True}
        exporter = self.start(org)
        status, _, body = exporter.request("GET", "/metrics")
        self.assertEqual(status, 200)
        self.assertEqual(len(metric_lines(body, "salesforce_cases")), 0)
        self.assertEqual(len(metric_lines(body, "salesforce_orders")), len(ORDERS))
        self.assertEqual(made(org), ["login", "Case", "Order"])
        exporter.wait_for_line("^HTTP GET request failed")
        self.assertIn("[sfclient] status: 401", exporter.messages())

    def test_pages_are_followed_only_when_asked(self):
        config = """
            batch: {batch}
            metrics:
              - name: lead
                query: SELECT Id, Status FROM Lead
                labels: {id: Id}
                paginate: {paginate}
              - name: case_status
                query: SELECT Status, COUNT(Id) FROM Case GROUP BY Status
                labels: {status: Status}
            """

        def kind(path, query=""):
            return ("page" if "/query/" in path and "q=" not in query + path.partition("?")[2] else
                    "Lead" if "FROM%20Lead" in query + path else "Case")

        org = self.org(objects=OBJECTS, page_size=3)
        cases = (
            # One GET at a time: the next metric's query goes out only after the last page the one
            # before wants.
            ("none", "false", 3, ["Lead", "Case"]),
            ("none", "true", 4, ["Lead", "page", "Case"]),
            # Composite: both queries in one request, the next page in the batch's next request.
            ("composite", "false", 3, [["Lead", "Case"]]),
            ("composite", "true", 4, [["Lead", "Case"], ["page"]]),
        )
        for batch, paginate, expected, calls in cases:
            with self.subTest(batch=batch, paginate=paginate):
                exporter = self.start(org, config.replace("{batch}", batch).replace("{paginate}", paginate))
                before = len(org.requests)
                _, _, body = exporter.request("GET", "/metrics")
                self.assertEqual(len(metric_lines(body, "lead")), expected)
                made = ["Soap" if "Soap" in r["path"] else
                        [kind(sub["url"]) for sub in r["subrequests"]] if "subrequests" in r else
                        kind(r["path"], r["query"]) for r in org.requests[before:]]
                self.assertEqual(made, ["Soap", *calls])

    def test_a_count_is_the_answers_total_size(self):
        config = """
            metrics:
              - name: open_cases
                help: Open cases
                query: SELECT COUNT() FROM Case WHERE IsClosed = false
                value: totalSize
              - name: cases
                query: SELECT COUNT() FROM Case
                value: totalSize
              - name: case_ids
                query: SELECT Id FROM Case
                value: totalSize
                paginate: true
            """
        org = self.org(objects=OBJECTS, page_size=3)
        exporter = self.start(org, config)
        before = len(org.requests)
        status, _, body = exporter.request("GET", "/metrics")
        self.assertEqual(status, 200)
        self.assertEqual(family(body, "open_cases"), ["# HELP open_cases Open cases", "# TYPE open_cases gauge",
                                                      "open_cases 4"])
        self.assertEqual(metric_lines(body, "cases"), ["cases 5"])
        # A count wants no more than the first page, whatever paginate says.
        self.assertEqual(metric_lines(body, "case_ids"), ["case_ids 5"])
        self.assertEqual([r for r in org.requests[before:] if "/query/" in r["path"]], [])

    def test_a_file_that_cannot_be_used_stops_the_start(self):
        org = self.org()
        cases = [
            ("metrics:\n  - name: a\n    query: q\n    nmae: b\n",
             ':4:5: unknown key "nmae" (a metric has name, help, type, query, value, labels, rename, paginate, '
             'interval, on_duplicate)'),
            ("metrics: [", ":1:1: end of sequence flow not found"),
        ]
        for text, problem in cases:
            with self.subTest(problem), tempfile.TemporaryDirectory() as directory:
                path = os.path.join(directory, "bad.yml")
                with open(path, "w") as f:
                    f.write(text)
                exporter = harness.Exporter(env=dict(harness.VALID_CREDENTIALS, SALESFORCE_URL=org.url,
                                                     SFPROM_CONFIG=path))
                try:
                    self.assertEqual(exporter.wait_exit(), 1)
                    self.assertEqual(exporter.messages(), ["No .env file to load",
                                                           f"configuration error: {path}{problem}"])
                finally:
                    exporter.stop()
        exporter = harness.Exporter(env=dict(harness.VALID_CREDENTIALS, SFPROM_CONFIG="missing.yml"))
        try:
            self.assertEqual(exporter.wait_exit(), 1)
            self.assertEqual(exporter.messages()[-1],
                             "configuration error: open missing.yml: No such file or directory")
        finally:
            exporter.stop()


class CheckConfigTest(unittest.TestCase):
    def check(self, *arguments, env=None):
        result = subprocess.run([harness.binary(), *arguments], capture_output=True, timeout=30,
                                env=harness.base_env(**(env or {})), cwd=tempfile.gettempdir())
        return result.returncode, result.stdout.decode(), result.stderr.decode()

    def test_good_and_bad_files(self):
        self.assertEqual(self.check("--check-config", SHIPPED), (0, "configuration ok: 2 metrics\n", ""))
        self.assertEqual(self.check("--check-config", os.path.join(ROOT, "config", "standard-org.yml"))[0], 0)
        self.assertEqual(self.check("--check-config"), (0, "configuration ok: 2 metrics\n", ""))
        self.assertEqual(self.check("--check-config", env={"SFPROM_CONFIG": SHIPPED})[1],
                         "configuration ok: 2 metrics\n")
        with tempfile.TemporaryDirectory() as directory:
            bad = os.path.join(directory, "bad.yml")
            with open(bad, "w") as f:
                f.write("metrics:\n  - name: process_open_fds\n    query: q\n")
            status, out, err = self.check("--check-config", bad)
            self.assertEqual((status, out), (1, ""))
            self.assertIn('"process_open_fds"', err)
            with open(bad, "w") as f:
                f.write("metrics:\n  - name: open_cases\n    query: >-\n      SELECT Priority, COUNT(Id) FROM Case\n"
                        "      GROUP BY Priority\n    labels:\n      priority: Priorty\n")
            self.assertEqual(self.check("--check-config", bad),
                             (1, "", f'configuration error: {bad}:7:17: label "priority": field "Priorty" is not '
                                     "in the query's SELECT list (it yields: Priority, expr0)\n"))
            with open(bad, "w") as f:
                f.write("metrics:\n  - name: a\n    query: SELECT COUNT() FROM Case\n")
            self.assertEqual(self.check("--check-config", bad),
                             (1, "", f"configuration error: {bad}:3:12: a SELECT COUNT() query answers with its "
                                     'count alone, in totalSize: set "value: totalSize"\n'))
            with open(bad, "w") as f:
                f.write("metrics:\n  - name: a\n    query: q\n    type: histogram\n")
            self.assertEqual(self.check("--check-config", bad),
                             (1, "", f'configuration error: {bad}:4:11: unknown type "histogram" '
                                     "(gauge, counter or untyped)\n"))
        self.assertEqual(self.check("--frobnicate"), (2, "", "usage: sfprom [--check-config [FILE] | --version]\n"))


if __name__ == "__main__":
    unittest.main()
