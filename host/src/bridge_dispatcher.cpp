/*
 * Routes a decoded call to the first operation with the same name and decides whether the caller
 * may run it. Only local content whose window label matches one of the operation's glob patterns
 * is granted. A refusal calls `respond` at once; a granted call passes `respond` on to the
 * operation.
 */
#include "bridge_dispatcher.h"

#include <algorithm>

#include "glob.h"

namespace lumvane {

BridgeDispatcher::BridgeDispatcher(std::vector<Operation> operations, FileOffers& offers)
    : operations_(std::move(operations)), offers_(offers) {}

void BridgeDispatcher::dispatch(const BridgeCall& call, const Caller& caller, HostServices& services,
                                Respond respond) const {
  const auto operation = std::find_if(operations_.begin(), operations_.end(),
                                      [&](const Operation& candidate) { return candidate.name == call.name; });
  // An unknown name gets its own "not found" text, which differs from the ACL refusal below.
  if (operation == operations_.end()) return respond(Answer::reject("Command " + call.name + " not found"));
  // Window patterns are compared with the label as a whole.
  const bool granted =
      caller.content == ContentKind::local && operation->run &&
      std::any_of(operation->windows.begin(), operation->windows.end(),
                  [&](const std::string& pattern) { return glob_match(pattern, caller.window_label); });
  if (!granted) return respond(Answer::reject(acl_refusal(call.name)));
  // `respond` is moved into the operation, which is then the one to settle the call.
  operation->run(CallContext{call.payload, caller, services}, std::move(respond));
}

}  // namespace lumvane
