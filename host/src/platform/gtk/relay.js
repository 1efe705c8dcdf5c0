// The GTK relay: runs in the top frame only, in an isolated script world that
// page scripts and frames cannot reach, and carries the bridge's calls between
// the page world (through "lumvane:call"/"lumvane:reply" events on the shared
// document) and the host's reply-capable message handler.
(() => {
  "use strict";
  const handlers = window.webkit && window.webkit.messageHandlers;
  const host = handlers && handlers.lumvane;
  if (!host) return;
  // This document's origin, read where page scripts cannot reach, goes with
  // every call: the host trusts a call only when it and the window agree.
  const origin = String(window.location.origin);

  function reply(detail) {
    document.dispatchEvent(new CustomEvent("lumvane:reply", { detail: JSON.stringify(detail) }));
  }

  document.addEventListener("lumvane:call", (event) => {
    let call;
    try {
      call = JSON.parse(event.detail);
    } catch {
      return;
    }
    if (!call || typeof call.message !== "string") return;
    const id = call.id;
    // Strings only: a value that cannot be serialised would never reach the host.
    host.postMessage(JSON.stringify({ origin, message: call.message })).then(
      (json) => reply({ id, ok: true, json: String(json) }),
      (error) => reply({ id, ok: false, error: error && error.message !== undefined ? String(error.message) : String(error) }));
  });
})();
