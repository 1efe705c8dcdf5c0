// The page's happy paths against the real lumvane-server (real SQLite, on
// loopback): send with a position, receive, nearby search and the manifest.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { once } from "node:events";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import { fileURLToPath } from "node:url";
import { decodeQr, launchBrowser, openPage, startPageServer } from "./harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const serverBinary = path.resolve(here, "../../build/server/lumvane-server");
const HERE = { latitude: 35.6895, longitude: 139.6917, accuracy: 8 };

let browser, server, pageServer, dataDir, serviceUrl;

// Starts the service on a free port and reads its address from the line it prints.
async function startRealService() {
  dataDir = fs.mkdtempSync(path.join(os.tmpdir(), "lumvane-page-service-"));
  const child = spawn(serverBinary, ["--listen", "127.0.0.1:0", "--data", dataDir,
    "--latest-version", "1.8.0", "--shortcut-url", "https://example.org/shortcut"],
  { stdio: ["ignore", "pipe", "ignore"] });
  const lines = readline.createInterface({ input: child.stdout });
  for await (const line of lines) {
    const address = line.match(/listening on (http:\/\/\S+)/);
    if (address) return { child, url: address[1] };
  }
  throw new Error("lumvane-server ended before it listened");
}

before(async () => {
  assert.ok(fs.existsSync(serverBinary), `build the service first: ${serverBinary}`);
  server = await startRealService();
  serviceUrl = server.url;
  browser = await launchBrowser();
  pageServer = await startPageServer(serviceUrl);
});
after(async () => {
  await browser?.close();
  await pageServer?.close();
  if (server) {
    server.child.kill("SIGTERM");
    if (server.child.exitCode === null) await once(server.child, "exit");
  }
  fs.rmSync(dataDir, { recursive: true, force: true });
});

test("a send with a position is received whole, and found nearby", async () => {
  const code = `実サービス ${Date.now()}`;
  const text = "一行目\n<二行目> & \"引用\"";
  const fileBytes = Buffer.from([0, 1, 2, 253, 254, 255]);
  const sender = await openPage(browser, pageServer.url, { geolocation: HERE });
  const { page } = sender;
  await page.waitForFunction("currentLat !== null");  // a script-global, not a window property
  await page.fill("#code", code);
  await page.fill("#text", text);
  await page.setInputFiles("#files", { name: "資料.bin", mimeType: "application/octet-stream", buffer: fileBytes });
  await page.click("#sendBtn");
  await page.waitForFunction(() => document.querySelector("#result h3")?.textContent === "送信完了");
  const answer = JSON.parse(await page.textContent("#result pre"));
  assert.equal(answer.status, "ok");
  assert.equal(answer.code, code);
  assert.deepEqual(answer.files, [{ filename: "資料.bin", size: fileBytes.length }]);
  const qr = await decodeQr(page);
  assert.equal(decodeURI(qr.bytes.toString("utf8")), `${serviceUrl}/${code}`);

  await page.fill("#code", code);
  await page.click("#getBtn");
  await page.waitForFunction(() => document.querySelector("#result h3")?.textContent === "受信成功");
  const shown = await page.$eval("#result", (result) => ({
    texts: [...result.querySelectorAll("pre")].map((pre) => pre.textContent),
    names: [...result.querySelectorAll("a[download]")].map((a) => a.download),
    contents: [...result.querySelectorAll("a[download]")].map((a) => a.href),
    expiry: result.querySelector(".small").textContent,
  }));
  // The text area's line breaks travel as CRLF in a form, as browsers send them.
  assert.deepEqual(shown.texts, [text.replace(/\n/g, "\r\n")]);
  assert.deepEqual(shown.names, ["資料.bin"]);
  assert.deepEqual(shown.contents, ["data:application/octet-stream;base64," + fileBytes.toString("base64")]);
  assert.match(shown.expiry, /^有効期限: \d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}[+-]\d{2}:\d{2}$/);

  // Someone a few metres away finds the code and receives it with one press.
  const neighbour = await openPage(browser, pageServer.url,
    { geolocation: { latitude: HERE.latitude + 0.0001, longitude: HERE.longitude, accuracy: 5 } });
  await neighbour.page.click("#checkBtn");
  await neighbour.page.waitForFunction(() => document.querySelector("#result h3")?.textContent === "近くの端末");
  const card = neighbour.page.locator("#result div", { hasText: code });
  // The service gives distances in whole metres.
  assert.match(await card.textContent(), /距離: 11m/);
  await card.locator("button").click();
  await neighbour.page.waitForFunction(() => document.querySelector("#result h3")?.textContent === "受信成功");
  assert.deepEqual(await neighbour.page.$$eval("#result a[download]", (links) => links.map((a) => a.download)),
    ["資料.bin"]);
});

test("the manifest fills the shortcut link and offers no update for the same version", async () => {
  const { page, dialogs } = await openPage(browser, pageServer.url);
  await page.waitForFunction(() => document.getElementById("link").href !== "");
  assert.equal(await page.getAttribute("#link", "href"), "https://example.org/shortcut");
  assert.equal(await page.textContent("#link"), "Appleショートカットリンク");
  assert.deepEqual(dialogs, []);
});
