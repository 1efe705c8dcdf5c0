// The GTK channel of the relay: the reply-capable message handler of the
// relay's isolated script world, which page scripts and frames cannot reach.
// Each call's promise settles with its reply text.
function openChannel() {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const host = handlers && handlers.lumvane;
  if (!host) return null;
  let deliver = () => {};
  return {
    // The document's origin, read where page scripts cannot reach it: the
    // host trusts a call only when it and the window agree.
    facts: { origin: String(window.location.origin) },
    listen: (callback) => { deliver = callback; },
    // Strings only: a value that cannot be serialised would never reach the host.
    post: (text, id) => host.postMessage(text).then(
      (reply) => deliver(String(reply)),
      (error) => deliver(JSON.stringify({
        id, ok: false, error: error && error.message !== undefined ? String(error.message) : String(error),
      }))),
  };
}
