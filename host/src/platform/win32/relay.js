// The WebView2 relay: carries the bridge's calls from the page world
// ("lumvane:call" events on the document) to the host over the web view's
// message channel, and the host's answers back as "lumvane:reply" events.
// Top frame only: the host answers the top document alone. Each document
// tags its calls with a random session, so an answer meant for a document
// that has since been replaced never settles a call of the new one.
(() => {
  "use strict";
  const channel = window.chrome && window.chrome.webview;
  if (!channel || window.top !== window) return;
  const post = channel.postMessage.bind(channel);
  const session = Array.from(crypto.getRandomValues(new Uint32Array(4)), (n) => n.toString(16)).join("");

  channel.addEventListener("message", (event) => {
    if (typeof event.data !== "string") return;
    let reply;
    try {
      reply = JSON.parse(event.data);
    } catch {
      return;
    }
    if (!reply || reply.session !== session) return;
    const detail = reply.ok ? { id: reply.id, ok: true, json: reply.json } : { id: reply.id, ok: false, error: reply.error };
    document.dispatchEvent(new CustomEvent("lumvane:reply", { detail: JSON.stringify(detail) }));
  });

  document.addEventListener("lumvane:call", (event) => {
    let call;
    try {
      call = JSON.parse(event.detail);
    } catch {
      return;
    }
    if (!call || typeof call.message !== "string") return;
    post(JSON.stringify({ session, id: call.id, message: call.message }));
  });
})();
