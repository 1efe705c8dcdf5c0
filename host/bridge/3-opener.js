// Bridge script 3 of 4: URL opening, attached to the host bridge of script 2.
// The host checks the URL against its allow list before the system sees it.
(() => {
  "use strict";
  const internal = window.__lumvaneInternal;
  const hostBridge = window.hostBridge;
  if (!internal || !hostBridge || hostBridge.openUrl) return;

  hostBridge.openUrl = (url, withApp) => {
    const args = { url };
    if (withApp !== undefined && withApp !== null) args.with = withApp;
    return internal.invoke("opener|open_url", args).then(() => undefined);
  };
  hostBridge.revealItemInDir = (path) =>
    internal.invoke("opener|reveal_item_in_dir", { path }).then(() => undefined);
  Object.freeze(hostBridge);
})();
