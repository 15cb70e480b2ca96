"""Start-up as an operator sees it: settings from the environment and from .env, the refusal to run
with a missing or placeholder credential, secrets read from files, the start line naming the port,
and --help."""
import os
import re
import subprocess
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


class SecretFilesTest(harness.OrgTestCase):
    """SALESFORCE_PWD_FILE, SALESFORCE_SECURITY_TOKEN_FILE and SALESFORCE_CLIENT_TOKEN_FILE: the secret
    from a file, one trailing line feed removed."""

    def secret_file(self, content):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        path = os.path.join(tmp.name, "secret")
        with open(path, "w") as f:
            f.write(content)
        return path

    def exporter(self, org, env, dotenv=None):
        """sfprom with the SOAP credentials but those env names by file (or sets to None), not listening yet."""
        values = dict(CREDENTIALS, SALESFORCE_URL=org.url)
        values.update(env)
        exporter = harness.Exporter(env={k: v for k, v in values.items() if v is not None}, dotenv=dotenv)
        self.addCleanup(exporter.stop)
        return exporter

    def assert_never_logged(self, exporter, *secrets):
        for secret in secrets:
            self.assertFalse(any(secret in m for m in exporter.messages()), secret)

    def test_soap_secrets_from_files_log_in(self):
        org = self.org()
        exporter = self.exporter(org, {
            "SALESFORCE_PWD": None, "SALESFORCE_PWD_FILE": self.secret_file("s3cret&<pw\n"),
            "SALESFORCE_SECURITY_TOKEN": None, "SALESFORCE_SECURITY_TOKEN_FILE": self.secret_file("TOKEN123"),
            "SALESFORCE_CLIENT_TOKEN": None, "SALESFORCE_CLIENT_TOKEN_FILE": self.secret_file("app-token\n")})
        exporter.wait_listening()
        self.assertEqual(exporter.request("GET", "/metrics")[0], 200)
        self.assertEqual(len(org.sessions_issued), 1)
        self.assert_never_logged(exporter, "s3cret&<pw", "TOKEN123", "app-token")

    def test_one_trailing_line_feed_only_is_removed(self):
        org = self.org()
        exporter = self.exporter(org, {"SALESFORCE_PWD": None,
                                       "SALESFORCE_PWD_FILE": self.secret_file("s3cret&<pw\n\n")})
        exporter.wait_listening()
        with self.assertRaises(Exception):
            exporter.request("GET", "/metrics", timeout=20)
        self.assertEqual(exporter.wait_exit(), 1)  # the password kept its second line feed: refused
        self.assertEqual(exporter.messages()[-1], "Erreur à l'authentification pour monitor@example.com")
        self.assertEqual(org.sessions_issued, [])

    def test_the_consumer_secret_from_a_file_gets_a_token(self):
        org = self.org()
        path = self.secret_file("app-token\n")
        exporter = harness.Exporter(env={"SALESFORCE_URL": org.url, "SALESFORCE_AUTH": "client_credentials",
                                         "SALESFORCE_CLIENT_ID": "exporter-tests"},
                                    dotenv=f"SALESFORCE_CLIENT_TOKEN_FILE={path}\n")
        self.addCleanup(exporter.stop)
        exporter.wait_listening()
        self.assertEqual(exporter.request("GET", "/metrics")[0], 200)
        tokens = [r for r in org.requests if r["path"] == "/services/oauth2/token"]
        self.assertEqual([r["body"] for r in tokens],
                         [b"grant_type=client_credentials&client_id=exporter-tests&client_secret=app-token"])
        self.assert_never_logged(exporter, "app-token")

    def test_refusals_name_the_setting_and_never_the_content(self):
        org = self.org()
        secret = self.secret_file("s3cret&<pw")
        missing = os.path.join(os.path.dirname(secret), "missing")
        cases = [
            ("variable and file", {"SALESFORCE_PWD_FILE": secret}, None,
             ["SALESFORCE_PWD and SALESFORCE_PWD_FILE are both set: set only one of them"]),
            ("variable in the environment, file in .env", {}, f"SALESFORCE_SECURITY_TOKEN_FILE={secret}\n",
             ["SALESFORCE_SECURITY_TOKEN and SALESFORCE_SECURITY_TOKEN_FILE are both set: set only one of them"]),
            ("a file that is not there", {"SALESFORCE_CLIENT_TOKEN": None, "SALESFORCE_CLIENT_TOKEN_FILE": missing},
             None, [f"SALESFORCE_CLIENT_TOKEN_FILE: open {missing}: No such file or directory"]),
            ("a directory", {"SALESFORCE_PWD": None, "SALESFORCE_PWD_FILE": os.path.dirname(secret)}, None,
             [f"SALESFORCE_PWD_FILE: open {os.path.dirname(secret)}: not a regular file"]),
            ("an empty file", {"SALESFORCE_PWD": None, "SALESFORCE_PWD_FILE": self.secret_file("\n")}, None,
             [bad("", "SALESFORCE_PWD_FILE"), FATAL]),
            ("the placeholder", {"SALESFORCE_PWD": None,
                                 "SALESFORCE_PWD_FILE": self.secret_file("placeholder-pswd\n")}, None,
             [bad("placeholder-pswd", "SALESFORCE_PWD_FILE"), FATAL]),
        ]
        for name, env, dotenv, expected in cases:
            with self.subTest(name):
                exporter = self.exporter(org, env, dotenv)
                self.assertEqual(exporter.wait_exit(), 1)
                messages = exporter.messages()
                self.assertEqual(messages[1 if dotenv is None else 0:], expected)
                self.assert_never_logged(exporter, "s3cret&<pw")
        self.assertEqual(org.requests, [])


class HelpTest(unittest.TestCase):
    def run_sfprom(self, *arguments):
        return subprocess.run([harness.binary(), *arguments], capture_output=True, text=True, timeout=20,
                              env=harness.base_env(), stdin=subprocess.DEVNULL)

    def test_help_names_every_setting_of_the_readme_and_where_the_readme_is(self):
        with open(os.path.join(harness.ROOT, "README.md")) as f:
            readme = f.read()
        table = readme.split("## Configuration", 1)[1].split("\n\n", 2)[2].split("\n\n", 1)[0]
        settings = re.findall(r"^\| `([A-Z_]+)` \|", table, re.M)
        self.assertIn("SFPROM_LISTEN_ADDRESS", settings)
        self.assertIn("SALESFORCE_PWD_FILE", settings)
        done = self.run_sfprom("--help")
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        names = set(re.findall(r"\b[A-Z][A-Z_]{2,}\b", done.stdout))
        self.assertEqual(set(settings) - names, set())
        self.assertIn("README.md", done.stdout)
        self.assertTrue(done.stdout.startswith("usage: sfprom"), done.stdout)

    def test_help_takes_no_argument_and_an_unknown_flag_is_refused(self):
        for arguments in (["--help", "x"], ["-h"], ["--helpme"]):
            with self.subTest(arguments=arguments):
                done = self.run_sfprom(*arguments)
                self.assertEqual((done.returncode, done.stdout), (2, ""))
                self.assertEqual(done.stderr, "usage: sfprom [--check-config [FILE] | --version]\n")


if __name__ == "__main__":
    unittest.main()
