/*
 * Tests version comparison, the updater's answers when its base address is missing or refused, and
 * the reading of that address from the environment. The updater cases need no server, since a
 * missing or invalid base is answered with a fixed text.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "services/items.hpp"
#include "services/update.hpp"
#include "temp_dir.hpp"

using namespace quillmere;

// Missing, empty or unreadable fields count as 0, so "1..2" compares as 1.0.2 and "1.2x" as 1.0.0,
// which is below 1.1. Numbers too large stop at the 64-bit limit: twenty nines beat
// 9223372036854775806 but only equal 9223372036854775807.
TEST(versionNewer, comparesTheFirstThreeFieldsAsNumbers) {
    struct row {
        const char* a;
        const char* b;
        bool newer;
    };
    const row rows[] = {
        {"1.0.1", "1.0.0", true},
        {"1.1", "1.0.0", true},
        {"2", "1.0.0", true},
        {"1.0", "1.0.0", false},
        {"1.0.0.9", "1.0.0", false}, // fields after the third are ignored
        {"", "1.0.0", false},
        {"v2.0.0", "1.0.0", false}, // a letter before the number makes the field 0
        {"1.0.0", "1.0.0", false},
        {"1.0.0", "1.0.1", false},
        {"10.0.0", "9.9.9", true}, // numbers, not text
        {" 1 . 2 ", "1.1", true},  // white space around a field is removed
        {"+1.2", "1.1", true},
        {"-1", "0", false},
        {"0", "-1", true},
        {"1.-1", "1.0", false},
        {"1.2x", "1.1", false},                                // "2x" is not a number
        {"99999999999999999999", "9223372036854775806", true}, // beyond 64 bits: the limit
        {"99999999999999999999", "9223372036854775807", false},
        {"-99999999999999999999", "-9223372036854775807", false},
        {"-9223372036854775807", "-99999999999999999999", true},
        {"1..2", "1.0.1", true},
        {"1.0.0", "", true},
    };
    for (const auto& r : rows) EXPECT_EQ(versionNewer(r.a, r.b), r.newer) << r.a << " vs " << r.b;
}

TEST(updater, answersAtOnceWithoutOrWithAnInvalidBase) {
    struct row {
        const char* base;
        const char* text;
    };
    const char* notSetUp = "Updates are not set up in this copy yet.";
    const char* invalid = "The update address in this copy is not valid. It must start with https://";
    const row rows[] = {
        {"", notSetUp},
        {"/", notSetUp},
        {"///", notSetUp},
        {" https://example.org", invalid},
        {"http://example.org", invalid},
        {"http://localhost:9", invalid},
        {"ftp://127.0.0.2", invalid},
        {"example.org", invalid},
    };
    tempDir dir;
    itemList items{loadItems(dir.path()).value};
    for (const auto& r : rows) {
        // A new updater for each row, so that announced() cannot carry over from an earlier check.
        updater u(r.base, dir.path(), items);
        EXPECT_EQ(u.check(), r.text) << r.base;
        EXPECT_FALSE(u.announced()) << r.base;
    }
    // Covers loadItems as well, which ran on the same empty folder.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "nothing is saved or logged";
    // Every trailing slash is dropped from the base, but spaces are kept.
    EXPECT_EQ(updater("https://example.org///", dir.path(), items).base(), "https://example.org");
    EXPECT_EQ(updater(" https://example.org ", dir.path(), items).base(), " https://example.org ");
}

TEST(updateBaseFromEnvironment, theVariableAsItIsOrTheBuiltInAddress) {
    const char* old = std::getenv("QUILLMERE_UPDATE_URL");
    // Copied before the first setenv, which may invalidate the pointer; afterwards old only tells
    // whether the variable existed.
    const std::string saved = old ? old : "";
    setenv("QUILLMERE_UPDATE_URL", " https://example.org/ ", 1);
    EXPECT_EQ(updateBaseFromEnvironment(), " https://example.org/ ");
    // This test build has no built-in address.
    unsetenv("QUILLMERE_UPDATE_URL");
    EXPECT_EQ(updateBaseFromEnvironment(), "");
    // Set but empty must give the same result as unset.
    setenv("QUILLMERE_UPDATE_URL", "", 1);
    EXPECT_EQ(updateBaseFromEnvironment(), "");
    if (old) setenv("QUILLMERE_UPDATE_URL", saved.c_str(), 1);
}
