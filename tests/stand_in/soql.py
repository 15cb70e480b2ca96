"""Reads the subset of SOQL the stand-in org answers: a tokenizer and a recursive-descent parser
that turn a statement into a Query, or raise QueryError where Salesforce would refuse it.

    SELECT column, ... FROM object
        [WHERE condition] [GROUP BY path, ...] [HAVING condition]
        [ORDER BY expression [ASC|DESC] [NULLS FIRST|LAST], ...] [LIMIT n] [OFFSET n]

A column is a field path (Status, Owner.Name, Account.Owner.Name) or an aggregate call (COUNT(),
COUNT(path), COUNT_DISTINCT(path), SUM, MAX, MIN, AVG), optionally followed by an alias. A
condition combines comparisons with AND, OR, NOT and parentheses; AND and OR do not mix at one
level without parentheses, as in Salesforce. A comparison is `expression operator literal` with =,
!=, <>, <, <=, >, >=, LIKE, IN (...) or NOT IN (...); literals are 'strings' (backslash escapes),
numbers, true, false, null and dates (2024-01-31, 2024-01-31T08:00:00Z). Keywords are
case-insensitive. Whether the object and its fields exist is for the evaluation to say.
"""
import re
from dataclasses import dataclass, field as dataclass_field
from typing import Optional, Tuple, Union

AGGREGATE_FUNCTIONS = ("COUNT", "COUNT_DISTINCT", "SUM", "MAX", "MIN", "AVG")
KEYWORDS = frozenset((
    "SELECT", "FROM", "WHERE", "GROUP", "BY", "HAVING", "ORDER", "LIMIT", "OFFSET", "AND", "OR",
    "NOT", "IN", "LIKE", "ASC", "DESC", "NULLS", "FIRST", "LAST", "TRUE", "FALSE", "NULL", "WITH",
    "FOR", "USING", "INCLUDES", "EXCLUDES",
))

ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "b": "\b", "f": "\f", '"': '"', "'": "'", "\\": "\\"}


class QueryError(Exception):
    """A statement Salesforce would refuse: its errorCode, what is wrong and where (an index into
    the statement, or None)."""

    def __init__(self, code, detail, position=None):
        super().__init__(detail)
        self.code = code
        self.detail = detail
        self.position = position

    def message(self, statement):
        """The message as Salesforce words it: with a position, the statement's line around it,
        a ^ under it and the row and column, then what is wrong."""
        if self.position is None:
            return self.detail
        line_start = statement.rfind("\n", 0, self.position) + 1
        line_end = statement.find("\n", self.position)
        line = statement[line_start:line_end if line_end >= 0 else len(statement)]
        row = statement.count("\n", 0, self.position) + 1
        column = self.position - line_start + 1
        # Long lines are cut to a window around the error, as Salesforce does.
        begin = max(0, column - 1 - 60)
        excerpt = line[begin:column - 1 + 60]
        marker = " " * (column - 1 - begin) + "^"
        return f"\n{excerpt}\n{marker}\nERROR at Row:{row}:Column:{column}\n{self.detail}"


def unexpected(token):
    shown = "<EOF>" if token.kind == "end" else f"'{token.text}'"
    return QueryError("MALFORMED_QUERY", f"unexpected token: {shown}", token.position)


# Syntax tree.

@dataclass(frozen=True)
class Path:
    """A field or relationship path as written: ("Owner", "Name")."""
    names: Tuple[str, ...]
    position: int

    @property
    def text(self):
        return ".".join(self.names)


@dataclass(frozen=True)
class Aggregate:
    function: str                   # upper case, one of AGGREGATE_FUNCTIONS
    argument: Optional[Path]        # None for COUNT()
    position: int

    @property
    def text(self):
        return f"{self.function}({self.argument.text if self.argument else ''})"


Expression = Union[Path, Aggregate]


@dataclass(frozen=True)
class Column:
    expression: Expression
    alias: Optional[str]
    alias_position: Optional[int] = None


@dataclass(frozen=True)
class Literal:
    value: object                   # str, int, float, bool or None
    kind: str                       # "string", "number", "boolean", "null" or "date"
    position: int
    pattern: Optional[str] = None   # for a string: what it means after LIKE, as a regular expression


@dataclass(frozen=True)
class Comparison:
    left: Expression
    operator: str                   # "=", "!=", "<", "<=", ">", ">=", "LIKE", "IN" or "NOT IN"
    value: Union[Literal, Tuple[Literal, ...]]


@dataclass(frozen=True)
class Not:
    condition: object


@dataclass(frozen=True)
class Junction:
    operator: str                   # "AND" or "OR"
    conditions: tuple


@dataclass(frozen=True)
class Ordering:
    expression: Expression
    descending: bool
    nulls_last: bool


@dataclass
class Query:
    columns: list
    object: str
    object_position: int
    where: object = None
    group_by: list = dataclass_field(default_factory=list)
    having: object = None
    order_by: list = dataclass_field(default_factory=list)
    limit: Optional[int] = None
    offset: Optional[int] = None


# Tokens.

@dataclass(frozen=True)
class Token:
    kind: str                       # "word", "string", "number", "date", "operator", "punct", "end"
    text: str
    value: object
    position: int
    pattern: Optional[str] = None   # for a string: see Literal

    def keyword(self, *words):
        return self.kind == "word" and self.text.upper() in words


TOKEN = re.compile(r"""
    (?P<space>\s+)
  | (?P<date>\d{4}-\d{2}-\d{2}(?:T\d{2}:\d{2}:\d{2}(?:\.\d+)?(?:Z|[+-]\d{2}:?\d{2}))?)(?![\w.])
  | (?P<number>[+-]?(?:\d+(?:\.\d*)?|\.\d+))(?![\w.])
  | (?P<word>[A-Za-z_][A-Za-z0-9_]*)
  | (?P<operator>!=|<>|<=|>=|=|<|>)
  | (?P<punct>[(),.])
  | (?P<quote>')
""", re.VERBOSE)


def tokenize(statement):
    tokens = []
    i = 0
    while i < len(statement):
        found = TOKEN.match(statement, i)
        if found is None:
            raise QueryError("MALFORMED_QUERY", f"unexpected token: '{statement[i]}'", i)
        kind = found.lastgroup
        if kind == "quote":
            value, pattern, end = _string(statement, i)
            tokens.append(Token("string", statement[i:end], value, i, pattern))
            i = end
            continue
        text = found.group()
        if kind == "number":
            tokens.append(Token(kind, text, float(text) if "." in text else int(text), i))
        elif kind != "space":
            tokens.append(Token(kind, text, text, i))
        i = found.end()
    tokens.append(Token("end", "", None, len(statement)))
    return tokens


def _string(statement, start):
    """The string literal opening at start: its value, what it means as a LIKE pattern (a regular
    expression: % any run of characters, _ any one, \\% and \\_ themselves) and the index after it."""
    out = []
    pattern = []
    i = start + 1
    while i < len(statement):
        c = statement[i]
        if c == "'":
            return "".join(out), "".join(pattern), i + 1
        if c == "\\":
            following = statement[i + 1:i + 2]
            if following in ESCAPES or following in ("%", "_"):
                out.append(ESCAPES.get(following, following))
                pattern.append(re.escape(out[-1]))
            elif following == "u" and re.fullmatch(r"[0-9A-Fa-f]{4}", statement[i + 2:i + 6]):
                out.append(chr(int(statement[i + 2:i + 6], 16)))
                pattern.append(re.escape(out[-1]))
                i += 4
            else:
                raise QueryError("MALFORMED_QUERY", f"Illegal character sequence '\\{following}' in string literal", i)
            i += 2
            continue
        out.append(c)
        pattern.append({"%": ".*", "_": "."}.get(c) or re.escape(c))
        i += 1
    raise QueryError("MALFORMED_QUERY", f"Invalid string literal {statement[start:]}: missing closing quote", start)


# Parser.

def parse(statement):
    """The Query a statement says, or QueryError (MALFORMED_QUERY) where it cannot be read."""
    return _Parser(tokenize(statement)).query()


class _Parser:
    def __init__(self, tokens):
        self.tokens = tokens
        self.i = 0

    @property
    def token(self):
        return self.tokens[self.i]

    def advance(self):
        token = self.tokens[self.i]
        if token.kind != "end":
            self.i += 1
        return token

    def accept(self, *words):
        if self.token.keyword(*words):
            return self.advance()
        return None

    def expect(self, *words):
        if not self.token.keyword(*words):
            raise unexpected(self.token)
        return self.advance()

    def expect_punct(self, text):
        if self.token.kind != "punct" or self.token.text != text:
            raise unexpected(self.token)
        return self.advance()

    def at_punct(self, text):
        return self.token.kind == "punct" and self.token.text == text

    def query(self):
        self.expect("SELECT")
        columns = [self.column()]
        while self.at_punct(","):
            self.advance()
            columns.append(self.column())
        self.expect("FROM")
        # Order is an object's name as well as a keyword: after FROM it names the object.
        if self.token.kind != "word" or self.token.text.upper() in KEYWORDS - {"ORDER"}:
            raise unexpected(self.token)
        target = self.advance()
        query = Query(columns, target.text, target.position)
        if self.accept("WHERE"):
            query.where = self.condition()
        if self.accept("GROUP"):
            self.expect("BY")
            query.group_by = [self.path()]
            while self.at_punct(","):
                self.advance()
                query.group_by.append(self.path())
        if self.accept("HAVING"):
            query.having = self.condition()
        if self.accept("ORDER"):
            self.expect("BY")
            query.order_by = [self.ordering()]
            while self.at_punct(","):
                self.advance()
                query.order_by.append(self.ordering())
        if self.accept("LIMIT"):
            query.limit = self.count()
        if self.accept("OFFSET"):
            query.offset = self.count()
        if self.token.kind != "end":
            raise unexpected(self.token)
        return query

    def count(self):
        token = self.token
        if token.kind != "number" or not isinstance(token.value, int) or token.value < 0:
            raise unexpected(token)
        return self.advance().value

    def column(self):
        expression = self.expression()
        token = self.token
        if token.kind == "word" and token.text.upper() not in KEYWORDS:
            self.advance()
            return Column(expression, token.text, token.position)
        return Column(expression, None)

    def expression(self):
        token = self.token
        following = self.tokens[self.i + 1]
        if token.kind == "word" and following.kind == "punct" and following.text == "(":
            function = token.text.upper()
            if function not in AGGREGATE_FUNCTIONS:
                raise unexpected(following)
            self.advance()
            self.advance()
            argument = None
            if not (function == "COUNT" and self.at_punct(")")):
                argument = self.path()
            self.expect_punct(")")
            return Aggregate(function, argument, token.position)
        return self.path()

    def path(self):
        token = self.token
        if token.kind != "word" or token.text.upper() in KEYWORDS:
            raise unexpected(token)
        names = [self.advance().text]
        while self.at_punct("."):
            self.advance()
            if self.token.kind != "word":
                raise unexpected(self.token)
            names.append(self.advance().text)
        return Path(tuple(names), token.position)

    def ordering(self):
        expression = self.expression()
        descending = bool(self.accept("DESC"))
        if not descending:
            self.accept("ASC")
        nulls_last = False
        if self.accept("NULLS"):
            nulls_last = self.expect("FIRST", "LAST").text.upper() == "LAST"
        return Ordering(expression, descending, nulls_last)

    def condition(self):
        conditions = [self.unary()]
        operator = None
        while self.token.keyword("AND", "OR"):
            word = self.token.text.upper()
            if operator is not None and word != operator:
                raise unexpected(self.token)  # AND and OR mixed without parentheses
            operator = word
            self.advance()
            conditions.append(self.unary())
        return conditions[0] if operator is None else Junction(operator, tuple(conditions))

    def unary(self):
        if self.accept("NOT"):
            return Not(self.unary())
        if self.at_punct("("):
            self.advance()
            inner = self.condition()
            self.expect_punct(")")
            return inner
        return self.comparison()

    def comparison(self):
        left = self.expression()
        token = self.token
        if token.kind == "operator":
            self.advance()
            return Comparison(left, "!=" if token.text == "<>" else token.text, self.literal())
        if self.accept("LIKE"):
            if self.token.kind != "string":
                raise unexpected(self.token)
            return Comparison(left, "LIKE", self.literal())
        negated = bool(self.accept("NOT"))
        if negated and not self.token.keyword("IN"):
            raise unexpected(self.token)
        if self.accept("IN"):
            self.expect_punct("(")
            values = [self.literal()]
            while self.at_punct(","):
                self.advance()
                values.append(self.literal())
            self.expect_punct(")")
            return Comparison(left, "NOT IN" if negated else "IN", tuple(values))
        raise unexpected(token)

    def literal(self):
        token = self.token
        if token.kind in ("string", "number", "date"):
            self.advance()
            return Literal(token.value, token.kind, token.position, token.pattern)
        if token.keyword("TRUE", "FALSE"):
            self.advance()
            return Literal(token.text.upper() == "TRUE", "boolean", token.position)
        if token.keyword("NULL"):
            self.advance()
            return Literal(None, "null", token.position)
        raise unexpected(token)
