#include "http/diagnosis.hpp"

#include "base/text.hpp"

namespace quillmere {

std::optional<diagnosis> diagnose(const net::reachability& r) {
    // A firewall that is off, or a rule that lets the program in, means Windows is not
    // what keeps the phone out, whatever the network's category: then nothing is said.
    if (r.firewallOn != true || r.programAllowed != false || !r.publicNetwork) return std::nullopt;
    if (*r.publicNetwork)
        return diagnosis{
            "Windows treats this network as Public, so its firewall keeps your phone from reaching Quillmere.",
            "Settings > Network & internet > Wi-Fi (or Ethernet) > this network > Network profile type: Private",
        };
    return diagnosis{
        "Windows Firewall keeps your phone from reaching Quillmere: no rule lets it in on this network.",
        "Search Windows for \"Allow an app through Windows Firewall\", choose Change settings and tick "
        "\"Private\" next to Quillmere (not in the list: add it with \"Allow another app\").",
    };
}

std::string diagnosisHtml(const net::reachability& r) {
    std::optional<diagnosis> d = diagnose(r);
    if (!d) return "";
    return "<div class=\"diagnosis\" role=\"alert\"><p><b>" + htmlEscape(d->problem) + "</b></p><p>" +
           htmlEscape(d->setting) + "</p></div>";
}

} // namespace quillmere
