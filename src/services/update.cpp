/*
 * Fetches version.json from the update site and acts on its two values separately: the program
 * version is only remembered, while a higher list version leads to downloading, saving and
 * publishing items.json. check() drives one pass and turns its outcome into text for the user;
 * loop() repeats it. One mutex keeps passes from overlapping, and a second guards the remembered
 * version, so announced() can answer while a pass waits on the network.
 */
#include "services/update.hpp"

#include <boost/url/parse.hpp>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "base/json_read.hpp"
#include "base/text.hpp"
#include "platform/http_client.hpp"
#include "platform/system.hpp"
#include "services/data_folder.hpp"
#include "services/items.hpp"
#include "services/log.hpp"
#include "services/settings.hpp"

#ifndef QUILLMERE_UPDATE_BASE
#define QUILLMERE_UPDATE_BASE ""
#endif

namespace quillmere {

namespace {

// The address given to CMake as QUILLMERE_UPDATE_BASE; trimmed where it is read.
constexpr char defaultUpdateBase[] = QUILLMERE_UPDATE_BASE;

const char couldNotCheck[] = "Could not check for updates. Check your internet connection and try again later.";

struct siteVersion {
    std::string version; // "version"
    int64_t data = 0;    // "data"
};

result<siteVersion> decodeSiteVersion(std::string_view bytes) {
    boost::json::value doc;
    if (error err = parseJson(bytes, doc)) return {.err = err};
    siteVersion out;
    // The readers write straight into out, which is handed on only without an error, so a
    // half-filled pair never leaves here.
    error err =
        readObject(doc, "version.json",
                   {{"version", [&](const boost::json::value& v) { return readString(v, out.version, "version"); }},
                    {"data", [&](const boost::json::value& v) { return readInt(v, out.data, "data"); }}});
    if (err) return {.err = err};
    return {std::move(out)};
}

bool validBase(const std::string& base) {
    auto url = boost::urls::parse_uri_reference(base);
    if (!url) return false;
    if (url->scheme_id() == boost::urls::scheme::https) return true;
    return url->host_type() == boost::urls::host_type::ipv4 && url->host() == "127.0.0.1";
}

// A field read as a signed decimal integer: 0 when it is not one, the nearest limit
// when it is beyond 64 bits.
int64_t versionField(const std::vector<std::string_view>& fields, size_t i) {
    if (i >= fields.size()) return 0;
    return readDecimal(trimSpace(fields[i]), {.sign = true, .clamp = true}).value_or(0);
}

// The views point into the caller's text, which must outlive them. Empty fields are kept: "1..2"
// gives "1", "" and "2", and empty text gives one empty field.
std::vector<std::string_view> splitDots(std::string_view s) {
    std::vector<std::string_view> out;
    for (;;) {
        auto dot = s.find('.');
        out.push_back(s.substr(0, dot));
        if (dot == std::string_view::npos) return out;
        s.remove_prefix(dot + 1);
    }
}

} // namespace

std::string updateBaseFromEnvironment() {
    std::string base = sys::getEnv("QUILLMERE_UPDATE_URL");
    return base.empty() ? trimSpace(defaultUpdateBase) : base;
}

// Fields compare as numbers and the first difference decides: "1.10" is newer than "1.9.3" because
// 10 > 9. Missing fields count as 0, so "1.2" and "1.2.0" are equal and neither is newer.
bool versionNewer(std::string_view a, std::string_view b) {
    auto fa = splitDots(a), fb = splitDots(b);
    for (size_t i = 0; i < 3; ++i) {
        int64_t x = versionField(fa, i), y = versionField(fb, i);
        if (x != y) return x > y;
    }
    return false;
}

namespace {
// Paths are appended with their own "/", so "a//" becomes "a". A base of slashes alone becomes
// empty, which check() treats as not set up.
std::string withoutTrailingSlashes(std::string base) {
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}
} // namespace

// The item list is held by reference and must outlive the updater. The address is not validated
// here but at each check().
updater::updater(std::string base, std::string dataFolder, itemList& items, safeWriteSteps steps,
                 listHook beforeAdopting)
    : base_(withoutTrailingSlashes(std::move(base))), dataFolder_(std::move(dataFolder)), items_(items),
      steps_(std::move(steps)), beforeAdopting_(std::move(beforeAdopting)) {}

std::optional<announcement> updater::announced() const {
    std::lock_guard lock(latestMu_);
    // Empty until a check has decoded version.json.
    if (latest_.empty() || !versionNewer(latest_, version)) return std::nullopt;
    return announcement{latest_, base_ + "/"};
}

// Downloads, checks, saves and adopts a newer list; the adopted list.
result<std::shared_ptr<const dataset>> updater::adoptNewerList() {
    result<std::string> got = fetch(base_ + "/items.json", 10485760);
    if (got.err) return {.err = got.err};
    parsedItems parsed = parseItems(got.value);
    if (parsed.err) return parsed;
    // The active list may have moved on while the download ran.
    std::shared_ptr<const dataset> active = items_.current();
    // Equal counts as too old: if version.json says 12 but the active and downloaded lists are
    // both 11, nothing is saved or published.
    if (active->dataVersion >= parsed.value->dataVersion)
        return {.err = error::make("items.json on the website is older than version.json says")};
    // Only a list that is safely on disk is adopted, so the next start chooses it too.
    if (error err = writeFileSafe(itemsPath(dataFolder_), got.value, steps_)) return {.err = err};
    // The hook runs while the old list is still the published one; the shared pointer held here
    // keeps that list alive throughout the call.
    if (beforeAdopting_) beforeAdopting_(active.get(), *parsed.value);
    items_.publish(parsed.value);
    return parsed;
}

std::string updater::check() {
    if (base_.empty()) return "Updates are not set up in this copy yet.";
    if (!validBase(base_)) return "The update address in this copy is not valid. It must start with https://";

    std::lock_guard check(checkMu_);
    result<std::string> got = fetch(base_ + "/version.json", 4096);
    result<siteVersion> decoded = got.err ? result<siteVersion>{.err = got.err} : decodeSiteVersion(got.value);
    const siteVersion& site = decoded.value;
    if (error err = decoded.err) {
        logf("update check: %v", err);
        return couldNotCheck;
    }
    {
        // Stored before the list is dealt with, so announced() knows the version even if the
        // download then fails. The block releases the mutex before announced() locks it again
        // below; std::mutex is not recursive.
        std::lock_guard lock(latestMu_);
        latest_ = site.version;
    }

    std::vector<std::string> lines;
    if (items_.current()->dataVersion < site.data) {
        result<std::shared_ptr<const dataset>> adopted = adoptNewerList();
        if (adopted.err) {
            logf("update check: %v", adopted.err);
            return couldNotCheck;
        }
        const int64_t season = adopted.value->season;
        logf("item list updated to version %d (season %d)", adopted.value->dataVersion, season);
        lines.push_back(formatText("The item list was updated for Season %d.", {season}));
    }
    // No other check can replace latest_ while checkMu_ is held, so the version announced() judged
    // is site.version.
    if (announced())
        lines.push_back("Version " + site.version + " of the program is available. Download it from " + base_ + "/");
    if (lines.empty()) return "You have the latest version.";
    std::string text = lines[0];
    for (size_t i = 1; i < lines.size(); ++i) text += "\n\n" + lines[i];
    return text;
}

void updater::loop() {
    std::this_thread::sleep_for(std::chrono::seconds(8));
    for (;;) {
        // The text is dropped here; failed fetches and list updates are logged inside check(), and
        // the loop carries on after them.
        check();
        std::this_thread::sleep_for(std::chrono::hours(6));
    }
}

} // namespace quillmere
