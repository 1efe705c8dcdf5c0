// Bridge script 4 of 4: the link-click rule. A main-button click on a link with
// target "_blank" (or with Ctrl or Shift held) to an http, https, mailto or tel
// address goes to the system's default handler instead of the web view.
// It listens on the window in the bubbling phase, so the handlers of the clicked
// element and of its ancestors have run, and may have prevented it, by then.
(() => {
  "use strict";
  const internal = window.__lumvaneInternal;
  if (!internal) return;

  const OPENED_SCHEMES = ["http:", "https:", "mailto:", "tel:"];

  function linkOf(event) {
    for (const node of event.composedPath()) {
      if (node && typeof node.tagName === "string" && node.tagName.toUpperCase() === "A") {
        return node;
      }
    }
    return null;
  }

  function addressOf(link) {
    const href = link.href;  // an SVGAnimatedString on an SVG <a>
    if (typeof href === "string") return href;
    return href && typeof href.baseVal === "string" ? href.baseVal : "";
  }

  window.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = linkOf(event);
    if (!link) return;
    const address = addressOf(link);
    if (!address) return;
    if (link.target !== "_blank" && !event.ctrlKey && !event.shiftKey) return;

    let url;
    try {
      url = new URL(address, document.baseURI);
    } catch {
      return;
    }
    if (!OPENED_SCHEMES.includes(url.protocol)) return;
    event.preventDefault();
    internal.invoke("opener|open_url", { url: url.href }).catch(() => {});
  });
})();
