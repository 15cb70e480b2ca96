"""The stand-in org's answers to SOQL over records (objects=), read over real HTTP after a SOAP login
as the exporter does: aggregates, relationship paths, plain records, pages, filters and Salesforce's
refusals; and the aggregated rows (cases=, orders=) still answered byte for byte as before."""
import http.client
import json
import os
import re
import select
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

from stand_in import demo_data
from stand_in.org import StandInOrg

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
VERSION = "51.0"
LOGIN_ENVELOPE = (
    '<?xml version="1.0" encoding="utf-8"?>'
    '<env:Envelope xmlns:env="http://schemas.xmlsoap.org/soap/envelope/" xmlns:urn="urn:partner.soap.sforce.com">'
    "<env:Body><urn:login><urn:username>monitor@example.com</urn:username>"
    "<urn:password>s3cret&amp;&lt;pwTOKEN123</urn:password></urn:login></env:Body></env:Envelope>")
FIELD_HINT = ("If you are attempting to use a custom field, be sure to append the '__c' after the custom field name. "
              "Please reference your WSDL or the describe call for the appropriate names.")
OBJECT_HINT = ("If you are attempting to use a custom object, be sure to append the '__c' after the entity name. "
               "Please reference your WSDL or the describe call for the appropriate names.")


def case(number, status, owner, account=None, priority="Medium", closed=False, subject=None):
    return {"Id": f"5005g00000Case{number}AAA", "Status": status, "Priority": priority, "IsClosed": closed,
            "Subject": subject, "Owner": {"Name": owner},
            "Account": None if account is None else {"Name": account}}


CASES = [
    case(1, "New", "Amélie", "Hôtel du Lac", "High", subject="Écran noir"),
    case(2, "New", "Bruno", None, "Low", subject="It's 50% done"),
    case(3, "New", "Amélie", "Garage Dupuis", subject="Facture"),
    case(4, "Escalated", "Amélie", None, "High"),
    case(5, "Closed", "Bruno", "Garage Dupuis", "Low", closed=True, subject="facture en double"),
]
OPPORTUNITIES = [
    {"Id": "0065g00000Opp01AAA", "StageName": "Prospecting", "Amount": 1000, "Owner": {"Name": "Chloé"}},
    {"Id": "0065g00000Opp02AAA", "StageName": "Prospecting", "Amount": 250.5, "Owner": {"Name": "Chloé"}},
    {"Id": "0065g00000Opp03AAA", "StageName": "Closed Won", "Amount": None, "Owner": {"Name": "David"}},
]
LEADS = [{"Id": f"00Q5g00000Lead{n}AAA", "Status": "Open", "LeadSource": "Web"} for n in range(5)]
OBJECTS = {"Case": CASES, "Opportunity": OPPORTUNITIES, "Lead": LEADS}

LEGACY_CASES = [
    {"Status": "New", "Categorie_de_Requete__c": None, "Name": "Amélie", "Subject": 'Écran "noir"',
     "Organisation": "Hôtel du Lac", "expr0": 3},
    {"Status": "Open", "Categorie_de_Requete__c": "Réseau", "Name": "Bruno", "Subject": "a\\b\nc",
     "Organisation": None, "expr0": 2.5},
]
LEGACY_ORDERS = [{"Status": "Draft", "Owner": "Hugo", "Secondary": None, "expr0": 5}]
LEGACY_CASE_QUERY = ("SELECT Status, Owner.Name, Account.Name Organisation, COUNT(Id) FROM Case "
                     "WHERE Status != 'Closed' GROUP BY Status, Owner.Name, Account.Name")


def case_url(number):
    return f"/services/data/v{VERSION}/sobjects/Case/5005g00000Case{number}AAA"


def legacy_body(rows):
    """What the stand-in answered for the aggregated rows before it read SOQL."""
    records = [{"attributes": {"type": "AggregateResult"}, **row} for row in rows]
    body = json.dumps({"totalSize": len(records), "done": True, "records": records}, ensure_ascii=False)
    return body.encode("utf-8")


class Client:
    """Logs into a stand-in org with the SOAP login and sends REST requests with the session."""

    def __init__(self, url):
        self.address = urllib.parse.urlsplit(url)
        status, _, body = self.request("POST", f"/services/Soap/u/{VERSION}", LOGIN_ENVELOPE,
                                       {"Content-Type": "text/xml; charset=UTF-8", "SOAPAction": "login"})
        assert status == 200, body
        self.session = re.search(rb"<sessionId>([^<]+)</sessionId>", body).group(1).decode()

    def request(self, method, path, body=None, headers=None):
        connection = http.client.HTTPConnection(self.address.hostname, self.address.port, timeout=10)
        try:
            connection.request(method, path, body=body, headers=headers or {})
            response = connection.getresponse()
            return response.status, {k.lower(): v for k, v in response.getheaders()}, response.read()
        finally:
            connection.close()

    def get(self, path, authorised=True):
        headers = {"Authorization": f"Bearer {self.session}"} if authorised else {}
        return self.request("GET", path, headers=headers)

    def query(self, statement):
        """(status, decoded JSON body) of the query resource's answer to statement."""
        status, _, body = self.get(f"/services/data/v{VERSION}/query?q=" + urllib.parse.quote(statement, safe=""))
        return status, json.loads(body)

    def records(self, statement):
        status, answer = self.query(statement)
        if status != 200:
            raise AssertionError(f"{statement}: {status} {answer}")
        return answer["records"]


class OrgTest(unittest.TestCase):
    def org(self, **settings):
        org = StandInOrg(**settings).start()
        self.addCleanup(org.stop)
        return org

    def client(self, **settings):
        return Client(self.org(**settings).url)


class Aggregates(OrgTest):
    def test_two_grouped_columns_with_aliases_answer_one_record_per_group(self):
        status, answer = self.client(objects=OBJECTS).query(
            "SELECT Status, Owner.Name owner, COUNT(Id) total FROM Case WHERE IsClosed = false "
            "GROUP BY Status, Owner.Name")
        self.assertEqual(status, 200)
        self.assertEqual(answer, {"totalSize": 3, "done": True, "records": [
            {"attributes": {"type": "AggregateResult"}, "Status": "New", "owner": "Amélie", "total": 2},
            {"attributes": {"type": "AggregateResult"}, "Status": "New", "owner": "Bruno", "total": 1},
            {"attributes": {"type": "AggregateResult"}, "Status": "Escalated", "owner": "Amélie", "total": 1},
        ]})

    def test_columns_are_named_as_salesforce_names_them(self):
        client = self.client(objects=OBJECTS)
        table = [
            ("select status, owner.name, count(id) from case group by status, owner.name limit 1",
             {"Status": "New", "Name": "Amélie", "expr0": 2}),
            ("SELECT Account.Name, COUNT(Id) FROM Case WHERE Account.Name != null GROUP BY Account.Name "
             "ORDER BY COUNT(Id) DESC LIMIT 1", {"Name": "Garage Dupuis", "expr0": 2}),
            ("SELECT COUNT(Id), SUM(Amount) amount, MAX(Amount), AVG(Amount), COUNT_DISTINCT(StageName) "
             "FROM Opportunity", {"expr0": 3, "amount": 1250.5, "expr1": 1000, "expr2": 625.25, "expr3": 2}),
            ("SELECT StageName, MIN(Amount) FROM Opportunity GROUP BY StageName ORDER BY StageName",
             {"StageName": "Closed Won", "expr0": None}),
            ("SELECT COUNT(Id) FROM Case WHERE Status = 'Nothing'", {"expr0": 0}),
        ]
        for statement, expected in table:
            with self.subTest(statement):
                self.assertEqual(client.records(statement)[0], {"attributes": {"type": "AggregateResult"}, **expected})

    def test_counts_are_integers_in_the_json(self):
        client = self.client(objects=OBJECTS)
        _, _, body = client.get(f"/services/data/v{VERSION}/query?q=" + urllib.parse.quote(
            "SELECT Status, COUNT(Id) FROM Case GROUP BY Status"))
        self.assertIn(b'"Status": "New", "expr0": 3}', body)

    def test_count_alone_answers_the_total_size(self):
        status, answer = self.client(objects=OBJECTS).query("SELECT COUNT() FROM Case WHERE IsClosed = false")
        self.assertEqual((status, answer), (200, {"totalSize": 4, "done": True, "records": []}))

    def test_more_than_2000_groups_are_refused_without_a_limit(self):
        leads = [{"Id": f"00Q5g0000{n:06d}AAA", "Status": f"Status {n}"} for n in range(2001)]
        client = self.client(objects={"Lead": leads})
        status, answer = client.query("SELECT Status, COUNT(Id) FROM Lead GROUP BY Status")
        self.assertEqual(status, 400)
        self.assertEqual(answer, [{"errorCode": "EXCEEDED_ID_LIMIT", "message": "Aggregate query does not support "
                                   "queryMore(), use LIMIT to restrict the results to a single batch"}])
        status, answer = client.query("SELECT Status, COUNT(Id) FROM Lead GROUP BY Status LIMIT 2000")
        self.assertEqual((status, answer["totalSize"], answer["done"]), (200, 2000, True))


class PlainRecords(OrgTest):
    def test_relationships_are_nested_records_and_a_missing_one_is_null(self):
        records = self.client(objects=OBJECTS).records(
            "SELECT Id, Status, Owner.Name, Account.Name FROM Case WHERE Priority = 'High' ORDER BY Id")
        self.assertEqual(records, [
            {"attributes": {"type": "Case", "url": case_url(1)}, "Id": "5005g00000Case1AAA", "Status": "New",
             "Owner": {"attributes": {"type": "User", "url": records[0]["Owner"]["attributes"]["url"]},
                       "Name": "Amélie"},
             "Account": {"attributes": {"type": "Account", "url": records[0]["Account"]["attributes"]["url"]},
                         "Name": "Hôtel du Lac"}},
            {"attributes": {"type": "Case", "url": case_url(4)}, "Id": "5005g00000Case4AAA", "Status": "Escalated",
             "Owner": {"attributes": {"type": "User", "url": records[1]["Owner"]["attributes"]["url"]},
                       "Name": "Amélie"},
             "Account": None},
        ])
        self.assertRegex(records[0]["Owner"]["attributes"]["url"], r"^/services/data/v51\.0/sobjects/User/005\w{15}$")
        self.assertEqual(records[0]["Owner"]["attributes"], records[1]["Owner"]["attributes"])  # the same user
        self.assertRegex(records[0]["Account"]["attributes"]["url"], r"^/services/data/v51\.0/sobjects/Account/001")

    def test_pages_follow_next_records_url(self):
        client = self.client(objects=OBJECTS, page_size=2)
        status, answer = client.query("SELECT Id, Status FROM Lead")
        self.assertEqual(status, 200)
        seen = []
        pages = [answer]
        for _ in range(10):
            seen += [r["Id"] for r in answer["records"]]
            self.assertEqual(answer["totalSize"], 5)
            if answer["done"]:
                self.assertNotIn("nextRecordsUrl", answer)
                break
            self.assertEqual(len(answer["records"]), 2)
            self.assertRegex(answer["nextRecordsUrl"],
                             rf"^/services/data/v51\.0/query/01g[0-9A-Za-z]{{15}}-{len(seen)}$")
            status, _, body = client.get(answer["nextRecordsUrl"])
            self.assertEqual(status, 200)
            answer = json.loads(body)
            pages.append(answer)
        self.assertEqual(seen, [lead["Id"] for lead in LEADS])
        self.assertEqual([p["done"] for p in pages], [False, False, True])
        self.assertEqual(list(pages[0]), ["totalSize", "done", "nextRecordsUrl", "records"])
        self.assertEqual(client.get(pages[0]["nextRecordsUrl"], authorised=False)[0], 401)
        status, _, body = client.get(f"/services/data/v{VERSION}/query/01gAAAAAAAAAAAAAAA-2")
        self.assertEqual((status, json.loads(body)[0]["errorCode"]), (400, "INVALID_QUERY_LOCATOR"))

    def test_filters(self):
        client = self.client(objects=OBJECTS)
        table = [
            ("Status = 'new'", [1, 2, 3]),
            ("Status != 'New'", [4, 5]),
            ("Account.Name = null", [2, 4]),
            ("Account.Name != null AND IsClosed = false", [1, 3]),
            ("Subject LIKE 'facture%'", [3, 5]),
            ("Subject LIKE '%50\\% done'", [2]),
            ("Subject = 'It\\'s 50% done'", [2]),
            ("Subject LIKE '_cran%'", [1]),
            ("Priority IN ('High', 'Low')", [1, 2, 4, 5]),
            ("Priority NOT IN ('High', 'Low')", [3]),
            ("Status = 'Closed' OR Priority = 'High' OR Owner.Name = 'Bruno'", [1, 2, 4, 5]),
            ("(Status = 'New' OR Status = 'Escalated') AND NOT Owner.Name = 'Amélie'", [2]),
            ("NOT (Priority = 'High' OR Priority = 'Low')", [3]),
            ("Status > 'Escalated'", [1, 2, 3]),
            ("IsClosed = true", [5]),
        ]
        for condition, numbers in table:
            with self.subTest(condition):
                records = client.records(f"SELECT Id FROM Case WHERE {condition} ORDER BY Id")
                ids = [r["Id"] for r in records]
                self.assertEqual(ids, [f"5005g00000Case{n}AAA" for n in numbers])
        ordered = client.records("SELECT Id, Priority FROM Case ORDER BY Priority DESC NULLS LAST, Id DESC LIMIT 3")
        self.assertEqual([r["Id"][14] for r in ordered], ["3", "5", "2"])


class Refusals(OrgTest):
    def test_statements_salesforce_refuses(self):
        client = self.client(objects=OBJECTS)
        table = [
            ("SELECT Id FROM Contact", "INVALID_TYPE",
             f"\nSELECT Id FROM Contact\n               ^\nERROR at Row:1:Column:16\n"
             f"sObject type 'Contact' is not supported. {OBJECT_HINT}"),
            ("SELECT Status, Foo__c FROM Case", "INVALID_FIELD",
             f"\nSELECT Status, Foo__c FROM Case\n               ^\nERROR at Row:1:Column:16\n"
             f"No such column 'Foo__c' on entity 'Case'. {FIELD_HINT}"),
            ("SELECT Owner.Email FROM Case", "INVALID_FIELD", "No such column 'Email' on entity 'User'."),
            ("SELECT Manager__r.Name FROM Case", "INVALID_FIELD", "Didn't understand relationship 'Manager__r'"),
            ("SELECT Id FROM Case WHERE IsClosed = 'false'", "INVALID_FIELD",
             "value of filter criterion for field 'IsClosed' must be of type boolean and should not be enclosed"),
            ("SELECT Status, FROM Case", "MALFORMED_QUERY",
             "\nSELECT Status, FROM Case\n               ^\nERROR at Row:1:Column:16\nunexpected token: 'FROM'"),
            ("SELECT Id FROM Case WHERE Status = 'New' AND Priority = 'High' OR IsClosed = true", "MALFORMED_QUERY",
             "unexpected token: 'OR'"),
            ("SELECT Id FROM Case WHERE Subject = 'unfinished", "MALFORMED_QUERY", "ERROR at Row:1:Column:37"),
            ("SELECT Status, COUNT(Id) FROM Case", "MALFORMED_QUERY", "Field must be grouped or aggregated: Status"),
            ("SELECT Id FROM", "MALFORMED_QUERY", "unexpected token: <EOF>"),
        ]
        for statement, code, message in table:
            with self.subTest(statement):
                status, answer = client.query(statement)
                self.assertEqual(status, 400)
                self.assertEqual(len(answer), 1)
                self.assertEqual(answer[0]["errorCode"], code)
                if message.startswith("\n"):
                    self.assertEqual(answer[0]["message"], message)
                else:
                    self.assertIn(message, answer[0]["message"])

    def test_a_query_without_a_session_is_refused(self):
        client = self.client(objects=OBJECTS)
        status, _, body = client.get(f"/services/data/v{VERSION}/query?q=SELECT+Id+FROM+Case", authorised=False)
        self.assertEqual((status, json.loads(body)[0]["errorCode"]), (401, "INVALID_SESSION_ID"))


class Knobs(OrgTest):
    def test_behaviours_and_records_apply_to_every_object(self):
        org = self.org(objects=OBJECTS, page_size=3)
        org.query_behaviour["Opportunity"] = {"status": 503, "body": "down"}
        client = Client(org.url)
        status, _, body = client.get(f"/services/data/v{VERSION}/query?q=SELECT+Id+FROM+opportunity")
        self.assertEqual((status, body), (503, b"down"))
        _, answer = client.query("SELECT Id FROM Lead")
        org.query_behaviour["Lead"] = {"status": 500}
        self.assertEqual(client.get(answer["nextRecordsUrl"])[0], 500)
        status, headers, _ = client.request("GET", f"/services/data/v{VERSION}/query?q=SELECT+Id+FROM+Case",
                                            headers={"Authorization": f"Bearer {client.session}",
                                                     "Accept-Encoding": "gzip"})
        self.assertEqual((status, headers.get("content-encoding")), (200, "gzip"))
        queries = [r for r in org.requests if r["method"] == "GET"]
        self.assertEqual([r["query"] for r in queries][0], "q=SELECT+Id+FROM+opportunity")
        self.assertEqual([r["gzip"] for r in queries], [False, False, False, True])
        self.assertEqual(queries[2]["path"], answer["nextRecordsUrl"])

    def test_the_command_line_reads_objects_and_page_size(self):
        with tempfile.TemporaryDirectory() as work:
            data = os.path.join(work, "data.json")
            with open(data, "w", encoding="utf-8") as f:
                json.dump({"objects": {"Lead": LEADS}, "page_size": 4}, f)
            process = subprocess.Popen([sys.executable, os.path.join(ROOT, "tests", "stand_in", "org.py"),
                                        "--port", "0", "--data", data],
                                       stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
            self.addCleanup(process.wait, 10)
            self.addCleanup(process.kill)
            line = b""
            deadline = time.monotonic() + 20
            while not line.endswith(b"\n") and time.monotonic() < deadline:
                if select.select([process.stdout], [], [], max(0, deadline - time.monotonic()))[0]:
                    chunk = os.read(process.stdout.fileno(), 200)
                    if not chunk:
                        break
                    line += chunk
            self.addCleanup(process.stdout.close)
            self.assertTrue(line.startswith(b"stand-in org listening on http://127.0.0.1:"), line)
            _, answer = Client(line.decode().split()[-1]).query("SELECT Id FROM Lead")
            self.assertEqual((answer["totalSize"], len(answer["records"]), answer["done"]), (5, 4, False))


class AggregatedRows(OrgTest):
    def test_cases_and_orders_answer_as_before(self):
        for settings in ({"cases": LEGACY_CASES, "orders": LEGACY_ORDERS},
                         {"cases": LEGACY_CASES, "orders": LEGACY_ORDERS, "objects": {"Lead": LEADS}}):
            with self.subTest(sorted(settings)):
                client = self.client(**settings)
                for statement, rows in ((LEGACY_CASE_QUERY, LEGACY_CASES),
                                        ("SELECT Status, Owner.Name Owner, COUNT(Id) FROM Order GROUP BY Status, "
                                         "Owner.Name", LEGACY_ORDERS),
                                        ("select anything from case", LEGACY_CASES)):
                    status, headers, body = client.get(f"/services/data/v{VERSION}/query?q=" +
                                                       urllib.parse.quote(statement, safe=""))
                    self.assertEqual((status, headers["content-type"]), (200, "application/json;charset=UTF-8"))
                    self.assertEqual(body, legacy_body(rows))

    def test_without_objects_other_objects_are_refused_as_before(self):
        client = self.client(cases=LEGACY_CASES)
        status, _, body = client.get(f"/services/data/v{VERSION}/query?q=SELECT+Id+FROM+Lead")
        self.assertEqual((status, body), (400, b'[{"message": "sObject type \'Lead\' is not supported.", '
                                               b'"errorCode": "INVALID_TYPE"}]'))
        self.assertEqual(client.get(f"/services/data/v{VERSION}/query?q=SELECT+Id+FROM+Order")[2], legacy_body([]))

    def test_an_object_given_both_ways_is_refused(self):
        with self.assertRaises(ValueError):
            StandInOrg(cases=LEGACY_CASES, objects={"case": CASES})


class StandardOrgConfiguration(OrgTest):
    def test_every_metric_of_the_example_configuration_is_answered(self):
        metrics = configured_metrics(os.path.join(ROOT, "config", "standard-org.yml"))
        self.assertGreaterEqual(len(metrics), 4)
        client = self.client(**demo_data.standard())
        for metric in metrics:
            with self.subTest(metric["name"]):
                records = client.records(metric["query"])
                self.assertTrue(records)
                for record in records:
                    self.assertIsInstance(record[metric.get("value", "expr0")], (int, float))
                    self.assertLessEqual(set(metric["labels"].values()), set(record))


def configured_metrics(path):
    """name, query, value and labels of each metric in a configuration file shaped as
    config/standard-org.yml (block lists, `query: >-` folded text)."""
    metrics = []
    section = None
    with open(path, encoding="utf-8") as f:
        lines = [line.rstrip("\n") for line in f if line.strip() and not line.lstrip().startswith("#")]
    for i, line in enumerate(lines):
        indent = len(line) - len(line.lstrip())
        text = line.strip()
        if text.startswith("- name:"):
            metrics.append({"name": text.split(":", 1)[1].strip(), "labels": {}})
            section = None
        elif not metrics:
            continue
        elif indent == 4 and text == "query: >-":
            folded = []
            for following in lines[i + 1:]:
                if len(following) - len(following.lstrip()) <= indent:
                    break
                folded.append(following.strip())
            metrics[-1]["query"] = " ".join(folded)
        elif indent == 4 and ":" in text:
            key, value = (part.strip() for part in text.split(":", 1))
            section = key if not value else None
            if value:
                metrics[-1][key] = value
        elif indent == 6 and section == "labels":
            label, field = (part.strip() for part in text.split(":", 1))
            metrics[-1]["labels"][label] = field
    return metrics


if __name__ == "__main__":
    unittest.main()
