// reach_probe ADDRESS [PORT [TIMES [STANDIN [sta]]]]: what Windows says about reaching this
// program through an IPv4 address, one fact a line ("true", "false" or "unknown"), then how
// long one look-up took: the slowest and the mean of TIMES look-ups (1 unless given), in
// microseconds.
//   address 192.0.2.2
//   publicNetwork unknown
//   firewallOn unknown
//   programAllowed unknown
//   slowest_us 812
//   mean_us 640
// ADDRESS "lan" stands for the address the pairing page would show. With STANDIN, a file
// as firewall_standin.hpp describes, the look-ups meet the stand-in Network List Manager
// and firewall instead of the system's, from a thread already in COM's multithreaded
// apartment (or its single-threaded one with "sta"), and two more lines follow:
//   standin_live 0        stand-in objects the look-ups left unreleased
//   standin_rules 1500    rules the firewall's enumerator handed out
#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "firewall_standin.hpp"
#include "platform/firewall.hpp"
#include "platform/network.hpp"
#include "platform/text_windows.hpp"

using namespace quillmere;

namespace {

const char* shown(std::optional<bool> fact) { return !fact ? "unknown" : *fact ? "true" : "false"; }

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 6) {
        std::fputs("usage: reach_probe ADDRESS [PORT [TIMES [STANDIN [sta]]]]\n", stderr);
        return 2;
    }
    const std::string address = std::string(argv[1]) == "lan" ? net::lanIP() : argv[1];
    const auto port = static_cast<unsigned short>(argc >= 3 ? std::stoul(argv[2]) : 0);
    const int times = argc >= 4 ? std::max(1, std::stoi(argv[3])) : 1;
    const bool standIn = argc >= 5;
    if (standIn) {
        const bool sta = argc == 6 && std::string(argv[5]) == "sta";
        if (FAILED(CoInitializeEx(nullptr, sta ? COINIT_APARTMENTTHREADED : COINIT_MULTITHREADED)) ||
            !standin::install(utf16(argv[4]))) {
            std::fputs("the stand-in could not be installed\n", stderr);
            return 1;
        }
    }

    net::reachability r;
    std::chrono::microseconds slowest{0}, total{0};
    for (int i = 0; i < times; ++i) {
        auto start = std::chrono::steady_clock::now();
        r = net::reachabilityOf(address, port);
        auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
        slowest = std::max(slowest, took);
        total += took;
    }
    std::printf("address %s\npublicNetwork %s\nfirewallOn %s\nprogramAllowed %s\nslowest_us %lld\nmean_us %lld\n",
                address.c_str(), shown(r.publicNetwork), shown(r.firewallOn), shown(r.programAllowed),
                static_cast<long long>(slowest.count()), static_cast<long long>(total.count() / times));
    if (standIn) {
        standin::uninstall();
        std::printf("standin_live %ld\nstandin_rules %ld\n", standin::live(), standin::rulesHandedOut());
        CoUninitialize();
    }
    return 0;
}
