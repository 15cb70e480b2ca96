// The body of a query answer, decoded: into whole rows, or straight into the fields a caller wants.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "sfclient/query_page.h"
#include "sfclient/record_projection.h"

namespace sfprom::sfclient {

// Decodes body into a page whose rows hold exactly their JSON members (no "__client__" yet).
// Invalid UTF-8 becomes U+FFFD first. Members missing or null leave their field at its default, and
// a top-level null gives the empty page; members other than the four of QueryPage are checked to be
// JSON and ignored; a null element of "records" is skipped. Fails (malformed answer) with the
// decoder's error on a body that is empty or not one JSON value, and on a shape that does not fit:
// a "records" that is not a list of objects, a "totalSize" that is not a whole number, a "done" that
// is not a boolean, a "nextRecordsUrl" that is not text, a top-level value that is not an object, or
// nesting deeper than 1,024 levels.
[[nodiscard]] Result<QueryPage> decodeQueryPage(std::string body);

// The same answer read through projection: each record appends one row to rows, with the texts and
// the value decodeQueryPage's row would give through valueText and its number. The members of a
// record that the projection does not name are skipped unread. rows is appended to only when the
// whole answer decodes.
[[nodiscard]] Result<PageInfo> decodeProjectedPage(std::string body, const RecordProjection& projection,
                                                   ProjectedRows& rows);

// Answers are decoded one at a time by one parser, whose buffers are kept for the next answer (up
// to a 4 MiB answer). This frees them, for when no answer is expected for a while.
void releaseDecoderMemory();

}  // namespace sfprom::sfclient
