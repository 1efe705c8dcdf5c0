#pragma once
#include <string>
#include <string_view>

#include "call.h"
#include "commands.h"
#include "host_services.h"
#include "permissions.h"

namespace lumvane {

// Who made a call, as the backend tells it.
struct Caller {
  std::string window_label;
  ContentKind content;  // local only for the application origin's own page
};

// The host's side of every bridge call: decodes the message
// {"cmd":name,"args":{…}} or {"cmd":name,"bytes":[…]}, checks it against the
// permission set and runs the command or the built-in operation.
class BridgeDispatcher {
 public:
  BridgeDispatcher(const PermissionSet& permissions, const CommandHandler& commands);

  void dispatch(std::string_view message, const Caller& caller, HostServices& services,
                Respond respond) const;

 private:
  void run_builtin(const std::string& name, const Payload& payload, const Caller& caller,
                   HostServices& services, Respond respond) const;

  const PermissionSet& permissions_;
  const CommandHandler& commands_;
};

}  // namespace lumvane
