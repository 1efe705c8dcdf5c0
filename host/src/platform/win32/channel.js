// The WebView2 channel of the relay: the web view's message channel, taken
// before any page script runs. Each document tags its calls with a random
// session, so a reply meant for a document that has since been replaced
// never settles a call of the new one.
function openChannel() {
  const webview = window.chrome && window.chrome.webview;
  if (!webview) return null;
  const post = webview.postMessage.bind(webview);
  const listen = webview.addEventListener.bind(webview);
  const session = Array.from(crypto.getRandomValues(new Uint32Array(4)), (n) => n.toString(16)).join("");
  return {
    facts: { session },
    listen: (deliver) => listen("message", (event) => {
      if (typeof event.data !== "string") return;
      let reply;
      try {
        reply = JSON.parse(event.data);
      } catch {
        return;
      }
      if (reply && reply.session === session) deliver(event.data);
    }),
    post: (text) => post(text),
  };
}
