#pragma once
#include <vector>

#include "bridge_call.h"
#include "file_offers.h"
#include "operations.h"

namespace lumvane {

// The host's side of every bridge call: looks the name up in the operation
// table, checks who calls, and runs the operation.
class BridgeDispatcher {
 public:
  BridgeDispatcher(std::vector<Operation> operations, FileOffers& offers);

  void dispatch(const BridgeCall& call, const Caller& caller, HostServices& services, Respond respond) const;

  // The files read_file offered, for the backend's request handler to serve.
  FileOffers& offers() const { return offers_; }

 private:
  std::vector<Operation> operations_;
  FileOffers& offers_;
};

}  // namespace lumvane
