"""Bounded work: the scrape deadline (the scraper's timeout header or SFPROM_SCRAPE_TIMEOUT), scrapes
abandoned by their scraper, logins that do not end the process, SIGTERM and SIGPIPE."""
import http.client
import os
import signal
import socket
import subprocess
import threading
import time
import unittest

from e2e import harness
from e2e.test_salesforce_metrics import CASES, ORDERS, metric_lines

TIMEOUT_HEADER = "X-Prometheus-Scrape-Timeout-Seconds"


def count(path):
    return len(os.listdir(path))


def wait_until(predicate, timeout=10, what="condition"):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise AssertionError(f"{what} not reached within {timeout}s")
        time.sleep(0.05)


class BoundedTest(harness.OrgTestCase):
    def org(self, **settings):
        return super().org(cases=CASES, orders=ORDERS, **settings)

    def queries(self, org, kind):
        return [r for r in org.requests if r["path"].startswith("/services/data") and f"FROM%20{kind}" in r["query"]]

    def test_the_scrapers_timeout_bounds_the_salesforce_work(self):
        org = self.org()
        org.query_behaviour["Case"] = {"hang": True}
        exporter = self.start(org)
        started = time.monotonic()
        status, _, body = exporter.request("GET", "/metrics", headers={TIMEOUT_HEADER: "2"})
        elapsed = time.monotonic() - started
        self.assertEqual(status, 200)
        self.assertTrue(1.2 < elapsed < 2.0, elapsed)
        self.assertEqual(metric_lines(body, "salesforce_cases"), [])
        self.assertIn("process_open_fds", body.decode())
        messages = exporter.wait_for_messages(lambda m: "query for salesforce_orders failed: deadline exceeded" in m)
        self.assertIn("query for salesforce_cases failed: deadline exceeded", messages)
        self.assertEqual(self.queries(org, "Order"), [])  # never sent once the time was up

    def test_the_default_timeout_applies_without_the_header(self):
        org = self.org()
        org.query_behaviour["Order"] = {"hang": True}
        exporter = self.start(org, SFPROM_SCRAPE_TIMEOUT="1")
        for header in ({}, {TIMEOUT_HEADER: "soon"}, {TIMEOUT_HEADER: "-3"}):
            with self.subTest(header=header):
                started = time.monotonic()
                status, _, body = exporter.request("GET", "/metrics", headers=header)
                self.assertTrue(time.monotonic() - started < 2.5)
                self.assertEqual((status, len(metric_lines(body, "salesforce_cases"))), (200, len(CASES)))

    def test_a_login_cut_by_the_deadline_leaves_the_process_serving(self):
        org = self.org()
        org.login_behaviour = {"hang": True}
        exporter = self.start(org)
        status, _, body = exporter.request("GET", "/metrics", headers={TIMEOUT_HEADER: "1.5"})
        self.assertEqual((status, metric_lines(body, "salesforce_cases")), (200, []))
        exporter.wait_for_line("^login for monitor@example.com not completed: deadline exceeded$")
        org.login_behaviour = None
        _, _, body = exporter.request("GET", "/metrics")
        self.assertEqual(len(metric_lines(body, "salesforce_cases")), len(CASES))

    def test_abandoned_scrapes_leave_no_thread_or_descriptor_behind(self):
        org = self.org()
        org.keep_alive = False  # no pooled connection to the org outlives a scrape
        exporter = self.start(org)
        pid = exporter.proc.pid
        exporter.request("GET", "/metrics")
        tasks, fds = count(f"/proc/{pid}/task"), count(f"/proc/{pid}/fd")
        org.query_behaviour["Case"] = {"hang": True}
        clients = []
        for _ in range(20):
            client = socket.create_connection(("127.0.0.1", exporter.port), timeout=10)
            client.sendall(b"GET /metrics HTTP/1.1\r\nHost: sfprom\r\n\r\n")
            clients.append(client)
        wait_until(lambda: len(self.queries(org, "Case")) >= 21, what="20 hung case queries")
        self.assertGreater(count(f"/proc/{pid}/task"), 20)  # a thread for each hung scrape
        for client in clients:
            client.close()
        wait_until(lambda: count(f"/proc/{pid}/task") <= tasks and count(f"/proc/{pid}/fd") <= fds,
                   timeout=5, what="threads and descriptors back to where they were")
        self.assertEqual(len(self.queries(org, "Order")), 1)  # only the first, whole scrape's
        exporter.wait_for_messages(lambda m: m.count("query for salesforce_cases failed: cancelled") == 20)
        org.query_behaviour["Case"] = None
        self.assertEqual(exporter.request("GET", "/metrics")[0], 200)

    def test_a_refused_login_can_leave_the_process_running(self):
        org = self.org()
        exporter = self.start(org, SALESFORCE_PWD="wrong", SFPROM_ON_LOGIN_FAILURE="continue")
        for _ in range(2):
            status, _, body = exporter.request("GET", "/metrics")
            self.assertEqual((status, metric_lines(body, "salesforce_cases")), (200, []))
        messages = exporter.wait_for_messages(lambda m: "next login attempt in 10 s" in m)
        self.assertEqual(messages[-3:], ["[sfclient] request failed, 500",
                                         "Erreur à l'authentification pour monitor@example.com",
                                         "next login attempt in 10 s"])
        logins = [r for r in org.requests if "Soap" in r["path"]]
        self.assertEqual(len(logins), 1)  # the second scrape came within ten seconds
        self.assertIsNone(exporter.proc.poll())

    def test_unusable_limits_refuse_to_start(self):
        for name, value in (("SFPROM_ON_LOGIN_FAILURE", "retry"), ("SFPROM_SCRAPE_TIMEOUT", "0"),
                            ("SFPROM_SCRAPE_TIMEOUT", "ten")):
            with self.subTest(name=name, value=value):
                exporter = harness.Exporter(env=dict(harness.VALID_CREDENTIALS, **{name: value}))
                self.addCleanup(exporter.stop)
                self.assertEqual(exporter.wait_exit(), 1)
                self.assertEqual(exporter.messages()[1], f"{value} : Bad {name}")


class ConnectionLimitTest(unittest.TestCase):
    def start(self, **env):
        exporter = harness.Exporter(env=dict(harness.org_env(), **env))
        self.addCleanup(exporter.stop)
        exporter.wait_listening()
        return exporter

    def connect(self, exporter, data):
        client = socket.create_connection(("127.0.0.1", exporter.port), timeout=10)
        self.addCleanup(client.close)
        client.sendall(data)
        return client

    def closed_by_server(self, client):
        client.settimeout(0)
        try:
            return client.recv(65536) == b""
        except BlockingIOError:
            return False
        except OSError:
            return True

    def test_unfinished_heads_are_closed_and_a_scrape_still_gets_through(self):
        exporter = self.start(SFPROM_MAX_CONNECTIONS="20", SFPROM_READ_HEADER_TIMEOUT="2")
        pid = exporter.proc.pid
        slow = [self.connect(exporter, b"GET /metrics HTTP/1.1\r\nHo") for _ in range(20)]
        wait_until(lambda: count(f"/proc/{pid}/task") >= 20, what="20 connection threads")
        started = time.monotonic()
        self.assertEqual(exporter.request("GET", "/metrics", timeout=10)[0], 200)
        self.assertLess(time.monotonic() - started, 1.5)  # not after the head time-out: room was made
        self.assertLessEqual(count(f"/proc/{pid}/task"), 20 + 4)
        wait_until(lambda: all(self.closed_by_server(c) for c in slow), timeout=5, what="slow heads closed")

    def test_idle_connections_make_room_for_a_scrape(self):
        exporter = self.start(SFPROM_MAX_CONNECTIONS="10")
        idle = []
        for _ in range(10):
            client = self.connect(exporter, b"GET / HTTP/1.1\r\nHost: sfprom\r\n\r\n")
            self.assertIn(b"308", client.recv(65536))
            idle.append(client)
        self.assertEqual(exporter.request("GET", "/metrics", timeout=10)[0], 200)
        wait_until(lambda: any(self.closed_by_server(c) for c in idle), what="an idle connection closed")


class StopTest(harness.OrgTestCase):
    def test_sigterm_lets_the_scrape_in_flight_finish(self):
        org = self.org(cases=CASES, orders=ORDERS)
        org.query_behaviour["Order"] = {"delay": 1.5}
        exporter = self.start(org)
        result = {}
        scrape = threading.Thread(target=lambda: result.update(answer=exporter.request("GET", "/metrics")))
        scrape.start()
        wait_until(lambda: any("FROM%20Order" in r["query"] for r in org.requests), what="the order query")
        exporter.proc.send_signal(signal.SIGTERM)
        scrape.join(timeout=10)
        status, _, body = result["answer"]
        self.assertEqual((status, len(metric_lines(body, "salesforce_orders"))), (200, len(ORDERS)))
        self.assertEqual(exporter.wait_exit(), 0)
        self.assertIn("Stopping on SIGTERM: waiting for 1 request(s) in flight", exporter.messages())

    def test_a_closed_standard_output_does_not_end_the_process(self):
        org = self.org(cases=CASES, orders=ORDERS)
        env = harness.base_env(PORT="0", SALESFORCE_URL=org.url, **harness.VALID_CREDENTIALS)
        read_end, write_end = os.pipe()
        os.close(read_end)  # whatever sfprom writes to standard output now meets a closed pipe
        proc = subprocess.Popen([harness.binary()], env=env, stdout=write_end, stderr=subprocess.DEVNULL,
                                stdin=subprocess.DEVNULL, cwd="/")
        os.close(write_end)
        self.addCleanup(proc.wait)
        self.addCleanup(proc.kill)
        wait_until(lambda: harness.listening_port(proc.pid), what="listening")
        port = harness.listening_port(proc.pid)
        for path, expected in (("/test", 404), ("/metrics", 200)):
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
            conn.request("GET", path)
            self.assertEqual(conn.getresponse().status, expected)
            conn.close()
        self.assertIsNone(proc.poll())


if __name__ == "__main__":
    unittest.main()
