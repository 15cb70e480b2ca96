// What the records of a SOQL query's answer hold, read from the query's SELECT list alone: enough to
// tell whether a field a metric names can ever be there, without asking Salesforce.
//
// Salesforce names the members of an answer's records
//   - in an aggregate query (one with GROUP BY or an aggregate function), flat: a grouped field by its
//     alias, else by its last part ("Owner.Name" answers as "Name"); an aggregate or date function
//     by its alias, else "expr0", "expr1", ... counting only the unaliased ones, in SELECT order;
//   - in a plain query, by the path as written ("Owner.Name" is Name inside the Owner object); a
//     TYPEOF relationship by its paths ("What.Name"); a child subquery by its relationship ("Contacts");
//   - for SELECT COUNT(), not at all: the answer has no records, only its totalSize.
//
// This is a light reading of the list (commas at nesting depth 0, aliases, functions, TYPEOF ... END,
// subqueries, string literals), not a SOQL parser: a list it does not fully understand (FIELDS(ALL),
// a function whose column name it cannot tell, text that is not SOQL) reads as unread, and then
// nothing is refused.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sfprom::config {

struct SelectList {
  enum class Kind { unread, plain, aggregate, countOnly };
  Kind kind = Kind::unread;
  // The members each record holds, in SELECT order (dotted paths for a plain query); empty unless
  // the kind is plain or aggregate.
  std::vector<std::string> columns;
};

[[nodiscard]] SelectList readSelectList(std::string_view query);

// Whether field can be read from a record of the answer: unread lists allow anything; otherwise one
// of the columns, compared without case (the answer spells a field as Salesforce does, whatever the
// query wrote), or a member of every record's "attributes".
[[nodiscard]] bool yieldsField(const SelectList& list, std::string_view field);

// The columns as a reader would list them: "Priority, expr0".
[[nodiscard]] std::string columnsText(const SelectList& list);

}  // namespace sfprom::config
