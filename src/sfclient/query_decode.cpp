#include "sfclient/query_decode.h"

#include <simdjson.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <optional>
#include <vector>

#include "base/number_format.h"
#include "base/utf8.h"
#include "value/value_text.h"

namespace sfprom::sfclient {

namespace {

namespace od = simdjson::ondemand;

// Rows nest a few levels; any JSON an org may send nests far less than this, and a request thread's
// stack holds this much recursion with room to spare. The parser is given more room still, so that
// the decoder's bound is met first (past its own, simdjson asserts in debug builds).
constexpr int kMaxNesting = 1024;
constexpr std::size_t kParserMaxDepth = 2 * kMaxNesting;

// An error of the decoder, or of the shape; empty when none.
struct DecodeError {
  std::string message;
  explicit operator bool() const { return !message.empty(); }
};

DecodeError simdjsonError(simdjson::error_code code) {
  return code == simdjson::SUCCESS ? DecodeError{} : DecodeError{simdjson::error_message(code)};
}

// Decodes values depth first. Members of an object are gathered in a scratch list kept per depth,
// ordered by name through a reusable index, and moved into one block of exactly their number (plus
// any room asked for), so that a row costs one allocation for its members however many it has.
class Decoder {
 public:
  DecodeError value(od::value json, Value& out, int depth);
  // An object into out, with room for `spare` more members.
  DecodeError object(od::object json, ValueMap& out, int depth, std::size_t spare = 0);

 private:
  std::vector<std::vector<ValueMapEntry>> scratch_;
  std::vector<std::uint32_t> order_;
};

// A value whose type says null: the literal is checked only when read.
DecodeError readNull(od::value json) {
  bool isNull;
  if (auto e = json.is_null().get(isNull); e) return simdjsonError(e);
  if (!isNull) return {"invalid JSON literal"};
  return {};
}

DecodeError Decoder::object(od::object json, ValueMap& out, int depth, std::size_t spare) {
  if (scratch_.size() <= static_cast<std::size_t>(depth)) scratch_.resize(depth + 1);
  // Taken out while in use: a nested object at the next depth may grow scratch_.
  std::vector<ValueMapEntry> members = std::move(scratch_[depth]);
  members.clear();
  for (auto member : json) {
    od::field field;
    std::string_view key;
    if (auto e = std::move(member).get(field); e) return simdjsonError(e);
    if (auto e = field.unescaped_key().get(key); e) return simdjsonError(e);
    Value value;
    if (DecodeError e = this->value(field.value(), value, depth + 1)) return e;
    members.push_back(ValueMapEntry{std::string(key), std::move(value)});
  }

  // By name, and by position among equal names, so that the last of a repeated name comes last.
  order_.resize(members.size());
  for (std::uint32_t i = 0; i < order_.size(); ++i) order_[i] = i;
  std::sort(order_.begin(), order_.end(), [&](std::uint32_t a, std::uint32_t b) {
    int c = members[a].first.compare(members[b].first);
    return c != 0 ? c < 0 : a < b;
  });
  std::vector<ValueMapEntry> sorted;
  sorted.reserve(members.size() + spare);
  for (std::size_t i = 0; i < order_.size(); ++i) {
    bool repeatedLater = i + 1 < order_.size() && members[order_[i + 1]].first == members[order_[i]].first;
    if (!repeatedLater) sorted.push_back(std::move(members[order_[i]]));  // a repeated name: the last wins
  }
  out = ValueMap::fromSorted(std::move(sorted));
  scratch_[depth] = std::move(members);
  return {};
}

DecodeError Decoder::value(od::value json, Value& out, int depth) {
  if (depth > kMaxNesting) return {"JSON nested deeper than " + std::to_string(kMaxNesting) + " levels"};
  od::json_type type;
  if (auto e = json.type().get(type); e) return simdjsonError(e);
  switch (type) {
    case od::json_type::object: {
      od::object json_object;
      if (auto e = json.get_object().get(json_object); e) return simdjsonError(e);
      ValueMap map;
      if (DecodeError e = object(json_object, map, depth)) return e;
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
        if (DecodeError e = this->value(item, value, depth + 1)) return e;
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
      if (DecodeError e = readNull(json)) return e;
      out = nullptr;
      return {};
    }
  }
  return {"unknown JSON value"};
}

DecodeError memberError(std::string_view member, std::string_view problem) {
  return {"query response member \"" + std::string(member) + "\": " + std::string(problem)};
}

// "records": each object element goes to readObject, a null element is skipped, anything else makes
// the list unusable once it is known to be JSON throughout.
template <class ReadObject>
DecodeError decodeRecords(Decoder& decoder, od::value json, ReadObject&& readObject) {
  constexpr std::string_view key = "records";
  od::json_type type;
  if (auto e = json.type().get(type); e) return simdjsonError(e);
  if (type != od::json_type::array) {
    Value value;
    if (DecodeError e = decoder.value(json, value, 1)) return e;
    return value.isNull() ? DecodeError{} : memberError(key, "not a list");
  }
  od::array array;
  if (auto e = json.get_array().get(array); e) return simdjsonError(e);
  bool strayElement = false;  // reported once the whole list is known to be JSON
  for (auto element : array) {
    od::value item;
    if (auto e = std::move(element).get(item); e) return simdjsonError(e);
    if (auto e = item.type().get(type); e) return simdjsonError(e);
    if (type == od::json_type::object) {
      od::object object;
      if (auto e = item.get_object().get(object); e) return simdjsonError(e);
      if (DecodeError e = readObject(object)) return e;
      continue;
    }
    Value other;
    if (DecodeError e = decoder.value(item, other, 2)) return e;
    if (!other.isNull()) strayElement = true;  // a null row is skipped
  }
  if (strayElement) return memberError(key, "holds an element that is not an object");
  return {};
}

// Reads the members a projection names, at one depth of its path tree.
class Projector {
 public:
  Projector(Decoder& decoder, const RecordProjection& projection)
      : decoder_(decoder), projection_(projection) {}

  DecodeError record(od::object object, ProjectedRows& rows) {
    owned_.resize(projection_.textCount());
    texts_.assign(projection_.textCount(), std::nullopt);
    value_.reset();
    if (DecodeError e = members(object, 0, 2)) return e;
    for (const std::optional<std::string_view>& text : texts_) rows.addText(text.value_or("<nil>"));
    rows.endRow(value_.value_or(0));
    return {};
  }

 private:
  DecodeError members(od::object object, std::uint32_t parent, int depth) {
    for (auto member : object) {
      od::field field;
      std::string_view key;
      if (auto e = std::move(member).get(field); e) return simdjsonError(e);
      if (auto e = field.unescaped_key().get(key); e) return simdjsonError(e);
      const std::int64_t found = projection_.child(parent, key);
      if (found < 0) continue;  // left unread: the iterator steps over it
      const RecordProjection::Node& node = projection_.node(static_cast<std::uint32_t>(found));
      // A repeated name counts with its last occurrence: forget what an earlier one set.
      for (std::uint32_t slot : node.slotsBelow) texts_[slot].reset();
      if (node.valueBelow) value_.reset();
      if (DecodeError e = readMember(field.value(), node, static_cast<std::uint32_t>(found), depth)) return e;
    }
    return {};
  }

  DecodeError readMember(od::value json, const RecordProjection::Node& node, std::uint32_t index, int depth) {
    od::json_type type;
    if (auto e = json.type().get(type); e) return simdjsonError(e);
    bool whole = !node.texts.empty() || node.value;
    if (!node.children.empty() && !whole) {
      if (type != od::json_type::object) {  // null or not an object: nothing below it is present
        Value skipped;
        return decoder_.value(json, skipped, depth);
      }
      od::object object;
      if (auto e = json.get_object().get(object); e) return simdjsonError(e);
      return members(object, index, depth + 1);
    }
    switch (type) {
      case od::json_type::string: {
        std::string_view text;
        if (auto e = json.get_string().get(text); e) return simdjsonError(e);
        setTexts(node, text);  // in the parser's buffer, which outlives the record
        return {};
      }
      case od::json_type::number: {
        double number;
        if (auto e = json.get_double().get(number); e) return simdjsonError(e);
        if (node.value) value_ = number;
        if (!node.texts.empty()) setOwnedTexts(node, formatNumber(number));
        return {};
      }
      case od::json_type::null:
        // Its text, "<nil>", is what the record's row shows for a field left unset.
        return readNull(json);
      default: {  // a boolean, an object or a list: as a decoded row shows it
        Value value;
        if (DecodeError e = decoder_.value(json, value, depth)) return e;
        if (!node.texts.empty()) setOwnedTexts(node, valueText(value));
        if (const ValueMap* map = std::get_if<ValueMap>(&value.data)) fromMap(*map, index);
        return {};
      }
    }
  }

  // The paths below node when its member had to be decoded whole.
  void fromMap(const ValueMap& map, std::uint32_t index) {
    for (std::uint32_t c : projection_.node(index).children) {
      const RecordProjection::Node& child = projection_.node(c);
      const Value& value = lookup(map, child.name);
      if (map.find(child.name) == map.end()) continue;
      if (!child.texts.empty()) setOwnedTexts(child, valueText(value));
      if (child.value && value.number()) value_ = *value.number();
      if (const ValueMap* nested = std::get_if<ValueMap>(&value.data)) fromMap(*nested, c);
    }
  }

  // text stays where it is (the parser's buffer) until the record's row is added.
  void setTexts(const RecordProjection::Node& node, std::string_view text) {
    for (std::uint32_t slot : node.texts) texts_[slot] = text;
  }

  // A text made here is kept in the slot's own string, whose room serves record after record.
  void setOwnedTexts(const RecordProjection::Node& node, std::string_view text) {
    for (std::uint32_t slot : node.texts) {
      owned_[slot].assign(text);
      texts_[slot] = owned_[slot];
    }
  }

  Decoder& decoder_;
  const RecordProjection& projection_;
  std::vector<std::optional<std::string_view>> texts_;  // each field's text in this record, if present
  std::vector<std::string> owned_;                      // texts made rather than read
  std::optional<double> value_;
};

// One member of the top-level object other than "records" into its field of page.
DecodeError decodeMember(Decoder& decoder, std::string_view key, od::value json, PageInfo& page) {
  Value value;
  if (DecodeError e = decoder.value(json, value, 1)) return e;
  if (value.isNull() || (key != "totalSize" && key != "done" && key != "nextRecordsUrl")) return {};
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
  } else {
    const std::string* text = value.text();
    if (text == nullptr) return memberError(key, "not text");
    page.nextRecordsUrl = *text;
  }
  return {};
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of the \uXXXX escape at body[at], or -1.
int escapedUnit(std::string_view body, std::size_t at) {
  if (at + 6 > body.size() || body[at] != '\\' || body[at + 1] != 'u') return -1;
  int unit = 0;
  for (std::size_t k = 2; k < 6; ++k) {
    int digit = hexDigit(body[at + k]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

// A surrogate escape without its pair ("\ud800" alone) is no character: it becomes "\ufffd", as
// invalid UTF-8 becomes U+FFFD, rather than failing the whole answer. Same length, so in place.
void repairLoneSurrogateEscapes(std::string& body) {
  for (std::size_t i = body.find('\\'); i != std::string::npos && i + 1 < body.size();
       i = body.find('\\', i)) {
    int unit = escapedUnit(body, i);
    if (unit < 0) {
      i += 2;  // another escape, such as "\\"
      continue;
    }
    bool high = unit >= 0xD800 && unit <= 0xDBFF, low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (high) {
      int next = escapedUnit(body, i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        i += 12;
        continue;
      }
    }
    if (high || low) body.replace(i + 2, 4, "fffd");
    i += 6;
  }
}

// One parser for every answer, one answer at a time: decoding is brief work on memory already read,
// and the parser's buffers (several times the body) would otherwise pile up under concurrent
// scrapes, or be allocated afresh for each answer.
struct SharedParser {
  std::mutex mutex;
  std::optional<od::parser> parser;
};

SharedParser& sharedParser() {
  static SharedParser shared;
  return shared;
}

// Answers up to this size leave the parser's buffers for the next one.
constexpr std::size_t kParserKeptCapacity = 4 << 20;

// Decodes the whole answer; readRecords(decoder, json) takes the "records" member.
template <class ReadRecords>
Result<PageInfo> decodeAnswer(std::string body, ReadRecords&& readRecords) {
  repairLoneSurrogateEscapes(body);
  SharedParser& shared = sharedParser();
  std::lock_guard lock(shared.mutex);
  if (!shared.parser) shared.parser.emplace();
  od::parser& parser = *shared.parser;
  // Its buffers are kept for the next answer, unless this one is unusually large.
  const struct ReleaseIfLarge {
    SharedParser& shared;
    ~ReleaseIfLarge() {
      if (shared.parser && shared.parser->capacity() > kParserKeptCapacity) shared.parser.reset();
    }
  } releaseIfLarge{shared};
  od::document document;
  bool allocated = true;
  auto iterate = [&]() -> simdjson::error_code {
    // The parser reads a little past the end; room for that in the body saves copying it.
    body.reserve(body.size() + simdjson::SIMDJSON_PADDING);
    if (parser.capacity() < body.size() || parser.max_depth() != kParserMaxDepth)
      if (auto e = parser.allocate(body.size(), kParserMaxDepth); e) {
        allocated = false;
        return e;
      }
    const simdjson::padded_string_view padded(body.data(), body.size(), body.capacity());
    return parser.iterate(padded).get(document);
  };
  // The parser checks UTF-8 as it indexes the text; only an answer it refuses for that is
  // repaired (each bad sequence becomes U+FFFD, which leaves every ASCII byte where it was) and
  // indexed again.
  simdjson::error_code indexed = iterate();
  if (indexed == simdjson::UTF8_ERROR) {
    body = repairUtf8(body);
    indexed = iterate();
  }
  if (indexed)
    return fail(allocated ? ErrorCode::malformedAnswer : ErrorCode::resourceExhausted,
                simdjson::error_message(indexed));
  Decoder decoder;

  od::json_type type;
  if (auto e = document.type().get(type); e)
    return fail(ErrorCode::malformedAnswer, simdjson::error_message(e));
  PageInfo page;
  if (type == od::json_type::null) {
    bool isNull;
    if (auto e = document.is_null().get(isNull); e || !isNull)
      return fail(ErrorCode::malformedAnswer, "invalid JSON literal");
  } else if (type != od::json_type::object) {
    return fail(ErrorCode::malformedAnswer, "query response is not a JSON object");
  } else {
    od::object object;
    if (auto e = document.get_object().get(object); e)
      return fail(ErrorCode::malformedAnswer, simdjson::error_message(e));
    for (auto member : object) {
      od::field field;
      std::string_view key;
      if (auto e = std::move(member).get(field); e)
        return fail(ErrorCode::malformedAnswer, simdjson::error_message(e));
      if (auto e = field.unescaped_key().get(key); e)
        return fail(ErrorCode::malformedAnswer, simdjson::error_message(e));
      DecodeError e = key == "records" ? readRecords(decoder, field.value())
                                       : decodeMember(decoder, key, field.value(), page);
      if (e) return fail(ErrorCode::malformedAnswer, e.message);
    }
  }
  // Past the end of a fully read document there is no location left to point at.
  if (document.current_location().error() != simdjson::OUT_OF_BOUNDS)
    return fail(ErrorCode::malformedAnswer, simdjson::error_message(simdjson::TRAILING_CONTENT));
  return page;
}

}  // namespace

Result<QueryPage> decodeQueryPage(std::string body) {
  std::vector<SalesforceRecord> records;
  Result<PageInfo> info = decodeAnswer(std::move(body), [&](Decoder& decoder, od::value json) {
    // A repeated "records" member counts with its last occurrence.
    records.clear();
    return decodeRecords(decoder, json, [&](od::object object) {
      SalesforceRecord record;
      // Room for the one member the client adds.
      if (DecodeError e = decoder.object(object, record, 2, 1)) return e;
      records.push_back(std::move(record));
      return DecodeError{};
    });
  });
  if (!info) return std::unexpected(info.error());
  QueryPage page;
  static_cast<PageInfo&>(page) = std::move(*info);
  page.records = std::move(records);
  return page;
}

Result<PageInfo> decodeProjectedPage(std::string body, const RecordProjection& projection,
                                     ProjectedRows& rows) {
  const std::size_t before = rows.size();
  Result<PageInfo> info = decodeAnswer(std::move(body), [&](Decoder& decoder, od::value json) {
    rows.truncate(before);  // a repeated "records" member counts with its last occurrence
    Projector projector(decoder, projection);
    return decodeRecords(decoder, json, [&](od::object object) { return projector.record(object, rows); });
  });
  if (!info) rows.truncate(before);
  return info;
}

void releaseDecoderMemory() {
  SharedParser& shared = sharedParser();
  std::lock_guard lock(shared.mutex);
  shared.parser.reset();
}

}  // namespace sfprom::sfclient
