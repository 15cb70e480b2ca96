#include "sfclient/query_decode.h"

#include <simdjson.h>

#include "sfclient/utf8_repair.h"

namespace sfprom {

namespace {

namespace od = simdjson::ondemand;

// Rows of an aggregate query nest two or three levels; the bound keeps the recursion off the end of
// a request thread's modest stack whatever the body holds.
constexpr int kMaxNesting = 64;

// An error of the decoder, or of the shape; empty when none.
struct DecodeError {
  std::string message;
  explicit operator bool() const { return !message.empty(); }
};

DecodeError simdjsonError(simdjson::error_code code) {
  return code == simdjson::SUCCESS ? DecodeError{} : DecodeError{simdjson::error_message(code)};
}

DecodeError decodeValue(od::value json, Value& out, int depth);

DecodeError decodeObject(od::object object, ValueMap& out, int depth) {
  for (auto member : object) {
    od::field field;
    std::string_view key;
    if (auto e = std::move(member).get(field); e) return simdjsonError(e);
    if (auto e = field.unescaped_key().get(key); e) return simdjsonError(e);
    Value value;
    if (DecodeError e = decodeValue(field.value(), value, depth + 1)) return e;
    out.insert_or_assign(std::string(key), std::move(value));  // a repeated name: the last one wins
  }
  return {};
}

DecodeError decodeValue(od::value json, Value& out, int depth) {
  if (depth > kMaxNesting) return {"JSON nested deeper than " + std::to_string(kMaxNesting) + " levels"};
  od::json_type type;
  if (auto e = json.type().get(type); e) return simdjsonError(e);
  switch (type) {
    case od::json_type::object: {
      od::object object;
      if (auto e = json.get_object().get(object); e) return simdjsonError(e);
      ValueMap map;
      if (DecodeError e = decodeObject(object, map, depth)) return e;
      out = std::move(map);
      return {};
    }
    case od::json_type::array: {
      od::array array;
      if (auto e = json.get_array().get(array); e) return simdjsonError(e);
      ValueList list;
      for (auto element : array) {
        od::value item;
        if (auto e = std::move(element).get(item); e) return simdjsonError(e);
        Value value;
        if (DecodeError e = decodeValue(item, value, depth + 1)) return e;
        list.push_back(std::move(value));
      }
      out = std::move(list);
      return {};
    }
    case od::json_type::number: {
      double number;  // whole numbers too: every JSON number is decoded as a double
      if (auto e = json.get_double().get(number); e) return simdjsonError(e);
      out = number;
      return {};
    }
    case od::json_type::string: {
      std::string_view text;
      if (auto e = json.get_string().get(text); e) return simdjsonError(e);
      out = std::string(text);
      return {};
    }
    case od::json_type::boolean: {
      bool flag;
      if (auto e = json.get_bool().get(flag); e) return simdjsonError(e);
      out = flag;
      return {};
    }
    case od::json_type::null: {
      bool isNull;
      if (auto e = json.is_null().get(isNull); e) return simdjsonError(e);
      if (!isNull) return {"invalid JSON literal"};
      out = nullptr;
      return {};
    }
  }
  return {"unknown JSON value"};
}

DecodeError memberError(std::string_view member, std::string_view problem) {
  return {"query response member \"" + std::string(member) + "\": " + std::string(problem)};
}

// One member of the top-level object into its field of page.
DecodeError decodeMember(std::string_view key, od::value json, QueryPage& page) {
  Value value;
  if (DecodeError e = decodeValue(json, value, 1)) return e;
  if (value.isNull() || (key != "totalSize" && key != "done" && key != "nextRecordsUrl" && key != "records"))
    return {};
  if (key == "totalSize") {
    const double* number = value.number();
    // The range test comes first: converting a double outside the int64 range is undefined.
    if (number == nullptr || *number < -0x1p63 || *number >= 0x1p63 ||
        *number != static_cast<double>(static_cast<std::int64_t>(*number)))
      return memberError(key, "not a whole number");
    page.totalSize = static_cast<std::int64_t>(*number);
  } else if (key == "done") {
    const bool* flag = std::get_if<bool>(&value.data);
    if (flag == nullptr) return memberError(key, "not a boolean");
    page.done = *flag;
  } else if (key == "nextRecordsUrl") {
    const std::string* text = value.text();
    if (text == nullptr) return memberError(key, "not text");
    page.nextRecordsUrl = *text;
  } else {
    auto* rows = std::get_if<ValueList>(&value.data);
    if (rows == nullptr) return memberError(key, "not a list");
    page.records.clear();
    for (Value& row : *rows) {
      if (row.isNull()) continue;
      auto* record = std::get_if<ValueMap>(&row.data);
      if (record == nullptr) return memberError(key, "holds an element that is not an object");
      page.records.push_back(std::move(*record));
    }
  }
  return {};
}

}  // namespace

Result<QueryPage> decodeQueryPage(std::string_view body) {
  std::string repaired;
  if (!simdjson::validate_utf8(body.data(), body.size())) {
    repaired = repairUtf8(body);
    body = repaired;
  }
  simdjson::padded_string padded(body);
  od::parser parser;
  od::document document;
  if (auto e = parser.iterate(padded).get(document); e) return fail(simdjson::error_message(e));

  od::json_type type;
  if (auto e = document.type().get(type); e) return fail(simdjson::error_message(e));
  QueryPage page;
  if (type == od::json_type::null) {
    bool isNull;
    if (auto e = document.is_null().get(isNull); e || !isNull) return fail("invalid JSON literal");
  } else if (type != od::json_type::object) {
    return fail("query response is not a JSON object");
  } else {
    od::object object;
    if (auto e = document.get_object().get(object); e) return fail(simdjson::error_message(e));
    for (auto member : object) {
      od::field field;
      std::string_view key;
      if (auto e = std::move(member).get(field); e) return fail(simdjson::error_message(e));
      if (auto e = field.unescaped_key().get(key); e) return fail(simdjson::error_message(e));
      if (DecodeError e = decodeMember(key, field.value(), page)) return fail(e.message);
    }
  }
  // Past the end of a fully read document there is no location left to point at.
  if (document.current_location().error() != simdjson::OUT_OF_BOUNDS)
    return fail(simdjson::error_message(simdjson::TRAILING_CONTENT));
  return page;
}

}  // namespace sfprom
