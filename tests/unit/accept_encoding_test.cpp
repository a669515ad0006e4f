/*
 * Runs acceptsGzip over one table of Accept-Encoding values, each row holding the field, the
 * answer wanted and the reason for it. The rows go from plain codings to weights, the wildcard,
 * repeated members and malformed ones. A row needs nothing from the others, so one can be added
 * anywhere.
 */
#include <gtest/gtest.h>

#include <string>

#include "http/accept_encoding.hpp"

using namespace quillmere;

// Three rules decide the mixed rows. A member naming gzip or x-gzip beats the wildcard in either
// order; a zero weight beats an acceptance of the same coding; a malformed member counts as
// absent. So "*, gzip;q=0" gives false, while "*, gzip;q=x" gives true because only the wildcard
// is left.
TEST(acceptsGzip, readsCodingsWeightsAndTheWildcard) {
    struct acceptCase {
        // Has to be a std::string for the last row: it is built with length 5 to keep the NUL,
        // where a bare literal would end at the NUL and read as "gzip", which is accepted.
        std::string field;
        bool want;
        const char* why;
    };
    const acceptCase cases[] = {
        {"", false, "no field: plain"},
        {"identity", false, "identity alone"},
        {"gzip", true, "named"},
        {"GZip", true, "codings ignore case"},
        {"x-gzip", true, "the old name"},
        {"X-GZIP", true, "the old name in capitals"},
        {"gzip, deflate, br, zstd", true, "what browsers send"},
        {"deflate, br", false, "other codings only"},
        {"gzip;q=0", false, "zero weight refuses"},
        {"gzip; q=0.000", false, "zero with decimals, space after the semicolon"},
        {"gzip ;\tq=0", false, "spaces and tabs around the semicolon"},
        {"gzip;Q=0", false, "the weight's name ignores case"},
        {"gzip;q=0.001", true, "the smallest weight above zero"},
        {"gzip;q=0.5", true, "a fraction"},
        {"gzip;q=1", true, "weight one"},
        {"gzip;q=1.000", true, "weight one with decimals"},
        {"*", true, "the wildcard covers gzip"},
        {"*;q=0", false, "the wildcard refused"},
        {"*, gzip;q=0", false, "gzip refused by name beats the wildcard"},
        {"gzip;q=0, *", false, "in either order"},
        {"*;q=0, gzip", true, "gzip named beats a refused wildcard"},
        {"*;q=0.5, *;q=0", false, "a refused wildcard is never taken back"},
        {"identity;q=1, *;q=0", false, "only identity"},
        {"br;q=1.0, gzip;q=0.8, *;q=0.1", true, "weights as Firefox once sent them"},
        {"gzip, gzip;q=0", false, "a refusal wins over a repeated acceptance"},
        {"x-gzip;q=0, gzip", false, "a refusal under the old name refuses gzip"},
        {"gzip;q=0, x-gzip", false, "and under the new one"},
        {" ,, gzip , ", true, "empty members and spaces are skipped"},
        {"\tgzip\t", true, "tabs around a coding"},
        {"gzi", false, "a prefix of gzip"},
        {"gzipp", false, "gzip with more after it"},
        {"gzip deflate", false, "two words without a comma: malformed"},
        {"gzip;q=2", false, "weight above one: malformed, skipped"},
        {"gzip;q=1.001", false, "weight above one by a thousandth"},
        {"gzip;q=0.0001", false, "four decimals"},
        {"gzip;q=", false, "no weight"},
        {"gzip;q", false, "no equals sign"},
        {"gzip;", false, "nothing after the semicolon"},
        {"gzip;q=.5", false, "no leading digit"},
        {"gzip;q = 0.5", false, "spaces around the equals sign"},
        {"gzip;q=0.5;q=1", false, "two weights"},
        {"gzip;level=1", false, "a parameter other than the weight"},
        {"\"gzip\"", false, "a quoted coding is no token"},
        {"*, gzip;q=x", true, "a malformed refusal is skipped, the wildcard stands"},
        {"*, gzip;q=0.0000", true, "also with too many decimals"},
        {"identity, gzip;q=0.3", true, "gzip beside identity"},
        {std::string("gzip\0", 5), false, "a NUL in the coding"},
    };
    // EXPECT rather than ASSERT, so one failing row does not hide those after it.
    for (const auto& c : cases) EXPECT_EQ(acceptsGzip(c.field), c.want) << '"' << c.field << "\": " << c.why;
}
