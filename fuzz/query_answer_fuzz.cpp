// A query answer over arbitrary bytes, decoded whole and through a projection.
//
// Checked beyond crashes: every label text is valid UTF-8 once decoded, and an answer that decodes
// whole decodes through the projection too, with the texts and values the whole rows show.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "sfclient/query_decode.h"
#include "sfclient/record_projection.h"
#include "support/field_path.h"
#include "value/value_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sfprom;
  using namespace sfprom::sfclient;
  const std::string body(reinterpret_cast<const char*>(data), size);
  static const std::vector<std::string> fields = {"Status", "Owner.Name", "Owner", "expr0"};
  static const RecordProjection projection(fields, "expr0");

  ProjectedRows rows(fields.size());
  Result<PageInfo> projected = decodeProjectedPage(body, projection, rows);
  for (std::size_t r = 0; r < rows.size(); ++r)
    for (std::size_t f = 0; f < fields.size(); ++f)
      if (!isValidUtf8(rows.text(r, f))) std::abort();

  Result<QueryPage> whole = decodeQueryPage(body);
  if (!whole) return 0;
  if (!projected || rows.size() != whole->records.size()) std::abort();
  if (projected->totalSize != whole->totalSize || projected->done != whole->done ||
      projected->nextRecordsUrl != whole->nextRecordsUrl)
    std::abort();
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const Value row = whole->records[r];
    for (std::size_t f = 0; f < fields.size(); ++f)
      if (rows.text(r, f) != testing::textAtPath(row, fields[f])) std::abort();
    const double* value = lookup(whole->records[r], "expr0").number();
    if (rows.value(r) != (value ? *value : 0)) std::abort();
  }
  return 0;
}
