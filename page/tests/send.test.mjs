// Sending, the QR code of the share link, file-send mode's send and the mail share.
import { test, beforeEach } from "node:test";
import assert from "node:assert/strict";
import {
  usePageSuite, openPage, makeHost, json, formEntries, decodeQr, waitFor,
} from "./harness.mjs";

let browser, service, pageServer;
usePageSuite((parts) => ({ browser, service, pageServer } = parts));
beforeEach(() => {
  service.reset();
  service.routes["POST /Lumvane"] = (request) =>
    json({ status: "ok", code: request.url.searchParams.get("code"), expires_at: "2026-12-16 12:00:00", files: [] });
});

const sends = () => service.requests.filter((r) => r.method === "POST" && r.url.pathname === "/Lumvane");

// Opens the page, fills the fields and presses a button; waits for the result area to change.
async function press(session, { code, text, mail, button = "#sendBtn" }) {
  const { page } = session;
  if (code !== undefined) await page.fill("#code", code);
  if (text !== undefined) await page.fill("#text", text);
  if (mail !== undefined) await page.fill("#mail", mail);
  const before = sends().length;
  await page.evaluate(() => { window.shownBefore = document.getElementById("result").firstChild; });
  await page.click(button);
  await waitFor(() => sends().length > before);
  await page.waitForFunction(() => document.getElementById("result").firstChild !== window.shownBefore);
}

function rawFormPart(request, name) {
  const text = request.body.toString("latin1");
  const start = text.indexOf(`name="${name}"`);
  return text.slice(text.lastIndexOf("\r\n", start - 1), text.indexOf("\r\n\r\n", start));
}

test("a send posts text, position and files in order under the encoded code, and draws the unencoded link", async () => {
  const session = await openPage(browser, pageServer.url, {
    geolocation: { latitude: 35.681236, longitude: 139.767125, accuracy: 5 },
  });
  const { page } = session;
  await page.waitForFunction(() => currentLat !== null);
  await page.setInputFiles("#files", [
    { name: "a.txt", mimeType: "text/plain", buffer: Buffer.from("first") },
    { name: "b.bin", mimeType: "application/octet-stream", buffer: Buffer.from([0, 1, 255]) },
  ]);
  await page.fill("#mail", "keep@example.test");
  const code = "  日本 #?/&= code  ";
  await press(session, { code, text: "  hello\nworld  " });

  const request = sends()[0];
  assert.equal(request.url.search, "?mode=send&code=" + encodeURIComponent(code.trim()));
  const entries = await formEntries(request);
  assert.deepEqual(entries.map(([name]) => name), ["text", "latitude", "longitude", "files", "files"]);
  // Form serialisation writes line breaks as CRLF; the text is otherwise untouched.
  assert.equal(entries[0][1], "  hello\r\nworld  ");
  assert.equal(entries[1][1], "35.681236");
  assert.equal(entries[2][1], "139.767125");
  assert.equal(entries[3][1].name, "a.txt");
  assert.equal(await entries[3][1].text(), "first");
  assert.deepEqual([...new Uint8Array(await entries[4][1].arrayBuffer())], [0, 1, 255]);

  assert.equal(await page.textContent("#result h3"), "送信完了");
  const shown = JSON.parse(await page.textContent("#result pre"));
  assert.equal(shown.code, code.trim());
  assert.equal(await page.$eval("#result pre", (pre) => pre.textContent),
    JSON.stringify(shown, null, 2));
  assert.deepEqual(await page.$eval("body", () => [code.value, text.value, files.files.length, mail.value]),
    ["", "", 0, "keep@example.test"]);

  const link = service.url + "/" + code.trim();
  const qr = await decodeQr(page);
  assert.deepEqual(qr.size, [180, 180]);
  assert.equal(decodeURI(qr.bytes.toString("latin1")), link);
  assert.equal(session.host.callsOf("window|close").length, 0);
  await session.context.close();
});

test("without a position and with an empty text the form holds only an empty text", async () => {
  const session = await openPage(browser, pageServer.url);
  await press(session, { code: "plain" });
  assert.deepEqual(await formEntries(sends()[0]), [["text", ""]]);
  await session.context.close();
});

test("the QR code reads back as the share link for Japanese and long ASCII codes", async () => {
  const session = await openPage(browser, pageServer.url);
  const base = service.url + "/";
  const codes = [
    "日本語コード1",
    "あa",
    "código-ñ ü",
    "x".repeat(192 - base.length),
    "y".repeat(205 - base.length),
    "z".repeat(217 - base.length),
    "q?a=1#frag/path",
  ];
  for (const code of codes) {
    await press(session, { code });
    const { bytes } = await decodeQr(session.page);
    const drawn = bytes.toString("latin1");
    assert.match(drawn, /^[\x20-\x7e]*$/, `only ASCII is drawn for ${code}`);
    assert.equal(decodeURI(drawn), base + code, `link of ${code}`);
    // ASCII characters are never encoded, so scanners open the same address.
    assert.equal(drawn.replace(/%[0-9A-F]{2}/g, ""), (base + code).replace(/[^\x00-\x7f]/g, ""));
  }
  await session.context.close();
});

test("a failed send leaves inputs, the QR code and the startup file in place", async () => {
  const session = await openPage(browser, pageServer.url);
  const { page } = session;
  await press(session, { code: "first" });
  const firstQr = (await decodeQr(page)).bytes.toString();

  service.routes["POST /Lumvane"] = () => ({ status: 200, type: "text/html", body: "<html>oops</html>" });
  await press(session, { code: "second", text: "kept" });
  assert.match(await page.textContent("#result"), /^SyntaxError: /);
  assert.equal(await page.$eval("#result", (r) => r.children.length), 0);
  assert.deepEqual(await page.evaluate(() => [code.value, text.value]), ["second", "kept"]);
  assert.equal((await decodeQr(page)).bytes.toString(), firstQr);

  // An unreachable service: the fetch failure's text.
  await page.route(service.url + "/Lumvane?**", (route) => route.abort());
  await page.click("#sendBtn");
  await page.waitForFunction(() => result.textContent === "TypeError: Failed to fetch");
  assert.equal(await page.inputValue("#code"), "second");
  await session.context.close();
});

test("an HTTP error status with a JSON body counts as a success", async () => {
  service.routes["POST /Lumvane"] = () => json({ status: "error", message: "<b>full</b>" }, 500);
  const session = await openPage(browser, pageServer.url);
  await press(session, { code: "c" });
  assert.equal(await session.page.textContent("#result pre"),
    JSON.stringify({ status: "error", message: "<b>full</b>" }, null, 2));
  assert.equal(await session.page.$$eval("#result b", (b) => b.length), 0);
  assert.equal(await session.page.inputValue("#code"), "");
  await session.context.close();
});

test("an empty or blank code alerts and sends nothing", async () => {
  const session = await openPage(browser, pageServer.url);
  for (const code of ["", " \u3000\n "]) {
    await session.page.fill("#code", code);
    await session.page.click("#sendBtn");
    await waitFor(() => session.dialogs.length > 0);
    assert.deepEqual(session.dialogs.splice(0), [{ type: "alert", message: "コードを入力してください" }]);
  }
  assert.equal(sends().length, 0);
  assert.equal(await session.page.textContent("#result"), "結果がここに表示されます");
  // The startup state was still asked for before the code was looked at.
  assert.equal(session.host.callsOf("get_startup_state").length, 4);
  await session.context.close();
});

test("file-send mode sends the startup file's bytes under its name and closes 200 ms after success", async () => {
  const bytes = Buffer.from([0, 10, 13, 255, 0x22, 0x5c]);
  for (const [path, name] of [
    ["C:\\docs\\report \"v2\".pdf", "report \"v2\".pdf"],
    ["/home/user/資料/a.bin", "a.bin"],
  ]) {
    const host = makeHost({ startup: [true, path], files: { [path]: bytes } });
    const session = await openPage(browser, pageServer.url, {
      host, beforeLoad: (page) => page.clock.install({ time: new Date("2026-06-01T00:00:00Z") }),
    });
    const { page } = session;
    // Time stands still from here on except as the test moves it.
    await page.clock.pauseAt(new Date("2026-06-01T00:10:00Z"));
    await page.setInputFiles("#files", [{ name: "picked.txt", mimeType: "text/plain", buffer: Buffer.from("no") }]);
    await press(session, { code: "fsm" });

    const request = sends()[0];
    const entries = await formEntries(request);
    assert.deepEqual(entries.map(([n]) => n), ["text", "files"]);
    assert.equal(entries[1][1].name, name);
    assert.deepEqual(Buffer.from(await entries[1][1].arrayBuffer()), bytes);
    assert.match(rawFormPart(request, "files"), /Content-Type: application\/octet-stream$/);
    assert.deepEqual(host.callsOf("read_file").map((c) => c.args), [{ path }]);

    assert.equal(host.callsOf("window|close").length, 0);
    await page.clock.runFor(199);
    assert.equal(host.callsOf("window|close").length, 0);
    await page.clock.runFor(1);
    await waitFor(() => host.callsOf("window|close").length === 1);
    assert.deepEqual(host.callsOf("window|close")[0].args, { label: "main" });
    assert.deepEqual(await page.evaluate(() => startupFiles), []);
    service.requests.length = 0;
    await session.context.close();
  }
});

test("file-send mode edge paths: unreadable, trailing separator, and no drive letter", async () => {
  for (const [path, expected] of [
    ["C:\\gone.txt", { name: "gone.txt", size: 0 }],
    ["D:\\folder\\", { name: "", size: 0 }],
    ["\\\\server\\share:\\x.txt", null],
  ]) {
    const host = makeHost({ startup: [true, path] });
    const session = await openPage(browser, pageServer.url, { host });
    await press(session, { code: "edge" });
    const files = (await formEntries(sends()[0])).filter(([n]) => n === "files");
    if (expected) {
      assert.equal(files.length, 1, path);
      assert.equal(files[0][1].name, expected.name);
      assert.equal(files[0][1].size, expected.size);
    } else {
      assert.equal(files.length, 0, path);
      assert.equal(host.callsOf("read_file").length, 0);
    }
    await waitFor(() => host.callsOf("window|close").length === 1);
    service.requests.length = 0;
    await session.context.close();
  }
});

test("file-send mode keeps the window open after a failed send and retries with the file", async () => {
  const path = "C:\\a.txt";
  const host = makeHost({ startup: [true, path], files: { [path]: Buffer.from("hi") } });
  service.routes["POST /Lumvane"] = () => ({ status: 502, type: "text/html", body: "Bad gateway" });
  const session = await openPage(browser, pageServer.url, { host });
  await press(session, { code: "retry" });
  await session.page.waitForTimeout(400);
  assert.equal(host.callsOf("window|close").length, 0);
  assert.deepEqual(await session.page.evaluate(() => startupFiles), [path]);

  service.routes["POST /Lumvane"] = () => json({ status: "ok" });
  await session.page.click("#sendBtn");
  await waitFor(() => host.callsOf("window|close").length === 1);
  const files = (await formEntries(sends()[1])).filter(([n]) => n === "files");
  assert.equal(await files[0][1].text(), "hi");
  await session.context.close();
});

test("host failures end the send quietly: no request, no change, no mail", async () => {
  for (const failing of ["get_startup_state", "read_file"]) {
    const host = makeHost({ startup: [true, "C:\\x.txt"] });
    const session = await openPage(browser, pageServer.url, { host });
    host.overrides[failing] = () => ({ ok: false, error: "Command " + failing + " not allowed by ACL" });
    const { page } = session;
    const navigations = [];
    const cdp = await session.context.newCDPSession(page);
    await cdp.send("Page.enable");
    cdp.on("Page.frameRequestedNavigation", (event) => navigations.push(event.url));
    await page.fill("#code", "c");
    await page.fill("#mail", "m@example.test");
    await page.click("text=メール送信");
    await waitFor(() => session.consoleLines.some((l) => l.includes("not allowed by ACL")));
    await page.waitForTimeout(200);
    assert.equal(sends().length, 0, failing);
    assert.deepEqual(navigations, []);
    assert.deepEqual(await page.evaluate(() => [code.value, mail.value, result.textContent]),
      ["c", "m@example.test", "結果がここに表示されます"]);
    await session.context.close();
  }
});

test("an altered QR script fails its integrity check; sends succeed but report the drawing failure", async () => {
  const altered = Buffer.from((await import("./harness.mjs")).QR_SCRIPT_BYTES);
  altered[altered.length - 2] ^= 1;
  const path = "C:\\f.txt";
  const host = makeHost({ startup: [true, path], files: { [path]: Buffer.from("data") } });
  const session = await openPage(browser, pageServer.url, { host, qrBytes: altered });
  const { page } = session;
  assert.equal(await page.evaluate(() => typeof QRCode), "undefined");
  await press(session, { code: "noqr", button: "#sendBtn" });
  assert.equal(await page.textContent("#result"), "ReferenceError: QRCode is not defined");
  assert.equal(await page.inputValue("#code"), "");
  await page.waitForTimeout(400);
  assert.equal(host.callsOf("window|close").length, 0);

  await press(session, { code: "again" });
  const files = (await formEntries(sends()[1])).filter(([n]) => n === "files");
  assert.equal(files.length, 0);
  await session.context.close();
});

// Mail share: the navigation the page makes is observed, not followed.
async function mailSession(time, options = {}) {
  const session = await openPage(browser, pageServer.url, {
    ...options,
    beforeLoad: async (page) => { await page.clock.setFixedTime(time); },
  });
  session.navigations = [];
  const cdp = await session.context.newCDPSession(session.page);
  await cdp.send("Page.enable");
  cdp.on("Page.frameRequestedNavigation", (event) => session.navigations.push(event.url));
  return session;
}

test("the mail share announces the expiry 7 minutes ahead across the end of a year", async () => {
  // 23:56:05 on 31 December in Tokyo: seven minutes later is the new year.
  const session = await mailSession(new Date("2026-12-31T23:56:05+09:00"));
  const { page } = session;
  await page.fill("#text", "t");
  await press(session, { code: " 共有 A ", mail: "user+x@example.test", button: "text=メール送信" });
  await waitFor(() => session.navigations.length === 1);
  const url = session.navigations[0];
  const body = [
    "【Lumvaneクイック共有】",
    "メールであなたにファイルが共有されました。",
    "2027/01/01 00:03:05までにダウンロードしてください。",
    service.url + "/共有 A",
  ].join("\n");
  assert.equal(url, "mailto:user%2Bx%40example.test?subject=Lumvane&body=" + encodeURIComponent(body));
  assert.match(url, /%0A/);
  assert.doesNotMatch(url.split("?")[1], /[ @\n]/);
  assert.deepEqual(await page.evaluate(() => [code.value, text.value, mail.value, files.files.length]),
    ["", "", "", 0]);
  assert.equal(sends()[0].url.searchParams.get("code"), "共有 A");
  await session.context.close();
});

test("the mail share opens even after a failed send, with an empty code and without an address", async () => {
  const session = await mailSession(new Date("2027-03-04T05:06:07+09:00"));
  const { page } = session;
  await page.fill("#text", "lost");
  await page.click("text=メール送信");
  await waitFor(() => session.navigations.length === 1);
  assert.deepEqual(session.dialogs, [{ type: "alert", message: "コードを入力してください" }]);
  const url = new URL(session.navigations[0]);
  assert.equal(url.pathname, "");
  const body = decodeURIComponent(url.search.split("&body=")[1]);
  assert.equal(body.split("\n")[2], "2027/03/04 05:13:07までにダウンロードしてください。");
  assert.equal(body.split("\n")[3], service.url + "/");
  assert.equal(await page.inputValue("#text"), "");
  assert.equal(sends().length, 0);
  await session.context.close();
});

test("overlapping sends: the last to end owns the result and the QR code", async () => {
  let releaseSlow;
  const slowReleased = new Promise((resolve) => { releaseSlow = resolve; });
  service.routes["POST /Lumvane"] = async (request) => {
    const code = request.url.searchParams.get("code");
    if (code === "slow") await slowReleased;
    return json({ status: "ok", code });
  };
  const session = await openPage(browser, pageServer.url);
  const { page } = session;
  await page.fill("#code", "slow");
  await page.click("#sendBtn");
  await waitFor(() => sends().length === 1);
  await press(session, { code: "fast" });
  assert.equal(decodeURI((await decodeQr(page)).bytes.toString("latin1")), service.url + "/fast");
  await page.fill("#code", "typed meanwhile");
  releaseSlow();
  await page.waitForFunction(() => JSON.parse(document.querySelector("#result pre").textContent).code === "slow");
  assert.equal(decodeURI((await decodeQr(page)).bytes.toString("latin1")), service.url + "/slow");
  assert.equal(await page.inputValue("#code"), "");
  await session.context.close();
});
