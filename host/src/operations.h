#pragma once
#include <functional>
#include <string>
#include <vector>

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

// What an operation gets to work with.
struct CallContext {
  const Payload& payload;
  const Caller& caller;
  HostServices& services;
};

// One operation the page can name: who may call it and what it does.
struct Operation {
  std::string name;
  // Patterns of the window labels whose local content may call it; remote
  // content calls nothing. Empty: known, but refused by the ACL for everyone.
  std::vector<std::string> windows;
  std::function<void(const CallContext&, Respond)> run;
};

// Every operation the host knows, in one table.
std::vector<Operation> operation_table(const CommandHandler& commands, const UrlScope& urls);

}  // namespace lumvane
