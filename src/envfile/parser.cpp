#include "envfile/parser.h"

#include "envfile/line_syntax.h"
#include "envfile/lines.h"
#include "envfile/value_decode.h"

namespace sfprom::envfile {

Result<Entries> parseEnvFile(std::string_view bytes) {
  Result<std::vector<std::string_view>> lines = splitLines(bytes);
  if (!lines) return std::unexpected(lines.error());

  Entries table;
  for (std::string_view line : *lines) {
    if (isBlankOrComment(line)) continue;
    std::string content = cutComment(line);
    Result<KeyValue> parts = separate(content);
    if (!parts) return std::unexpected(parts.error());
    // Decoded before the store, so that a value naming its own key sees the earlier definition.
    std::string value = decodeValue(parts->value, table);
    if (value.size() > kMaxValueBytes)
      return fail(ErrorCode::invalidArgument, "the value of " + std::string(entryKey(parts->key)) +
                                                  " is longer than " + std::to_string(kMaxValueBytes) +
                                                  " bytes");
    table.insert_or_assign(std::string(entryKey(parts->key)), std::move(value));
  }
  return table;
}

}  // namespace sfprom::envfile
