// The relay: carries the transport's calls ("lumvane:call" events on the
// document) to the host and the host's replies back ("lumvane:reply"), in the
// top frame only and out of the page's reach. It runs after the platform's
// channel script, which defines openChannel() returning null or
// { facts, post(text, id), listen(deliver) }: the transport facts the host
// needs beside each call, how a call's JSON text reaches the host, and where
// its reply texts arrive. Both are wrapped in one function by the host.
const channel = openChannel();
if (!channel || window.top !== window) return;

channel.listen((reply) => document.dispatchEvent(new CustomEvent("lumvane:reply", { detail: reply })));

document.addEventListener("lumvane:call", (event) => {
  let call;
  try {
    call = JSON.parse(event.detail);
  } catch {
    return;
  }
  if (!call || typeof call !== "object" || Array.isArray(call)) return;
  // The facts go last: a call cannot bring its own.
  channel.post(JSON.stringify(Object.assign(call, channel.facts)), call.id);
});
