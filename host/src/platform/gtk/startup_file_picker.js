// WebKitGTK only: a file input that accepts this type, opened by the user's
// own click, is answered by the host with the startup file. The page's upload
// of that File streams from disk instead of holding the bytes.
if (!Object.prototype.hasOwnProperty.call(window, "lumvaneStartupFileType")) {
  Object.defineProperty(window, "lumvaneStartupFileType", { value: "application/x-lumvane-startup-file" });
}
