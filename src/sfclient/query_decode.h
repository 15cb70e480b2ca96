// The body of a query answer, decoded.
#pragma once

#include <string>

#include "base/error.h"
#include "sfclient/query_page.h"

namespace sfprom::sfclient {

// Decodes body into a page whose rows hold exactly their JSON members (no "__client__" yet).
// Invalid UTF-8 becomes U+FFFD first. Members missing or null leave their field at its default, and
// a top-level null gives the empty page; members other than the four of QueryPage are checked to be
// JSON and ignored; a null element of "records" is skipped. Fails with the decoder's error on a body
// that is empty or not one JSON value, and on a shape that does not fit: a "records" that is not a
// list of objects, a "totalSize" that is not a whole number, a "done" that is not a boolean, a
// "nextRecordsUrl" that is not text, a top-level value that is not an object, or nesting deeper
// than 64 levels.
[[nodiscard]] Result<QueryPage> decodeQueryPage(std::string body);

}  // namespace sfprom::sfclient
