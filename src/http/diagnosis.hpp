#pragma once
// What the pairing page says at its top when Windows itself keeps phones out: one
// sentence and the one setting that lets them in, or nothing at all.
//
// What it offers:
//   diagnose(r)      the problem and its setting as plain text, or nothing. It speaks only
//                    when every fact its sentence rests on is known: the firewall on for
//                    the network's profile and no rule letting this program in. A Public
//                    network then comes first, since Windows' own prompt allows a program
//                    on Private networks, so that switching the network to Private is
//                    most often the whole fix; the page is built anew on every load, so
//                    a reload after the change names the rule if one is still missing.
//   diagnosisHtml(r) the same as a <div class="diagnosis"> with both texts HTML-escaped;
//                    "" when there is nothing to say.
#include <optional>
#include <string>

#include "platform/firewall.hpp"

namespace quillmere {

struct diagnosis {
    std::string problem; // one sentence
    std::string setting; // where to change what, in Windows' own words
};

std::optional<diagnosis> diagnose(const net::reachability& r);

std::string diagnosisHtml(const net::reachability& r);

} // namespace quillmere
