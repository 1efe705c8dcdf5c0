// Sending, the QR code of the share link, file-send mode's send and the mail share.
import { test, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { fileURLToPath } from "node:url";
import {
  usePageSuite, openPage, makeHost, json, formEntries, decodeQr, waitFor, QR_SCRIPT_BYTES, QR_SCRIPT_URL,
} from "./harness.mjs";

let browser, service, pageServer;
usePageSuite((parts) => ({ browser, service, pageServer } = parts));
beforeEach(() => {
  service.reset();
  service.routes["POST /Lumvane"] = (request) =>
    json({ status: "ok", code: request.url.searchParams.get("code"), expires_at: "2026-12-16 12:00:00", files: [] });
});

const PICKER_SCRIPT = fileURLToPath(new URL("../../host/src/platform/gtk/startup_file_picker.js", import.meta.url));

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
  await waitForResult(page);
}

// The result area has changed and shows more than a transfer's progress.
function waitForResult(page) {
  return page.waitForFunction(() => {
    const result = document.getElementById("result");
    return result.firstChild !== window.shownBefore && !/^(送信中|受信中)…/.test(result.textContent);
  });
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

// Sends the service refuses or that never reach it; each keeps every field
// and the last QR code. shown: the result area's whole text.
const FAILED_SENDS = [
  {
    name: "409, code in use",
    answer: () => json({ status: "error", message: "code in use" }, 409),
    shown: JSON.stringify({ status: "error", message: "code in use" }, null, 2),
  },
  {
    name: "413, too large",
    answer: () => json({ status: "error", message: "upload larger than 10 bytes" }, 413),
    shown: JSON.stringify({ status: "error", message: "upload larger than 10 bytes" }, null, 2),
  },
  {
    name: "500 whose markup stays text",
    answer: () => json({ status: "error", message: "<b>full</b>" }, 500),
    shown: JSON.stringify({ status: "error", message: "<b>full</b>" }, null, 2),
  },
  { name: "200 without ok", answer: () => json({ status: "stored?" }), shown: JSON.stringify({ status: "stored?" }, null, 2) },
  { name: "200 with null", answer: () => json(null), shown: "null" },
  { name: "ok under 400", answer: () => json({ status: "ok" }, 400), shown: JSON.stringify({ status: "ok" }, null, 2) },
  {
    name: "not JSON",
    answer: () => ({ status: 502, type: "text/html", body: "<html>Bad gateway</html>" }),
    shown: "サービスの応答を読み取れませんでした",
    console: /SyntaxError/,
  },
  { name: "unreachable", abort: true, shown: "サービスに接続できませんでした", console: /network error/ },
];

async function failSend(session, c, fields) {
  const { page } = session;
  service.routes["POST /Lumvane"] = c.answer ?? (() => json({ status: "ok" }));
  if (c.abort) await page.route(service.url + "/Lumvane?**", (route) => route.abort());
  const before = service.requests.length;
  await page.evaluate(() => { window.shownBefore = document.getElementById("result").firstChild; });
  await page.fill("#code", fields.code);
  await page.fill("#mail", fields.mail);
  if (fields.text !== undefined) await page.fill("#text", fields.text);
  await page.click(fields.button ?? "#sendBtn");
  await waitForResult(page);
  if (c.abort) await page.unroute(service.url + "/Lumvane?**");
  else assert.equal(service.requests.length, before + 1, c.name);
}

test("a refused or failed send shows the answer or a Japanese message, keeps every field and draws no QR code", async () => {
  const session = await openPage(browser, pageServer.url);
  const { page } = session;
  await press(session, { code: "first" });
  const firstQr = (await decodeQr(page)).bytes.toString();
  await page.setInputFiles("#files", [{ name: "a.txt", mimeType: "text/plain", buffer: Buffer.from("a") }]);
  for (const [index, c] of FAILED_SENDS.entries()) {
    const fields = { code: "second " + index, text: "kept\ntext", mail: "m@example.test" };
    const consoleBefore = session.consoleLines.length;
    await failSend(session, c, fields);
    const result = await page.$eval("#result", (r) => ({
      text: r.textContent, tags: [...r.children].map((e) => e.tagName),
    }));
    assert.equal(result.text, c.shown, c.name);
    assert.deepEqual(result.tags, c.console ? [] : ["PRE"], c.name);
    if (c.console) {
      assert.match(session.consoleLines.slice(consoleBefore).join("\n"), c.console, c.name);
    }
    assert.deepEqual(await page.evaluate(() => [code.value, text.value, mail.value, files.files.length]),
      [fields.code, "kept\ntext", "m@example.test", 1], c.name);
    assert.equal((await decodeQr(page)).bytes.toString(), firstQr, c.name);
  }
  await session.context.close();
});

test("file-send mode stays open with its file after each failed send and sends it on the retry", async () => {
  const path = "C:\\a.txt";
  const host = makeHost({ startup: [true, path], files: { [path]: Buffer.from("hi") } });
  const session = await openPage(browser, pageServer.url, { host });
  const { page } = session;
  for (const c of FAILED_SENDS.filter((f) => ["409, code in use", "413, too large", "not JSON", "unreachable"].includes(f.name))) {
    await failSend(session, c, { code: "retry", mail: "" });
    await page.waitForTimeout(300);
    assert.equal(host.callsOf("window|close").length, 0, c.name);
    assert.deepEqual(await page.evaluate(() => [startupFiles, code.value]), [[path], "retry"], c.name);
    assert.equal(await page.$$eval("#qr canvas, #qr img", (drawn) => drawn.length), 0, c.name);
  }
  service.routes["POST /Lumvane"] = () => json({ status: "ok" });
  await page.click("#sendBtn");
  await waitFor(() => host.callsOf("window|close").length === 1);
  const files = (await formEntries(sends().at(-1))).filter(([n]) => n === "files");
  assert.equal(await files[0][1].text(), "hi");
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
    // The bytes reach the page as a Uint8Array.
    assert.equal(await page.evaluate((p) => hostBridge.invoke("read_file", { path: p })
      .then((answer) => answer.constructor.name), path), "Uint8Array");
    service.requests.length = 0;
    await session.context.close();
  }
});

test("where the host answers a file input, file-send mode uploads what it picked, else what read_file brings", async () => {
  const path = "/home/user/資料/a.bin";
  // The host picks the file, or cancels the input (as it does for no regular file).
  for (const picked of [Buffer.from("picked"), null]) {
    service.requests.length = 0;
    const host = makeHost({ startup: [true, path], files: { [path]: Buffer.from("read through the bridge") } });
    const session = await openPage(browser, pageServer.url, {
      host, beforeLoad: (_page, context) => context.addInitScript({ path: PICKER_SCRIPT }),
    });
    const accepted = [];
    session.page.on("filechooser", async (chooser) => {
      accepted.push(await chooser.element().getAttribute("accept"));
      await chooser.setFiles(picked ? { name: "a.bin", mimeType: "text/plain", buffer: picked } : []);
    });
    await press(session, { code: "fsm-picked" });

    assert.deepEqual(accepted, ["application/x-lumvane-startup-file"]);
    const files = (await formEntries(sends()[0])).filter(([n]) => n === "files");
    assert.deepEqual(files.map(([, file]) => file.name), ["a.bin"]);
    assert.equal(await files[0][1].text(), picked ? "picked" : "read through the bridge");
    assert.match(rawFormPart(sends()[0], "files"), /Content-Type: application\/octet-stream$/);
    assert.equal(host.callsOf("read_file").length, picked ? 0 : 1);
    await waitFor(() => host.callsOf("window|close").length === 1);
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

test("an altered QR script fails its integrity check; the send still reads as done, with the drawing failure below", async () => {
  const altered = Buffer.from(QR_SCRIPT_BYTES);
  altered[altered.length - 2] ^= 1;
  const path = "C:\\f.txt";
  const host = makeHost({ startup: [true, path], files: { [path]: Buffer.from("data") } });
  const session = await openPage(browser, pageServer.url, { host, qrBytes: altered });
  const { page } = session;
  assert.equal(await page.evaluate(() => typeof QRCode), "undefined");
  await press(session, { code: "noqr", button: "#sendBtn" });
  assert.deepEqual(await page.$eval("#result", (r) => [...r.children].map((e) => e.tagName + ":" + e.textContent)), [
    "H3:送信完了", "PRE:" + JSON.stringify({ status: "ok", code: "noqr", expires_at: "2026-12-16 12:00:00", files: [] }, null, 2),
    "P:QRコードを表示できませんでした",
  ]);
  await waitFor(() => session.consoleLines.some((l) => l.startsWith("QRコード: Error: QR script not loaded")));
  assert.equal(await page.inputValue("#code"), "");
  assert.equal(await page.$eval("#qr", (qr) => qr.children.length), 0);
  // The send succeeded, but in file-send mode the window stays open so the missing code can be seen.
  await page.waitForTimeout(400);
  assert.equal(host.callsOf("window|close").length, 0);
  // Each retry leaves no script element behind.
  assert.equal(await page.$$eval("script[integrity]", (s) => s.length), 1);

  await press(session, { code: "again" });
  const files = (await formEntries(sends()[1])).filter(([n]) => n === "files");
  assert.equal(files.length, 0);
  await session.context.close();
});

test("a QR script that failed at start is loaded again by the send that needs it", async () => {
  let scriptRequests = 0;
  const session = await openPage(browser, pageServer.url, {
    beforeLoad: (page) => page.route(QR_SCRIPT_URL, (route) => {
      scriptRequests++;
      // Down at start, back when the send comes.
      if (scriptRequests === 1) return route.abort("connectionrefused");
      return route.fulfill({
        status: 200,
        headers: { "Content-Type": "application/javascript", "Access-Control-Allow-Origin": "*" },
        body: QR_SCRIPT_BYTES,
      });
    }),
  });
  const { page } = session;
  assert.equal(await page.evaluate(() => typeof QRCode), "undefined");
  await press(session, { code: "later" });
  assert.equal(scriptRequests, 2);
  assert.equal(await page.textContent("#result h3"), "送信完了");
  assert.equal(decodeURI((await decodeQr(page)).bytes.toString("latin1")), service.url + "/later");
  // Once loaded it is not asked for again.
  await press(session, { code: "again" });
  assert.equal(scriptRequests, 2);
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

test("the mail share opens nothing and empties nothing after a failed send", async () => {
  const cases = [
    { name: "empty code", code: "", alert: true },
    { name: "409", code: "taken", answer: () => json({ status: "error", message: "code in use" }, 409) },
    { name: "not JSON", code: "c", answer: () => ({ status: 200, type: "text/html", body: "<html>" }) },
    { name: "unreachable", code: "c", abort: true },
  ];
  const session = await mailSession(new Date("2027-03-04T05:06:07+09:00"));
  const { page } = session;
  await page.setInputFiles("#files", [{ name: "a.txt", mimeType: "text/plain", buffer: Buffer.from("a") }]);
  for (const c of cases) {
    const fields = { code: c.code, text: "lost?", mail: "to@example.test", button: "text=メール送信" };
    if (c.alert) {
      await page.fill("#code", "");
      await page.click("text=メール送信");
      await waitFor(() => session.dialogs.length === 1);
      assert.deepEqual(session.dialogs, [{ type: "alert", message: "コードを入力してください" }]);
    } else {
      await failSend(session, c, fields);
    }
    await page.waitForTimeout(200);
    assert.deepEqual(session.navigations, [], c.name);
    assert.deepEqual(await page.evaluate(() => [code.value, text.value, mail.value, files.files.length]),
      [c.code, c.alert ? "" : "lost?", c.alert ? "" : "to@example.test", 1], c.name);
  }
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
