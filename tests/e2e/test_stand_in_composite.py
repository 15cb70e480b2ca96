"""The stand-in org's Composite, Limits and query-plan resources over real HTTP after a SOAP login,
as Salesforce answers them: subrequests answered as the calls alone would be, the refusals, one API
call per Composite, and the knobs of what a call costs."""
import json
import os
import select
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

from e2e.test_stand_in_soql import FIELD_HINT, OBJECT_HINT, OBJECTS, ROOT, VERSION, Client, OrgTest
from stand_in import composite

DATA = f"/services/data/v{VERSION}"
HALTED = [{"errorCode": "PROCESSING_HALTED", "message": composite.HALTED}]


def query_url(statement, resource="query"):
    return f"{DATA}/{resource}/?q=" + urllib.parse.quote(statement, safe="")


def subrequest(url, reference_id, method="GET"):
    return {"method": method, "url": url, "referenceId": reference_id}


class CompositeClient(Client):
    def post_composite(self, body, version=VERSION, authorised=True):
        """(status, headers, decoded JSON body) of a Composite call; body is a dict, or bytes as sent."""
        headers = {"Content-Type": "application/json"}
        if authorised:
            headers["Authorization"] = f"Bearer {self.session}"
        raw = body if isinstance(body, bytes) else json.dumps(body).encode("utf-8")
        status, headers, answer = self.request("POST", f"/services/data/v{version}/composite", raw, headers)
        return status, headers, json.loads(answer)

    def composite(self, *subrequests, all_or_none=False):
        status, _, answer = self.post_composite({"allOrNone": all_or_none, "compositeRequest": list(subrequests)})
        assert status == 200, answer
        return answer["compositeResponse"]

    def json(self, path):
        status, headers, body = self.get(path)
        return status, headers, json.loads(body)


class CompositeTest(OrgTest):
    def client(self, **settings):
        org = self.org(**settings)
        return org, CompositeClient(org.url)

    def test_each_subrequest_answers_as_the_call_alone(self):
        org, client = self.client(objects=OBJECTS, page_size=2)
        aggregate = "SELECT Status, COUNT(Id) FROM Case GROUP BY Status"
        first_page = client.json(query_url("SELECT Id FROM Lead"))[2]
        alone = [client.json(url)[2] for url in (query_url(aggregate), first_page["nextRecordsUrl"])]
        results = client.composite(subrequest(query_url(aggregate), "cases"),
                                   subrequest(first_page["nextRecordsUrl"], "leads2"),
                                   subrequest(query_url("SELECT Id FROM Lead", "queryAll"), "all_leads"),
                                   subrequest(f"{DATA}/limits/", "limits"))
        self.assertEqual([(r["referenceId"], r["httpStatusCode"], r["httpHeaders"]) for r in results],
                         [("cases", 200, {}), ("leads2", 200, {}), ("all_leads", 200, {}), ("limits", 200, {})])
        self.assertEqual([results[0]["body"], results[1]["body"]], alone)
        self.assertEqual(list(results[0]), ["body", "httpHeaders", "httpStatusCode", "referenceId"])
        queried_all = results[2]["body"]
        self.assertEqual(queried_all["records"], first_page["records"])
        self.assertRegex(queried_all["nextRecordsUrl"], rf"^{DATA}/queryAll/01g[0-9A-Za-z]{{15}}-2$")
        self.assertEqual(client.json(queried_all["nextRecordsUrl"])[2]["records"], alone[1]["records"])
        self.assertEqual(results[3]["body"]["DailyApiRequests"]["Max"], 15000)
        post = [r for r in org.requests if r["method"] == "POST" and r["path"].endswith("/composite")]
        self.assertEqual([s["referenceId"] for s in post[0]["subrequests"]], ["cases", "leads2", "all_leads", "limits"])

    def test_a_failing_subrequest_fails_alone_unless_all_or_none(self):
        org, client = self.client(objects=OBJECTS)
        org.query_behaviour["Lead"] = {"status": 503, "body": "down"}
        org.query_behaviour["Opportunity"] = {"status": 500, "body": '[{"errorCode": "UNKNOWN_EXCEPTION", '
                                                                     '"message": "An unexpected error occurred."}]'}
        missing_type = [{"errorCode": "INVALID_TYPE", "message": f"\nSELECT Id FROM Contact\n               ^\n"
                         f"ERROR at Row:1:Column:16\nsObject type 'Contact' is not supported. {OBJECT_HINT}"}]
        count = {"totalSize": 5, "done": True, "records": []}
        unknown = [{"errorCode": "UNKNOWN_EXCEPTION", "message": "An unexpected error occurred."}]
        subrequests = [subrequest(query_url("SELECT COUNT() FROM Case"), "a"),
                       subrequest(query_url("SELECT Id FROM Contact"), "b"),
                       subrequest(query_url("SELECT Id FROM Lead"), "c"),
                       subrequest(query_url("SELECT Id FROM Opportunity"), "d"),
                       subrequest(query_url("SELECT COUNT() FROM Case"), "e")]
        table = [
            (False, [(200, count), (400, missing_type), (503, "down"), (500, unknown), (200, count)]),
            (True, [(400, HALTED), (400, missing_type), (400, HALTED), (400, HALTED), (400, HALTED)]),
        ]
        for all_or_none, expected in table:
            with self.subTest(all_or_none=all_or_none):
                results = client.composite(*subrequests, all_or_none=all_or_none)
                self.assertEqual([(r["httpStatusCode"], r["body"]) for r in results], expected)

    def test_refusals(self):
        org, client = self.client(objects=OBJECTS, page_size=2)
        lead_pages = client.json(query_url("SELECT Id FROM Lead"))[2]["nextRecordsUrl"]
        limits = subrequest(f"{DATA}/limits", "l")
        queries = [subrequest(query_url("SELECT Id FROM Case"), "q"),
                   subrequest(query_url("SELECT Id FROM Case", "queryAll"), "qa"),
                   subrequest(lead_pages, "more")]

        def refused(code, message):
            return 200, {"compositeResponse": [{"body": [{"errorCode": code, "message": message}], "httpHeaders": {},
                                                "httpStatusCode": 400, "referenceId": None}]}

        def parser_error(status, answer):
            return status, answer[0]["errorCode"]

        bad_reference = ("Provided referenceId ('{}') must start with a letter or a number, and it can contain only "
                         "letters, numbers and underscores ('_').")
        table = [
            ("26 subrequests", {"compositeRequest": [dict(limits, referenceId=f"l{i}") for i in range(26)]},
             refused("LIMIT_EXCEEDED", "The request can’t contain more than 25 operations."), None),
            ("6 query operations", {"compositeRequest": [dict(q, referenceId=f"{q['referenceId']}{i}")
                                                         for i in range(2) for q in queries]},
             refused("LIMIT_EXCEEDED", "The request can’t contain more than 5 query operations."), None),
            ("not JSON", b"{compositeRequest", (400, "JSON_PARSER_ERROR"), parser_error),
            ("no compositeRequest", {"allOrNone": False}, (400, "JSON_PARSER_ERROR"), parser_error),
            ("no referenceId", {"compositeRequest": [{"method": "GET", "url": f"{DATA}/limits"}]},
             (400, [{"errorCode": "JSON_PARSER_ERROR", "message": bad_reference.format("null")}]), None),
            ("a referenceId with a hyphen", {"compositeRequest": [dict(limits, referenceId="a-b")]},
             (400, [{"errorCode": "JSON_PARSER_ERROR", "message": bad_reference.format("a-b")}]), None),
        ]
        for name, body, expected, reduce in table:
            with self.subTest(name):
                status, headers, answer = client.post_composite(body)
                self.assertEqual((reduce or (lambda *pair: pair))(status, answer), expected)
                self.assertEqual(headers["content-type"], "application/json;charset=UTF-8")
        status, _, answer = client.post_composite({"compositeRequest": [limits]}, authorised=False)
        self.assertEqual((status, answer[0]["errorCode"]), (401, "INVALID_SESSION_ID"))
        status, _, answer = client.post_composite({"compositeRequest": [limits]}, version="37.0")
        self.assertEqual((status, answer[0]["errorCode"]), (404, "NOT_FOUND"))
        five = [dict(q, referenceId=f"{q['referenceId']}{i}") for i in range(2) for q in queries][:5]
        results = client.composite(*five, *[dict(limits, referenceId=f"l{i}") for i in range(18)],
                                   subrequest(f"{DATA}/sobjects/Case/describe", "unknown"),
                                   subrequest(f"{DATA}/limits/", "posted", method="POST"))
        self.assertEqual([r["httpStatusCode"] for r in results], [200] * 23 + [404, 405])
        self.assertEqual(results[-1]["body"], [{"errorCode": "METHOD_NOT_ALLOWED",
                                                "message": "HTTP Method 'POST' not allowed. Allowed are GET,HEAD"}])

    def test_a_composite_and_a_limits_call_count_as_one_call_each(self):
        org, client = self.client(objects=OBJECTS)
        body = {"compositeRequest": [subrequest(query_url(f"SELECT Id FROM {kind}"), kind)
                                     for kind in ("Case", "Lead", "Opportunity", "Case")]}
        usage = []
        for _ in range(2):
            status, headers, _ = client.post_composite(body)
            usage.append(headers["sforce-limit-info"])
        for path in (f"{DATA}/limits/", f"{DATA}/limits"):
            status, headers, limits = client.json(path)
            self.assertEqual(status, 200)
            usage.append(headers["sforce-limit-info"])
            self.assertEqual(limits["DailyApiRequests"]["Remaining"], 15000 - len(usage))
        self.assertEqual(usage, [f"api-usage={n}/15000" for n in range(1, 5)])
        self.assertEqual(org.api_calls, 4)
        self.assertEqual(limits["DataStorageMB"], {"Max": 5, "Remaining": 3})
        self.assertEqual(list(limits), sorted(limits))
        daily = limits["DailyApiRequests"]
        self.assertEqual(list(daily)[:2], ["Max", "Remaining"])
        self.assertTrue(all(value == {"Max": 0, "Remaining": 0} for key, value in daily.items()
                            if key not in ("Max", "Remaining")))
        self.assertGreater(len(daily), 2)
        self.assertEqual(client.get(f"{DATA}/limits/", authorised=False)[0], 401)

    def test_the_limit_and_the_calls_already_used_can_be_set(self):
        org, client = self.client(objects=OBJECTS)
        self.assertEqual(client.request("POST", "/_stand_in/behaviour",
                                        json.dumps({"api_limit": 100, "api_used": 95}))[0], 200)
        _, headers, limits = client.json(f"{DATA}/limits/")
        self.assertEqual((headers["sforce-limit-info"], limits["DailyApiRequests"]["Max"],
                          limits["DailyApiRequests"]["Remaining"]), ("api-usage=96/100", 100, 4))
        org.api_used = 500
        _, headers, limits = client.json(f"{DATA}/limits/")
        self.assertEqual((headers["sforce-limit-info"], limits["DailyApiRequests"]["Remaining"]),
                         ("api-usage=502/100", 0))
        self.assertEqual(json.loads(client.request("GET", "/_stand_in/usage")[2]),
                         {"used": 502, "limit": 100, "call_latency": 0.0, "query_time": 0.0})


class Explain(OrgTest):
    def explain(self, client, statement):
        status, headers, body = client.get(f"{DATA}/query/?explain=" + urllib.parse.quote(statement, safe=""))
        return status, headers, json.loads(body)

    def test_a_plan_for_a_statement_it_reads_and_salesforce_errors_for_one_it_refuses(self):
        client = CompositeClient(self.org(objects=OBJECTS).url)

        def notes(*fields):
            return [{"description": "Not considering filter for optimization because unindexed", "fields": [field],
                     "tableEnumOrId": "Case"} for field in ("IsDeleted", *fields)]

        plan = {"cardinality": 4, "fields": [], "leadingOperationType": "TableScan", "notes": notes("IsClosed"),
                "relativeCost": round(1 + 5 / 300, 4), "sobjectCardinality": 5, "sobjectType": "Case"}
        table = [
            ("SELECT Status, COUNT(Id) FROM Case WHERE IsClosed = false GROUP BY Status", 200, {"plans": [plan]}),
            ("SELECT Id FROM Case WHERE Status = 'New' AND Owner.Name = 'Bruno' AND Status != null", 200,
             {"plans": [dict(plan, cardinality=1, notes=notes("Status"))]}),
            ("SELECT Status, FROM Case", 400, [{"errorCode": "MALFORMED_QUERY", "message":
             "\nSELECT Status, FROM Case\n               ^\nERROR at Row:1:Column:16\nunexpected token: 'FROM'"}]),
            ("SELECT Status, Foo__c FROM Case", 400, [{"errorCode": "INVALID_FIELD", "message":
             f"\nSELECT Status, Foo__c FROM Case\n               ^\nERROR at Row:1:Column:16\n"
             f"No such column 'Foo__c' on entity 'Case'. {FIELD_HINT}"}]),
            ("SELECT Id FROM Contact", 400, [{"errorCode": "INVALID_TYPE", "message":
             f"\nSELECT Id FROM Contact\n               ^\nERROR at Row:1:Column:16\n"
             f"sObject type 'Contact' is not supported. {OBJECT_HINT}"}]),
        ]
        for statement, status, answer in table:
            with self.subTest(statement):
                self.assertEqual(self.explain(client, statement)[::2], (status, answer))

    def test_aggregated_rows_and_what_an_explain_costs(self):
        org = self.org(cases=[{"Status": "New", "expr0": 3}, {"Status": "Closed", "expr0": 1}])
        client = CompositeClient(org.url)
        status, headers, answer = self.explain(client, "SELECT Status, COUNT(Id) FROM Case GROUP BY Status")
        self.assertEqual((status, answer["plans"][0]["cardinality"], answer["plans"][0]["sobjectType"]),
                         (200, 2, "Case"))
        self.assertEqual(headers["sforce-limit-info"], "api-usage=1/15000")
        self.assertEqual(self.explain(client, "SELECT Id FROM Lead")[::2],
                         (400, [{"errorCode": "INVALID_TYPE", "message": "sObject type 'Lead' is not supported."}]))
        self.assertEqual(self.explain(client, "SELECT Id FROM")[2][0]["errorCode"], "MALFORMED_QUERY")
        org.query_behaviour["Case"] = {"status": 500}
        self.assertEqual(self.explain(client, "SELECT Id FROM Case")[0], 500)


class Costs(OrgTest):
    def test_every_call_waits_the_latency_and_every_query_run_the_query_time(self):
        org = self.org(objects=OBJECTS, page_size=2, call_latency=0.06, query_time=0.015)
        waits = []
        org._wait = waits.append  # what the org waits, without waiting
        client = CompositeClient(org.url)
        pages = client.json(query_url("SELECT Id FROM Lead"))[2]
        client.composite(*[subrequest(query_url(f"SELECT Id FROM {kind}"), kind)
                           for kind in ("Case", "Lead", "Opportunity")], subrequest(pages["nextRecordsUrl"], "more"),
                         subrequest(f"{DATA}/limits/", "limits"))
        client.json(f"{DATA}/limits/")
        client.get(f"{DATA}/query/?explain=SELECT+Id+FROM+Case")
        self.assertEqual(waits, [0.06,                                  # login
                                 0.06, 0.015,                           # query
                                 0.06, 0.015, 0.015, 0.015, 0.015,      # composite: 4 queries, limits
                                 0.06,                                  # limits
                                 0.06])                                 # explain: not run

    def test_a_waiting_call_gives_way_when_the_org_stops(self):
        org = self.org(objects=OBJECTS)
        client = CompositeClient(org.url)
        org.call_latency = 3600
        outcome = []

        def call():
            try:
                outcome.append(client.get(f"{DATA}/limits/")[0])
            except OSError as error:
                outcome.append(error)
        caller = threading.Thread(target=call, daemon=True)
        caller.start()
        deadline = time.monotonic() + 20
        while not any(r["path"].endswith("/limits/") for r in org.requests) and time.monotonic() < deadline:
            time.sleep(0.01)
        org.stop()
        caller.join(timeout=20)
        self.assertFalse(caller.is_alive())
        self.assertEqual(len(outcome), 1)

    def test_the_command_line_and_the_control_endpoint_set_the_costs(self):
        with tempfile.TemporaryDirectory() as work:
            data = os.path.join(work, "data.json")
            with open(data, "w", encoding="utf-8") as f:
                json.dump({"objects": OBJECTS, "api_used": 14000, "query_time": 0.5}, f)
            process = subprocess.Popen([sys.executable, os.path.join(ROOT, "tests", "stand_in", "org.py"),
                                        "--port", "0", "--data", data, "--call-latency", "0.25"],
                                       stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
            self.addCleanup(process.wait, 10)
            self.addCleanup(process.kill)
            self.addCleanup(process.stdout.close)
            line = b""
            deadline = time.monotonic() + 20
            while not line.endswith(b"\n") and time.monotonic() < deadline:
                if select.select([process.stdout], [], [], max(0, deadline - time.monotonic()))[0]:
                    chunk = os.read(process.stdout.fileno(), 200)
                    if not chunk:
                        break
                    line += chunk
            client = CompositeClient(line.decode().split()[-1])
            usage = json.loads(client.request("GET", "/_stand_in/usage")[2])
            self.assertEqual(usage, {"used": 14000, "limit": 15000, "call_latency": 0.25, "query_time": 0.5})
            change = {"call_latency": 0, "query_time": 0.125, "api_limit": 20000}
            self.assertEqual(client.request("POST", "/_stand_in/behaviour", json.dumps(change))[0], 200)
            usage = json.loads(client.request("GET", "/_stand_in/usage")[2])
            self.assertEqual(usage, {"used": 14000, "limit": 20000, "call_latency": 0, "query_time": 0.125})
