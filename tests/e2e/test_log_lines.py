"""What reaches the log from outside: no password of a URL (SALESFORCE_URL, a proxy), and no line that
text from the org (a user name, a token refusal) could forge."""
import json
import socket

from e2e import harness
from e2e.test_oauth_login import CLIENT_CREDENTIALS

# What the org or the settings try to slip in as a line of its own.
FORGED = "2024/01/01 00:00:00 forged"
CONTINUE = {"SFPROM_ON_LOGIN_FAILURE": "continue"}


class LogLinesTest(harness.OrgTestCase):
    def assert_no_secret(self, messages):
        self.assertFalse([m for m in messages if "s3cret" in m])

    def assert_one_line_each(self, exporter):
        """Every line on standard error is an entry of its own; none was forged."""
        raw = exporter.raw_lines()
        self.assertEqual([l for l in raw if not harness.LOG_PREFIX.match(l)], [])
        self.assertFalse([l for l in raw if l.startswith(FORGED)])

    def failed_login(self, env, line):
        """Starts an exporter that logs in as env says, scrapes once, and returns its log once the
        failed login is logged."""
        exporter = harness.Exporter(env=dict(harness.VALID_CREDENTIALS, **CONTINUE, **env))
        self.addCleanup(exporter.stop)
        exporter.wait_listening()
        status, _, _ = exporter.request("GET", "/metrics")
        self.assertEqual(status, 200)
        return exporter.wait_for_messages(lambda m: line in m)

    def test_proxy_password_is_masked(self):
        # https://127.0.0.1:1: nothing leaves the machine, the proxy being refused before any connection.
        login = '[sfclient] error occurred submitting request, POST "https://127.0.0.1:1//services/Soap/u/51.0": '
        cases = [
            ("socks5://u:s3cret@127.0.0.1:1",
             'proxy "socks5://u:***@127.0.0.1:1": only http:// proxies are supported'),
            ("http://u:s3cret@127.0.0.1:99999", 'proxy: parse "http://u:***@127.0.0.1:99999": bad port'),
            ("u:s3cret@[::1", 'proxy: parse "http://u:***@[::1": bad IPv6 address'),
        ]
        for proxy, why in cases:
            with self.subTest(proxy):
                messages = self.failed_login({"SALESFORCE_URL": "https://127.0.0.1:1", "HTTPS_PROXY": proxy},
                                             "Erreur à l'authentification pour monitor@example.com")
                self.assertIn(login + why, messages)
                self.assert_no_secret(messages)

    def test_password_in_salesforce_url_is_masked(self):
        org = self.org()
        org.login_behaviour = {"truncate": 10}
        answering = org.url.rsplit(":", 1)[1]
        # A port bound and never listened on: connections to it are refused, and no one else takes it.
        closed = socket.socket()
        self.addCleanup(closed.close)
        closed.bind(("127.0.0.1", 0))
        refusing = closed.getsockname()[1]
        cases = [
            (answering, "[sfclient] error occurred reading response data, POST "
                        f'"http://u:***@127.0.0.1:{answering}//services/Soap/u/51.0": '),
            (refusing, "[sfclient] error occurred submitting request, POST "
                       f'"http://u:***@127.0.0.1:{refusing}//services/Soap/u/51.0": '),
        ]
        for port, line in cases:
            with self.subTest(port=port):
                messages = self.failed_login({"SALESFORCE_URL": f"http://u:s3cret@127.0.0.1:{port}/"},
                                             "Erreur à l'authentification pour monitor@example.com")
                self.assertTrue([m for m in messages if m.startswith(line)], messages)
                self.assert_no_secret(messages)

    def test_line_breaks_in_the_user_name_are_escaped(self):
        org = self.org()
        org.answered_user_name = f"monitor\r\n{FORGED}\t"
        exporter = self.start(org)
        status, _, _ = exporter.request("GET", "/metrics")
        self.assertEqual(status, 200)
        exporter.wait_for_line("^User ")
        self.assertIn(f"User monitor\\r\\n{FORGED}\\t authenticated.", exporter.messages())
        self.assert_one_line_each(exporter)

    def test_line_breaks_in_a_token_refusal_are_escaped(self):
        org = self.org()
        org.token_behaviour = {"status": 400, "body": json.dumps(
            {"error": "invalid_client", "error_description": f"refused\r\n{FORGED} token\x1b[0m"})}
        exporter = harness.Exporter(env=dict(CLIENT_CREDENTIALS, SALESFORCE_URL=org.url))
        self.addCleanup(exporter.stop)
        exporter.wait_listening()
        status, _, _ = exporter.request("GET", "/metrics")
        self.assertEqual(status, 200)
        exporter.wait_for_line("^next login attempt")
        self.assertEqual(exporter.messages()[-2], "OAuth token request (client_credentials) failed: status 400: "
                                                  f"invalid_client: refused\\r\\n{FORGED} token\\x1b[0m")
        self.assert_one_line_each(exporter)
