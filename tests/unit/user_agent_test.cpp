/*
 * Checks the short device description made from a browser's User-Agent header. One table pairs
 * header texts with the wanted result: the system, then a comma and the browser when one is
 * recognised, or "Unknown device" when nothing is.
 */
#include "base/user_agent.hpp"

#include <gtest/gtest.h>

using namespace quillmere;

// The difficulty is that these headers name other products too: Chrome's also says Safari, and
// Edge's says both Chrome and Safari. The more specific mark has to win, so the order in which
// marks are tried matters, and a new browser needs a row here to show that it is not taken for an
// older one.
TEST(deviceKind, namesTheSystemAndTheBrowserOfRealUserAgents) {
    // Systems overlap as well: Android headers can say Linux, and the iPhone's says "like Mac OS
    // X". On iOS the browsers have marks of their own, CriOS, FxiOS and EdgiOS, beside the Safari
    // one. The Android row with "; wv" has a Chrome version but is an in-app browser, so that mark
    // must count before Chrome's. HeadlessChrome still counts as Chrome.
    const std::pair<const char*, const char*> cases[] = {
        {"Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0.6478.122 "
         "Mobile Safari/537.36",
         "Android, Chrome"},
        {"Mozilla/5.0 (Linux; Android 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/125.0.0.0 Mobile "
         "Safari/537.36",
         "Android, Chrome"},
        {"Mozilla/5.0 (Linux; Android 14; SAMSUNG SM-S918B) AppleWebKit/537.36 (KHTML, like Gecko) "
         "SamsungBrowser/25.0 Chrome/121.0.0.0 Mobile Safari/537.36",
         "Android, Samsung Internet"},
        {"Mozilla/5.0 (Android 14; Mobile; rv:127.0) Gecko/127.0 Firefox/127.0", "Android, Firefox"},
        {"Mozilla/5.0 (Linux; Android 13; SM-A536B) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0.0.0 Mobile "
         "Safari/537.36 EdgA/126.0.2592.61",
         "Android, Edge"},
        {"Mozilla/5.0 (Linux; Android 13; Pixel 7 Build/TQ3A.230805.001; wv) AppleWebKit/537.36 (KHTML, like Gecko) "
         "Version/4.0 Chrome/116.0.0.0 Mobile Safari/537.36",
         "Android, in-app browser"},
        {"Mozilla/5.0 (Linux; Android 12; M2101K6G) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/118.0.0.0 Mobile "
         "Safari/537.36 OPR/79.0.4195.76880",
         "Android, Opera"},
        {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
         "Version/17.5 Mobile/15E148 Safari/604.1",
         "iPhone, Safari"},
        {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
         "CriOS/126.0.6478.54 Mobile/15E148 Safari/604.1",
         "iPhone, Chrome"},
        {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
         "FxiOS/127.0 Mobile/15E148 Safari/605.1.15",
         "iPhone, Firefox"},
        {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
         "EdgiOS/126.2592.56 Version/17.0 Mobile/15E148 Safari/604.1",
         "iPhone, Edge"},
        {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) GSA/321.0 "
         "Mobile/15E148 Safari/604.1",
         "iPhone, Google app"},
        // A page opened inside an app on an iPhone says no browser.
        {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
         "Mobile/15E148",
         "iPhone"},
        {"Mozilla/5.0 (iPad; CPU OS 16_6 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/16.6 "
         "Mobile/15E148 Safari/604.1",
         "iPad, Safari"},
        {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0.0.0 "
         "Safari/537.36 Edg/126.0.0.0",
         "Windows, Edge"},
        {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0.0.0 "
         "Safari/537.36",
         "Windows, Chrome"},
        {"Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:127.0) Gecko/20100101 Firefox/127.0", "Windows, Firefox"},
        {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.5 "
         "Safari/605.1.15",
         "Mac, Safari"},
        {"Mozilla/5.0 (X11; CrOS x86_64 14541.0.0) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0.0.0 "
         "Safari/537.36",
         "Chromebook, Chrome"},
        {"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) HeadlessChrome/126.0.0.0 "
         "Safari/537.36",
         "Linux, Chrome"},
        {"curl/8.5.0", "Unknown device"},
        {"", "Unknown device"},
    };
    // The header is added to the message because several rows want the same result, such as
    // "Android, Chrome", and the result alone would not tell which one failed.
    for (const auto& [userAgent, want] : cases) EXPECT_EQ(deviceKind(userAgent), want) << userAgent;
}
