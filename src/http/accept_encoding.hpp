#pragma once
// Content negotiation for the answers that may go out gzip-compressed.
#include <string_view>

namespace quillmere {

// Whether an Accept-Encoding field value lets an answer be sent with
// "Content-Encoding: gzip". Codings are compared without regard to case and "x-gzip"
// counts as gzip. Gzip is taken when it is named with a weight above zero, or when it is
// not named and "*" is; a weight of zero for gzip (under either name) or for "*" refuses
// it. Members that break the grammar (`coding [; q=qvalue]`) are skipped, so an empty,
// missing or malformed field means the plain answer.
bool acceptsGzip(std::string_view field);

} // namespace quillmere
