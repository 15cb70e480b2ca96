"""Scrapes and diagnostic requests of the real binary against the stand-in org: the salesforce_*
samples, their failures, and the /test dump."""
import concurrent.futures
import re
import unittest

from e2e import harness
from stand_in.org import StandInOrg

CASE_QUERY = ("SELECT Status, Categorie_de_Requete__c, Sous_Categorie__c, Owner.Name, Type, RecordTypeId, "
              "Subject, Account.Name Organisation, COUNT(Id) FROM Case WHERE Status != 'Closed' AND "
              "Status != 'Freezing' AND Status != 'Cooling' AND Status != 'Merged' GROUP BY Status, "
              "Categorie_de_Requete__c, Sous_Categorie__c, Owner.Name, RecordTypeId, Type, Subject, Account.Name")
ORDER_QUERY = ("SELECT Status, Owner.Name Owner, Ressource_Technique_Secondaire__r.Name Secondary, COUNT(Id) "
               "FROM Order GROUP BY Status, Owner.Name, Ressource_Technique_Secondaire__r.Name")


def case(status="New", category=None, subcategory=None, owner="Amélie", type_=None, record_type=None,
         subject=None, organisation=None, count=1):
    return {"Status": status, "Categorie_de_Requete__c": category, "Sous_Categorie__c": subcategory,
            "Name": owner, "Type": type_, "RecordTypeId": record_type, "Subject": subject,
            "Organisation": organisation, "expr0": count}


CASES = [
    case("New", None, "VPN", "Amélie", "Incident", "0122p000000VgwpAAC", 'Écran "noir"', "Hôtel du Lac", 3),
    case("Open", "Réseau", None, "Bruno", None, "0122p000000VgwkAAC", "a\\b\nc", None, 1000000),
    case("Open", "Accès", None, "Bruno", None, "0122p000000vgwkAAC", None, None, 2.5),  # one letter differs
    case("Escalated", None, None, None, None, "0122p000000VgwkAAC"[:15], None, None, 7),  # 15-character id
]
ORDERS = [
    {"Status": "Draft", "Owner": "Hugo", "Secondary": None, "expr0": 5},
    {"Status": "Activated", "Owner": "Inès", "Secondary": "Jules", "expr0": 12},
]


def metric_lines(body, name):
    return [l for l in body.decode().splitlines() if l.startswith(name + "{") or l.startswith(name + " ")]


class SalesforceScrapes(unittest.TestCase):
    def start(self, org, **env):
        exporter = harness.Exporter(env=dict(harness.VALID_CREDENTIALS, SALESFORCE_URL=org.url, **env))
        self.addCleanup(exporter.stop)
        exporter.wait_listening()
        return exporter

    def org(self, cases=CASES, orders=ORDERS):
        org = StandInOrg(cases=cases, orders=orders).start()
        self.addCleanup(org.stop)
        return org

    def test_every_row_becomes_one_sample(self):
        org = self.org()
        exporter = self.start(org)
        status, headers, body = exporter.request("GET", "/metrics")
        self.assertEqual(status, 200)
        self.assertEqual(metric_lines(body, "salesforce_cases"), [
            'salesforce_cases{category="<nil>",organisation="<nil>",recordtype="0122p000000Vgwk",'
            'ressource="<nil>",status="Escalated",subcategory="<nil>",subject="<nil>",type="<nil>"} 7',
            'salesforce_cases{category="<nil>",organisation="Hôtel du Lac",recordtype="Service Clients",'
            'ressource="Amélie",status="New",subcategory="VPN",subject="Écran \\"noir\\"",type="Incident"} 3',
            'salesforce_cases{category="Accès",organisation="<nil>",recordtype="0122p000000vgwkAAC",'
            'ressource="Bruno",status="Open",subcategory="<nil>",subject="<nil>",type="<nil>"} 2.5',
            'salesforce_cases{category="Réseau",organisation="<nil>",recordtype="Support Informatique",'
            'ressource="Bruno",status="Open",subcategory="<nil>",subject="a\\\\b\\nc",type="<nil>"} 1e+06',
        ])
        self.assertEqual(metric_lines(body, "salesforce_orders"), [
            'salesforce_orders{primary="Hugo",secondary="<nil>",status="Draft"} 5',
            'salesforce_orders{primary="Inès",secondary="Jules",status="Activated"} 12',
        ])
        text = body.decode()
        self.assertIn("# HELP salesforce_cases Shows salesforce case by statut, category, subcategory, type, "
                      "ressource, organisation and subject\n# TYPE salesforce_cases counter\n", text)
        self.assertIn("# HELP salesforce_orders Shows salesforce orders by statut and ressources\n"
                      "# TYPE salesforce_orders counter\n", text)
        messages = exporter.wait_for_messages(lambda m: "User monitor@example.com authenticated." in m)
        self.assertEqual(len(org.sessions_issued), 1)
        for secret in ("s3cret", "TOKEN123", *org.sessions_issued):
            self.assertFalse(any(secret in m for m in messages), secret)

    def test_a_row_without_a_numeric_count_gives_zero(self):
        rows = [dict(case(status="A"), expr0=None), {k: v for k, v in case(status="B").items() if k != "expr0"},
                dict(case(status="C"), expr0="12")]
        exporter = self.start(self.org(cases=rows, orders=[]))
        _, _, body = exporter.request("GET", "/metrics")
        self.assertEqual([l.rsplit(" ", 1)[1] for l in metric_lines(body, "salesforce_cases")], ["0", "0", "0"])
        self.assertEqual(metric_lines(body, "salesforce_orders"), [])
        self.assertNotIn("salesforce_orders", body.decode())

    def test_a_failed_case_query_is_logged_and_the_orders_are_still_published(self):
        org = self.org()
        org.query_behaviour["Case"] = {"status": 500}
        exporter = self.start(org)
        status, _, body = exporter.request("GET", "/metrics")
        self.assertEqual(status, 200)
        self.assertNotIn("salesforce_cases", body.decode())
        self.assertEqual(len(metric_lines(body, "salesforce_orders")), 2)
        messages = exporter.wait_for_messages(lambda m: any(line.startswith("Erreur ") for line in m))
        i = messages.index("[sfclient] status: 500")
        self.assertRegex(messages[i + 1], r"^HTTP GET request failed: http://127\.0\.0\.1:\d+/services/data/v51\.0/"
                                          r"query\?q=SELECT%20Status%2C%20Categorie_de_Requete__c")
        self.assertEqual(messages[i + 2], f"Erreur ' general failure ' pendant la requete : {CASE_QUERY}")

    def test_a_failed_order_query_is_worded_without_quotes(self):
        org = self.org()
        org.query_behaviour["Order"] = {"body": b"not json"}
        exporter = self.start(org)
        status, _, body = exporter.request("GET", "/metrics")
        self.assertEqual(status, 200)
        self.assertEqual(len(metric_lines(body, "salesforce_cases")), 4)
        messages = exporter.wait_for_messages(lambda m: any(line.startswith("Erreur ") for line in m))
        failure = [m for m in messages if m.startswith("Erreur ")]
        self.assertEqual(len(failure), 1)
        self.assertTrue(failure[0].startswith("Erreur ") and failure[0].endswith(f" pendant la requete : {ORDER_QUERY}"),
                        failure[0])

    def test_two_rows_printing_alike_fail_the_scrape(self):
        rows = [case(status="New", category=None), case(status="New", category="<nil>")]
        exporter = self.start(self.org(cases=rows, orders=[]))
        status, headers, body = exporter.request("GET", "/metrics", headers={"Accept-Encoding": "gzip"})
        self.assertEqual(status, 500)
        self.assertNotIn("content-encoding", headers)
        text = body.decode()
        self.assertTrue(text.startswith('An error has occurred while serving metrics:\n\ncollected metric '
                                        '"salesforce_cases" { '), text)
        self.assertTrue(text.endswith("} was collected before with the same name and label values\n"), text)

    def test_a_failed_login_ends_the_process_without_an_answer(self):
        org = self.org()
        exporter = self.start(org, SALESFORCE_PWD="changed")
        with self.assertRaises(Exception):
            exporter.request("GET", "/metrics", timeout=20)
        self.assertEqual(exporter.wait_exit(), 1)
        messages = exporter.messages()
        self.assertEqual(messages[-2:], ["[sfclient] request failed, 500",
                                         "Erreur à l'authentification pour monitor@example.com"])

    def test_simultaneous_scrapes_each_open_their_own_session(self):
        org = self.org()
        exporter = self.start(org)
        with concurrent.futures.ThreadPoolExecutor(20) as pool:
            results = list(pool.map(lambda _: exporter.request("GET", "/metrics"), range(20)))
        self.assertEqual([r[0] for r in results], [200] * 20)
        self.assertTrue(all(len(metric_lines(r[2], "salesforce_cases")) == 4 for r in results))
        self.assertEqual(len(set(org.sessions_issued)), 20)
        messages = exporter.wait_for_messages(lambda m: m.count("User monitor@example.com authenticated.") >= 20)
        self.assertEqual(messages.count("User monitor@example.com authenticated."), 20)


class DiagnosticEndpoint(unittest.TestCase):
    def test_dumps_the_case_rows_and_answers_404(self):
        rows = [case("New", None, "VPN", "Amélie", "Incident", "0122p000000VgwpAAC", "x", "Hôtel", 1000000),
                case("Open", "Réseau", count=2)]
        with StandInOrg(cases=rows, orders=ORDERS) as org:
            env = dict(harness.VALID_CREDENTIALS, SALESFORCE_URL=org.url)
            with harness.Exporter(env=env) as exporter:
                exporter.wait_listening()
                for method in ("GET", "POST"):
                    status, headers, body = exporter.request(method, "/test?x=1", body=b"ignored")
                    self.assertEqual((status, body), (404, b"\n"))
                    self.assertEqual(headers["content-type"], "text/plain; charset=utf-8")
                    self.assertEqual(headers["x-content-type-options"], "nosniff")
                    self.assertEqual(headers["content-length"], "1")
                    self.assertIn("date", headers)
                out = exporter.wait_for_stdout(4)
                self.assertEqual(out[0], "2")
                self.assertEqual(out[2], "2")
                dump = out[1]
                m = re.fullmatch(
                    r"\[map\[Categorie_de_Requete__c:<nil> Name:Amélie Organisation:Hôtel "
                    r"RecordTypeId:Service Clients Sous_Categorie__c:VPN Status:New Subject:x Type:Incident "
                    r"__client__:(0x[0-9a-f]+) attributes:map\[type:AggregateResult\] expr0:1e\+06\] "
                    r"map\[Categorie_de_Requete__c:Réseau Name:Amélie Organisation:<nil> RecordTypeId:<nil> "
                    r"Sous_Categorie__c:<nil> Status:Open Subject:<nil> Type:<nil> "
                    r"__client__:(0x[0-9a-f]+) attributes:map\[type:AggregateResult\] expr0:2\]\]", dump)
                self.assertIsNotNone(m, dump)
                self.assertEqual(m.group(1), m.group(2))  # one session per request
                self.assertNotEqual(out[1], out[3])       # and a new one for the next

    def test_no_rows_dump_an_empty_list(self):
        with StandInOrg(cases=[], orders=[]) as org:
            env = dict(harness.VALID_CREDENTIALS, SALESFORCE_URL=org.url)
            with harness.Exporter(env=env) as exporter:
                exporter.wait_listening()
                status, _, body = exporter.request("GET", "/test")
                self.assertEqual((status, body), (404, b"\n"))
                self.assertEqual(exporter.wait_for_stdout(2), ["0", "[]"])


if __name__ == "__main__":
    unittest.main()
