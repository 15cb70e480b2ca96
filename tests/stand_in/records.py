"""Answers a SOQL statement from records held in memory, shaped as Salesforce's REST query resource
shapes them.

objects maps an sObject name to its records; a record maps field names to values (str, int,
float, bool or None) and relationship names to the related record (a dict, or None). The fields an
object has are those its records show, plus the paths objects_fields declares for it
("Account.Name"); names are matched case-insensitively and answered as the data spells them. A
relationship's sObject type comes from RELATIONSHIP_TYPES (a custom Foo__r is a Foo__c; any other
is named after itself).

String comparisons and ORDER BY are case-insensitive, as in Salesforce; != and NOT IN hold for a
null value; nulls sort first unless NULLS LAST. GROUP BY keeps values as they are (no case folding),
groups in order of first appearance.
"""
import decimal
import hashlib
import json
import re

try:
    from . import soql
except ImportError:  # run as a script
    import soql

AGGREGATE_ROW_LIMIT = 2000
ID_ALPHABET = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
RELATIONSHIP_TYPES = {"owner": "User", "account": "Account", "createdby": "User", "lastmodifiedby": "User"}
KEY_PREFIXES = {"Account": "001", "Contact": "003", "Opportunity": "006", "Lead": "00Q", "User": "005",
                "Case": "500", "Order": "801"}

CUSTOM_OBJECT_HINT = ("If you are attempting to use a custom object, be sure to append the '__c' after the "
                      "entity name. Please reference your WSDL or the describe call for the appropriate names.")
CUSTOM_FIELD_HINT = ("If you are attempting to use a custom field, be sure to append the '__c' after the "
                     "custom field name. Please reference your WSDL or the describe call for the appropriate names.")
CUSTOM_RELATIONSHIP_HINT = ("If you are attempting to use a custom relationship, be sure to append the '__r' "
                            "after the custom relationship name. Please reference your WSDL or the describe call "
                            "for the appropriate names.")


class Result:
    """What a query found: records already shaped for the answer, and totalSize. Only the records of
    a non-aggregate query may be split into pages."""

    def __init__(self, object_name, records, total_size, pageable):
        self.object_name = object_name
        self.records = records
        self.total_size = total_size
        self.pageable = pageable
        # How many of the object's records the WHERE clause kept, and how many it has: what a
        # query plan estimates.
        self.matched = 0
        self.object_size = 0


def relationship_type(name):
    known = RELATIONSHIP_TYPES.get(name.lower())
    if known:
        return known
    return name[:-3] + "__c" if name.lower().endswith("__r") else name


def find_object(objects, name):
    """The name objects spells name with (compared case-insensitively), or None."""
    for known in objects:
        if known.lower() == name.lower():
            return known
    return None


def run(statement, objects, objects_fields=None, version="51.0"):
    """Evaluates statement against objects: a Result, or soql.QueryError as Salesforce would refuse it."""
    query = soql.parse(statement)
    object_name = find_object(objects, query.object)
    if object_name is None:
        raise soql.QueryError("INVALID_TYPE", f"sObject type '{query.object}' is not supported. {CUSTOM_OBJECT_HINT}",
                              query.object_position)
    records = [_with_ids(object_name, record) for record in objects[object_name]]
    fields = _Fields(object_name)
    for record in records:
        fields.learn(record)
    for path in (objects_fields or {}).get(object_name, ()):
        fields.declare(path.split("."))
    return _Evaluation(query, object_name, records, fields, version).result()


# What exists on an object.

def _kind(value):
    if isinstance(value, bool):
        return "boolean"
    if isinstance(value, (int, float)):
        return "number"
    if isinstance(value, str):
        return "string"
    return None


class _Fields:
    """The fields and relationships of one sObject type, as the records show them."""

    def __init__(self, entity):
        self.entity = entity
        self.names = {}    # lower-case name -> the name as the data spells it
        self.kinds = {}    # lower-case field name -> "string", "number", "boolean" or None (only nulls seen)
        self.related = {}  # lower-case relationship name -> _Fields of the related type

    def learn(self, record):
        for name, value in record.items():
            if name == "attributes":
                continue
            key = name.lower()
            self.names.setdefault(key, name)
            if isinstance(value, dict):
                self.related.setdefault(key, _Fields(relationship_type(name))).learn(value)
            elif self.kinds.get(key) is None:
                self.kinds[key] = _kind(value)

    def declare(self, names):
        key = names[0].lower()
        self.names.setdefault(key, names[0])
        if len(names) == 1:
            self.kinds.setdefault(key, None)
        else:
            self.related.setdefault(key, _Fields(relationship_type(names[0]))).declare(names[1:])

    def resolve(self, path):
        """The names path goes through, as the data spells them, and the kind of the field it ends at."""
        fields = self
        names = []
        for i, name in enumerate(path.names):
            key = name.lower()
            if i == len(path.names) - 1:
                if key not in fields.names or key in fields.related:
                    raise soql.QueryError("INVALID_FIELD", f"No such column '{name}' on entity '{fields.entity}'. "
                                                           f"{CUSTOM_FIELD_HINT}", path.position)
                names.append(fields.names[key])
                return tuple(names), fields.kinds.get(key)
            if key not in fields.related:
                raise soql.QueryError("INVALID_FIELD", f"Didn't understand relationship '{name}' in field path. "
                                                       f"{CUSTOM_RELATIONSHIP_HINT}", path.position)
            names.append(fields.names[key])
            fields = fields.related[key]


# Values.

def _get(record, name):
    if name in record:
        return record[name]
    for key, value in record.items():
        if key.lower() == name.lower():
            return value
    return None


def _value(record, names):
    value = record
    for name in names:
        if not isinstance(value, dict):
            return None
        value = _get(value, name)
    return value


def _sort_key(value):
    if isinstance(value, str):
        return value.casefold()
    if isinstance(value, bool):
        return int(value)
    return value


def _equal(a, b):
    if a is None or b is None:
        return a is None and b is None
    if _kind(a) != _kind(b):
        return False
    return _sort_key(a) == _sort_key(b)


def _compare(operator, value, literal):
    if operator in ("IN", "NOT IN"):
        found = any(_equal(value, item.value) for item in literal)
        return found if operator == "IN" else not found
    if operator == "=":
        return _equal(value, literal.value)
    if operator == "!=":
        return not _equal(value, literal.value)
    if operator == "LIKE":
        return isinstance(value, str) and re.fullmatch(literal.pattern, value, re.IGNORECASE | re.DOTALL) is not None
    if value is None or literal.value is None or _kind(value) != _kind(literal.value):
        return False
    a, b = _sort_key(value), _sort_key(literal.value)
    return {"<": a < b, "<=": a <= b, ">": a > b, ">=": a >= b}[operator]


def _aggregate(function, names, records):
    if function == "COUNT":
        return len(records) if names is None else sum(1 for r in records if _value(r, names) is not None)
    values = [v for v in (_value(r, names) for r in records) if v is not None]
    if function == "COUNT_DISTINCT":
        return len({(_kind(v), _sort_key(v)) for v in values})
    if not values:
        return None
    # Salesforce adds decimals exactly; summing them as decimals keeps binary noise out of the answer.
    if function == "SUM":
        return float(sum(decimal.Decimal(str(v)) for v in values))
    if function == "AVG":
        return float(sum(decimal.Decimal(str(v)) for v in values) / len(values))
    return (max if function == "MAX" else min)(values, key=_sort_key)


def _with_ids(sobject, record):
    """record, and the records it relates to, each with an Id: every Salesforce record has one. A
    record the data gives none gets a stable made-up one."""
    out = {name: _with_ids(relationship_type(name), value) if isinstance(value, dict) else value
           for name, value in record.items()}
    if _get(out, "Id") is None:
        digest = hashlib.sha1(json.dumps(record, sort_keys=True, default=str).encode("utf-8")).digest()
        body = "".join(ID_ALPHABET[b % len(ID_ALPHABET)] for b in digest[:12])
        out["Id"] = KEY_PREFIXES.get(sobject, "a00") + body + "AAA"
    return out


def _attributes(sobject, record, version):
    return {"type": sobject, "url": f"/services/data/v{version}/sobjects/{sobject}/{_get(record, 'Id')}"}


def _place(out, record, names, version):
    """Copies the value at names from record into out, relationships as nested records."""
    name = names[0]
    value = _get(record, name)
    if len(names) == 1:
        out[name] = value
        return
    if not isinstance(value, dict):
        out[name] = None
        return
    if name not in out:
        out[name] = {"attributes": _attributes(relationship_type(name), value, version)}
    if out[name] is not None:
        _place(out[name], value, names[1:], version)


# Evaluation.

def _malformed(detail, position):
    return soql.QueryError("MALFORMED_QUERY", detail, position)


def _compared(condition):
    """The expressions a condition compares, in order."""
    if condition is None:
        return []
    if isinstance(condition, soql.Comparison):
        return [condition.left]
    if isinstance(condition, soql.Not):
        return _compared(condition.condition)
    return [e for c in condition.conditions for e in _compared(c)]


class _Evaluation:
    def __init__(self, query, object_name, records, fields, version):
        self.query = query
        self.object_name = object_name
        self.records = records
        self.fields = fields
        self.version = version
        self.resolved = {}  # Path -> (names as the data spells them, kind of the field)

    def resolve(self, path):
        if path not in self.resolved:
            self.resolved[path] = self.fields.resolve(path)
        return self.resolved[path]

    def names(self, path):
        return self.resolve(path)[0]

    def kind(self, expression):
        if isinstance(expression, soql.Path):
            return self.resolve(expression)[1]
        if expression.function in ("MAX", "MIN"):
            return self.kind(expression.argument)
        return "number"

    def result(self):
        query = self.query
        for column in query.columns:
            self.check(column.expression)
        for path in query.group_by:
            self.names(path)
        for ordering in query.order_by:
            self.check(ordering.expression)
        self.check_condition(query.where)
        self.check_condition(query.having)
        for expression in _compared(query.where):
            if isinstance(expression, soql.Aggregate):
                raise _malformed("Aggregate functions are not allowed in the WHERE clause", expression.position)

        matched = [r for r in self.records if self.holds(query.where, r, self.record_value)]
        result = self.shaped(matched)
        result.matched, result.object_size = len(matched), len(self.records)
        return result

    def shaped(self, matched):
        """The Result of the records the WHERE clause kept, as the SELECT list shapes them."""
        query = self.query
        bare_count = [c.expression for c in query.columns
                      if isinstance(c.expression, soql.Aggregate) and c.expression.argument is None]
        if bare_count:
            if len(query.columns) > 1 or query.group_by or query.order_by:
                raise _malformed("COUNT() must be the only element in the SELECT list, without GROUP BY or ORDER BY",
                                 bare_count[0].position)
            return Result(self.object_name, [], len(self.window(matched)), pageable=False)
        aggregate = bool(query.group_by) or any(isinstance(c.expression, soql.Aggregate) for c in query.columns)
        if aggregate:
            return self.aggregate(matched)
        return self.plain(matched)

    def check(self, expression):
        """Resolves the paths an expression names (INVALID_FIELD when one does not exist)."""
        if isinstance(expression, soql.Path):
            self.names(expression)
        elif expression.argument is not None:
            kind = self.kind(expression.argument)
            if expression.function in ("SUM", "AVG") and kind not in ("number", None):
                raise soql.QueryError("INVALID_FIELD", f"field {expression.argument.text} does not support aggregate "
                                                       f"operator {expression.function}", expression.position)

    def check_condition(self, condition):
        if condition is None:
            return
        if isinstance(condition, soql.Not):
            return self.check_condition(condition.condition)
        if isinstance(condition, soql.Junction):
            for inner in condition.conditions:
                self.check_condition(inner)
            return
        self.check(condition.left)
        kind = self.kind(condition.left)
        literals = condition.value if isinstance(condition.value, tuple) else (condition.value,)
        accepted = {"string": ("string", "date"), "number": ("number",), "boolean": ("boolean",)}.get(kind)
        for literal in literals:
            if accepted and literal.kind != "null" and literal.kind not in accepted:
                shown = condition.left.names[-1] if isinstance(condition.left, soql.Path) else condition.left.text
                wanted = {"string": "string and should be enclosed in quotes",
                          "number": "double and should not be enclosed in quotes",
                          "boolean": "boolean and should not be enclosed in quotes"}[kind]
                raise soql.QueryError("INVALID_FIELD", f"value of filter criterion for field '{shown}' must be of "
                                                       f"type {wanted}", literal.position)

    def holds(self, condition, row, value_of):
        if condition is None:
            return True
        if isinstance(condition, soql.Not):
            return not self.holds(condition.condition, row, value_of)
        if isinstance(condition, soql.Junction):
            test = all if condition.operator == "AND" else any
            return test(self.holds(inner, row, value_of) for inner in condition.conditions)
        return _compare(condition.operator, value_of(condition.left, row), condition.value)

    def record_value(self, expression, record):
        return _value(record, self.names(expression))

    def window(self, rows):
        start = self.query.offset or 0
        end = None if self.query.limit is None else start + self.query.limit
        return rows[start:end]

    def ordered(self, rows, value_of):
        for ordering in reversed(self.query.order_by):
            values = [(value_of(ordering.expression, row), row) for row in rows]
            present = sorted((p for p in values if p[0] is not None), key=lambda p: _sort_key(p[0]),
                             reverse=ordering.descending)
            nulls = [p for p in values if p[0] is None]
            rows = [row for _, row in (present + nulls if ordering.nulls_last else nulls + present)]
        return rows

    def plain(self, matched):
        query = self.query
        selected = []
        for column in query.columns:
            if column.alias is not None:
                raise _malformed("Only aggregate expressions use field aliasing", column.alias_position)
            names = tuple(n.lower() for n in self.names(column.expression))
            if names in selected:
                raise _malformed(f"duplicate field selected: {column.expression.text}", column.expression.position)
            selected.append(names)
        if query.having is not None:
            raise _malformed("HAVING requires GROUP BY or an aggregate function in the SELECT list", None)
        for ordering in query.order_by:
            if isinstance(ordering.expression, soql.Aggregate):
                raise _malformed("Aggregate functions are not allowed in ORDER BY of a query that does not aggregate",
                                 ordering.expression.position)
        rows = self.window(self.ordered(matched, self.record_value))
        shaped = []
        for record in rows:
            out = {"attributes": _attributes(self.object_name, record, self.version)}
            for column in query.columns:
                _place(out, record, self.names(column.expression), self.version)
            shaped.append(out)
        return Result(self.object_name, shaped, len(shaped), pageable=True)

    def aggregate(self, matched):
        query = self.query
        grouped = [tuple(n.lower() for n in self.names(p)) for p in query.group_by]

        def require_grouped(expression):
            if isinstance(expression, soql.Path) and tuple(n.lower() for n in self.names(expression)) not in grouped:
                raise _malformed(f"Field must be grouped or aggregated: {expression.text}", expression.position)

        columns = []
        unaliased = 0
        for column in query.columns:
            expression = column.expression
            require_grouped(expression)
            if column.alias is not None:
                name = column.alias
            elif isinstance(expression, soql.Path):
                name = self.names(expression)[-1]
            else:
                name = f"expr{unaliased}"
                unaliased += 1
            if name.lower() in (c[0].lower() for c in columns):
                raise _malformed(f"duplicate alias: {name}", column.alias_position or expression.position)
            columns.append((name, expression))
        for ordering in query.order_by:
            require_grouped(ordering.expression)
        for expression in _compared(query.having):
            require_grouped(expression)

        groups = {}
        for record in matched:
            values = (_value(record, self.names(path)) for path in query.group_by)
            groups.setdefault(tuple((_kind(v), v) for v in values), []).append(record)
        if not query.group_by and not groups:
            groups[()] = []

        def group_value(expression, members):
            if isinstance(expression, soql.Aggregate):
                names = self.names(expression.argument) if expression.argument else None
                return _aggregate(expression.function, names, members)
            return _value(members[0], self.names(expression)) if members else None

        rows = [members for members in groups.values() if self.holds(query.having, members, group_value)]
        rows = self.window(self.ordered(rows, group_value))
        if len(rows) > AGGREGATE_ROW_LIMIT:
            raise soql.QueryError("EXCEEDED_ID_LIMIT", "Aggregate query does not support queryMore(), use LIMIT to "
                                                       "restrict the results to a single batch")
        shaped = []
        for members in rows:
            out = {"attributes": {"type": "AggregateResult"}}
            for name, expression in columns:
                out[name] = group_value(expression, members)
            shaped.append(out)
        return Result(self.object_name, shaped, len(shaped), pageable=False)

