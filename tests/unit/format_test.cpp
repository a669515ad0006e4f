#include <gtest/gtest.h>

#include "core/format.hpp"

using namespace quillmere;

TEST(formatText, verbs) {
    EXPECT_EQ(formatText("version %s started", {"1.0.0"}), "version 1.0.0 started");
    EXPECT_EQ(formatText("schema is %d, this program needs 1", {int64_t{-7}}), "schema is -7, this program needs 1");
    EXPECT_EQ(formatText("%s: %v", {"Quillmere stopped.", error::make("accept: bad")}),
              "Quillmere stopped.: accept: bad");
    EXPECT_EQ(formatText("kept as (%v)", {error{}}), "kept as (<nil>)");
    EXPECT_EQ(formatText("100%% and %q", {"a"}), "100% and \"a\"");
    EXPECT_EQ(formatText("%s and %s", {"one"}), "one and %!s(MISSING)");
}

TEST(quoteText, escapesWhatWouldHideOrBreakTheLine) {
    const std::pair<std::string, std::string> cases[] = {
        {"", R"("")"},
        {"ember-warden", R"("ember-warden")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"back\\slash", R"("back\\slash")"},
        {"tab\there\nnew", R"("tab\there\nnew")"},
        {std::string("nul\0x", 5), R"("nul\x00x")"},
        {"\x7f", R"("\x7f")"},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},                // printable UTF-8 stays
        {"\xff" "bad", R"("\xffbad")"},                     // invalid byte
        {"\xef\xbb\xbf" "bom", R"("\ufeffbom")"},           // byte-order mark is invisible
        {"\xe2\x80\xa8", R"("\u2028")"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(quoteText(in), want) << in;
}
