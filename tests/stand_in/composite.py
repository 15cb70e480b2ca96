"""The REST Composite resource (POST /services/data/vXX.X/composite, API 38.0 and later) as
Salesforce answers it, for the subrequests the stand-in org serves: Query and QueryAll
(/services/data/vXX.X/query/?q=..., /queryAll/?q=...), the next page of either (a nextRecordsUrl)
and Limits (/services/data/vXX.X/limits/).

    plan = composite.read(body)              # a Plan, or raises Refusal (the whole answer)
    answer = composite.run(plan, execute)    # {"compositeResponse": [...]}, or the refusal of the plan

execute(subrequest) answers one subrequest: (status, body as JSON value, headers). Subrequests run
serially, in their order, as Salesforce runs them when they cannot be collated (only sObject
subrequests can). Each answers with its own httpStatusCode and body, a failure with Salesforce's
[{"errorCode", "message"}] list. With allOrNone false a failing subrequest fails alone; with
allOrNone true the first failure stops the run and every other subrequest answers 400
PROCESSING_HALTED.

The documented shapes:
    https://developer.salesforce.com/docs/atlas.en-us.api_rest.meta/api_rest/requests_composite.htm
    https://developer.salesforce.com/docs/atlas.en-us.api_rest.meta/api_rest/resources_composite_subrequest_result.htm
At most 25 subrequests, at most 5 of them query operations (Query, QueryAll, and the next page of
either): a request over either ceiling is answered 200 with one result whose referenceId is null,
as recorded from Salesforce for the 25 ("The request can’t contain more than 25 operations.",
LIMIT_EXCEEDED); the query ceiling is answered alike. A body that is not a composite request is
refused 400 JSON_PARSER_ERROR, as is a referenceId that is missing or not made of letters, digits
and underscores (starting with a letter or digit), with the message Salesforce gives since API 54.0.
"""
import json
import re

MAX_SUBREQUESTS = 25
MAX_QUERIES = 5
FIRST_VERSION = 38.0

REFERENCE_ID = re.compile(r"^[A-Za-z0-9][A-Za-z0-9_]*$")
QUERY_URL = re.compile(r"^/services/data/v(?P<version>[^/]+)/(?P<resource>query|queryAll)/?\?(?P<query>.*)$")
QUERY_MORE_URL = re.compile(
    r"^/services/data/v(?P<version>[^/]+)/(?P<resource>query|queryAll)/(?P<locator>[^/?]+)-(?P<offset>\d+)/?$")
LIMITS_URL = re.compile(r"^/services/data/v(?P<version>[^/]+)/limits/?$")

TOO_MANY_SUBREQUESTS = f"The request can’t contain more than {MAX_SUBREQUESTS} operations."
TOO_MANY_QUERIES = f"The request can’t contain more than {MAX_QUERIES} query operations."
HALTED = "The transaction was rolled back since another operation in the same transaction failed."


def error(code, message):
    return [{"errorCode": code, "message": message}]


class Refusal(Exception):
    """A composite request refused as a whole: the status and JSON value of the answer."""

    def __init__(self, status, body):
        super().__init__(status)
        self.status = status
        self.body = body


class Subrequest:
    """One subrequest: its method, url and referenceId as sent, and what the stand-in makes of the
    url: kind is "query" (Query or QueryAll), "query_more" (a next page), "limits" or None, and
    found the url's parts (version, resource, query or locator and offset)."""

    def __init__(self, method, url, reference_id):
        self.method = method
        self.url = url
        self.reference_id = reference_id
        self.kind, self.found = None, None
        for kind, pattern in (("query", QUERY_URL), ("query_more", QUERY_MORE_URL), ("limits", LIMITS_URL)):
            found = pattern.match(url)
            if found:
                self.kind, self.found = kind, found
                break

    @property
    def queries(self):
        return self.kind in ("query", "query_more")

    def recorded(self):
        return {"method": self.method, "url": self.url, "referenceId": self.reference_id}


class Plan:
    def __init__(self, all_or_none, subrequests, refusal=None):
        self.all_or_none = all_or_none
        self.subrequests = subrequests
        self.refusal = refusal  # an error list answered as the one result, or None


def _parser_error(message):
    return Refusal(400, error("JSON_PARSER_ERROR", message))


def _bad_reference(reference_id):
    shown = "null" if reference_id is None else reference_id
    return _parser_error(f"Provided referenceId ('{shown}') must start with a letter or a number, and it can "
                         "contain only letters, numbers and underscores ('_').")


def read(body):
    """The Plan of a composite request's body (bytes), or Refusal."""
    try:
        request = json.loads(body.decode("utf-8"))
    except (UnicodeDecodeError, ValueError) as problem:
        line, column = getattr(problem, "lineno", 1), getattr(problem, "colno", 1)
        raise _parser_error(f"Unexpected character: expected a valid value at [line:{line}, column:{column}]") \
            from None
    if not isinstance(request, dict) or not isinstance(request.get("compositeRequest"), list):
        raise _parser_error("Cannot deserialize the request: compositeRequest, a list of subrequests, is required")
    all_or_none = request.get("allOrNone", False)
    if not isinstance(all_or_none, bool):
        raise _parser_error("Cannot deserialize value of type `boolean` for allOrNone")
    subrequests = []
    for entry in request["compositeRequest"]:
        if not isinstance(entry, dict) or not isinstance(entry.get("method"), str) \
                or not isinstance(entry.get("url"), str):
            raise _parser_error("Cannot deserialize a subrequest: method and url are required")
        reference_id = entry.get("referenceId")
        if not isinstance(reference_id, str) or not REFERENCE_ID.match(reference_id):
            raise _bad_reference(reference_id)
        subrequests.append(Subrequest(entry["method"], entry["url"], reference_id))
    refusal = None
    if len(subrequests) > MAX_SUBREQUESTS:
        refusal = error("LIMIT_EXCEEDED", TOO_MANY_SUBREQUESTS)
    elif sum(1 for s in subrequests if s.queries) > MAX_QUERIES:
        refusal = error("LIMIT_EXCEEDED", TOO_MANY_QUERIES)
    return Plan(all_or_none, subrequests, refusal)


def _result(reference_id, status, body, headers=None):
    return {"body": body, "httpHeaders": dict(headers or {}), "httpStatusCode": status, "referenceId": reference_id}


def run(plan, execute):
    """The compositeResponse of plan, each subrequest answered by execute in order."""
    if plan.refusal is not None:
        return {"compositeResponse": [_result(None, 400, plan.refusal)]}
    results = []
    failed = False
    for subrequest in plan.subrequests:
        if failed and plan.all_or_none:
            results.append(_result(subrequest.reference_id, 400, error("PROCESSING_HALTED", HALTED)))
            continue
        status, body, headers = execute(subrequest)
        results.append(_result(subrequest.reference_id, status, body, headers))
        failed = failed or status >= 400
    if failed and plan.all_or_none:
        halted = error("PROCESSING_HALTED", HALTED)
        results = [r if r["httpStatusCode"] >= 400 else _result(r["referenceId"], 400, halted) for r in results]
    return {"compositeResponse": results}
