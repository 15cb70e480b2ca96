#include "config/select_list.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <span>

#include "base/ascii.h"

namespace sfprom::config {

namespace {

// Functions that make a query aggregate.
constexpr std::array<std::string_view, 6> kAggregateFunctions = {
    "COUNT", "COUNT_DISTINCT", "SUM", "AVG", "MIN", "MAX"};
// Others whose unaliased column, like an aggregate's, is "expr<i>" (grouping and date functions).
constexpr std::array<std::string_view, 14> kExprFunctions = {
    "GROUPING",    "CALENDAR_MONTH", "CALENDAR_QUARTER", "CALENDAR_YEAR", "DAY_IN_MONTH",
    "DAY_IN_WEEK", "DAY_IN_YEAR",    "DAY_ONLY",         "FISCAL_MONTH",  "FISCAL_QUARTER",
    "FISCAL_YEAR", "HOUR_IN_DAY",    "WEEK_IN_MONTH",    "WEEK_IN_YEAR"};
// Functions that, in a plain query, answer under the field they wrap.
constexpr std::array<std::string_view, 3> kWrappingFunctions = {"TOLABEL", "CONVERTCURRENCY", "FORMAT"};

template <std::size_t N>
bool isOneOf(std::string_view name, const std::array<std::string_view, N>& names) {
  return std::any_of(names.begin(), names.end(),
                     [&](std::string_view n) { return equalsIgnoreCase(n, name); });
}

struct Token {
  enum class Type { word, text, open, close, comma, other };
  Type type;
  std::string_view text;

  [[nodiscard]] bool is(Type t) const { return type == t; }
  [[nodiscard]] bool isWord(std::string_view keyword) const {
    return type == Type::word && equalsIgnoreCase(text, keyword);
  }
};

using Tokens = std::span<const Token>;

bool isNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool isNamePart(char c) { return isNameStart(c) || (c >= '0' && c <= '9'); }

// Words are names joined by dots ("Owner.Name"); a string literal is one token, so that nothing
// inside it counts. Nothing when a literal is left open.
std::optional<std::vector<Token>> tokenize(std::string_view query) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  while (i < query.size()) {
    const char c = query[i];
    const std::size_t start = i;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++i;
      continue;
    }
    Token::Type type = Token::Type::other;
    if (isNameStart(c)) {
      type = Token::Type::word;
      while (i < query.size() && isNamePart(query[i])) {
        ++i;
        if (i + 1 < query.size() && query[i] == '.' && isNameStart(query[i + 1])) ++i;
      }
    } else if (c == '\'') {
      type = Token::Type::text;
      for (++i; i < query.size() && query[i] != '\''; ++i)
        if (query[i] == '\\') ++i;
      if (i >= query.size()) return std::nullopt;
      ++i;
    } else {
      type = c == '('   ? Token::Type::open
             : c == ')' ? Token::Type::close
             : c == ',' ? Token::Type::comma
                        : type;
      ++i;
    }
    tokens.push_back(Token{type, query.substr(start, i - start)});
  }
  return tokens;
}

// The index of the parenthesis closing the one opened at tokens[open], or nothing.
std::optional<std::size_t> closing(Tokens tokens, std::size_t open) {
  int depth = 0;
  for (std::size_t i = open; i < tokens.size(); ++i) {
    if (tokens[i].is(Token::Type::open)) ++depth;
    if (tokens[i].is(Token::Type::close) && --depth == 0) return i;
  }
  return std::nullopt;
}

std::string_view lastPart(std::string_view path) { return path.substr(path.rfind('.') + 1); }

// One element of the SELECT list.
struct Element {
  enum class Kind { field, function, subquery, typeOf };
  Kind kind = Kind::field;
  std::string_view name;               // the field's path, the function's name or the relationship
  std::string_view argument;           // a function's one field argument, if that is all it takes
  bool noArguments = false;            // a function called with ()
  std::string_view alias;              // empty when there is none
  std::vector<std::string> typePaths;  // TYPEOF: the relationship's paths
};

// TYPEOF rel WHEN Type THEN f, ... [WHEN ...] [ELSE f, ...] END: every f as "rel.f".
std::optional<Element> readTypeOf(Tokens item) {
  if (item.size() < 3 || !item[1].is(Token::Type::word) || !item.back().isWord("END")) return std::nullopt;
  Element element;
  element.kind = Element::Kind::typeOf;
  element.name = item[1].text;
  enum { expectWhen, expectType, expectThen, expectField, afterField } state = expectWhen;
  for (const Token& token : item.subspan(2, item.size() - 3)) {
    const bool word = token.is(Token::Type::word);
    if (state == expectWhen && token.isWord("WHEN")) {
      state = expectType;
    } else if (state == expectType && word) {
      state = expectThen;
    } else if (state == expectThen && token.isWord("THEN")) {
      state = expectField;
    } else if (state == expectField && word) {
      element.typePaths.push_back(std::string(element.name) + "." + std::string(token.text));
      state = afterField;
    } else if (state == afterField && token.is(Token::Type::comma)) {
      state = expectField;
    } else if (state == afterField && token.isWord("WHEN")) {
      state = expectType;
    } else if (state == afterField && token.isWord("ELSE")) {
      state = expectField;
    } else {
      return std::nullopt;
    }
  }
  if (state != afterField) return std::nullopt;
  return element;
}

// (SELECT ... FROM Relationship ...): answered under the relationship's name.
std::optional<Element> readSubquery(Tokens item) {
  if (closing(item, 0) != item.size() - 1) return std::nullopt;
  int depth = 0;
  for (std::size_t i = 0; i + 1 < item.size(); ++i) {
    depth += item[i].is(Token::Type::open) ? 1 : item[i].is(Token::Type::close) ? -1 : 0;
    if (depth == 1 && item[i].isWord("FROM") && item[i + 1].is(Token::Type::word)) {
      Element element;
      element.kind = Element::Kind::subquery;
      element.name = lastPart(item[i + 1].text);
      return element;
    }
  }
  return std::nullopt;
}

std::optional<Element> readElement(Tokens item) {
  if (item.empty()) return std::nullopt;
  if (item[0].is(Token::Type::open)) return readSubquery(item);
  if (!item[0].is(Token::Type::word)) return std::nullopt;
  if (item[0].isWord("TYPEOF")) return readTypeOf(item);
  Element element;
  element.name = item[0].text;
  std::size_t end = 1;  // where an alias may follow
  if (item.size() > 1 && item[1].is(Token::Type::open)) {
    const std::optional<std::size_t> close = closing(item, 1);
    if (!close) return std::nullopt;
    element.kind = Element::Kind::function;
    element.noArguments = *close == 2;
    if (*close == 3 && item[2].is(Token::Type::word)) element.argument = item[2].text;
    end = *close + 1;
  }
  if (end + 1 == item.size() && item[end].is(Token::Type::word)) {
    element.alias = item[end].text;
  } else if (end != item.size()) {
    return std::nullopt;
  }
  return element;
}

// The elements of the SELECT list (split at commas outside parentheses and TYPEOF ... END) and
// whether the rest of the query groups, or nothing when the query does not read as SELECT ... FROM.
struct Statement {
  std::vector<Element> elements;
  bool grouped = false;
};

std::optional<Statement> readStatement(Tokens tokens) {
  if (tokens.empty() || !tokens[0].isWord("SELECT")) return std::nullopt;
  Statement statement;
  int depth = 0;
  bool inTypeOf = false;
  std::size_t start = 1, from = 0;
  for (std::size_t i = 1; i < tokens.size() && from == 0; ++i) {
    const Token& token = tokens[i];
    const bool top = depth == 0;
    if (token.is(Token::Type::open)) ++depth;
    if (token.is(Token::Type::close) && --depth < 0) return std::nullopt;
    if (!top) continue;
    if (token.isWord("TYPEOF")) inTypeOf = true;
    if (token.isWord("END")) inTypeOf = false;
    const bool ends = (token.is(Token::Type::comma) && !inTypeOf) || (token.isWord("FROM") && !inTypeOf);
    if (!ends) continue;
    std::optional<Element> element = readElement(tokens.subspan(start, i - start));
    if (!element) return std::nullopt;
    statement.elements.push_back(std::move(*element));
    start = i + 1;
    if (token.isWord("FROM")) from = i;
  }
  if (from == 0) return std::nullopt;
  depth = 0;
  for (std::size_t i = from + 1; i + 1 < tokens.size(); ++i) {
    depth += tokens[i].is(Token::Type::open) ? 1 : tokens[i].is(Token::Type::close) ? -1 : 0;
    if (depth == 0 && tokens[i].isWord("GROUP") && tokens[i + 1].isWord("BY")) statement.grouped = true;
  }
  return statement;
}

bool isAggregateCall(const Element& e) {
  return e.kind == Element::Kind::function && isOneOf(e.name, kAggregateFunctions);
}

// The columns of an aggregate query's records, or nothing when one cannot be named.
std::optional<std::vector<std::string>> aggregateColumns(const std::vector<Element>& elements) {
  std::vector<std::string> columns;
  int unnamed = 0;
  for (const Element& e : elements) {
    if (!e.alias.empty()) {
      columns.emplace_back(e.alias);
    } else if (e.kind == Element::Kind::field) {
      columns.emplace_back(lastPart(e.name));
    } else if (e.kind == Element::Kind::function &&
               (isOneOf(e.name, kAggregateFunctions) || isOneOf(e.name, kExprFunctions))) {
      columns.push_back("expr" + std::to_string(unnamed++));
    } else {
      return std::nullopt;
    }
  }
  return columns;
}

// The members of a plain query's records, or nothing when one cannot be named.
std::optional<std::vector<std::string>> plainColumns(const std::vector<Element>& elements) {
  std::vector<std::string> columns;
  for (const Element& e : elements) {
    switch (e.kind) {
      case Element::Kind::field:
        columns.emplace_back(e.name);
        break;
      case Element::Kind::subquery:
        columns.emplace_back(e.name);
        break;
      case Element::Kind::typeOf:
        columns.insert(columns.end(), e.typePaths.begin(), e.typePaths.end());
        break;
      case Element::Kind::function:
        if (!e.alias.empty()) {
          columns.emplace_back(e.alias);
        } else if (isOneOf(e.name, kWrappingFunctions) && !e.argument.empty()) {
          columns.emplace_back(e.argument);
        } else {
          return std::nullopt;
        }
        break;
    }
    // A plain query takes no aliases; should one be written anyway, its name is not refused.
    if (e.kind == Element::Kind::field && !e.alias.empty()) columns.emplace_back(e.alias);
  }
  return columns;
}

}  // namespace

SelectList readSelectList(std::string_view query) {
  const std::optional<std::vector<Token>> tokens = tokenize(query);
  if (!tokens) return {};
  const std::optional<Statement> statement = readStatement(*tokens);
  if (!statement) return {};
  const std::vector<Element>& elements = statement->elements;
  const auto isFields = [](const Element& e) {
    return e.kind == Element::Kind::function && equalsIgnoreCase(e.name, "FIELDS");
  };
  if (std::any_of(elements.begin(), elements.end(), isFields)) return {};
  const auto isCountAll = [](const Element& e) {
    return isAggregateCall(e) && equalsIgnoreCase(e.name, "COUNT") && e.noArguments && e.alias.empty();
  };
  if (std::any_of(elements.begin(), elements.end(), isCountAll))
    return elements.size() == 1 ? SelectList{SelectList::Kind::countOnly, {}} : SelectList{};
  const bool aggregate = statement->grouped || std::any_of(elements.begin(), elements.end(), isAggregateCall);
  std::optional<std::vector<std::string>> columns =
      aggregate ? aggregateColumns(elements) : plainColumns(elements);
  if (!columns) return {};
  return SelectList{aggregate ? SelectList::Kind::aggregate : SelectList::Kind::plain, std::move(*columns)};
}

bool yieldsField(const SelectList& list, std::string_view field) {
  if (list.kind == SelectList::Kind::unread) return true;
  if (list.kind == SelectList::Kind::countOnly) return false;
  // Every record, aggregate or not, carries its type (and a plain one its URL) there.
  if (field.starts_with("attributes.")) return true;
  return std::any_of(list.columns.begin(), list.columns.end(),
                     [&](const std::string& column) { return equalsIgnoreCase(column, field); });
}

std::string columnsText(const SelectList& list) {
  std::string text;
  for (const std::string& column : list.columns) {
    if (!text.empty()) text += ", ";
    text += column;
  }
  return text;
}

}  // namespace sfprom::config
