#include <gtest/gtest.h>

#include "base/format.hpp"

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
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""}, // printable UTF-8 stays
        {"\xff"
         "bad",
         R"("\xffbad")"}, // invalid byte
        {"\xef\xbb\xbf"
         "bom",
         R"("\ufeffbom")"}, // byte-order mark is invisible
        {"\xe2\x80\xa8", R"("\u2028")"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(quoteText(in), want) << in;
}

TEST(quoteText, printableMeansLettersMarksNumbersPunctuationSymbolsAndTheSpace) {
    const std::pair<std::string, std::string> cases[] = {
        {" ", R"(" ")"},                                              // U+0020, the one space kept
        {"\xc2\xa0", R"("\u00a0")"},                                  // no-break space (Zs)
        {"\xc2\xad", R"("\u00ad")"},                                  // soft hyphen (Cf)
        {"\xe2\x80\x8b", R"("\u200b")"},                              // zero-width space (Cf)
        {"\xe2\x80\xae", R"("\u202e")"},                              // right-to-left override (Cf)
        {"\xe2\x80\xa8", R"("\u2028")"},                              // line separator (Zl)
        {"\xe2\x80\xa9", R"("\u2029")"},                              // paragraph separator (Zp)
        {"\xe3\x80\x80", R"("\u3000")"},                              // ideographic space (Zs)
        {"\xee\x80\x80", R"("\ue000")"},                              // private use (Co)
        {"\xf3\xa0\x80\x81", R"("\U000e0001")"},                      // language tag (Cf)
        {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},                 // U+1F600 (So) stays
        {"\xcd\xb8", R"("\u0378")"},                                  // unassigned
        {"\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},                      // noncharacter, unassigned
        {"\xed\xa0\x80", R"("\xed\xa0\x80")"},                        // a surrogate is no valid UTF-8
        {"\xc2\x85", R"("\u0085")"},                                  // next line (Cc)
        {"a\xcc\x81", "\"a\xcc\x81\""},                               // combining acute (Mn) stays
        {"\xe2\x82\xac\xef\xbf\xbd", "\"\xe2\x82\xac\xef\xbf\xbd\""}, // euro sign, replacement character
        {"\xe4\xb8\x80\xea\xb0\x80", "\"\xe4\xb8\x80\xea\xb0\x80\""}, // inside the ideograph and syllable ranges
        {"\xf0\xb2\x8e\xaf", "\"\xf0\xb2\x8e\xaf\""},                 // U+323AF, the last of extension H (Unicode 15)
        {"\xf0\xb2\x8e\xb0", R"("\U000323b0")"},                      // just past it: unassigned
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(quoteText(in), want) << want;
}
