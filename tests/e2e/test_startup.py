"""Start-up as an operator sees it: settings from the environment and from .env, the refusal to run
with a missing or placeholder credential, and the start line naming the port."""
import os
import tempfile
import unittest

from e2e import harness

NO_ENV = "No .env file to load"
FATAL = ("Les paramètres d'environnements ne sont pas définis. Vérifiez que votre fichier '.env' soit bien "
         "présent et correspond aux valeurs attendu du 'env.example'")
PLACEHOLDERS = {
    "SALESFORCE_CLIENT_ID": "default-client-id",
    "SALESFORCE_CLIENT_TOKEN": "unset-app-credential",
    "SALESFORCE_USER": "default-username",
    "SALESFORCE_PWD": "placeholder-pswd",
    "SALESFORCE_SECURITY_TOKEN": "placeholder-hidden-key",
}
CREDENTIALS = harness.VALID_CREDENTIALS
DIRECTORY = object()  # a .env that is a directory, not a file


def credentials(**changes):
    values = dict(CREDENTIALS)
    values.update(changes)
    return values


def dotenv_of(values, extra_lines=()):
    return "".join(f"{k}={v}\n" for k, v in values.items()) + "".join(line + "\n" for line in extra_lines)


def bad(value, name):
    return f"{value} : Bad {name}"


def start_line(port):
    return f"Server start and listen on port {port} ..."


def example_dotenv():
    with open(os.path.join(harness.ROOT, "env.example")) as f:
        return f.read()


class StartupTest(unittest.TestCase):
    def run_exporter(self, env, dotenv, port=None):
        """Starts sfprom in a fresh directory; the caller uses it as a context manager."""
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        if dotenv is DIRECTORY:
            os.mkdir(os.path.join(tmp.name, ".env"))
            dotenv = None
        return harness.Exporter(env=env, cwd=tmp.name, dotenv=dotenv, port=port)

    def assert_log_format(self, exporter):
        for line in exporter.raw_lines():
            self.assertRegex(line, harness.LOG_PREFIX)

    def test_refuses_to_start_without_valid_credentials(self):
        cases = [
            ("nothing set", {}, None, [NO_ENV, bad("", "SALESFORCE_CLIENT_ID"), FATAL]),
            ("empty client token", credentials(SALESFORCE_CLIENT_TOKEN=""), None,
             [NO_ENV, bad("", "SALESFORCE_CLIENT_TOKEN"), FATAL]),
            ("only the first failing variable", credentials(SALESFORCE_USER="", SALESFORCE_PWD=""), None,
             [NO_ENV, bad("", "SALESFORCE_USER"), FATAL]),
            ("empty variable in the environment beats .env", {"SALESFORCE_USER": ""}, dotenv_of(CREDENTIALS),
             [bad("", "SALESFORCE_USER"), FATAL]),
            ("placeholder in the environment beats .env", {"SALESFORCE_PWD": "placeholder-pswd"},
             dotenv_of(CREDENTIALS), [bad("placeholder-pswd", "SALESFORCE_PWD"), FATAL]),
            ("a bad line in .env sets nothing", {}, dotenv_of(CREDENTIALS, ["PORT=0", "NO SEPARATOR"]),
             [NO_ENV, bad("", "SALESFORCE_CLIENT_ID"), FATAL]),
            (".env is a directory", {}, DIRECTORY, [NO_ENV, bad("", "SALESFORCE_CLIENT_ID"), FATAL]),
            ("env.example copied unchanged", {}, example_dotenv(),
             [bad("default-client-id", "SALESFORCE_CLIENT_ID"), FATAL]),
        ] + [
            (f"{name} placeholder", credentials(**{name: placeholder}), None, [NO_ENV, bad(placeholder, name), FATAL])
            for name, placeholder in PLACEHOLDERS.items()
        ]
        for name, env, dotenv, expected in cases:
            with self.subTest(name), self.run_exporter(env, dotenv) as exporter:
                status = exporter.wait_exit()
                self.assertEqual(exporter.messages(), expected)
                self.assertEqual(exporter.stdout_lines(), [])
                self.assertEqual(status, 1)
                self.assert_log_format(exporter)

    def test_starts_with_valid_credentials(self):
        # port: the PORT variable of the environment (None: unset). The empty and unset PORT cases
        # only read the start line: what listens on 3000 is no concern of theirs.
        cases = [
            ("credentials from the environment", credentials(), None, "0", [NO_ENV, start_line(0)]),
            ("placeholder differing in case", credentials(SALESFORCE_USER="Default-Username"), None, "0",
             [NO_ENV, start_line(0)]),
            ("PORT empty", credentials(), None, "", [NO_ENV, start_line(3000)]),
            ("PORT unset", credentials(), None, None, [NO_ENV, start_line(3000)]),
            ("everything from .env", {}, dotenv_of(credentials(PORT="0")), None, [start_line(0)]),
            (".env with export, quotes, comments and CRLF", {},
             "# sfprom\r\n"
             "export SALESFORCE_CLIENT_ID=exporter-tests # the app\r\n"
             "SALESFORCE_CLIENT_TOKEN: 'app-token'\r\n"
             "SALESFORCE_USER = \"monitor@example.com\"\r\n"
             "\r\n"
             "SALESFORCE_PWD='s3cret&<pw'\r\n"
             "SALESFORCE_SECURITY_TOKEN=TOKEN123\r\n"
             "PORT=\"0\"\r\n", None, [start_line(0)]),
            ("environment beats .env", {}, dotenv_of(credentials(PORT="1")), "0", [start_line(0)]),
            ("empty PORT in the environment beats .env", {}, dotenv_of(credentials(PORT="0")), "",
             [start_line(3000)]),
            ("a bad line in .env leaves the environment alone", credentials(), "PORT=1\nNO SEPARATOR\n", "0",
             [NO_ENV, start_line(0)]),
        ]
        for name, env, dotenv, port, expected in cases:
            with self.subTest(name), self.run_exporter(env, dotenv, port) as exporter:
                exporter.wait_for_line(r"^Server start and listen on port ")
                messages = exporter.messages()
                self.assertEqual(messages[:len(expected)], expected)
                self.assertEqual(exporter.stdout_lines(), [])
                self.assert_log_format(exporter)
                for secret in (CREDENTIALS["SALESFORCE_PWD"], CREDENTIALS["SALESFORCE_SECURITY_TOKEN"]):
                    self.assertFalse(any(secret in m for m in messages), secret)


if __name__ == "__main__":
    unittest.main()
