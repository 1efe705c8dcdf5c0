// The page's happy paths against the real lumvane-server (real SQLite, on
// loopback): send with a position, receive, nearby search and the manifest.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { once } from "node:events";
import { randomBytes } from "node:crypto";
import fs from "node:fs";
import { readFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import { fileURLToPath } from "node:url";
import { decodeQr, launchBrowser, openPage, startPageServer } from "./harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const serverBinary = path.resolve(here, "../../build/server/lumvane-server");
const HERE = { latitude: 35.6895, longitude: 139.6917, accuracy: 8 };

let browser, server, pageServer, serviceUrl;

// Starts the service on a free port with its own data folder and reads its
// address from the line it prints.
async function startRealService(extraArgs = []) {
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), "lumvane-page-service-"));
  const child = spawn(serverBinary, ["--listen", "127.0.0.1:0", "--data", dataDir,
    "--latest-version", "1.8.0", "--shortcut-url", "https://example.org/shortcut", ...extraArgs],
  { stdio: ["ignore", "pipe", "ignore"] });
  const lines = readline.createInterface({ input: child.stdout });
  for await (const line of lines) {
    const address = line.match(/listening on (http:\/\/\S+)/);
    if (address) return { child, dataDir, url: address[1] };
  }
  throw new Error("lumvane-server ended before it listened");
}

async function stopRealService(service) {
  if (!service) return;
  service.child.kill("SIGTERM");
  if (service.child.exitCode === null) await once(service.child, "exit");
  fs.rmSync(service.dataDir, { recursive: true, force: true });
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
  await stopRealService(server);
});

async function save(page, link) {
  const [download] = await Promise.all([page.waitForEvent("download"), page.click(link)]);
  return { name: download.suggestedFilename(), bytes: await readFile(await download.path()) };
}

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
    expiry: result.querySelector(".small").textContent,
  }));
  // The text area's line breaks travel as CRLF in a form, as browsers send them.
  assert.deepEqual(shown.texts, [text.replace(/\n/g, "\r\n")]);
  assert.deepEqual(shown.names, ["資料.bin"]);
  assert.deepEqual(await save(page, "#result a[download]"), { name: "資料.bin", bytes: fileBytes });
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

test("a file of tens of MiB travels both ways byte-exact", async () => {
  const code = `大きい ${Date.now()}`;
  const fileBytes = randomBytes(30 * 1024 * 1024);
  // Picked from disk: handing the test's bytes over directly takes long.
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "lumvane-page-file-"));
  const { page, context } = await openPage(browser, pageServer.url);
  try {
    fs.writeFileSync(path.join(folder, "big.bin"), fileBytes);
    await page.setInputFiles("#files", path.join(folder, "big.bin"));
    await page.fill("#code", code);
    await page.click("#sendBtn");
    await page.waitForFunction(() => document.querySelector("#result h3")?.textContent === "送信完了", null, { timeout: 60000 });
    assert.deepEqual(JSON.parse(await page.textContent("#result pre")).files, [{ filename: "big.bin", size: fileBytes.length }]);

    await page.fill("#code", code);
    await page.click("#getBtn");
    await page.waitForFunction(() => document.querySelector("#result h3")?.textContent === "受信成功", null, { timeout: 60000 });
    const saved = await save(page, "#result a[download]");
    assert.equal(saved.name, "big.bin");
    assert.ok(saved.bytes.equals(fileBytes), "the saved file is the sent file");
  } finally {
    await context.close();
    fs.rmSync(folder, { recursive: true });
  }
});

test("sends the service refuses (code in use, too large) keep every field and draw no QR code", async () => {
  const small = await startRealService(["--max-upload", "1KiB"]);
  const smallPages = await startPageServer(small.url);
  const picked = path.join(fs.mkdtempSync(path.join(os.tmpdir(), "lumvane-page-file-")), "a.bin");
  try {
    const taken = `使用中 ${Date.now()}`;
    const cases = [
      { name: "409", pageUrl: pageServer.url, code: taken, size: 4096, before: true, message: /in use/ },
      // Far more than the limit: the service answers before the upload is done.
      { name: "413", pageUrl: smallPages.url, code: `大きすぎ ${Date.now()}`, size: 16 * 1024 * 1024, message: /larger than 1024 bytes/ },
    ];
    for (const c of cases) {
      const { page, context } = await openPage(browser, c.pageUrl);
      if (c.before) {
        await page.fill("#code", c.code);
        await page.click("#sendBtn");
        await page.waitForFunction(() => document.querySelector("#result h3")?.textContent === "送信完了");
        await page.evaluate(() => document.getElementById("qr").replaceChildren());
      }
      fs.writeFileSync(picked, Buffer.alloc(c.size, 1));
      await page.setInputFiles("#files", picked);
      await page.fill("#code", c.code);
      await page.fill("#text", "残す");
      await page.fill("#mail", "to@example.test");
      await page.evaluate(() => { window.shownBefore = document.getElementById("result").firstChild; });
      await page.click("#sendBtn");
      await page.waitForFunction(() => document.getElementById("result").firstChild !== window.shownBefore &&
        !document.getElementById("result").textContent.startsWith("送信中…"));
      const answer = JSON.parse(await page.textContent("#result pre"));
      assert.equal(answer.status, "error", c.name);
      assert.match(answer.message, c.message, c.name);
      assert.equal(await page.$$eval("#result h3", (h) => h.length), 0, c.name);
      assert.deepEqual(await page.evaluate(() => [code.value, text.value, mail.value, files.files.length]),
        [c.code, "残す", "to@example.test", 1], c.name);
      assert.equal(await page.$eval("#qr", (qr) => qr.children.length), 0, c.name);
      await context.close();
    }
  } finally {
    fs.rmSync(path.dirname(picked), { recursive: true });
    await smallPages.close();
    await stopRealService(small);
  }
});
