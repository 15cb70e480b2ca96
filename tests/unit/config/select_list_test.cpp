#include "config/select_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/builtin_config.h"

namespace sfprom::config {
namespace {

using Kind = SelectList::Kind;

TEST(SelectListTest, NamesTheColumnsAsSalesforceAnswersThem) {
  const struct {
    std::string query;
    Kind kind;
    std::vector<std::string> columns;
  } cases[] = {
      // Aggregate: flat, a relationship by its last part, unaliased aggregates expr0, expr1, ...
      {"SELECT Status, Owner.Name, COUNT(Id) FROM Case GROUP BY Status, Owner.Name",
       Kind::aggregate,
       {"Status", "Name", "expr0"}},
      {"SELECT Owner.Name owner, COUNT(Id) cases FROM Case GROUP BY Owner.Name",
       Kind::aggregate,
       {"owner", "cases"}},
      {"SELECT Name, MAX(Amount), MIN(Amount) min, SUM(Amount) FROM Opportunity GROUP BY Name",
       Kind::aggregate,
       {"Name", "expr0", "min", "expr1"}},
      {"SELECT COUNT(Id), COUNT_DISTINCT(OwnerId) FROM Case", Kind::aggregate, {"expr0", "expr1"}},
      {"select status, count(id) from case group by status", Kind::aggregate, {"status", "expr0"}},
      {"SELECT LeadSource, GROUPING(LeadSource) grp, COUNT(Name) FROM Lead GROUP BY ROLLUP(LeadSource)",
       Kind::aggregate,
       {"LeadSource", "grp", "expr0"}},
      {"SELECT CALENDAR_YEAR(convertTimezone(CreatedDate)), SUM(Amount) FROM Opportunity\n"
       "\tGROUP BY CALENDAR_YEAR(convertTimezone(CreatedDate))",
       Kind::aggregate,
       {"expr0", "expr1"}},
      {"SELECT FORMAT(MIN(CloseDate)) earliest, StageName FROM Opportunity GROUP BY StageName",
       Kind::aggregate,
       {"earliest", "StageName"}},
      {std::string(kCaseQuery),
       Kind::aggregate,
       {"Status", "Categorie_de_Requete__c", "Sous_Categorie__c", "Name", "Type", "RecordTypeId", "Subject",
        "Organisation", "expr0"}},
      {std::string(kOrderQuery), Kind::aggregate, {"Status", "Owner", "Secondary", "expr0"}},
      // COUNT() alone answers with no records.
      {"SELECT COUNT() FROM Case", Kind::countOnly, {}},
      {"select count ( ) from Case where Subject = 'a, b' and Status != 'Closed'", Kind::countOnly, {}},
      // Plain: paths as written, wrapped fields by their field, subqueries by relationship, TYPEOF.
      {"SELECT Id, Owner.Name, Account.Owner.Name FROM Case",
       Kind::plain,
       {"Id", "Owner.Name", "Account.Owner.Name"}},
      {"SELECT Id, toLabel(StageName), convertCurrency(Amount), FORMAT(CloseDate) closes FROM Opportunity",
       Kind::plain,
       {"Id", "StageName", "Amount", "closes"}},
      {"SELECT Name, (SELECT LastName, Email FROM Contacts WHERE Title = 'a, b)'), "
       "(SELECT Id FROM Account.Opportunities) FROM Account",
       Kind::plain,
       {"Name", "Contacts", "Opportunities"}},
      {"SELECT Id, TYPEOF What WHEN Account THEN Phone, NumberOfEmployees WHEN Opportunity THEN Amount "
       "ELSE Name END, Subject FROM Event",
       Kind::plain,
       {"Id", "What.Phone", "What.NumberOfEmployees", "What.Amount", "What.Name", "Subject"}},
      // What follows FROM counts only outside literals and parentheses.
      {"SELECT Id, Subject FROM Case WHERE Subject = 'a, b GROUP BY c' AND Status IN ('x)', 'y')",
       Kind::plain,
       {"Id", "Subject"}},
      {R"(SELECT Id FROM Case WHERE Subject = 'it\'s GROUP BY, (' ORDER BY Id)", Kind::plain, {"Id"}},
      {"SELECT Id FROM Account WHERE Id IN (SELECT AccountId FROM Case GROUP BY AccountId)",
       Kind::plain,
       {"Id"}},
      // Not understood: anything goes.
      {"SELECT FIELDS(STANDARD) FROM Account LIMIT 200", Kind::unread, {}},
      {"SELECT Id, FIELDS(CUSTOM) FROM Account LIMIT 200", Kind::unread, {}},
      {"SELECT COUNT(), Status FROM Case", Kind::unread, {}},
      {"SELECT Name, DISTANCE(Location__c, GEOLOCATION(37.7, -122.4), 'mi') FROM Warehouse__c",
       Kind::unread,
       {}},
      {"SELECT toLabel(Status), COUNT(Id) FROM Case GROUP BY Status", Kind::unread, {}},
      {"SELECT Id FROM Case WHERE Subject = 'open", Kind::unread, {}},
      {"SELECT Id,, Name FROM Case", Kind::unread, {}},
      {"SELECT Id, Name", Kind::unread, {}},
      {"SELECT Id) FROM Case", Kind::unread, {}},
      {"SELECT TYPEOF What WHEN Account THEN END FROM Event", Kind::unread, {}},
      {"q", Kind::unread, {}},
      {"", Kind::unread, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const SelectList list = readSelectList(c.query);
    EXPECT_EQ(list.kind, c.kind);
    EXPECT_EQ(list.columns, c.columns);
  }
}

TEST(SelectListTest, YieldsTheColumnsWithoutRegardToCase) {
  const SelectList aggregate =
      readSelectList("SELECT Status, Owner.Name, COUNT(Id) FROM Case GROUP BY Owner.Name");
  const SelectList plain = readSelectList("SELECT Id, owner.name FROM Case");
  const SelectList count = readSelectList("SELECT COUNT() FROM Case");
  const SelectList unread = readSelectList("SELECT FIELDS(ALL) FROM Case LIMIT 10");
  const struct {
    const SelectList* list;
    std::string field;
    bool yields;
  } cases[] = {
      {&aggregate, "Status", true},
      {&aggregate, "status", true},
      {&aggregate, "Name", true},
      {&aggregate, "expr0", true},
      {&aggregate, "Owner.Name", false},
      {&aggregate, "Priorty", false},
      {&aggregate, "expr1", false},
      {&aggregate, "attributes.type", true},
      {&plain, "Owner.Name", true},
      {&plain, "Name", false},
      {&plain, "Owner", false},
      {&count, "expr0", false},
      {&count, "Id", false},
      {&unread, "Anything", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(yieldsField(*c.list, c.field), c.yields);
  }
  EXPECT_EQ(columnsText(aggregate), "Status, Name, expr0");
}

}  // namespace
}  // namespace sfprom::config
