"""A stand-in Salesforce organisation over loopback: the partner-API SOAP login and the REST query
resource, speaking Salesforce's wire formats, with knobs to make either misbehave.

Python use:

    with StandInOrg(cases=[...], orders=[...]) as org:      # started on 127.0.0.1, a free port
        org.url                                             # http://127.0.0.1:PORT (https with tls_dir)
        org.login_behaviour = {"status": 201}
        org.answered_user_name = "someone\r\nelse"          # the login answer's userName
        org.query_behaviour["Case"] = {"truncate": True}
        org.requests, org.sessions_issued
        org.revoke_all()                                    # every session and token: next query 401

OAuth (oauth.py): POST /services/oauth2/token answers the client-credentials grant for client_id /
client_secret (default "exporter-tests" / "app-token") and the JWT-bearer grant for assertions
signed by the key whose public half is jwt_public_key (PEM), issued for user; org.oauth is the
TokenIssuer (its requests, issued, instance_url_override), org.token_behaviour the knobs of its
answers. Queries accept SOAP session ids and OAuth access tokens alike.

The org answers queries from one of two data models.

Aggregated rows (cases=, orders=): any query FROM Case answers the rows of cases, any query FROM
Order those of orders, each row as an AggregateResult record, whatever the rest of the statement
says. Any other object is refused (INVALID_TYPE). This is the model when objects is not given.

Records (objects=): objects maps an sObject name to its records, a record being a dict of field
name -> value (str, int, float, bool, None) and relationship name -> related record (a dict with
its own fields, or None):

    StandInOrg(objects={"Case": [{"Id": "5005g000001AbCdAAK", "Status": "New", "IsClosed": False,
                                  "Owner": {"Name": "Amélie"}, "Account": None}, ...]},
               objects_fields={"Case": ["Account.Name"]},     # optional: fields no record shows
               page_size=2000)                                # records per page of a plain query

The statement is then evaluated as Salesforce would (records.py; the language in soql.py):
    SELECT  fields and relationship paths (Status, Owner.Name, Account.Owner.Name) and aggregates
            COUNT(), COUNT(f), COUNT_DISTINCT(f), SUM(f), MAX(f), MIN(f), AVG(f), each with an
            optional alias (COUNT(Id) total)
    FROM    one object; an object objects does not hold is refused with INVALID_TYPE
    WHERE   = != <> < <= > >=, LIKE ('%' and '_'), IN (...), NOT IN (...), AND, OR, NOT and
            parentheses over literals 'text' (backslash escapes), numbers, true, false, null and
            dates; string comparisons are case-insensitive
    GROUP BY fields and paths; HAVING as WHERE, over grouped fields and aggregates
    ORDER BY fields, paths or aggregates, ASC or DESC, NULLS FIRST (the default) or NULLS LAST
    LIMIT n, OFFSET n
A query that groups or aggregates answers AggregateResult records, one per group in order of first
appearance, its columns named by alias, else by the field's own name (the last part of a path:
Owner.Name -> Name), else expr0, expr1, ... for aggregates; more than 2000 groups are refused
(EXCEEDED_ID_LIMIT). COUNT() alone answers only totalSize. Any other query answers records of the
object with their attributes (type, url), relationships as nested records with attributes of
their own (Owner and CreatedBy are Users, Account an Account) or null; beyond page_size records the
answer has "done": false and a nextRecordsUrl (/services/data/vXX.X/query/01g...-2000) that a GET
with the session answers with the next page. Names are matched case-insensitively and answered as
the data spells them. A statement that cannot be read is refused with MALFORMED_QUERY, an unknown
field or relationship with INVALID_FIELD, with Salesforce's messages (the statement's line, a ^
under the error, its row and column).

cases= or orders= may be given beside objects=: queries FROM Case or FROM Order then answer those
rows (and objects may not hold the same object).

org.query_behaviour is keyed by the object a query names: as written in FROM, capitalised, for the
aggregated rows (and for an object that does not exist); as objects spells it for records. It
applies to the pages of a nextRecordsUrl too. A behaviour is None (answer normally) or a dict of
knobs:
    status              the status to answer with
    body                the body to send instead (bytes or str); content_type to go with it
    delay               seconds to wait before answering
    hang                never answer (until stop())
    hang_after_headers  send the status line and headers (declaring the body's length), then nothing
    truncate            True: send the whole body but declare 64 bytes more, then close;
                        a number n: send only the first n bytes of the body, then close
    gzip                False: never compress (query answers are gzip-compressed when the client
                        accepts gzip)
    location            a Location header to send (with a 3xx status: a redirect)
    content_encoding    a Content-Encoding header to send with body, which is already encoded so
                        (a gzip bomb, say)
    interim             {"count": n, "then": "answer" | "close" | "hang"}: first send n interim
                        "100 Continue" answers (as a server may before its answer), then answer,
                        close the connection, or send nothing more

The knobs of login_behaviour, token_behaviour, composite_behaviour, limits_behaviour and of a
query_behaviour (for a whole query call; a Composite's subrequests keep theirs) may hold
    once                True: apply to the next answer only, then answer normally

org.keep_alive = False makes every answer close its connection (no pooling across requests).
Query answers carry "Sforce-Limit-Info: api-usage=N/15000", N counting the query calls so far, as
Salesforce reports an org's API use; org.limit_info = "<text>" sends that text instead, "" none.
org.api_limit (default 15000) is the daily limit reported, org.api_used calls counted as used before
the first one made here (so that a test can bring the org near or over its limit); org.api_calls
the REST calls made so far, org.api_usage() the (used, limit) pair.

More REST resources, each one API call (counted as above) that needs the session:
    GET  /services/data/vXX.X/queryAll/?q=   as query (the stand-in holds no deleted records); its
                                            pages follow /queryAll/01g...-2000
    GET  /services/data/vXX.X/query/?explain=<SOQL>   the query plan, the statement not run
                                            (explain.py); refused as the query would be
    POST /services/data/vXX.X/composite     (API 38.0+) query, queryAll, next-page and limits
                                            subrequests run one after the other (composite.py);
                                            each query subrequest answers as the query alone
                                            would, its object's status, body, delay and hang
                                            knobs included; org.composite_behaviour holds the
                                            knobs of the Composite call itself. Recorded with
                                            "subrequests": [{method, url, referenceId}, ...]
    GET  /services/data/vXX.X/limits/       Max and Remaining of the org's limits (limits.py),
                                            DailyApiRequests from the API use; knobs in
                                            org.limits_behaviour

What a call costs: org.call_latency seconds pass before any call (login, token, query, Composite,
limits...) is answered, and org.query_time seconds for each query run (a query, a next page, each
query subrequest of a Composite in turn): a Composite of 4 queries takes call_latency +
4 x query_time. Both default to 0 and give way when the org stops.

Command line (for tests in other languages and the demo):

    python3 org.py [--port N] [--data FILE.json] [--tls-dir DIR] [--call-latency S] [--query-time S]
                   [--exit-with-parent]

prints "stand-in org listening on <url>" and serves until killed (or, with --exit-with-parent, until
the process that started it ends). FILE.json may hold "cases", "orders", "objects",
"objects_fields", "page_size", "user", "password", "security_token", "client_id", "client_secret",
"jwt_public_key", "call_latency", "query_time", "api_limit" and "api_used". The behaviours are
reachable over HTTP too:
    POST /_stand_in/behaviour   {"login": <behaviour>, "token": <behaviour>,
                                 "query": {"Case": <behaviour>, ...}, "keep_alive": <bool>,
                                 "composite": <behaviour>, "limits": <behaviour>,
                                 "call_latency": S, "query_time": S, "api_limit": N, "api_used": N}
                                (only the members given are changed)
    GET  /_stand_in/usage       {"used": N, "limit": N, "call_latency": S, "query_time": S}: the
                                daily API requests and what a call costs
    POST /_stand_in/revoke      every session and token issued stops being valid
    GET  /_stand_in/tokens      the token requests (org.oauth.requests)
    GET  /_stand_in/requests    the recorded requests, bodies as text; "gzip" tells whether the
                                answer was compressed
    GET  /_stand_in/sessions    the session ids issued
Control requests are not recorded.
"""
import argparse
import gzip
import itertools
import json
import re
import secrets
import socket
import ssl
import sys
import threading
import urllib.parse
import xml.etree.ElementTree as ET
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from xml.sax.saxutils import escape

try:
    from . import composite, explain, limits, records, soql
    from .oauth import TokenIssuer, parse_form
    from .parent_watch import exit_with_parent
    from .test_ca import make_test_ca
except ImportError:  # run as a script
    import composite
    import explain
    import limits
    import records
    import soql
    from oauth import TokenIssuer, parse_form
    from parent_watch import exit_with_parent
    from test_ca import make_test_ca

PARTNER_NS = "urn:partner.soap.sforce.com"
SOAP_ENV_NS = "http://schemas.xmlsoap.org/soap/envelope/"
ORG_ID = "00D5g000004StNdEAK"
USER_ID = "0055g00000FbqOXAAZ"

LOGIN_PATH = re.compile(r"^/+services/Soap/u/(?P<version>[^/]+)/?$")
TOKEN_PATH = re.compile(r"^/services/oauth2/token/?$")
QUERY_PATH = re.compile(r"^/services/data/v(?P<version>[^/]+)/(?P<resource>query|queryAll)/?$")
QUERY_MORE_PATH = re.compile(
    r"^/services/data/v(?P<version>[^/]+)/(?P<resource>query|queryAll)/(?P<locator>[^/]+)-(?P<offset>\d+)/?$")
COMPOSITE_PATH = re.compile(r"^/services/data/v(?P<version>[^/]+)/composite/?$")
LIMITS_PATH = re.compile(r"^/services/data/v(?P<version>[^/]+)/limits/?$")
LOCATOR_ALPHABET = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
KEPT_CURSORS = 100
# The daily API request limit query answers report in Sforce-Limit-Info.
API_LIMIT = 15000
# Settable like the behaviours: see StandInOrg.
COST_KNOBS = ("call_latency", "query_time", "api_limit", "api_used")
FROM_OBJECT = re.compile(r"\bFROM\s+(\w+)", re.IGNORECASE)


# Written as character references, which an XML reader keeps, where it would turn a raw CR into LF.
_LINE_BREAKS = {"\r": "&#13;", "\n": "&#10;", "\t": "&#9;"}


def _login_response(url, version, session_id, user):
    email = user if "@" in user else user + "@example.com"
    server = f"{url}/services/Soap/u/{version}/{ORG_ID}"
    metadata = f"{url}/services/Soap/m/{version}/{ORG_ID}"
    return (
        '<?xml version="1.0" encoding="UTF-8"?>'
        f'<soapenv:Envelope xmlns:soapenv="{SOAP_ENV_NS}" xmlns="{PARTNER_NS}"'
        ' xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">'
        "<soapenv:Body><loginResponse><result>"
        f"<metadataServerUrl>{escape(metadata)}</metadataServerUrl>"
        "<passwordExpired>false</passwordExpired><sandbox>false</sandbox>"
        f"<serverUrl>{escape(server)}</serverUrl>"
        f"<sessionId>{escape(session_id)}</sessionId>"
        f"<userId>{USER_ID}</userId>"
        "<userInfo><accessibilityMode>false</accessibilityMode><chatterExternal>false</chatterExternal>"
        "<currencySymbol>€</currencySymbol><orgAttachmentFileSizeLimit>5242880</orgAttachmentFileSizeLimit>"
        "<orgDefaultCurrencyIsoCode>EUR</orgDefaultCurrencyIsoCode>"
        "<orgDefaultCurrencyLocale>fr_FR</orgDefaultCurrencyLocale>"
        "<orgDisallowHtmlAttachments>false</orgDisallowHtmlAttachments>"
        "<orgHasPersonAccounts>false</orgHasPersonAccounts>"
        f"<organizationId>{ORG_ID}</organizationId><organizationMultiCurrency>false</organizationMultiCurrency>"
        "<organizationName>Stand-in Org</organizationName><profileId>00e5g000000Qw3AAAS</profileId>"
        "<roleId xsi:nil=\"true\"/><sessionSecondsValid>7200</sessionSecondsValid>"
        f"<userDefaultCurrencyIsoCode xsi:nil=\"true\"/><userEmail>{escape(email)}</userEmail>"
        f"<userFullName>Monitoring Robot</userFullName><userId>{USER_ID}</userId>"
        "<userLanguage>fr</userLanguage><userLocale>fr_FR</userLocale>"
        f"<userName>{escape(user, _LINE_BREAKS)}</userName><userTimeZone>Europe/Paris</userTimeZone>"
        "<userType>Standard</userType><userUiSkin>Theme3</userUiSkin>"
        "</userInfo></result></loginResponse></soapenv:Body></soapenv:Envelope>"
    ).encode("utf-8")


def _soap_fault(code, message):
    return (
        '<?xml version="1.0" encoding="UTF-8"?>'
        f'<soapenv:Envelope xmlns:soapenv="{SOAP_ENV_NS}" xmlns:sf="urn:fault.partner.soap.sforce.com"'
        ' xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">'
        "<soapenv:Body><soapenv:Fault>"
        f"<faultcode>sf:{code}</faultcode><faultstring>{code}: {escape(message)}</faultstring>"
        f'<detail><sf:LoginFault xsi:type="sf:LoginFault"><sf:exceptionCode>{code}</sf:exceptionCode>'
        f"<sf:exceptionMessage>{escape(message)}</sf:exceptionMessage></sf:LoginFault></detail>"
        "</soapenv:Fault></soapenv:Body></soapenv:Envelope>"
    ).encode("utf-8")


def _rest_error(code, message):
    return json.dumps([{"message": message, "errorCode": code}]).encode("utf-8")


def _query_result(body):
    return _Answer(200, "application/json;charset=UTF-8", json.dumps(body, ensure_ascii=False).encode("utf-8"),
                   compressible=True)


class _Answer:
    def __init__(self, status, content_type, body, compressible=False):
        self.status = status
        self.content_type = content_type
        self.body = body
        self.compressible = compressible
        self._compressed = None

    def compressed(self):
        """The body gzip-compressed, once for every time it is sent."""
        if self._compressed is None:
            self._compressed = gzip.compress(self.body, compresslevel=6)  # what web servers commonly use
        return self._compressed


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "StandInOrg/1.0"
    sys_version = ""
    # Headers and body go out in separate writes; without this, Nagle's algorithm meeting the
    # client's delayed acknowledgement adds tens of milliseconds to every answer.
    disable_nagle_algorithm = True

    def setup(self):
        super().setup()
        self.org = self.server.org
        self.connection_id = self.org._open_connection(self.connection)

    def finish(self):
        try:
            super().finish()
        finally:
            self.org._close_connection(self.connection)

    def log_message(self, format, *args):
        pass

    def do_GET(self):
        self._serve()

    def do_POST(self):
        self._serve()

    def _serve(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        # The target as sent: http.server folds a leading "//" of self.path into "/", and the
        # login's path begins with two slashes.
        target = self.requestline.split(" ")[1] if self.requestline.count(" ") >= 2 else self.path
        path, _, query = target.partition("?")
        if path.startswith("/_stand_in/"):
            return self._send(self._control(path, body), None)
        record = {
            "method": self.command, "path": path, "query": query, "headers": dict(self.headers.items()),
            "body": body, "connection": self.connection_id, "gzip": False,
        }
        self.org._record(record)
        self.org._wait(self.org.call_latency)
        if self.command == "POST" and LOGIN_PATH.match(path):
            self._send(self._login(LOGIN_PATH.match(path)["version"], body), self.org.take_behaviour("login"),
                       record)
        elif self.command == "POST" and TOKEN_PATH.match(path):
            status, answer = self.org.oauth.answer(parse_form(body), self.org.url)
            self._send(_Answer(status, "application/json;charset=UTF-8", json.dumps(answer).encode("utf-8")),
                       self.org.take_behaviour("token"), record)
        elif self.command == "GET" and QUERY_PATH.match(path):
            found = QUERY_PATH.match(path)
            answer, kind = self._query(found["version"], query, found["resource"])
            self._send(answer, self.org.take_behaviour("query", kind), record, rest=True)
        elif self.command == "GET" and QUERY_MORE_PATH.match(path):
            found = QUERY_MORE_PATH.match(path)
            answer, kind = self._query_more(found["version"], found["locator"], int(found["offset"]),
                                            found["resource"])
            self._send(answer, self.org.take_behaviour("query", kind), record, rest=True)
        elif self.command == "POST" and COMPOSITE_PATH.match(path):
            answer = self._composite(COMPOSITE_PATH.match(path)["version"], body, record)
            self._send(answer, self.org.take_behaviour("composite"), record, rest=True)
        elif self.command == "GET" and LIMITS_PATH.match(path):
            answer, limit_info = self._limits()
            self._send(answer, self.org.take_behaviour("limits"), record, rest=True, limit_info=limit_info)
        else:
            self._send(_Answer(404, "application/json",
                               _rest_error("NOT_FOUND", "The requested resource does not exist")), None)

    def _login(self, version, body):
        try:
            root = ET.fromstring(body)
        except ET.ParseError:
            return _Answer(500, "text/xml;charset=UTF-8", _soap_fault("UNKNOWN_EXCEPTION", "Unable to parse the request"))
        user = root.findtext(f".//{{{PARTNER_NS}}}username") or ""
        password = root.findtext(f".//{{{PARTNER_NS}}}password") or ""
        org = self.org
        if user != org.user or password != org.password + org.security_token:
            return _Answer(500, "text/xml;charset=UTF-8", _soap_fault(
                "INVALID_LOGIN", "Invalid username, password, security token; or user locked out."))
        session_id = f"{ORG_ID[:15]}!{secrets.token_urlsafe(72)}"
        org._issue(session_id)
        shown = user if org.answered_user_name is None else org.answered_user_name
        return _Answer(200, "text/xml;charset=UTF-8", _login_response(org.url, version, session_id, shown))

    def _unauthorised(self):
        """The answer to a request without a valid session, or None."""
        credential = self.headers.get("Authorization", "")
        token = credential[7:] if credential.startswith("Bearer ") else None
        if token is None or (token not in self.org.sessions_issued and not self.org.oauth.valid(token)):
            return _Answer(401, "application/json", _rest_error("INVALID_SESSION_ID", "Session expired or invalid"))
        return None

    def _query(self, version, query, resource="query"):
        """The answer to a query (or to its explain) and the kind of behaviour that applies to it."""
        refusal = self._unauthorised()
        if refusal:
            return refusal, None
        parameters = urllib.parse.parse_qs(query, keep_blank_values=True)
        if "explain" in parameters and "q" not in parameters:
            return self._explain(version, parameters["explain"][0])
        return self._run_query(version, parameters.get("q", [""])[0], resource)

    def _run_query(self, version, statement, resource="query"):
        """The answer to a statement, which takes the org's query_time, and the kind of behaviour that
        applies to it."""
        org = self.org
        org._wait(org.query_time)
        found = FROM_OBJECT.search(statement)
        kind = found[1] if found else ""
        if org.objects is None or org._answers_with_rows(kind):
            return self._aggregate_rows(kind)
        try:
            result = records.run(statement, org.objects, org.objects_fields, version)
        except soql.QueryError as error:
            return (_Answer(400, "application/json", _rest_error(error.code, error.message(statement))),
                    records.find_object(org.objects, kind) or kind)
        return _query_result(org._page(result, version, 0, resource=resource)), result.object_name

    def _query_more(self, version, locator, offset, resource="query"):
        """The answer to a nextRecordsUrl and the kind of behaviour that applies to it."""
        refusal = self._unauthorised()
        if refusal:
            return refusal, None
        return self._run_query_more(version, locator, offset, resource)

    def _run_query_more(self, version, locator, offset, resource="query"):
        org = self.org
        org._wait(org.query_time)
        result = org._cursor(locator)
        if result is None:
            refusal = _rest_error("INVALID_QUERY_LOCATOR", "invalid query locator")
            return _Answer(400, "application/json", refusal), None
        return _query_result(org._page(result, version, offset, locator, resource)), result.object_name

    def _explain(self, version, statement):
        """The query plan of a statement, which is not run, and the kind of behaviour that applies."""
        org = self.org
        found = FROM_OBJECT.search(statement)
        kind = found[1] if found else ""
        rows_model = org.objects is None or org._answers_with_rows(kind)
        behaviour = kind.capitalize() if rows_model else records.find_object(org.objects, kind) or kind
        try:
            if rows_model:
                rows = {"case": org.cases, "order": org.orders}.get(kind.lower())
                plan = explain.explain_rows(statement, kind.capitalize(), rows)
            else:
                plan = explain.explain_records(statement, org.objects, org.objects_fields, version)
        except soql.QueryError as error:
            return _Answer(400, "application/json", _rest_error(error.code, error.message(statement))), behaviour
        return _query_result(plan), behaviour

    def _composite(self, version, body, record):
        refusal = self._unauthorised()
        if refusal:
            return refusal
        try:
            available = float(version) >= composite.FIRST_VERSION
        except ValueError:
            available = False
        if not available:
            return _Answer(404, "application/json", _rest_error("NOT_FOUND", "The requested resource does not exist"))
        record["subrequests"] = []
        try:
            plan = composite.read(body)
        except composite.Refusal as refused:
            return _Answer(refused.status, "application/json;charset=UTF-8",
                           json.dumps(refused.body, ensure_ascii=False).encode("utf-8"))
        record["subrequests"] = [s.recorded() for s in plan.subrequests]
        return _query_result(composite.run(plan, self._subrequest))

    def _subrequest(self, subrequest):
        """A composite subrequest's (status, body, headers), run as the request alone would be, the
        object's status, body, delay and hang knobs included."""
        org = self.org
        if subrequest.kind is None:
            return 404, composite.error("NOT_FOUND", "The requested resource does not exist"), {}
        if subrequest.method != "GET":
            return 405, composite.error("METHOD_NOT_ALLOWED", f"HTTP Method '{subrequest.method}' not allowed. "
                                                              "Allowed are GET,HEAD"), {}
        found = subrequest.found
        if subrequest.kind == "limits":
            return 200, limits.body(*org.api_usage()), {}
        if subrequest.kind == "query":
            statement = urllib.parse.parse_qs(found["query"], keep_blank_values=True).get("q", [""])[0]
            answer, kind = self._run_query(found["version"], statement, found["resource"])
        else:
            answer, kind = self._run_query_more(found["version"], found["locator"], int(found["offset"]),
                                                found["resource"])
        knobs = org.query_behaviour.get(kind) or {}
        if knobs.get("hang"):
            org._stopping.wait()
        if knobs.get("delay"):
            org._stopping.wait(float(knobs["delay"]))
        status = int(knobs.get("status", answer.status))
        body = knobs.get("body", answer.body)
        text = body.decode("utf-8", "replace") if isinstance(body, bytes) else body
        try:
            value = json.loads(text)
        except ValueError:
            value = text
        return status, value, {}

    def _limits(self):
        """The answer to the limits resource, and the Sforce-Limit-Info of the call it counts as."""
        refusal = self._unauthorised()
        if refusal:
            return refusal, None
        limit_info = self.org.next_limit_info()
        return _query_result(limits.body(*self.org.api_usage())), limit_info

    def _aggregate_rows(self, kind):
        """The answer from the rows given as cases= or orders=, already aggregated."""
        org = self.org
        if org.cache_answers and kind.lower() in org._answer_cache:
            return org._answer_cache[kind.lower()], kind.capitalize()
        rows = {"case": org.cases, "order": org.orders}.get(kind.lower())
        if rows is None:
            return _Answer(400, "application/json", _rest_error(
                "INVALID_TYPE", f"sObject type '{kind}' is not supported.")), kind
        shaped = [{"attributes": {"type": "AggregateResult"}, **row} for row in rows]
        body = json.dumps({"totalSize": len(shaped), "done": True, "records": shaped}, ensure_ascii=False)
        answer = _Answer(200, "application/json;charset=UTF-8", body.encode("utf-8"), compressible=True)
        if org.cache_answers:
            org._answer_cache[kind.lower()] = answer
        return answer, kind.capitalize()

    def _control(self, path, body):
        org = self.org
        if path == "/_stand_in/behaviour" and self.command == "POST":
            change = json.loads(body or b"{}")
            if "login" in change:
                org.login_behaviour = change["login"]
            for kind, behaviour in (change.get("query") or {}).items():
                org.query_behaviour[kind] = behaviour
            if "keep_alive" in change:
                org.keep_alive = bool(change["keep_alive"])
            if "token" in change:
                org.token_behaviour = change["token"]
            if "composite" in change:
                org.composite_behaviour = change["composite"]
            if "limits" in change:
                org.limits_behaviour = change["limits"]
            for knob in COST_KNOBS:
                if knob in change:
                    setattr(org, knob, change[knob])
            return _Answer(200, "application/json", b"{}")
        if path == "/_stand_in/revoke" and self.command == "POST":
            org.revoke_all()
            return _Answer(200, "application/json", b"{}")
        if path == "/_stand_in/tokens":
            return _Answer(200, "application/json", json.dumps(org.oauth.requests).encode("utf-8"))
        if path == "/_stand_in/requests":
            recorded = [dict(r, body=r["body"].decode("utf-8", "replace")) for r in org.requests]
            return _Answer(200, "application/json", json.dumps(recorded).encode("utf-8"))
        if path == "/_stand_in/usage":
            used, limit = org.api_usage()
            usage = {"used": used, "limit": limit, "call_latency": org.call_latency, "query_time": org.query_time}
            return _Answer(200, "application/json", json.dumps(usage).encode("utf-8"))
        if path == "/_stand_in/sessions":
            return _Answer(200, "application/json", json.dumps(org.sessions_issued).encode("utf-8"))
        return _Answer(404, "application/json", b"{}")

    def _send(self, answer, behaviour, record=None, rest=False, limit_info=None):
        knobs = behaviour or {}
        stopping = self.org._stopping
        if knobs.get("hang"):
            stopping.wait()
            self.close_connection = True
            return
        if knobs.get("delay"):
            stopping.wait(float(knobs["delay"]))
        interim = knobs.get("interim")
        if interim:
            self.wfile.write(b"HTTP/1.1 100 Continue\r\n\r\n" * int(interim.get("count", 1)))
            self.wfile.flush()
            then = interim.get("then", "answer")
            if then in ("close", "hang"):
                if then == "hang":
                    stopping.wait()
                self.close_connection = True
                return
        status = int(knobs.get("status", answer.status))
        body = knobs.get("body", answer.body)
        body = body.encode("utf-8") if isinstance(body, str) else body
        content_type = knobs.get("content_type", answer.content_type)
        truncate = knobs.get("truncate")
        compress = (answer.compressible and "body" not in knobs and truncate is None and knobs.get("gzip", True)
                    and "gzip" in self.headers.get("Accept-Encoding", ""))
        if compress:
            body = answer.compressed()
            if record is not None:
                record["gzip"] = True
        closing = truncate is not None or not self.org.keep_alive

        self.send_response(status)
        self.send_header("Content-Type", content_type)
        if compress:
            self.send_header("Content-Encoding", "gzip")
        elif knobs.get("content_encoding"):
            self.send_header("Content-Encoding", knobs["content_encoding"])
        if rest:
            if limit_info is None:
                limit_info = self.org.next_limit_info()
            if limit_info:
                self.send_header("Sforce-Limit-Info", limit_info)
        if knobs.get("location"):
            self.send_header("Location", knobs["location"])
        if status not in (204, 304) and status >= 200:
            declared = len(body) + 64 if truncate is True else len(body)
            self.send_header("Content-Length", str(declared))
        if closing:
            self.send_header("Connection", "close")
        self.end_headers()
        if knobs.get("hang_after_headers"):
            self.wfile.flush()
            stopping.wait()
            self.close_connection = True
            return
        if truncate is not None and truncate is not True:
            body = body[:int(truncate)]
        if status not in (204, 304):
            self.wfile.write(body)
        if closing:
            self.close_connection = True


class _Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    # socketserver's default of 5 resets connections when a score of scrapes log in at once; a
    # real server's backlog is far larger.
    request_queue_size = 128

    def __init__(self, address, org, tls_context):
        self.org = org
        self.tls_context = tls_context
        super().__init__(address, _Handler)

    def get_request(self):
        sock, address = super().get_request()
        if self.tls_context is not None:
            # The handshake happens on the connection's own thread, at its first read.
            sock = self.tls_context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False)
        return sock, address

    def handle_error(self, request, client_address):
        error = sys.exc_info()[1]
        if isinstance(error, (OSError, ssl.SSLError)):
            return  # a client that went away or refused our certificate
        super().handle_error(request, client_address)


class StandInOrg:
    def __init__(self, cases=None, orders=None, user="monitor@example.com", password="s3cret&<pw",
                 security_token="TOKEN123", tls_dir=None, objects=None, objects_fields=None, page_size=2000,
                 client_id="exporter-tests", client_secret="app-token", jwt_public_key=None,
                 cache_answers=False, call_latency=0.0, query_time=0.0, api_limit=API_LIMIT, api_used=0):
        self.cases = list(cases or [])
        # Benchmarks: the answers for cases= and orders= are built (and compressed) once and kept,
        # so that the stand-in answers in well under the time sfprom takes; rows changed later are
        # then not seen.
        self.cache_answers = cache_answers
        self._answer_cache = {}
        self.orders = list(orders or [])
        self.objects = None if objects is None else {name: list(rows) for name, rows in objects.items()}
        self.objects_fields = dict(objects_fields or {})
        self.page_size = page_size
        self._rows_given = {"case": cases is not None, "order": orders is not None}
        for kind, given in self._rows_given.items():
            if given and self.objects is not None and records.find_object(self.objects, kind):
                raise ValueError(f"{kind.capitalize()} given both as {kind}s= and in objects=")
        self.user = user
        self.password = password
        self.security_token = security_token
        self.tls_dir = tls_dir
        self.login_behaviour = None
        # The userName a successful login answers with, when it is not the user who logged in.
        self.answered_user_name = None
        self.token_behaviour = None
        # The connected app: OAuth token requests for client credentials and JWT bearer assertions.
        self.oauth = TokenIssuer(client_id, client_secret, user, public_key_pem=jwt_public_key)
        self.query_behaviour = {"Case": None, "Order": None}
        self.composite_behaviour = None
        self.limits_behaviour = None
        self.keep_alive = True
        # What a call costs a real org: seconds before any call is answered, and seconds for each
        # query run (each query subrequest of a Composite too, one after the other).
        self.call_latency = float(call_latency)
        self.query_time = float(query_time)
        # The daily API request limit, and calls counted as used before the first one made here.
        self.api_limit = int(api_limit)
        self.api_used = int(api_used)
        # The Sforce-Limit-Info header of query answers: None counts the org's REST calls against
        # API_LIMIT, as Salesforce does; a text is sent as it is, "" sends no header.
        self.limit_info = None
        self._rest_calls = 0
        self.requests = []
        self.sessions_issued = []
        self._lock = threading.Lock()
        self._connection_ids = itertools.count(1)
        self._connections = set()
        self._stopping = threading.Event()
        self._server = None
        self._thread = None
        self._cursors = {}

    def next_limit_info(self):
        """Counts one REST call; the Sforce-Limit-Info to answer it with."""
        with self._lock:
            self._rest_calls += 1
            if self.limit_info is not None:
                return self.limit_info
            return f"api-usage={self._rest_calls + self.api_used}/{self.api_limit}"

    def api_usage(self):
        """(used, limit) of the daily API requests."""
        with self._lock:
            return self._rest_calls + self.api_used, self.api_limit

    @property
    def api_calls(self):
        """REST calls counted since the org started (queries, query-more pages, Composite, limits)."""
        with self._lock:
            return self._rest_calls

    def _wait(self, seconds):
        """Waits, unless the org is stopping."""
        if seconds > 0:
            self._stopping.wait(seconds)

    @property
    def url(self):
        host, port = self._server.server_address[:2]
        return f"{'https' if self.tls_dir else 'http'}://{host}:{port}"

    def start(self, port=0):
        context = None
        if self.tls_dir:
            paths = make_test_ca(self.tls_dir)
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(paths["cert"], paths["key"])
            context.set_alpn_protocols(["http/1.1"])
        self._server = _Server(("127.0.0.1", port), self, context)
        self._thread = threading.Thread(target=self._server.serve_forever, name="stand-in-org", daemon=True)
        self._thread.start()
        return self

    def stop(self):
        if self._server is None:
            return
        self._stopping.set()
        self._server.shutdown()
        with self._lock:
            open_connections = list(self._connections)
        for connection in open_connections:
            try:
                connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        self._server.server_close()
        self._thread.join(timeout=10)
        self._server = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def _record(self, request):
        with self._lock:
            self.requests.append(request)

    def _issue(self, session_id):
        with self._lock:
            self.sessions_issued.append(session_id)

    def take_behaviour(self, name, kind=None):
        """The knobs org.<name>_behaviour (for a query, org.query_behaviour[kind]) sets for the answer
        about to be sent; knobs holding "once": True are then dropped."""
        with self._lock:
            holder = getattr(self, name + "_behaviour")
            behaviour = holder.get(kind) if name == "query" else holder
            if behaviour and behaviour.get("once"):
                if name == "query":
                    holder[kind] = None
                else:
                    setattr(self, name + "_behaviour", None)
            return behaviour

    def revoke_all(self):
        """Every session and token issued so far stops being valid: the next query gets 401."""
        with self._lock:
            self.sessions_issued.clear()
        self.oauth.revoke_all()

    def _answers_with_rows(self, kind):
        """Whether a query FROM kind is answered from the cases= or orders= rows."""
        return self._rows_given.get(kind.lower(), False)

    def _page(self, result, version, offset, locator=None, resource="query"):
        """The query answer holding result's records from offset on: all of them, or one page and
        the nextRecordsUrl of the rest."""
        end = offset + max(1, int(self.page_size)) if result.pageable else len(result.records)
        body = {"totalSize": result.total_size, "done": end >= len(result.records)}
        if not body["done"]:
            if locator is None:
                locator = "01g" + "".join(secrets.choice(LOCATOR_ALPHABET) for _ in range(15))
                with self._lock:
                    self._cursors[locator] = result
                    while len(self._cursors) > KEPT_CURSORS:
                        del self._cursors[next(iter(self._cursors))]
            body["nextRecordsUrl"] = f"/services/data/v{version}/{resource}/{locator}-{end}"
        body["records"] = result.records[offset:end]
        return body

    def _cursor(self, locator):
        with self._lock:
            return self._cursors.get(locator)

    def _open_connection(self, connection):
        with self._lock:
            self._connections.add(connection)
            return next(self._connection_ids)

    def _close_connection(self, connection):
        with self._lock:
            self._connections.discard(connection)


def main(argv=None):
    parser = argparse.ArgumentParser(description="A stand-in Salesforce organisation on 127.0.0.1.")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--exit-with-parent", action="store_true",
                        help="end when the process that started this one ends (tests use it)")
    parser.add_argument("--data", help="JSON file with cases, orders, objects, objects_fields, page_size, user, "
                                       "password, security_token")
    parser.add_argument("--tls-dir", help="serve HTTPS with a test CA kept in this directory")
    parser.add_argument("--call-latency", type=float, help="seconds added to every API call")
    parser.add_argument("--query-time", type=float, help="seconds each query takes")
    args = parser.parse_args(argv)
    data = {}
    if args.data:
        with open(args.data, encoding="utf-8") as f:
            data = json.load(f)
    settings = {k: data[k] for k in ("cases", "orders", "objects", "objects_fields", "page_size", "user", "password",
                                     "security_token", "client_id", "client_secret", "jwt_public_key") + COST_KNOBS
                if k in data}
    for knob in ("call_latency", "query_time"):
        if getattr(args, knob) is not None:
            settings[knob] = getattr(args, knob)
    org = StandInOrg(tls_dir=args.tls_dir, **settings).start(args.port)
    print(f"stand-in org listening on {org.url}", flush=True)
    if args.exit_with_parent:
        exit_with_parent()
    try:
        threading.Event().wait()
    except KeyboardInterrupt:
        pass
    finally:
        org.stop()


if __name__ == "__main__":
    main()
