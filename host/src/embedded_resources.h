#pragma once
#include "embedded_blob.h"

// Defined by sources that the build generates from host/bridge, host/icons and
// the page (see host/CMakeLists.txt).
namespace lumvane::embedded {
extern const EmbeddedBlob bridge_transport;   // host/bridge/1-transport.js
extern const EmbeddedBlob bridge_host_bridge; // host/bridge/2-host-bridge.js
extern const EmbeddedBlob bridge_opener;      // host/bridge/3-opener.js
extern const EmbeddedBlob bridge_link_click;  // host/bridge/4-link-click.js
extern const EmbeddedBlob bridge_relay;       // host/bridge/relay.js
extern const EmbeddedBlob app_icon_png;       // host/icons/lumvane.png
extern const EmbeddedBlob index_html_br;      // the page, Brotli-compressed
}  // namespace lumvane::embedded
