// Bridge script 1 of 4: the transport between this document and the host, and
// the window metadata.
//
// A call goes out as a "lumvane:call" event on the document whose detail is the
// JSON text {"id":n,"message":"{\"cmd\":…,\"args\":{…}}"} (or "bytes" in place of
// "args" for a raw-bytes payload). The platform's relay, which lives where page
// scripts cannot reach it, hands the message to the host and answers with a
// "lumvane:reply" event whose detail is the JSON text
// {"id":n,"ok":true,"json":"<answer as JSON text>"} or {"id":n,"ok":false,"error":"<refusal>"}.
// Details are JSON texts because strings are what crosses script worlds intact.
(() => {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "__lumvaneInternal")) return;

  const pending = new Map();
  let nextId = 1;

  document.addEventListener("lumvane:reply", (event) => {
    let reply;
    try {
      reply = JSON.parse(event.detail);
    } catch {
      return;
    }
    const call = pending.get(reply.id);
    if (!call) return;
    pending.delete(reply.id);
    if (!reply.ok) {
      call.reject(String(reply.error));
      return;
    }
    try {
      call.resolve(JSON.parse(reply.json));
    } catch (err) {
      call.reject(String(err));
    }
  });

  function isBytes(value) {
    return value instanceof ArrayBuffer || ArrayBuffer.isView(value);
  }

  function encodeMessage(cmd, args) {
    if (isBytes(args)) {
      const view = args instanceof ArrayBuffer ? new Uint8Array(args)
        : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
      return JSON.stringify({ cmd, bytes: Array.from(view) });
    }
    return JSON.stringify({ cmd, args: args === undefined ? {} : args });
  }

  // Sends one call; the promise settles once, rejecting with a text.
  function invoke(cmd, args) {
    return new Promise((resolve, reject) => {
      if (typeof cmd !== "string") {
        reject("Command " + String(cmd) + " not found");
        return;
      }
      // Only the top document has a relay; a frame's call could never be
      // answered, so it is refused here (the host refuses it too).
      if (window.top !== window) {
        reject("Command " + cmd + " not allowed by ACL");
        return;
      }
      let message;
      try {
        message = encodeMessage(cmd, args);
      } catch (err) {
        reject(String(err));
        return;
      }
      const id = nextId++;
      pending.set(id, { resolve, reject });
      document.dispatchEvent(new CustomEvent("lumvane:call", {
        detail: JSON.stringify({ id, message }),
      }));
    });
  }

  const metadata = Object.freeze({
    currentWindow: Object.freeze({ label: "main" }),
    currentWebview: Object.freeze({ windowLabel: "main", label: "main" }),
  });

  Object.defineProperty(window, "__lumvaneInternal", {
    value: Object.freeze({ invoke, metadata }),
  });
})();
