#include "platform/firewall.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <netfw.h>
#include <netlistmgr.h>
#include <objbase.h>
#include <oleauto.h>

#include <cstring>
#include <vector>

#include "base/firewall_rules.hpp"
#include "platform/handles_windows.hpp"
#include "platform/text_windows.hpp"

namespace quillmere::net {

namespace {

// Owners for what COM hands out, so that every path out releases it.
template <class T>
void releaseInterface(T* p) {
    p->Release();
}
template <class T>
using ownedInterface = ownedHandle<nullHandle<T*, releaseInterface<T>>>;
using ownedBstr = ownedHandle<nullHandle<BSTR, SysFreeString>>;

// Runs a call that hands out an interface through its last parameter and owns the result,
// whatever the call returned (a failing call leaves it null).
template <class T, class Call>
ownedInterface<T> take(HRESULT& hr, Call&& call) {
    T* raw = nullptr;
    hr = call(&raw);
    ownedInterface<T> owned(raw);
    if (FAILED(hr)) owned.reset();
    return owned;
}

template <class T>
ownedInterface<T> queryInterface(IUnknown* from) {
    void* raw = nullptr;
    if (!from || FAILED(from->QueryInterface(__uuidof(T), &raw))) return {};
    return ownedInterface<T>(static_cast<T*>(raw));
}

template <class T>
ownedInterface<T> create(const CLSID& cls) {
    void* raw = nullptr;
    if (FAILED(CoCreateInstance(cls, nullptr, CLSCTX_ALL, __uuidof(T), &raw))) return {};
    return ownedInterface<T>(static_cast<T*>(raw));
}

struct variantOwner {
    VARIANT v;
    variantOwner() { VariantInit(&v); }
    ~variantOwner() { VariantClear(&v); }
    variantOwner(const variantOwner&) = delete;
    variantOwner& operator=(const variantOwner&) = delete;
};

// A BSTR property as text; nullopt when the call fails. A null BSTR is the empty text.
template <class Call>
std::optional<std::wstring> bstrProperty(Call&& call) {
    BSTR raw = nullptr;
    HRESULT hr = call(&raw);
    ownedBstr owned(raw);
    if (FAILED(hr)) return std::nullopt;
    return raw ? std::wstring(raw, SysStringLen(raw)) : std::wstring();
}

// COM on the calling thread for the length of one call: the server's threads run no COM
// of their own, so this joins the process's multithreaded apartment and leaves it again.
// A thread already in a single-threaded apartment keeps it, and COM works there too.
struct comUse {
    HRESULT hr;
    comUse() : hr(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ~comUse() {
        if (SUCCEEDED(hr)) CoUninitialize();
    }
    bool usable() const { return SUCCEEDED(hr) || hr == RPC_E_CHANGED_MODE; }
};

// The adapter that holds the IPv4 address, as the GUID the Network List Manager names it by.
// Dotted IPv4 in network byte order (what a sockaddr_in holds), parsed here since
// Winsock's own parser may want WSAStartup first.
std::optional<ULONG> parseIPv4(const std::string& text) {
    unsigned char bytes[4];
    size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        if (i > 0 && (at >= text.size() || text[at++] != '.')) return std::nullopt;
        unsigned value = 0, digits = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 3) {
            value = value * 10 + unsigned(text[at++] - '0');
            ++digits;
        }
        if (digits == 0 || value > 255) return std::nullopt;
        bytes[i] = (unsigned char)value;
    }
    if (at != text.size()) return std::nullopt;
    ULONG address;
    memcpy(&address, bytes, 4);
    return address;
}

std::optional<GUID> adapterOf(const std::string& ipv4) {
    std::optional<ULONG> wanted = parseIPv4(ipv4);
    if (!wanted) return std::nullopt;
    std::vector<unsigned char> buffer(16 * 1024);
    ULONG size = ULONG(buffer.size());
    ULONG status = ERROR_BUFFER_OVERFLOW;
    for (int tries = 0; tries < 4 && status == ERROR_BUFFER_OVERFLOW; ++tries) {
        buffer.resize(size);
        status = GetAdaptersAddresses(AF_INET,
                                      GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER |
                                          GAA_FLAG_SKIP_FRIENDLY_NAME,
                                      nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    if (status != ERROR_SUCCESS) return std::nullopt;
    for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); a; a = a->Next) {
        for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
            const sockaddr* sa = u->Address.lpSockaddr;
            if (!sa || sa->sa_family != AF_INET) continue;
            if (reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr != *wanted) continue;
            GUID guid;
            if (ConvertInterfaceLuidToGuid(&a->Luid, &guid) != NO_ERROR) return std::nullopt;
            return guid;
        }
    }
    return std::nullopt;
}

// The Network List Manager's category of the network on that adapter.
std::optional<NLM_NETWORK_CATEGORY> categoryOf(const GUID& adapter) {
    auto manager = create<INetworkListManager>(__uuidof(NetworkListManager));
    if (!manager) return std::nullopt;
    HRESULT hr;
    auto connections = take<IEnumNetworkConnections>(
        hr, [&](IEnumNetworkConnections** out) { return manager.get()->GetNetworkConnections(out); });
    if (!connections) return std::nullopt;
    for (;;) {
        INetworkConnection* raw = nullptr;
        ULONG fetched = 0;
        hr = connections.get()->Next(1, &raw, &fetched);
        ownedInterface<INetworkConnection> connection(raw);
        if (hr != S_OK || fetched != 1 || !connection) return std::nullopt;
        GUID id;
        if (FAILED(connection.get()->GetAdapterId(&id)) || !IsEqualGUID(id, adapter)) continue;
        auto network = take<INetwork>(hr, [&](INetwork** out) { return connection.get()->GetNetwork(out); });
        NLM_NETWORK_CATEGORY category;
        if (!network || FAILED(network.get()->GetCategory(&category))) return std::nullopt;
        return category;
    }
}

// The running exe, by path and by file identity, to tell a rule's program from others.
struct programIdentity {
    std::wstring path;
    std::optional<BY_HANDLE_FILE_INFORMATION> file; // looked up on the first rule that needs it
    bool fileLooked = false;
};

std::optional<BY_HANDLE_FILE_INFORMATION> fileIdentity(const std::wstring& path) {
    ownedFileHandle f(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    if (!f || !GetFileInformationByHandle(f.get(), &info)) return std::nullopt;
    return info;
}

std::wstring runningExePath() {
    std::wstring path(MAX_PATH, L'\0');
    while (path.size() <= 32768) {
        DWORD n = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
    return {};
}

bool equalIgnoringCase(std::wstring_view a, std::wstring_view b) {
    return CompareStringOrdinal(a.data(), int(a.size()), b.data(), int(b.size()), TRUE) == CSTR_EQUAL;
}

std::wstring_view fileNameOf(std::wstring_view path) {
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring_view::npos ? path : path.substr(slash + 1);
}

// A rule's application is written as the user or installer gave it, with variables such as
// %ProgramFiles% in it. The same name is this program; another name for the same file (a
// short name, another drive letter) is found by the file's identity, which is looked up only
// for a rule whose file name matches, to keep the pass over hundreds of rules quick.
bool namesThisProgram(const std::wstring& application, programIdentity& self) {
    std::wstring expanded(application.size() + 256, L'\0');
    DWORD n = ExpandEnvironmentStringsW(application.c_str(), expanded.data(), DWORD(expanded.size()));
    if (n > expanded.size()) {
        expanded.resize(n);
        n = ExpandEnvironmentStringsW(application.c_str(), expanded.data(), DWORD(expanded.size()));
    }
    expanded.resize(n > 0 && n <= expanded.size() ? n - 1 : 0);
    if (expanded.empty()) expanded = application;
    if (equalIgnoringCase(expanded, self.path)) return true;
    if (!equalIgnoringCase(fileNameOf(expanded), fileNameOf(self.path))) return false;
    if (!self.fileLooked) {
        self.file = fileIdentity(self.path);
        self.fileLooked = true;
    }
    if (!self.file) return false;
    std::optional<BY_HANDLE_FILE_INFORMATION> other = fileIdentity(expanded);
    return other && other->dwVolumeSerialNumber == self.file->dwVolumeSerialNumber &&
           other->nFileIndexHigh == self.file->nFileIndexHigh && other->nFileIndexLow == self.file->nFileIndexLow;
}

// One rule's effect; nullopt when a property that decides it cannot be read.
std::optional<ruleEffect> effectOfRule(INetFwRule* rule, long profile, unsigned short port, programIdentity& self) {
    firewallRule r;
    VARIANT_BOOL enabled = VARIANT_FALSE;
    NET_FW_RULE_DIRECTION direction;
    if (FAILED(rule->get_Enabled(&enabled)) || FAILED(rule->get_Direction(&direction)) ||
        FAILED(rule->get_Profiles(&r.profiles)))
        return std::nullopt;
    r.enabled = enabled != VARIANT_FALSE;
    r.inbound = direction == NET_FW_RULE_DIR_IN;
    // Most rules end here: disabled, outbound, or for another profile.
    if (!r.enabled || !r.inbound || !(r.profiles & profile)) return ruleEffect::none;

    NET_FW_ACTION action;
    if (FAILED(rule->get_Action(&action)) || FAILED(rule->get_Protocol(&r.protocol))) return std::nullopt;
    r.allow = action == NET_FW_ACTION_ALLOW;
    auto application = bstrProperty([&](BSTR* b) { return rule->get_ApplicationName(b); });
    auto service = bstrProperty([&](BSTR* b) { return rule->get_ServiceName(b); });
    auto ports = bstrProperty([&](BSTR* b) { return rule->get_LocalPorts(b); });
    if (!application || !service || !ports) return std::nullopt;
    r.anyProgram = application->empty();
    r.forService = !service->empty();
    r.localPorts = utf8(*ports);
    // Whether it would matter if it named this program, before comparing paths.
    r.thisProgram = !r.anyProgram;
    if (effectOf(r, profile, port) == ruleEffect::none) return ruleEffect::none;
    r.thisProgram = !r.anyProgram && namesThisProgram(*application, self);

    if (!r.allow) {
        auto local = bstrProperty([&](BSTR* b) { return rule->get_LocalAddresses(b); });
        auto remote = bstrProperty([&](BSTR* b) { return rule->get_RemoteAddresses(b); });
        auto types = bstrProperty([&](BSTR* b) { return rule->get_InterfaceTypes(b); });
        variantOwner interfaces;
        if (!local || !remote || !types || FAILED(rule->get_Interfaces(&interfaces.v))) return std::nullopt;
        auto every = [](const std::wstring& s) { return s.empty() || s == L"*"; };
        r.everySource = every(*local) && every(*remote) && (types->empty() || equalIgnoringCase(*types, L"All")) &&
                        (interfaces.v.vt == VT_EMPTY || interfaces.v.vt == VT_NULL);
    }
    return effectOf(r, profile, port);
}

// Whether the firewall's rules for the profile let this program's port in (see
// programAllowedBy); nullopt when any rule cannot be read or the local rules are not the
// ones in force.
std::optional<bool> programAllowedOn(INetFwPolicy2* policy, long profile, unsigned short port) {
    const auto type = NET_FW_PROFILE_TYPE2(profile);
    NET_FW_MODIFY_STATE state;
    if (FAILED(policy->get_LocalPolicyModifyState(&state)) || state != NET_FW_MODIFY_STATE_OK) return std::nullopt;
    VARIANT_BOOL blockAll = VARIANT_FALSE;
    NET_FW_ACTION defaultAction;
    if (FAILED(policy->get_BlockAllInboundTraffic(type, &blockAll)) ||
        FAILED(policy->get_DefaultInboundAction(type, &defaultAction)))
        return std::nullopt;

    programIdentity self;
    self.path = runningExePath();
    if (self.path.empty()) return std::nullopt;
    HRESULT hr;
    auto rules = take<INetFwRules>(hr, [&](INetFwRules** out) { return policy->get_Rules(out); });
    if (!rules) return std::nullopt;
    auto unknown = take<IUnknown>(hr, [&](IUnknown** out) { return rules.get()->get__NewEnum(out); });
    auto each = queryInterface<IEnumVARIANT>(unknown.get());
    if (!each) return std::nullopt;

    ruleTally tally;
    constexpr ULONG batch = 64; // fewer calls through the enumerator
    for (;;) {
        variantOwner items[batch];
        VARIANT raw[batch];
        for (VARIANT& v : raw) VariantInit(&v);
        ULONG fetched = 0;
        hr = each.get()->Next(batch, raw, &fetched);
        if (FAILED(hr) || fetched > batch) {
            for (VARIANT& v : raw) VariantClear(&v);
            return std::nullopt;
        }
        for (ULONG i = 0; i < batch; ++i) items[i].v = raw[i]; // owned from here on
        for (ULONG i = 0; i < fetched; ++i) {
            const VARIANT& v = items[i].v;
            IUnknown* object = v.vt == VT_DISPATCH ? v.pdispVal : v.vt == VT_UNKNOWN ? v.punkVal : nullptr;
            auto rule = queryInterface<INetFwRule>(object);
            if (!rule) return std::nullopt;
            std::optional<ruleEffect> effect = effectOfRule(rule.get(), profile, port, self);
            if (!effect) return std::nullopt;
            tally.add(*effect);
        }
        if (hr != S_OK || fetched < batch) break;
    }
    return programAllowedBy(tally, defaultAction == NET_FW_ACTION_ALLOW, blockAll != VARIANT_FALSE);
}

reachability lookUp(const std::string& ipv4, unsigned short port) {
    reachability r;
    std::optional<GUID> adapter = adapterOf(ipv4);
    if (!adapter) return r;
    std::optional<NLM_NETWORK_CATEGORY> category = categoryOf(*adapter);
    if (!category) return r;
    long profile;
    switch (*category) {
    case NLM_NETWORK_CATEGORY_PUBLIC: profile = profilePublic; break;
    case NLM_NETWORK_CATEGORY_PRIVATE: profile = profilePrivate; break;
    case NLM_NETWORK_CATEGORY_DOMAIN_AUTHENTICATED: profile = profileDomain; break;
    default: return r;
    }
    r.publicNetwork = profile == profilePublic;

    auto policy = create<INetFwPolicy2>(__uuidof(NetFwPolicy2));
    if (!policy) return r;
    VARIANT_BOOL on = VARIANT_FALSE;
    if (FAILED(policy.get()->get_FirewallEnabled(NET_FW_PROFILE_TYPE2(profile), &on))) return r;
    r.firewallOn = on != VARIANT_FALSE;
    // With the firewall off nothing depends on the rules, so they are not read.
    if (*r.firewallOn && profile != profileDomain) r.programAllowed = programAllowedOn(policy.get(), profile, port);
    return r;
}

} // namespace

reachability reachabilityOf(const std::string& ipv4, unsigned short port) {
    try {
        comUse com; // outlives every interface that lookUp holds
        if (!com.usable()) return {};
        return lookUp(ipv4, port);
    } catch (...) {
        return {}; // a failed allocation: nothing known
    }
}

} // namespace quillmere::net
