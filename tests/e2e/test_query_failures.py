"""A configured metric that fails says why in one line, with the org's own errorCode and message, is
counted by reason, and fails alone: the refusals Salesforce answers with (bodies as its REST API
documents them), through one GET per query and through Composite subrequests; rows that print alike;
the built-in configuration's lines unchanged."""
import json
import re
import unittest

from e2e import harness
from e2e.test_batches import OBJECTS, ConfiguredTestCase

CONFIG = """
metrics:
  - name: accounts
    query: SELECT Industry, COUNT(Id) FROM Account GROUP BY Industry
    labels: {industry: Industry}
  - name: cases
    query: SELECT COUNT() FROM Case
    value: totalSize
"""


def refusal(code, message):
    return json.dumps([{"message": message, "errorCode": code}])


INVALID_FIELD = ("\nSELECT LeadSrc, COUNT(Id) FROM Opportunity GROUP BY LeadSrc\n       ^\nERROR at Row:1:Column:8\n"
                 "No such column 'LeadSrc' on entity 'Opportunity'. If you are attempting to use a custom field, be "
                 "sure to append the '__c' after the custom field name. Please reference your WSDL or the describe "
                 "call for the appropriate names.")
MALFORMED = "\nSELECT Industry, COUNT(Id) FRM Account\n                           ^\nERROR at Row:1:Column:28\n" \
            "unexpected token: 'FRM'"
UNKNOWN = ("An unexpected error occurred. Please include this ErrorId if you contact support: "
           "1785423077-132771 (-1418163585)")

# (what the org answers the accounts query with, the line's text after "failed: ", the reason counted)
REFUSALS = [
    ((400, refusal("INVALID_FIELD", INVALID_FIELD)),
     "status 400: INVALID_FIELD: SELECT LeadSrc, COUNT(Id) FROM Opportunity GROUP BY LeadSrc ^ ERROR at "
     "Row:1:Column:8 No such column 'LeadSrc' on entity 'Opportunity'. If you are attempting to use a custom "
     "field, be sure to append the '__c' after the custom field name. Please reference your WSDL or the describe "
     "call for the approp…", "INVALID_FIELD"),
    ((400, refusal("MALFORMED_QUERY", MALFORMED)),
     "status 400: MALFORMED_QUERY: SELECT Industry, COUNT(Id) FRM Account ^ ERROR at Row:1:Column:28 unexpected "
     "token: 'FRM'", "MALFORMED_QUERY"),
    ((403, refusal("REQUEST_LIMIT_EXCEEDED", "TotalRequests Limit exceeded.")),
     "status 403: REQUEST_LIMIT_EXCEEDED: TotalRequests Limit exceeded.", "REQUEST_LIMIT_EXCEEDED"),
    ((400, refusal("EXCEEDED_ID_LIMIT", "record limit reached. cannot submit more than 2000 records into this call")),
     "status 400: EXCEEDED_ID_LIMIT: record limit reached. cannot submit more than 2000 records into this call",
     "EXCEEDED_ID_LIMIT"),
    ((500, refusal("UNKNOWN_EXCEPTION", UNKNOWN)), f"status 500: UNKNOWN_EXCEPTION: {UNKNOWN}", "UNKNOWN_EXCEPTION"),
    ((503, "<html><body><h1>Service Unavailable</h1>\r\n</body></html>"), "status 503: general failure", "http_503"),
    ((400, refusal("INVALID_FIELD", "x" * 70000)), "status 400: general failure", "http_400"),
    ((400, refusal("Not a code\n", "said\r\nforged line")), "status 400: Not a code: said forged line", "http_400"),
]


class QueryFailuresTest(ConfiguredTestCase):
    def failures(self, body):
        return {line for line in body.decode().splitlines() if line.startswith("sfprom_query_failures_total{")}

    def test_the_orgs_reason_in_one_line_and_counted(self):
        for batch in ("none", "composite"):
            with self.subTest(batch=batch):
                org = self.org(objects=OBJECTS)
                exporter = self.start(org, CONFIG, batch, SFPROM_SELF_METRICS="true")
                for n, ((status, body), text, reason) in enumerate(REFUSALS):
                    org.query_behaviour["Account"] = {"status": status, "body": body}
                    scraped = self.scrape(exporter)
                    exporter.wait_for_line("^" + re.escape(f"query for accounts failed: {text}") + "$")
                    self.assertIn("cases 5", scraped.decode().splitlines())
                    self.assertIn(f'sfprom_query_failures_total{{metric="accounts",reason="{reason}"}} '
                                  f'{sum(1 for r in REFUSALS[:n + 1] if r[2] == reason)}', self.failures(scraped))
                # Every line of the log is one line; the org's line break never began another.
                self.assertFalse([m for m in exporter.messages() if m.startswith("forged line")])

    def test_a_scrape_cut_short_is_counted_as_such(self):
        org = self.org(objects=OBJECTS)
        org.query_behaviour["Account"] = {"hang": True}
        exporter = self.start(org, CONFIG, "none", SFPROM_SELF_METRICS="true")
        status, _, body = exporter.request("GET", "/metrics", headers={"X-Prometheus-Scrape-Timeout-Seconds": "1"})
        self.assertEqual(status, 200)
        exporter.wait_for_line(r"^query for accounts failed: deadline exceeded$")
        self.assertIn('sfprom_query_failures_total{metric="accounts",reason="deadline_exceeded"} 1', self.failures(body))


LEADS = """
metrics:
  - name: leads
    query: SELECT Status, COUNT(Id) FROM Lead GROUP BY Status
    labels: {status: Status}
    rename: {status: {Working: Open}}
  - name: cases
    query: SELECT COUNT() FROM Case
    value: totalSize
"""


class DuplicateLabelsTest(ConfiguredTestCase):
    def test_rows_that_print_alike_fail_their_metric_alone_or_add_up(self):
        org = self.org(objects=OBJECTS)
        for on_duplicate, expected in ((None, []), ("fail", []), ("sum", ['leads{status="Open"} 4'])):
            with self.subTest(on_duplicate=on_duplicate):
                config = LEADS if on_duplicate is None else LEADS.replace(
                    "    rename:", f"    on_duplicate: {on_duplicate}\n    rename:")
                exporter = self.start(org, config, SFPROM_SELF_METRICS="true")
                status, _, body = exporter.request("GET", "/metrics")
                self.assertEqual(status, 200)
                lines = body.decode().splitlines()
                self.assertEqual([line for line in lines if line.startswith("leads{")], expected)
                self.assertIn("cases 5", lines)
                self.assertIn("process_open_fds", body.decode())
                if expected:
                    self.assertIn('sfprom_query_success{metric="leads"} 1', lines)
                    continue
                exporter.wait_for_line(r'^query for leads failed: duplicate label set \{status="Open"\}$')
                self.assertIn('sfprom_query_success{metric="leads"} 0', lines)
                self.assertIn('sfprom_query_failures_total{metric="leads",reason="duplicate_labels"} 1', lines)


class BuiltInConfigurationTest(harness.OrgTestCase):
    def test_a_refusal_keeps_its_lines_and_leaves_the_body_unread(self):
        org = self.org()
        org.query_behaviour["Case"] = {"status": 400, "body": refusal("INVALID_FIELD", "No such column")}
        exporter = harness.Exporter(env=dict(harness.VALID_CREDENTIALS, SALESFORCE_URL=org.url))
        self.addCleanup(exporter.stop)
        exporter.wait_listening()
        exporter.request("GET", "/metrics")
        messages = exporter.wait_for_messages(lambda m: any(line.startswith("Erreur") for line in m))
        self.assertFalse([m for m in messages if "INVALID_FIELD" in m or "No such column" in m])
        self.assertIn("[sfclient] status: 400", messages)


if __name__ == "__main__":
    unittest.main()
