// Location, nearby search, the update check and the shortcut link.
import { test, beforeEach } from "node:test";
import assert from "node:assert/strict";
import {
  usePageSuite, openPage, makeHost, json, waitFor,
} from "./harness.mjs";

let browser, service, pageServer;
usePageSuite((parts) => ({ browser, service, pageServer } = parts));
beforeEach(() => service.reset());

const HERE = { latitude: 35.6895, longitude: 139.6917, accuracy: 12.5 };
const requestsTo = (path) => service.requests.filter((r) => r.url.pathname === path);

async function search(session) {
  const { page } = session;
  await page.evaluate(() => { window.shownBefore = document.getElementById("result").firstChild; });
  await page.click("#checkBtn");
  await page.waitForFunction(() => document.getElementById("result").firstChild !== window.shownBefore);
}

test("the location status shows the accuracy rounded to whole metres", async () => {
  const session = await openPage(browser, pageServer.url, { geolocation: HERE });
  const { page, context } = session;
  await page.waitForFunction(() => gpsStatus.textContent === "位置情報取得済み (±13m)");
  assert.deepEqual(await page.evaluate(() => [currentLat, currentLon]), [HERE.latitude, HERE.longitude]);
  assert.ok(session.consoleLines.includes("精度: 12.5 m"));
  // Each search takes a fresh position.
  service.routes["POST /code/quick"] = () => json({ count: 0 });
  for (const [accuracy, shown] of [[12.4, "位置情報取得済み (±12m)"], [0.5, "位置情報取得済み (±1m)"]]) {
    await context.setGeolocation({ latitude: 10, longitude: 20, accuracy });
    await search(session);
    assert.equal(await page.textContent("#gpsStatus"), shown);
  }
  assert.deepEqual(await page.evaluate(() => [currentLat, currentLon]), [10, 20]);
  await context.close();
});

test("nearby answers: count 0, count as text, entries, empty and malformed", async () => {
  const devices = [{ code: "a1", distance: 7.25 }, { code: "b2", distance: 39 }];
  const cards = (list) => list.map((d) => `コード: ${d.code}距離: ${d.distance}m受信`);
  const cases = [
    { answer: { count: 0, devices }, shown: ["H3:近くの端末", "P:40m以内に端末は見つかりませんでした"] },
    { answer: { count: "0", devices }, shown: ["H3:近くの端末", ...cards(devices).map((c) => "DIV:" + c)] },
    { answer: { devices: [] }, shown: ["H3:近くの端末"] },
    { answer: { count: 2, devices }, shown: ["H3:近くの端末", ...cards(devices).map((c) => "DIV:" + c)] },
    { answer: { count: 1 }, error: /^TypeError: / },
    { answer: { count: 1, devices: [{ code: 7, distance: 1 }] }, error: /^TypeError: / },
    { body: "not json", error: /^サービスの応答を読み取れませんでした$/ },
    { abort: true, error: /^サービスに接続できませんでした$/ },
  ];
  const session = await openPage(browser, pageServer.url, { geolocation: HERE });
  const { page } = session;
  for (const c of cases) {
    service.routes["POST /code/quick"] = () => (c.body ? { body: c.body } : json(c.answer));
    if (c.abort) await page.route(service.url + "/code/quick", (route) => route.abort());
    await search(session);
    if (c.abort) await page.unroute(service.url + "/code/quick");
    const shown = await page.$eval("#result", (r) => [...r.children].map((e) => e.tagName + ":" + e.textContent));
    if (c.error) {
      assert.equal(shown.length, 1);
      assert.match(shown[0], /^PRE:/);
      assert.match(shown[0].slice(4), c.error);
    } else {
      assert.deepEqual(shown, c.shown, JSON.stringify(c.answer));
    }
    assert.equal(await page.textContent("#gpsStatus"), "位置情報取得済み (±13m)");
  }
  const request = requestsTo("/code/quick").at(-1);
  assert.equal(request.headers["content-type"], "application/json");
  assert.deepEqual(JSON.parse(request.body), { latitude: HERE.latitude, longitude: HERE.longitude });
  await session.context.close();
});

test("a card's receive button puts its code into the field exactly and receives it", async () => {
  const code = ` q"u'o\\te</script><b>x</b>(1,2) `;
  service.routes["POST /code/quick"] = () => json({ count: 1, devices: [{ code, distance: "12.30" }] });
  service.routes["GET /Lumvane"] = () => json({ status: "not_found" }, 404);
  const session = await openPage(browser, pageServer.url, { geolocation: HERE });
  const { page } = session;
  await search(session);
  const card = await page.$eval("#result div", (d) => ({ style: d.getAttribute("style"), text: d.textContent, bold: [...d.querySelectorAll("b")].map((b) => b.textContent) }));
  assert.deepEqual(card, {
    style: "padding:10px;margin-bottom:10px;background:#2b3042;border-radius:10px;",
    text: `コード: ${code}距離: 12.30m受信`,
    bold: ["コード:", "距離:"],
  });
  await page.click("#result div button");
  await waitFor(() => requestsTo("/Lumvane").length === 1);
  assert.equal(requestsTo("/Lumvane")[0].url.searchParams.get("code"), code.trim());
  // The status is not ok, so the field keeps the code as the card put it there, unfiltered.
  await page.waitForFunction(() => document.querySelector("#result pre"));
  assert.equal(await page.inputValue("#code"), code);
  await session.context.close();
});

test("a refused location sends no search and keeps the earlier position for sends", async () => {
  const session = await openPage(browser, pageServer.url, { geolocation: HERE });
  const { page, context } = session;
  await page.waitForFunction(() => currentLat !== null);
  await context.clearPermissions();
  await search(session);
  assert.equal(await page.textContent("#gpsStatus"), "位置情報取得失敗");
  assert.equal(await page.$eval("#result", (r) => r.innerHTML), "<pre>位置情報の利用が許可されていません</pre>");
  assert.ok(session.consoleLines.some((l) => l.startsWith("位置情報の利用が許可されていません location error 1")));
  assert.equal(requestsTo("/code/quick").length, 0);
  assert.deepEqual(await page.evaluate(() => [currentLat, currentLon]), [HERE.latitude, HERE.longitude]);
  await session.context.close();
});

test("refused at start: no position, and the status says so", async () => {
  const session = await openPage(browser, pageServer.url);
  await session.page.waitForFunction(() => gpsStatus.textContent === "位置情報取得失敗");
  assert.equal(await session.page.evaluate(() => currentLat), null);
  await session.context.close();
});

test("a web view without a location service", async () => {
  const session = await openPage(browser, pageServer.url, {
    // Chromium always offers one in a secure context; take it away.
    beforeLoad: (page) => page.addInitScript(() =>
      Object.defineProperty(Navigator.prototype, "geolocation", { get: () => undefined })),
  });
  const { page } = session;
  await page.waitForFunction(() => gpsStatus.textContent === "位置情報非対応");
  await search(session);
  assert.equal(await page.textContent("#result pre"), "Error: 位置情報非対応");
  assert.equal(await page.textContent("#gpsStatus"), "位置情報非対応");
  await session.context.close();
});

test("compareVersion compares dotted parts as numbers", async () => {
  const session = await openPage(browser, pageServer.url);
  const cases = [
    ["1.8", "1.8", 0], ["1.8.0", "1.8", 0], ["1.8", "1.8.0.0", 0],
    ["1.8.1", "1.8", 1], ["1.9", "1.8", 1], ["1.10", "1.9", 1], ["2", "1.8", 1],
    ["1.7.9", "1.8", -1], ["1.x", "1.8", -1], ["1.x", "1.0", 0],
    [" 1 . 9 ", "1.8", 1], ["1..8", "1.0.8", 0], ["", "0", 0], ["0.0.1", "", 1],
  ];
  for (const [a, b, expected] of cases) {
    assert.equal(await session.page.evaluate(([x, y]) => compareVersion(x, y), [a, b]), expected, `${a} vs ${b}`);
  }
  await session.context.close();
});

test("the update dialog appears for newer versions only; OK opens the download page", async () => {
  const manifest = (wver) => () => json({ wver, wlink: "https://example.test/download?v=" + wver, link: "https://example.test/sc" });
  let answer = "accept";
  service.routes["GET /lumvane.json"] = manifest("1.8.1");
  const session = await openPage(browser, pageServer.url, { dialogs: (dialog) => dialog[answer]() });
  const { page, host } = session;
  // At start.
  await waitFor(() => session.dialogs.length === 1);
  await waitFor(() => host.callsOf("opener|open_url").length === 1);
  // And each manifest version through the same check.
  const cases = [
    { wver: "1.8", dialog: false }, { wver: "1.8.0", dialog: false }, { wver: "1.x", dialog: false },
    { wver: 1.9, dialog: false }, { wver: "1.8.1", dialog: true }, { wver: "1.10", dialog: true },
    { wver: "2", dialog: true, answer: "dismiss" },
  ];
  for (const c of cases) {
    session.dialogs.length = 0;
    host.calls.length = 0;
    answer = c.answer ?? "accept";
    service.routes["GET /lumvane.json"] = manifest(c.wver);
    await page.evaluate(() => checkUpdate());
    const expectedDialogs = c.dialog ? [{
      type: "confirm",
      message: `新しいバージョンがあります\n\n現在: 1.8\n最新: ${c.wver}\n\nダウンロードページを開きますか？`,
    }] : [];
    assert.deepEqual(session.dialogs, expectedDialogs, String(c.wver));
    const opened = host.callsOf("opener|open_url").map((call) => call.args);
    assert.deepEqual(opened, c.dialog && c.answer !== "dismiss"
      ? [{ url: "https://example.test/download?v=" + c.wver }] : [], String(c.wver));
    if (typeof c.wver !== "string") assert.match(session.consoleLines.at(-1), /^TypeError/);
  }
  await session.context.close();
});

test("a refused download page is only written to the console", async () => {
  service.routes["GET /lumvane.json"] = () => json({ wver: "9", wlink: "ftp://example.test/x", link: "https://example.test/sc" });
  const host = makeHost();
  host.overrides["opener|open_url"] = (args) => ({ ok: false, error: "Not allowed to open url " + args.url });
  const session = await openPage(browser, pageServer.url, { host });
  await waitFor(() => session.consoleLines.includes("Not allowed to open url ftp://example.test/x"));
  assert.equal(await session.page.textContent("#result"), "結果がここに表示されます");
  await session.context.close();
});

test("the shortcut link is filled from the manifest and opens outside the page", async () => {
  service.routes["GET /lumvane.json"] = () => json({ wver: "1.8", wlink: "x", link: "https://example.test/shortcut?a=1&b=\"2\"" });
  const session = await openPage(browser, pageServer.url);
  const { page } = session;
  await page.waitForFunction(() => document.getElementById("link").target === "_blank");
  assert.deepEqual(await page.$eval("#link", (a) => [a.getAttribute("href"), a.textContent]),
    ["https://example.test/shortcut?a=1&b=\"2\"", "Appleショートカットリンク"]);
  await page.click("#link");
  await waitFor(() => session.host.callsOf("opener|open_url").length === 1);
  assert.deepEqual(session.host.callsOf("opener|open_url")[0].args, { url: "https://example.test/shortcut?a=1&b=%222%22" });
  assert.equal(page.url(), pageServer.url);
  assert.equal(session.context.pages().length, 1);
  await session.context.close();
});

test("a manifest without a link, or no manifest, leaves the shortcut link unfilled", async () => {
  for (const answer of [() => json({ wver: "1.8" }), () => ({ body: "<html>" })]) {
    service.routes["GET /lumvane.json"] = answer;
    const session = await openPage(browser, pageServer.url);
    await waitFor(() => session.consoleLines.some((l) => l.startsWith("取得失敗:")));
    assert.deepEqual(await session.page.$eval("#link", (a) => [a.hasAttribute("href"), a.textContent, a.target]),
      [false, "リンク取得中…", ""]);
    assert.deepEqual(session.dialogs, []);
    await session.context.close();
  }
});
