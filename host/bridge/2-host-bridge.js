// Bridge script 2 of 4: the page's host bridge, window.hostBridge, with the
// command call and a handle on the page's own window.
(() => {
  "use strict";
  const internal = window.__lumvaneInternal;
  if (!internal || Object.prototype.hasOwnProperty.call(window, "hostBridge")) return;

  const label = internal.metadata.currentWindow.label;
  const currentWindow = Object.freeze({
    label,
    close: () => internal.invoke("window|close", { label }).then(() => undefined),
  });

  const hostBridge = {
    invoke: (command, args) => internal.invoke(command, args),
    currentWindow: () => currentWindow,
  };
  Object.defineProperty(window, "hostBridge", { value: hostBridge, enumerable: true });
})();
