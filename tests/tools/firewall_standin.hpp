#pragma once
// A stand-in Network List Manager and Windows Firewall for the Wine tests, since Wine's
// own answer a fixed category and E_NOTIMPL for the firewall. Registered in this process
// only (CoRegisterClassObject), so CoCreateInstance in the code under test gets these
// objects instead of the system's, through the same interfaces.
//
// What the stand-in says comes from a text file, one setting a line:
//   category public|private|domain|fail   every adapter's network (GetCategory)
//   firewall on|off|fail                  get_FirewallEnabled, for every profile
//   default block|allow                   get_DefaultInboundAction
//   blockall no|yes                       get_BlockAllInboundTraffic
//   policy ok|gp                          get_LocalPolicyModifyState (gp: group policy wins)
//   filler N                              N rules for other programs, before the listed ones
//   rule on|off allow|block in|out PROFILES PROTOCOL PORTS REMOTE SERVICE APP
//                                         one rule; "-" for an empty PORTS, REMOTE,
//                                         SERVICE or APP; APP is the rest of the line, and
//                                         "!fail" makes reading it fail
#include <string>

namespace standin {

// Reads the file and registers both classes on this thread's apartment; false when the
// file cannot be read or a registration fails.
bool install(const std::wstring& file);
// Revokes the registrations and lets go of the class factories.
void uninstall();
// Stand-in objects not yet released (factories included until uninstall): 0 afterwards
// when the code under test released everything it was handed.
long live();
// How many rules the firewall's enumerator handed out.
long rulesHandedOut();

} // namespace standin
