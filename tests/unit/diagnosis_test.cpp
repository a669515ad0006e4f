/*
 * Pins down when the diagnosis speaks and what it says. Each of three facts may be unknown, false
 * or true; `diagnose` turns them into a problem and a setting to change, or into nothing, and
 * `diagnosisHtml` puts the same texts on the page. One test walks through all combinations, the
 * others look closely at the two that give an answer.
 */
#include "http/diagnosis.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "platform/firewall.hpp"

using namespace quillmere;
using net::reachability;

namespace {

const std::optional<bool> facts[] = {std::nullopt, false, true};

std::string shown(std::optional<bool> f) { return !f ? "unknown" : *f ? "true" : "false"; }

std::string named(const reachability& r) {
    return "public=" + shown(r.publicNetwork) + " firewall=" + shown(r.firewallOn) +
           " allowed=" + shown(r.programAllowed);
}

// Of all 27 combinations of the three facts, exactly two speak: the firewall on and no
// rule for the program, on a network whose category is known.
TEST(diagnosis, speaksOnlyWhenTheFirewallSurelyKeepsPhonesOut) {
    int spoken = 0;
    for (auto publicNetwork : facts)
        for (auto firewallOn : facts)
            for (auto programAllowed : facts) {
                const reachability r{publicNetwork, firewallOn, programAllowed};
                std::optional<diagnosis> d = diagnose(r);
                // Comparing an empty optional with a bool gives false, so an unknown fact never
                // counts as blocked, and an unknown network reaches neither of the first two
                // branches.
                const bool blocked = firewallOn == true && programAllowed == false;
                if (blocked && publicNetwork == true) {
                    // ASSERT, not EXPECT, since `d` is dereferenced on the next line.
                    ASSERT_TRUE(d) << named(r);
                    EXPECT_NE(d->setting.find("Network profile type: Private"), std::string::npos) << named(r);
                    ++spoken;
                } else if (blocked && publicNetwork == false) {
                    ASSERT_TRUE(d) << named(r);
                    EXPECT_NE(d->setting.find("Allow an app through Windows Firewall"), std::string::npos);
                    ++spoken;
                } else {
                    EXPECT_FALSE(d) << named(r) << ": " << d->problem;
                    EXPECT_EQ(diagnosisHtml(r), "") << named(r);
                }
            }
    EXPECT_EQ(spoken, 2);
}

TEST(diagnosis, eachCaseNamesItsOwnProblemAndSetting) {
    // The braces give public network, firewall on and program allowed, in that order. Both
    // dereferences rely on these being combinations that yield a diagnosis.
    const diagnosis publicNet = *diagnose({true, true, false});
    const diagnosis noRule = *diagnose({false, true, false});
    EXPECT_NE(publicNet.problem.find("Public"), std::string::npos);
    EXPECT_EQ(publicNet.setting.find("Firewall"), std::string::npos) << "the Public case names one setting";
    EXPECT_EQ(noRule.problem.find("Public"), std::string::npos);
    EXPECT_NE(noRule.setting.find("\"Private\" next to Quillmere"), std::string::npos);
    EXPECT_EQ(noRule.setting.find("Network profile"), std::string::npos);
    for (const diagnosis& d : {publicNet, noRule}) {
        EXPECT_EQ(d.problem.find('\n'), std::string::npos);
        EXPECT_EQ(d.problem.back(), '.') << "one whole sentence";
    }
}

TEST(diagnosis, htmlHoldsBothTextsEscaped) {
    for (const reachability& r : {reachability{true, true, false}, reachability{false, true, false}}) {
        const diagnosis d = *diagnose(r);
        const std::string html = diagnosisHtml(r);
        // The tag is left open in the search text, so further attributes may follow the class.
        EXPECT_EQ(html.rfind("<div class=\"diagnosis\"", 0), 0u) << html;
        EXPECT_NE(html.find(htmlEscape(d.problem)), std::string::npos) << html;
        EXPECT_NE(html.find(htmlEscape(d.setting)), std::string::npos) << html;
    }
    // The settings carry ">" and quotes, which must not reach the page as markup.
    const std::string html = diagnosisHtml({false, true, false});
    EXPECT_EQ(html.find("> Network"), std::string::npos);
    // Quotes appear as the numeric reference for character 34. This needs the case without a rule,
    // whose setting quotes Private; the greater-than sign is checked on the public case.
    EXPECT_NE(html.find("&#34;Private&#34;"), std::string::npos) << html;
    EXPECT_NE(diagnosisHtml({true, true, false}).find("Settings &gt; Network"), std::string::npos);
}

} // namespace

#ifndef _WIN32
#endif
