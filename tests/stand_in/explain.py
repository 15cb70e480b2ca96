"""Query plans for GET /services/data/vXX.X/query/?explain=<SOQL>, which Salesforce answers without
running the statement (API 30.0 and later):
    https://developer.salesforce.com/docs/atlas.en-us.api_rest.meta/api_rest/resources_query_performance_feedback.htm
    https://developer.salesforce.com/docs/atlas.en-us.api_rest.meta/api_rest/dome_query_explain.htm

    {"plans": [{"cardinality": 4, "fields": [], "leadingOperationType": "TableScan",
                "notes": [{"description": "Not considering filter for optimization because unindexed",
                           "fields": ["IsDeleted"], "tableEnumOrId": "Case"}],
                "relativeCost": 1.0167, "sobjectCardinality": 5, "sobjectType": "Case"}]}

The stand-in has no index, so its one plan is always a table scan over the object, its cost growing
with the object's size. A statement it would refuse to run is refused alike (soql.QueryError):
MALFORMED_QUERY, INVALID_FIELD or INVALID_TYPE with Salesforce's messages.
"""
try:
    from . import records, soql
except ImportError:  # run as a script
    import records
    import soql

UNINDEXED = "Not considering filter for optimization because unindexed"


def _filtered_fields(condition):
    """The fields of the object itself (not through a relationship) that a WHERE clause compares."""
    if condition is None:
        return []
    if isinstance(condition, soql.Comparison):
        left = condition.left
        return [left.names[0]] if isinstance(left, soql.Path) and len(left.names) == 1 else []
    if isinstance(condition, soql.Not):
        return _filtered_fields(condition.condition)
    return [name for inner in condition.conditions for name in _filtered_fields(inner)]


def plan(sobject, cardinality, sobject_cardinality, filtered=()):
    notes = [{"description": UNINDEXED, "fields": ["IsDeleted"], "tableEnumOrId": sobject}]
    seen = {"isdeleted"}
    for name in filtered:
        if name.lower() not in seen:
            seen.add(name.lower())
            notes.append({"description": UNINDEXED, "fields": [name], "tableEnumOrId": sobject})
    return {"plans": [{
        "cardinality": cardinality, "fields": [], "leadingOperationType": "TableScan", "notes": notes,
        "relativeCost": round(1 + sobject_cardinality / 300, 4), "sobjectCardinality": sobject_cardinality,
        "sobjectType": sobject,
    }]}


def explain_records(statement, objects, objects_fields, version):
    """The plan of statement over records (objects=), or soql.QueryError."""
    result = records.run(statement, objects, objects_fields, version)
    query = soql.parse(statement)
    return plan(result.object_name, result.matched, result.object_size, _filtered_fields(query.where))


def explain_rows(statement, sobject, rows):
    """The plan of statement over aggregated rows (cases=, orders=), or soql.QueryError: the statement
    must read, and rows is None when the stand-in does not know its object."""
    query = soql.parse(statement)
    if rows is None:
        raise soql.QueryError("INVALID_TYPE", f"sObject type '{query.object}' is not supported.")
    return plan(sobject, len(rows), len(rows), _filtered_fields(query.where))
