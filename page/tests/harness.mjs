// Test harness for the page: serves it the way the host does, injects the real
// bridge scripts with a transport that answers like the host, and offers a
// share service whose answers each test chooses.
import http from "node:http";
import { mkdir, readFile, writeFile } from "node:fs/promises";
import { fileURLToPath } from "node:url";
import path from "node:path";
import { after, before } from "node:test";
import { chromium } from "playwright-core";
import { decodeQrDataUrl } from "./qr-decode.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "../..");

export const QR_SCRIPT_URL =
  "https://cdnjs.cloudflare.com/ajax/libs/qrcodejs/1.0.0/qrcode.min.js";
export const QR_SCRIPT_BYTES = await readFile(
  path.join(root, "node_modules/qrcodejs/qrcode.min.js"));

const BRIDGE_SCRIPTS = await Promise.all(
  ["1-transport.js", "2-host-bridge.js", "3-opener.js", "4-link-click.js"].map(
    async (name) => ({ name, text: await readFile(path.join(root, "host/bridge", name), "utf8") })));

// Stands in for the platform relay: hands each call to the test's host.
const RELAY_SCRIPT = `
document.addEventListener("lumvane:call", async (event) => {
  const { id, cmd, args } = JSON.parse(event.detail);
  const reply = await window.__lumvaneHost(JSON.stringify({ cmd, args }));
  document.dispatchEvent(new CustomEvent("lumvane:reply",
    { detail: JSON.stringify(Object.assign({ id }, reply)) }));
});`;

// Where the test host serves read_file's bytes under the page's origin, once
// per call, as the real host does.
const BYTES_PATH = "/__lumvane_bytes/";

// One browser, fake service and page server for a test file, handed to
// `assign` once they are up and closed when the file's tests are done.
export function usePageSuite(assign) {
  let parts;
  before(async () => {
    const browser = await launchBrowser();
    const service = await startService();
    const pageServer = await startPageServer(service.url);
    parts = { browser, service, pageServer };
    assign(parts);
  });
  after(async () => {
    await parts?.browser.close();
    await parts?.service.close();
    await parts?.pageServer.close();
  });
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
}

function listen(server) {
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server.address().port)));
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on("data", (chunk) => chunks.push(chunk));
    req.on("end", () => resolve(Buffer.concat(chunks)));
    req.on("error", reject);
  });
}

export async function waitFor(condition, timeout = 5000) {
  const end = Date.now() + timeout;
  while (!(await condition())) {
    if (Date.now() > end) throw new Error("condition not met in time: " + condition);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

export function json(value, status = 200) {
  return { status, type: "application/json", body: JSON.stringify(value) };
}

// A share service whose routes a test sets: key "METHOD /path", value a
// function of the recorded request that returns {status, type, body,
// headers} (or a promise of it); body may be an async iterable of pieces,
// written as they come. Every answer allows cross-origin reading.
// beforeBody, when set, is awaited before a request's body is read: the
// sender's upload stalls meanwhile.
export async function startService() {
  const service = {
    requests: [],
    routes: {},
    beforeBody: null,
    reset() {
      this.requests.length = 0;
      this.beforeBody = null;
      this.routes = {
        "GET /lumvane.json": () => json({ wver: "1.8.0", wlink: "https://example.test/dl", link: "https://example.test/sc" }),
      };
    },
  };
  service.reset();
  const server = http.createServer(async (req, res) => {
    const cors = {
      "Access-Control-Allow-Origin": "*",
      "Access-Control-Allow-Headers": "Content-Type",
      "Access-Control-Allow-Methods": "GET, POST",
    };
    if (req.method === "OPTIONS") {
      res.writeHead(204, cors).end();
      return;
    }
    const url = new URL(req.url, "http://service");
    if (service.beforeBody) await service.beforeBody({ method: req.method, url });
    const request = { method: req.method, url, headers: req.headers, body: await readBody(req) };
    service.requests.push(request);
    const route = service.routes[req.method + " " + url.pathname];
    const answer = route ? await route(request) : json({ status: "not_found" }, 404);
    res.writeHead(answer.status ?? 200,
      { ...cors, "Content-Type": answer.type ?? "text/plain", ...answer.headers });
    if (answer.body?.[Symbol.asyncIterator]) {
      for await (const piece of answer.body) res.write(piece);
      res.end();
    } else {
      res.end(answer.body);
    }
  });
  const port = await listen(server);
  service.url = `http://127.0.0.1:${port}`;
  service.close = () => new Promise((resolve) => {
    server.closeAllConnections();
    server.close(resolve);
  });
  return service;
}

// The page with its two build settings filled in, as the host build does.
// headers: extra response headers of the page, such as a permissions policy.
export async function startPageServer(serviceUrl, { qrScriptUrl = QR_SCRIPT_URL, headers = {} } = {}) {
  const source = await readFile(path.join(root, "page/index.html"), "utf8");
  const page = source.replaceAll("@LUMVANE_SERVICE_URL@", serviceUrl)
    .replaceAll("@LUMVANE_QR_SCRIPT_URL@", qrScriptUrl);
  const server = http.createServer((req, res) => {
    if (new URL(req.url, "http://page").pathname === "/index.html") {
      res.writeHead(200, { ...headers, "Content-Type": "text/html; charset=utf-8" }).end(page);
    } else {
      res.writeHead(404).end();
    }
  });
  const port = await listen(server);
  return {
    url: `http://lumvane.localhost:${port}/index.html`,
    close: () => new Promise((resolve) => {
      server.closeAllConnections();
      server.close(resolve);
    }),
  };
}

// A host as the page sees it through the bridge; records every call.
export function makeHost({ startup = [false, null], files = {}, overrides = {} } = {}) {
  const host = { calls: [], startup, files, overrides, served: new Map() };
  host.answer = async (message) => {
    const { cmd, args } = JSON.parse(message);
    host.calls.push({ cmd, args });
    if (host.overrides[cmd]) return host.overrides[cmd](args);
    switch (cmd) {
      case "get_startup_state":
        return { ok: true, value: host.startup };
      case "read_file": {
        if (typeof args?.path !== "string") {
          return { ok: false, error: "invalid args `path` for command `read_file`: command read_file missing required key path" };
        }
        const bytes = host.files[args.path];
        if (!bytes || bytes.length === 0) return { ok: true, bytes: "" };
        const token = String(host.served.size + 1);
        host.served.set(token, bytes);
        return { ok: true, bytes: BYTES_PATH + token };
      }
      case "opener|open_url":
      case "window|close":
        return { ok: true, value: null };
      default:
        return { ok: false, error: "Command " + cmd + " not found" };
    }
  };
  host.callsOf = (cmd) => host.calls.filter((call) => call.cmd === cmd);
  return host;
}

// Opens the page in a fresh context. Options: host (see makeHost), qrBytes
// (what the CDN address serves), geolocation ({latitude, longitude,
// accuracy}, or null for a refused location), timezoneId, viewport,
// dialogs (a function of the dialog that accepts or dismisses it).
export async function openPage(browser, pageUrl, options = {}) {
  const host = options.host ?? makeHost();
  const context = await browser.newContext({
    viewport: options.viewport ?? { width: 800, height: 600 },
    timezoneId: options.timezoneId ?? "Asia/Tokyo",
    locale: "ja-JP",
    ...(options.geolocation ? { geolocation: options.geolocation } : {}),
  });
  const origin = new URL(pageUrl).origin;
  if (options.geolocation) await context.grantPermissions(["geolocation"], { origin });
  if (options.clipboard !== false) {
    await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin });
  }
  await context.route(QR_SCRIPT_URL, (route) => route.fulfill({
    status: 200,
    headers: { "Content-Type": "application/javascript", "Access-Control-Allow-Origin": "*" },
    body: options.qrBytes ?? QR_SCRIPT_BYTES,
  }));
  await context.exposeBinding("__lumvaneHost", (_source, message) => host.answer(message));
  // Each served file is taken once, as the host serves it.
  await context.route(origin + BYTES_PATH + "*", (route) => {
    const token = new URL(route.request().url()).pathname.slice(BYTES_PATH.length);
    const bytes = host.served.get(token);
    host.served.delete(token);
    return bytes ? route.fulfill({ status: 200, contentType: "application/octet-stream", body: Buffer.from(bytes) })
      : route.fulfill({ status: 404 });
  });
  for (const script of BRIDGE_SCRIPTS) await context.addInitScript(script.text);
  await context.addInitScript(RELAY_SCRIPT);

  const page = await context.newPage();
  const dialogs = [];
  const consoleLines = [];
  page.on("console", (message) => consoleLines.push(message.text()));
  page.on("pageerror", (err) => consoleLines.push(String(err)));
  page.on("dialog", async (dialog) => {
    dialogs.push({ type: dialog.type(), message: dialog.message() });
    if (options.dialogs) await options.dialogs(dialog);
    else await dialog.accept();
  });
  if (options.beforeLoad) await options.beforeLoad(page, context);
  await page.goto(pageUrl);
  if (options.waitStartup !== false) {
    // Start-up is done once both startup-state requests have been answered.
    await page.waitForFunction(() => Array.isArray(window.startupFiles));
    await waitFor(() => consoleLines.some((line) => line.startsWith("mode:")));
  }
  return { context, page, host, dialogs, consoleLines };
}

// The send form as the service received it, entries in wire order.
export async function formEntries(request) {
  const form = await new Request("http://service/", {
    method: "POST",
    headers: { "content-type": request.headers["content-type"] },
    body: request.body,
  }).formData();
  return [...form.entries()];
}

// The raw bytes of the drawn QR code, read back from its canvas.
export async function decodeQr(page) {
  return decodeQrDataUrl(await page.$eval("#qr canvas", (canvas) => canvas.toDataURL("image/png")));
}

// Set LUMVANE_PAGE_SHOTS to a folder to keep the screenshots for a look.
export async function keepShot(name, png) {
  const folder = process.env.LUMVANE_PAGE_SHOTS;
  if (!folder) return;
  await mkdir(folder, { recursive: true });
  await writeFile(path.join(folder, name), png);
}
