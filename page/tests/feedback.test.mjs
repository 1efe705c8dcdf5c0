// What the user sees while and after the page talks to the service: progress
// of slow sends and receives, failures, and the result brought into view.
import { after, test, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { mkdtemp, rm, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import {
  usePageSuite, openPage, json, keepShot,
} from "./harness.mjs";

let browser, service, pageServer;
usePageSuite((parts) => ({ browser, service, pageServer } = parts));
beforeEach(() => service.reset());

const HERE = { latitude: 35.6895, longitude: 139.6917, accuracy: 8 };

function held() {
  let release;
  const promise = new Promise((resolve) => { release = resolve; });
  return { promise, release };
}

// Records every text the result area shows, to read the progress back.
function recordResultTexts(page) {
  return page.evaluate(() => {
    window.resultTexts = [];
    const result = document.getElementById("result");
    new MutationObserver(() => window.resultTexts.push(result.textContent))
      .observe(result, { childList: true, subtree: true, characterData: true });
  });
}

async function progressShown(page, label) {
  const texts = await page.evaluate(() => window.resultTexts);
  return texts.filter((t) => t.startsWith(label + "…")).map((t) => {
    const match = t.match(new RegExp(`^${label}…(?: (\\d+)%)?$`));
    assert.ok(match, `progress text: ${t}`);
    return match[1] === undefined ? null : Number(match[1]);
  });
}

function assertRising(percents) {
  const numbers = percents.filter((p) => p !== null);
  assert.ok(numbers.length > 0, "some progress in percent");
  numbers.forEach((p, i) => assert.ok(p >= 0 && p <= 100 && (i === 0 || p >= numbers[i - 1]), String(numbers)));
}

test("a slow send shows its upload progress in the result area, then the result", async () => {
  const upload = held();
  service.routes["POST /Lumvane"] = () => json({ status: "ok", code: "slow" });
  service.beforeBody = ({ method, url }) =>
    (method === "POST" && url.pathname === "/Lumvane" ? upload.promise : undefined);
  const session = await openPage(browser, pageServer.url);
  const { page } = session;
  // Larger than what the loopback socket buffers take, so the upload stalls
  // part way. Picked from disk: handing the test's bytes over takes long.
  const folder = await mkdtemp(path.join(os.tmpdir(), "lumvane-page-upload-"));
  after(() => rm(folder, { recursive: true }));
  await writeFile(path.join(folder, "big.bin"), Buffer.alloc(24 * 1024 * 1024, 7));
  await page.setInputFiles("#files", path.join(folder, "big.bin"));
  await recordResultTexts(page);
  await page.fill("#code", "slow");
  await page.click("#sendBtn");
  // While the service holds the body the page says it is sending (how much
  // the web view reports as sent while the upload stalls varies).
  await page.waitForFunction(() => /^送信中…( \d+%)?$/.test(document.getElementById("result").textContent));
  await keepShot("send-progress.png", await page.screenshot());
  assert.ok(await inView(page), "the progress is in view");

  upload.release();
  await page.waitForFunction(() => document.querySelector("#result h3")?.textContent === "送信完了");
  // The upload's progress events end with the whole body sent.
  const percents = await progressShown(page, "送信中");
  assertRising(percents);
  assert.equal(percents.at(-1), 100);
  assert.equal(service.requests.at(-1).body.length > 24 * 1024 * 1024, true);
  await session.context.close();
});

test("a slow receive shows how much of the answer has arrived, then the result", async () => {
  const rest = held();
  const answer = Buffer.from(JSON.stringify({
    status: "ok", texts: ["x".repeat(2 * 1024 * 1024)], files: [], expires_at: "2026-12-16 12:00",
  }));
  const half = answer.length >> 1;
  service.routes["GET /Lumvane"] = () => ({
    type: "application/json",
    headers: { "Content-Length": String(answer.length) },
    body: (async function* () {
      yield answer.subarray(0, half);
      await rest.promise;
      yield answer.subarray(half);
    })(),
  });
  const session = await openPage(browser, pageServer.url);
  const { page } = session;
  await recordResultTexts(page);
  await page.fill("#code", "slow");
  await page.click("#getBtn");
  await page.waitForFunction(() => /^受信中… \d+%$/.test(document.getElementById("result").textContent));
  await keepShot("receive-progress.png", await page.screenshot());
  const partial = (await progressShown(page, "受信中")).at(-1);
  assert.ok(partial > 0 && partial <= 50, `half the answer: ${partial}%`);
  assert.ok(await inView(page), "the progress is in view");

  rest.release();
  await page.waitForFunction(() => document.querySelector("#result h3")?.textContent === "受信成功");
  assertRising(await progressShown(page, "受信中"));
  assert.equal(await page.$eval("#result pre", (pre) => pre.textContent.length), 2 * 1024 * 1024);
  await session.context.close();
});

// True when the result area's top and the QR code's bottom are both inside
// the window, or, for a result taller than the window, when the result's top
// is at the window's top.
function inView(page) {
  return page.evaluate(() => {
    const result = document.getElementById("result").getBoundingClientRect();
    const qr = document.getElementById("qr").getBoundingClientRect();
    if (qr.bottom - result.top > innerHeight) return Math.abs(result.top) < 1;
    return result.top >= 0 && qr.bottom <= innerHeight;
  });
}

test("after a send, a receive, a nearby search or a failure the result and the QR code are in view at 800 x 600", async () => {
  const manyTexts = Array.from({ length: 30 }, (_, i) => "text " + i);
  const cases = [
    { name: "send", button: "#sendBtn", route: ["POST /Lumvane", () => json({ status: "ok", code: "c" })], qr: true, shot: "send-done.png" },
    { name: "long receive", button: "#getBtn", route: ["GET /Lumvane", () => json({ status: "ok", texts: manyTexts, files: [], expires_at: "x" })] },
    { name: "nearby", button: "#checkBtn", route: ["POST /code/quick", () => json({ count: 1, devices: [{ code: "near", distance: 3 }] })] },
    { name: "refused send", button: "#sendBtn", route: ["POST /Lumvane", () => json({ status: "error", message: "code in use" }, 409)], shot: "send-409.png" },
    { name: "unreachable send", button: "#sendBtn", abort: "/Lumvane?**", shot: "send-unreachable.png" },
    { name: "answer not JSON", button: "#getBtn", route: ["GET /Lumvane", () => ({ status: 502, body: "<html>Bad gateway</html>" })], shot: "receive-not-json.png" },
  ];
  for (const c of cases) {
    if (c.route) service.routes[c.route[0]] = c.route[1];
    const session = await openPage(browser, pageServer.url, { geolocation: HERE });
    const { page } = session;
    await page.waitForFunction(() => currentLat !== null);
    if (c.abort) await page.route(service.url + c.abort, (route) => route.abort());
    // At the top of the page the result area is out of sight.
    assert.equal(await inView(page), false, c.name);
    await page.fill("#code", "c");
    await page.evaluate(() => { window.shownBefore = document.getElementById("result").firstChild; });
    await page.click(c.button);
    await page.waitForFunction(() => document.getElementById("result").firstChild !== window.shownBefore &&
      !/^(送信中|受信中)…/.test(document.getElementById("result").textContent));
    if (c.qr) await page.waitForFunction(() => document.getElementById("qr").getBoundingClientRect().height >= 180);
    assert.ok(await inView(page), c.name);
    assert.ok(await page.evaluate(() => scrollY > 0), c.name);
    if (c.shot) await keepShot(c.shot, await page.screenshot());
    await session.context.close();
  }
});
