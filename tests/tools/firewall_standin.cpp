/*
 * Answers COM requests for the Network List Manager and the firewall policy with facts from a text
 * file. install() parses the file into one read-only config and registers a class factory for each
 * of the two classes; a factory makes a root object, which makes its networks, connections, rules
 * and enumerators on demand. These share the config through shared_ptr, so an object keeps the
 * facts it was made with even after a later install() replaces them. Only the list of adapters
 * comes from the system. uninstall() takes the factories back, and live() then tells whether a
 * caller still holds a reference.
 */
#include "firewall_standin.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <netfw.h>
#include <netlistmgr.h>
#include <objbase.h>
#include <oleauto.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include "platform/text_windows.hpp"

namespace standin {

namespace {

// Factories count here as well as the objects they make. Atomic, as COM objects may be made and
// released on different threads.
std::atomic<long> liveObjects{0};
// Grows with each rule put into a caller's VARIANT and is not lowered when the rule is released.
std::atomic<long> handedOut{0};

// One firewall rule as the getters of rule report it. The defaults describe an enabled inbound
// allow rule for all profiles and any remote address; filler rules rely on them.
struct ruleFacts {
    bool enabled = true, inbound = true, allow = true;
    long profiles = NET_FW_PROFILE2_ALL, protocol = 256;
    std::wstring ports, remote = L"*", service, application;
    bool applicationFails = false;
};

// What one file describes. An empty category or firewall is not a default: it makes the matching
// getter return E_FAIL, so that callers meet a failing system call.
struct config {
    std::optional<NLM_NETWORK_CATEGORY> category = NLM_NETWORK_CATEGORY_PRIVATE;
    std::optional<bool> firewall = true;
    NET_FW_ACTION defaultInbound = NET_FW_ACTION_BLOCK;
    bool blockAll = false;
    NET_FW_MODIFY_STATE policy = NET_FW_MODIFY_STATE_OK;
    std::vector<ruleFacts> rules;
};
// The config for objects made from now on. install() swaps the pointer and leaves the old config
// untouched, since living objects may still read it.
std::shared_ptr<const config> settings;

// IUnknown and IDispatch for one interface, counted in liveObjects.
template <class I>
class object : public I {
public:
    object() { ++liveObjects; }
    virtual ~object() { --liveObjects; }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, IID_IDispatch) || IsEqualIID(id, __uuidof(I))) {
            *out = static_cast<I*>(this);
            // The pointer handed out is a reference of its own, which the caller must release.
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        // COM requires a null pointer alongside this error, hence the assignment before it.
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is kept in a local because delete this destroys refs_, and the return value is
        // still needed after that.
        ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }

private:
    // Starts at 1: whoever calls new already owns a reference and must not call AddRef for it.
    std::atomic<ULONG> refs_{1};
};

// Gives the caller a BSTR to free. Empty text becomes a null BSTR, which by COM convention equals
// an empty string.
HRESULT bstrOut(const std::wstring& text, BSTR* out) {
    if (!out) return E_POINTER;
    *out = text.empty() ? nullptr : SysAllocStringLen(text.data(), UINT(text.size()));
    // A null result means lack of memory only when there was text to copy; for empty text it is
    // the right answer.
    return text.empty() || *out ? S_OK : E_OUTOFMEMORY;
}

// Defines an interface method that is not simulated; without a body for each one the class would
// stay abstract. The macro is variadic because the commas between parameters would otherwise split
// the signature into several macro arguments.
#define NOT_HERE(...)                                                                                                  \
    HRESULT STDMETHODCALLTYPE __VA_ARGS__ override { return E_NOTIMPL; }

// Holds its own copy of the facts, so a rule outlives the enumerator and the config it came from.
class rule : public object<INetFwRule> {
public:
    explicit rule(ruleFacts s) : s_(std::move(s)) {}
    HRESULT STDMETHODCALLTYPE get_Name(BSTR* out) override { return bstrOut(L"stand-in rule", out); }
    HRESULT STDMETHODCALLTYPE get_ApplicationName(BSTR* out) override {
        // Lets one rule fail in the middle of an enumeration while its other properties still read
        // normally.
        if (s_.applicationFails) return E_FAIL;
        return bstrOut(s_.application, out);
    }
    HRESULT STDMETHODCALLTYPE get_ServiceName(BSTR* out) override { return bstrOut(s_.service, out); }
    // The comma operator stores the value first and then yields S_OK as the result; the other
    // one-line getters work the same way.
    HRESULT STDMETHODCALLTYPE get_Protocol(LONG* out) override { return *out = s_.protocol, S_OK; }
    HRESULT STDMETHODCALLTYPE get_LocalPorts(BSTR* out) override { return bstrOut(s_.ports, out); }
    HRESULT STDMETHODCALLTYPE get_LocalAddresses(BSTR* out) override { return bstrOut(L"*", out); }
    HRESULT STDMETHODCALLTYPE get_RemoteAddresses(BSTR* out) override { return bstrOut(s_.remote, out); }
    HRESULT STDMETHODCALLTYPE get_Direction(NET_FW_RULE_DIRECTION* out) override {
        return *out = s_.inbound ? NET_FW_RULE_DIR_IN : NET_FW_RULE_DIR_OUT, S_OK;
    }
    // VariantInit leaves VT_EMPTY, so the rule names no particular interface.
    HRESULT STDMETHODCALLTYPE get_Interfaces(VARIANT* out) override { return VariantInit(out), S_OK; }
    HRESULT STDMETHODCALLTYPE get_InterfaceTypes(BSTR* out) override { return bstrOut(L"All", out); }
    HRESULT STDMETHODCALLTYPE get_Enabled(VARIANT_BOOL* out) override {
        // VARIANT_TRUE is -1, so a plain conversion from bool, which gives 1, would not compare
        // equal to it.
        return *out = s_.enabled ? VARIANT_TRUE : VARIANT_FALSE, S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Profiles(LONG* out) override { return *out = s_.profiles, S_OK; }
    HRESULT STDMETHODCALLTYPE get_Action(NET_FW_ACTION* out) override {
        return *out = s_.allow ? NET_FW_ACTION_ALLOW : NET_FW_ACTION_BLOCK, S_OK;
    }
    NOT_HERE(put_Name(BSTR))
    NOT_HERE(get_Description(BSTR*))
    NOT_HERE(put_Description(BSTR))
    NOT_HERE(put_ApplicationName(BSTR))
    NOT_HERE(put_ServiceName(BSTR))
    NOT_HERE(put_Protocol(LONG))
    NOT_HERE(put_LocalPorts(BSTR))
    NOT_HERE(get_RemotePorts(BSTR*))
    NOT_HERE(put_RemotePorts(BSTR))
    NOT_HERE(put_LocalAddresses(BSTR))
    NOT_HERE(put_RemoteAddresses(BSTR))
    NOT_HERE(get_IcmpTypesAndCodes(BSTR*))
    NOT_HERE(put_IcmpTypesAndCodes(BSTR))
    NOT_HERE(put_Direction(NET_FW_RULE_DIRECTION))
    NOT_HERE(put_Interfaces(VARIANT))
    NOT_HERE(put_InterfaceTypes(BSTR))
    NOT_HERE(put_Enabled(VARIANT_BOOL))
    NOT_HERE(get_Grouping(BSTR*))
    NOT_HERE(put_Grouping(BSTR))
    NOT_HERE(put_Profiles(LONG))
    NOT_HERE(get_EdgeTraversal(VARIANT_BOOL*))
    NOT_HERE(put_EdgeTraversal(VARIANT_BOOL))
    NOT_HERE(put_Action(NET_FW_ACTION))

private:
    ruleFacts s_;
};

// IEnumVARIANT has no IDispatch, so it gets its own IUnknown.
class ruleEnum : public IEnumVARIANT {
public:
    explicit ruleEnum(std::shared_ptr<const config> c) : c_(std::move(c)) { ++liveObjects; }
    virtual ~ruleEnum() { --liveObjects; }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
        if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, IID_IEnumVARIANT)) {
            *out = static_cast<IEnumVARIANT*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }
    // Fills up to count items from the cursor and returns S_FALSE when it runs short. With 3 rules
    // and count 2, the first call gives 2 and S_OK, the second gives 1 and S_FALSE, the third 0
    // and S_FALSE. A caller must therefore use the items fetched even on S_FALSE.
    HRESULT STDMETHODCALLTYPE Next(ULONG count, VARIANT* items, ULONG* fetched) override {
        ULONG n = 0;
        for (; n < count && at_ < c_->rules.size(); ++n, ++at_) {
            VariantInit(&items[n]);
            items[n].vt = VT_DISPATCH;
            // The reference from new passes to the VARIANT, so the caller's VariantClear releases
            // the rule.
            items[n].pdispVal = new rule(c_->rules[at_]);
            ++handedOut;
        }
        if (fetched) *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    // The cursor may pass the end: with 3 rules and the cursor at 2, Skip(2) moves it to 4 and
    // returns S_FALSE. Next then gives nothing until Reset.
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
        at_ += count;
        return at_ <= c_->rules.size() ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Reset() override { return at_ = 0, S_OK; }
    HRESULT STDMETHODCALLTYPE Clone(IEnumVARIANT**) override { return E_NOTIMPL; }

private:
    std::atomic<ULONG> refs_{1};
    std::shared_ptr<const config> c_;
    // Index of the next rule to hand out; each enumerator has its own, so two can run side by
    // side.
    size_t at_ = 0;
};

class rules : public object<INetFwRules> {
public:
    explicit rules(std::shared_ptr<const config> c) : c_(std::move(c)) {}
    // Includes the filler rules.
    HRESULT STDMETHODCALLTYPE get_Count(LONG* out) override { return *out = LONG(c_->rules.size()), S_OK; }
    HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown** out) override { return *out = new ruleEnum(c_), S_OK; }
    NOT_HERE(Add(INetFwRule*))
    NOT_HERE(Remove(BSTR))
    NOT_HERE(Item(BSTR, INetFwRule**))

private:
    std::shared_ptr<const config> c_;
};

// The profile argument is ignored throughout: domain, private and public profiles get the same
// answers.
class policy : public object<INetFwPolicy2> {
public:
    explicit policy(std::shared_ptr<const config> c) : c_(std::move(c)) {}
    HRESULT STDMETHODCALLTYPE get_FirewallEnabled(NET_FW_PROFILE_TYPE2, VARIANT_BOOL* out) override {
        if (!c_->firewall) return E_FAIL;
        return *out = *c_->firewall ? VARIANT_TRUE : VARIANT_FALSE, S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_BlockAllInboundTraffic(NET_FW_PROFILE_TYPE2, VARIANT_BOOL* out) override {
        return *out = c_->blockAll ? VARIANT_TRUE : VARIANT_FALSE, S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Rules(INetFwRules** out) override { return *out = new rules(c_), S_OK; }
    HRESULT STDMETHODCALLTYPE get_DefaultInboundAction(NET_FW_PROFILE_TYPE2, NET_FW_ACTION* out) override {
        return *out = c_->defaultInbound, S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_LocalPolicyModifyState(NET_FW_MODIFY_STATE* out) override {
        return *out = c_->policy, S_OK;
    }
    NOT_HERE(get_CurrentProfileTypes(LONG*))
    NOT_HERE(put_FirewallEnabled(NET_FW_PROFILE_TYPE2, VARIANT_BOOL))
    NOT_HERE(get_ExcludedInterfaces(NET_FW_PROFILE_TYPE2, VARIANT*))
    NOT_HERE(put_ExcludedInterfaces(NET_FW_PROFILE_TYPE2, VARIANT))
    NOT_HERE(put_BlockAllInboundTraffic(NET_FW_PROFILE_TYPE2, VARIANT_BOOL))
    NOT_HERE(get_NotificationsDisabled(NET_FW_PROFILE_TYPE2, VARIANT_BOOL*))
    NOT_HERE(put_NotificationsDisabled(NET_FW_PROFILE_TYPE2, VARIANT_BOOL))
    NOT_HERE(get_UnicastResponsesToMulticastBroadcastDisabled(NET_FW_PROFILE_TYPE2, VARIANT_BOOL*))
    NOT_HERE(put_UnicastResponsesToMulticastBroadcastDisabled(NET_FW_PROFILE_TYPE2, VARIANT_BOOL))
    NOT_HERE(get_ServiceRestriction(INetFwServiceRestriction**))
    NOT_HERE(EnableRuleGroup(LONG, BSTR, VARIANT_BOOL))
    NOT_HERE(IsRuleGroupEnabled(LONG, BSTR, VARIANT_BOOL*))
    NOT_HERE(RestoreLocalFirewallDefaults())
    NOT_HERE(put_DefaultInboundAction(NET_FW_PROFILE_TYPE2, NET_FW_ACTION))
    NOT_HERE(get_DefaultOutboundAction(NET_FW_PROFILE_TYPE2, NET_FW_ACTION*))
    NOT_HERE(put_DefaultOutboundAction(NET_FW_PROFILE_TYPE2, NET_FW_ACTION))
    NOT_HERE(get_IsRuleGroupCurrentlyEnabled(BSTR, VARIANT_BOOL*))

private:
    std::shared_ptr<const config> c_;
};

// The category comes from the shared config, so the networks of all adapters have the same one.
class network : public object<INetwork> {
public:
    explicit network(std::shared_ptr<const config> c) : c_(std::move(c)) {}
    HRESULT STDMETHODCALLTYPE GetCategory(NLM_NETWORK_CATEGORY* out) override {
        if (!c_->category) return E_FAIL;
        return *out = *c_->category, S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetName(BSTR* out) override { return bstrOut(L"Stand-in network", out); }
    NOT_HERE(SetName(BSTR))
    NOT_HERE(GetDescription(BSTR*))
    NOT_HERE(SetDescription(BSTR))
    NOT_HERE(GetNetworkId(GUID*))
    NOT_HERE(GetDomainType(NLM_DOMAIN_TYPE*))
    NOT_HERE(GetNetworkConnections(IEnumNetworkConnections**))
    NOT_HERE(GetTimeCreatedAndConnected(DWORD*, DWORD*, DWORD*, DWORD*))
    NOT_HERE(get_IsConnectedToInternet(VARIANT_BOOL*))
    NOT_HERE(get_IsConnected(VARIANT_BOOL*))
    NOT_HERE(GetConnectivity(NLM_CONNECTIVITY*))
    NOT_HERE(SetCategory(NLM_NETWORK_CATEGORY))

private:
    std::shared_ptr<const config> c_;
};

// Ties a simulated network to the GUID of a real adapter, by which a caller can match it to the
// adapters it lists itself.
class connection : public object<INetworkConnection> {
public:
    connection(std::shared_ptr<const config> c, GUID adapter) : c_(std::move(c)), adapter_(adapter) {}
    HRESULT STDMETHODCALLTYPE GetNetwork(INetwork** out) override { return *out = new network(c_), S_OK; }
    HRESULT STDMETHODCALLTYPE GetAdapterId(GUID* out) override { return *out = adapter_, S_OK; }
    NOT_HERE(get_IsConnectedToInternet(VARIANT_BOOL*))
    NOT_HERE(get_IsConnected(VARIANT_BOOL*))
    NOT_HERE(GetConnectivity(NLM_CONNECTIVITY*))
    NOT_HERE(GetConnectionId(GUID*))
    NOT_HERE(GetDomainType(NLM_DOMAIN_TYPE*))

private:
    std::shared_ptr<const config> c_;
    GUID adapter_;
};

// One connection for each adapter that GetAdaptersAddresses lists, as on Windows.
std::vector<GUID> adapters() {
    std::vector<unsigned char> buffer(64 * 1024);
    ULONG size = ULONG(buffer.size());
    std::vector<GUID> out;
    auto* first = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data());
    // Any result but success, a buffer that is too small included, gives an empty list and so an
    // enumeration without connections.
    if (GetAdaptersAddresses(AF_INET, 0, nullptr, first, &size) != ERROR_SUCCESS) return out;
    for (auto* a = first; a; a = a->Next) {
        GUID g;
        // GetAdapterId reports a GUID while the adapter list carries a LUID, hence the conversion.
        // An adapter that cannot be converted is left out.
        if (ConvertInterfaceLuidToGuid(&a->Luid, &g) == NO_ERROR) out.push_back(g);
    }
    return out;
}

// Lists the adapters once, when it is made: Reset replays the same list, and a change of adapters
// shows only in a new enumerator.
class connectionEnum : public object<IEnumNetworkConnections> {
public:
    explicit connectionEnum(std::shared_ptr<const config> c) : c_(std::move(c)), adapters_(adapters()) {}
    HRESULT STDMETHODCALLTYPE Next(ULONG count, INetworkConnection** items, ULONG* fetched) override {
        ULONG n = 0;
        // Each item carries the one reference from new, which the caller takes over.
        for (; n < count && at_ < adapters_.size(); ++n, ++at_) items[n] = new connection(c_, adapters_[at_]);
        if (fetched) *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    NOT_HERE(get__NewEnum(IEnumVARIANT**))
    NOT_HERE(Skip(ULONG))
    HRESULT STDMETHODCALLTYPE Reset() override { return at_ = 0, S_OK; }
    NOT_HERE(Clone(IEnumNetworkConnections**))

private:
    std::shared_ptr<const config> c_;
    std::vector<GUID> adapters_;
    size_t at_ = 0;
};

class listManager : public object<INetworkListManager> {
public:
    explicit listManager(std::shared_ptr<const config> c) : c_(std::move(c)) {}
    HRESULT STDMETHODCALLTYPE GetNetworkConnections(IEnumNetworkConnections** out) override {
        return *out = new connectionEnum(c_), S_OK;
    }
    NOT_HERE(GetNetworks(NLM_ENUM_NETWORK, IEnumNetworks**))
    NOT_HERE(GetNetwork(GUID, INetwork**))
    NOT_HERE(GetNetworkConnection(GUID, INetworkConnection**))
    NOT_HERE(IsConnectedToInternet(VARIANT_BOOL*))
    NOT_HERE(IsConnected(VARIANT_BOOL*))
    NOT_HERE(GetConnectivity(NLM_CONNECTIVITY*))

private:
    std::shared_ptr<const config> c_;
};

// Made must have a constructor that takes the shared config. IClassFactory has no IDispatch, so
// object cannot serve as the base here either.
template <class Made>
class factory : public IClassFactory {
public:
    factory() { ++liveObjects; }
    virtual ~factory() { --liveObjects; }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
        if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, IID_IClassFactory)) {
            *out = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID id, void** out) override {
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        // Reads settings at this moment, so one factory hands out the newest config each time.
        auto* made = new Made(settings);
        HRESULT hr = made->QueryInterface(id, out);
        // Drops the reference from new. After a successful QueryInterface the count goes 1, 2, 1
        // and the caller owns the object; after a failed one it goes 1, 0 and the object is
        // deleted.
        made->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

private:
    std::atomic<ULONG> refs_{1};
};

// The factory pointer holds our own reference, apart from any that COM takes; the cookie is what
// revokes the registration.
struct registration {
    IClassFactory* factory;
    DWORD cookie;
};
std::vector<registration> registered;

// Parses lines of a key and a value; nothing if the file cannot be opened, a key is unknown or a
// rule is incomplete. For example "rule on allow in 2 6 8080 * - C:\My Tools\a.exe" gives an
// enabled inbound allow rule with profiles 2, protocol 6, port 8080, any remote address, no
// service and that path.
std::optional<config> read(const std::wstring& file) {
    std::ifstream in{std::filesystem::path(file)};
    if (!in) return std::nullopt;
    config c;
    std::vector<ruleFacts> listed;
    long filler = 0;
    // Fields are split at spaces, so an empty one could not be written; "-" stands for it.
    auto field = [](const std::string& s) { return s == "-" ? std::wstring() : quillmere::utf16(s); };
    for (std::string line; std::getline(in, line);) {
        // Words read with >> stop at a carriage return anyway, but the application is read to the
        // end of the line and would keep it.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream words(line);
        std::string key, value;
        words >> key >> value;
        // A category other than the three known words is stored as empty and makes GetCategory
        // fail. For firewall the word "fail" does the same, "on" means on and anything else off.
        if (key == "category")
            c.category = value == "public"    ? std::optional(NLM_NETWORK_CATEGORY_PUBLIC)
                         : value == "private" ? std::optional(NLM_NETWORK_CATEGORY_PRIVATE)
                         : value == "domain"  ? std::optional(NLM_NETWORK_CATEGORY_DOMAIN_AUTHENTICATED)
                                              : std::nullopt;
        else if (key == "firewall") c.firewall = value == "fail" ? std::nullopt : std::optional(value == "on");
        else if (key == "default") c.defaultInbound = value == "allow" ? NET_FW_ACTION_ALLOW : NET_FW_ACTION_BLOCK;
        else if (key == "blockall") c.blockAll = value == "yes";
        else if (key == "policy") c.policy = value == "gp" ? NET_FW_MODIFY_STATE_GP_OVERRIDE : NET_FW_MODIFY_STATE_OK;
        else if (key == "filler") filler = std::stol(value);
        else if (key == "rule") {
            ruleFacts r;
            std::string action, direction, ports, remote, service, application;
            words >> action >> direction >> r.profiles >> r.protocol >> ports >> remote >> service;
            // The stream has failed if a word is missing or profiles or protocol is not a number.
            // The application takes the rest of the line because paths contain spaces.
            if (!words || !std::getline(words >> std::ws, application) || application.empty()) return std::nullopt;
            r.enabled = value == "on";
            r.allow = action == "allow";
            r.inbound = direction == "in";
            r.ports = field(ports);
            r.remote = field(remote);
            r.service = field(service);
            // The word "!fail" is a command, not a path: get_ApplicationName will return an error
            // for this rule.
            r.applicationFails = application == "!fail";
            if (!r.applicationFails) r.application = field(application);
            listed.push_back(r);
        } else if (!key.empty()) {
            // Blank lines pass; an unknown key rejects the whole file, so a misspelt setting
            // cannot silently leave a default in place.
            return std::nullopt;
        }
    }
    // Rules for other programs, as a real PC has hundreds: they go through every check.
    for (long i = 0; i < filler; ++i) {
        ruleFacts r;
        // Every fourth rule is outbound: with filler 8, rules 0 and 4 are outbound and the other
        // six inbound.
        r.inbound = i % 4 != 0;
        r.application = L"C:\\Program Files\\Other " + std::to_wstring(i) + L"\\other.exe";
        c.rules.push_back(r);
    }
    // The listed rules come last, in file order, wherever the filler line stands, so a caller has
    // to read past all the filler to reach them.
    c.rules.insert(c.rules.end(), listed.begin(), listed.end());
    return c;
}

// Makes the factory and registers it for this process. One registration serves any number of
// creations because of REGCLS_MULTIPLEUSE.
template <class Made>
bool registerClass(const CLSID& id) {
    auto* f = new factory<Made>();
    DWORD cookie = 0;
    if (FAILED(CoRegisterClassObject(id, f, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie))) {
        // Nothing else will own the factory, so this deletes it and live() does not count it.
        f->Release();
        return false;
    }
    registered.push_back({f, cookie});
    return true;
}

} // namespace

// COM must be initialised on the calling thread. The file is read first, so a bad one changes
// neither settings nor registrations. If the second registration fails the first stays recorded,
// and uninstall() takes it back.
bool install(const std::wstring& file) {
    std::optional<config> c = read(file);
    if (!c) return false;
    settings = std::make_shared<const config>(std::move(*c));
    return registerClass<listManager>(__uuidof(NetworkListManager)) && registerClass<policy>(__uuidof(NetFwPolicy2));
}

// Call it while COM is still initialised. Objects already handed out stay valid, as they hold
// their own references to the config.
void uninstall() {
    for (registration& r : registered) {
        // Revoking makes COM give up its reference; the Release after it drops ours.
        CoRevokeClassObject(r.cookie);
        r.factory->Release();
    }
    registered.clear();
}

// Between install() and uninstall() the two factories count too, so the figure is at least 2;
// after uninstall() anything above 0 is a reference still held somewhere.
long live() { return liveObjects; }

// A running total for the process, which install() and uninstall() do not reset; compare two
// readings to count the rules of one enumeration.
long rulesHandedOut() { return handedOut; }

} // namespace standin
