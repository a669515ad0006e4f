/*
 * Checks how settings are read from the environment and how the local addresses are built from
 * them. The port text passes through unchanged, and an unset or empty variable gives 8787. A scope
 * guard sets each variable and puts it back.
 */
#include "services/settings.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

using namespace quillmere;

namespace {

// Sets or unsets one variable for a scope and puts the earlier value back.
class envVar {
public:
    envVar(const char* name, const char* value) : name_(name) {
        // Copied into a string because the later setenv or unsetenv may invalidate the pointer
        // from getenv. An empty optional means the variable was unset, which differs from set but
        // empty.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    ~envVar() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

} // namespace

TEST(settings, portFromTheEnvironmentAsItIs) {
    const std::pair<const char*, std::string> cases[] = {
        {nullptr, "8787"},    {"", "8787"},
        {"49152", "49152"},   {"abc", "abc"}, // not validated: the listen fails and says so
        {" 9000 ", " 9000 "},                 // nor trimmed
    };
    envVar data("QUILLMERE_DATA", "/tmp/quillmere-settings-test");
    for (const auto& [value, want] : cases) {
        // Destroyed at the end of each pass, so the next case starts from the original value.
        envVar port("QUILLMERE_PORT", value);
        settings s = settingsFromEnvironment();
        EXPECT_EQ(s.port, want) << (value ? value : "(unset)");
        EXPECT_EQ(s.dataFolder, "/tmp/quillmere-settings-test");
    }
}

TEST(settings, localAddresses) {
    settings s;
    s.port = "49152";
    EXPECT_EQ(localPhoneAddress(s, "012345"), "http://127.0.0.1:49152/#pin=012345");
    EXPECT_EQ(localPairingAddress(s), "http://127.0.0.1:49152/connect");
}
