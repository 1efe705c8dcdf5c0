// Bridge script 1 of 4: the transport between this document and the host, and
// the window metadata.
//
// A call goes out as a "lumvane:call" event on the document whose detail is
// the JSON text of one object {"id":n,"cmd":name,"args":{…}} ("bytes":[…] in
// place of "args" for a raw-bytes payload). The relay, which lives where page
// scripts cannot reach it, adds its transport facts beside those fields and
// hands the object to the host. The answer comes back as a "lumvane:reply"
// event whose detail is the JSON text {"id":n,"ok":true,"value":V},
// {"id":n,"ok":true,"bytes":"<path>"} or {"id":n,"ok":false,"error":"<refusal>"}.
// A "bytes" answer names a path of the application origin that serves the
// bytes once, streamed from disk, whole or in parts (a "Lumvane-File-Size"
// header on each part names the whole size): the call resolves with a
// Uint8Array of them.
// Details are JSON texts because strings are what crosses script worlds intact.
(() => {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "__lumvaneInternal")) return;

  // Taken before any page script runs, which may replace its own fetch.
  const fetch = window.fetch.bind(window);
  const pending = new Map();
  let nextId = 1;

  async function fetchPart(url) {
    const response = await fetch(url, { cache: "no-store" });
    if (!response.ok) throw new Error("the file could not be read (" + response.status + ")");
    return response;
  }

  // A large file may come in parts, one request each at the same address,
  // the first naming the whole size: they fill one array in order.
  async function fetchBytes(path) {
    if (path === "") return new Uint8Array(0);
    const url = window.location.origin + path;
    const first = await fetchPart(url);
    const size = first.headers.get("Lumvane-File-Size");
    if (size === null) return new Uint8Array(await first.arrayBuffer());
    const bytes = new Uint8Array(Number(size));
    let received = 0;
    for (let response = first; ; response = await fetchPart(url)) {
      // Chunk by chunk into place: no copy of a whole part is made.
      const start = received;
      const reader = response.body.getReader();
      for (let chunk = await reader.read(); !chunk.done; chunk = await reader.read()) {
        if (chunk.value.length > bytes.length - received) throw new Error("the file changed while it was read");
        bytes.set(chunk.value, received);
        received += chunk.value.length;
      }
      if (received === start) throw new Error("the file changed while it was read");
      if (received === bytes.length) return bytes;
    }
  }

  document.addEventListener("lumvane:reply", (event) => {
    let reply;
    try {
      reply = JSON.parse(event.detail);
    } catch {
      return;
    }
    const call = reply && pending.get(reply.id);
    if (!call) return;
    pending.delete(reply.id);
    if (!reply.ok) {
      call.reject(String(reply.error));
    } else if (typeof reply.bytes === "string") {
      fetchBytes(reply.bytes).then(call.resolve, (err) => call.reject(String(err && err.message || err)));
    } else {
      call.resolve(reply.value);
    }
  });

  function isBytes(value) {
    return value instanceof ArrayBuffer || ArrayBuffer.isView(value);
  }

  function encodeCall(id, cmd, args) {
    if (isBytes(args)) {
      const view = args instanceof ArrayBuffer ? new Uint8Array(args)
        : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
      return JSON.stringify({ id, cmd, bytes: Array.from(view) });
    }
    return JSON.stringify({ id, cmd, args: args === undefined ? {} : args });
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
      const id = nextId++;
      let detail;
      try {
        detail = encodeCall(id, cmd, args);
      } catch (err) {
        reject(String(err));
        return;
      }
      pending.set(id, { resolve, reject });
      document.dispatchEvent(new CustomEvent("lumvane:call", { detail }));
    });
  }

  const metadata = Object.freeze({
    currentWindow: Object.freeze({ label: "main" }),
  });

  Object.defineProperty(window, "__lumvaneInternal", {
    value: Object.freeze({ invoke, metadata }),
  });
})();
