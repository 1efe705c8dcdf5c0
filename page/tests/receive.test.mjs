// Receiving: texts with copy buttons, files as downloads, the expiry line, failures.
import { test, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import {
  usePageSuite, startPageServer, openPage, json, waitFor,
} from "./harness.mjs";

let browser, service, pageServer;
usePageSuite((parts) => ({ browser, service, pageServer } = parts));
beforeEach(() => service.reset());

const receives = () => service.requests.filter((r) => r.url.pathname === "/Lumvane");

const HOSTILE_TEXT = `<img src=x onerror="window.hacked=1">&amp; "q" 'a' \\ </script>\r\nline2\n\tend  `;
const HOSTILE_NAME = `a"b'<i>c</i>&d.txt`;

async function receive(session, code) {
  const { page } = session;
  await page.fill("#code", code);
  await page.evaluate(() => { window.shownBefore = document.getElementById("result").firstChild; });
  await page.click("#getBtn");
  await page.waitForFunction(() => document.getElementById("result").firstChild !== window.shownBefore);
}

test("texts, files and the expiry line are shown exactly as received", async () => {
  const bytes = Buffer.from([0, 1, 2, 0x3c, 0xff, 0x0a]);
  service.routes["GET /Lumvane"] = () => json({
    status: "ok",
    texts: [HOSTILE_TEXT, "日本語"],
    files: [
      { filename: HOSTILE_NAME, content: bytes.toString("base64") },
      { filename: "資料 1.bin", content: bytes.toString("base64") },
    ],
    expires_at: "<b>2026-12-16 12:00</b>",
  });
  const session = await openPage(browser, pageServer.url);
  const { page } = session;
  await receive(session, "  コード #1?  ");
  assert.equal(receives()[0].url.search, "?mode=get&code=" + encodeURIComponent("コード #1?"));

  const shown = await page.$eval("#result", (result) => ({
    headings: [...result.querySelectorAll("h3, h4")].map((h) => h.tagName + ":" + h.textContent),
    texts: [...result.querySelectorAll("pre")].map((pre) => pre.textContent),
    copyButtons: [...result.querySelectorAll("button")].map((b) => b.textContent),
    files: [...result.querySelectorAll("div[style]")].map((div) =>
      [div.getAttribute("style"), div.firstChild.textContent, div.querySelector("a").download,
        div.querySelector("a").textContent]),
    expiry: [...result.querySelectorAll(".small")].map((d) => d.textContent),
    injected: result.querySelectorAll("img, i, b").length + (window.hacked ? 1 : 0),
  }));
  assert.deepEqual(shown, {
    headings: ["H3:受信成功", "H4:テキスト", "H4:ファイル"],
    texts: [HOSTILE_TEXT, "日本語"],
    copyButtons: ["コピー", "コピー"],
    files: [
      ["margin-bottom:10px;", "📄 " + HOSTILE_NAME, HOSTILE_NAME, "ダウンロード"],
      ["margin-bottom:10px;", "📄 資料 1.bin", "資料 1.bin", "ダウンロード"],
    ],
    expiry: ["有効期限: <b>2026-12-16 12:00</b>"],
    injected: 0,
  });
  assert.equal(await page.inputValue("#code"), "");

  // The download saves the exact bytes under the exact name.
  const [download] = await Promise.all([
    page.waitForEvent("download"),
    page.click("#result div:nth-of-type(4) a"),
  ]);
  assert.equal(download.suggestedFilename(), "資料 1.bin");
  assert.deepEqual(await readFile(await download.path()), bytes);
  const [hostile] = await Promise.all([
    page.waitForEvent("download"),
    page.click("#result div:nth-of-type(3) a"),
  ]);
  // The link names the file exactly (checked above); the web view itself
  // replaces characters that no file name may hold, such as quotes and "<".
  assert.deepEqual(await readFile(await hostile.path()), bytes);

  // Copy puts the text on the clipboard exactly, line ends included.
  await page.click("#result button >> nth=0");
  await waitFor(() => session.dialogs.length === 1);
  assert.deepEqual(session.dialogs, [{ type: "alert", message: "コピーしました" }]);
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), HOSTILE_TEXT);
  await session.context.close();
});

test("a refused clipboard write alerts the failure", async () => {
  service.routes["GET /Lumvane"] = () => json({ status: "ok", texts: ["x"], files: [], expires_at: "" });
  // The web view refuses clipboard writes to a document whose policy forbids them.
  const strictServer = await startPageServer(service.url, { headers: { "Permissions-Policy": "clipboard-write=()" } });
  const session = await openPage(browser, strictServer.url, { clipboard: false });
  await receive(session, "c");
  await session.page.click("#result button");
  await waitFor(() => session.dialogs.length === 1);
  assert.deepEqual(session.dialogs, [{ type: "alert", message: "コピー失敗" }]);
  await waitFor(() => session.consoleLines.some((l) => l.includes("NotAllowedError")));
  await session.context.close();
  await strictServer.close();
});

test("an ok answer with both lists empty shows the heading and the expiry line only", async () => {
  service.routes["GET /Lumvane"] = () => json({ status: "ok", texts: [], files: [], expires_at: 1765854000 });
  const session = await openPage(browser, pageServer.url);
  await receive(session, "empty");
  assert.deepEqual(await session.page.$eval("#result", (r) => [...r.children].map((c) => c.outerHTML)),
    ["<h3>受信成功</h3>", '<div class="small">有効期限: 1765854000</div>']);
  await session.context.close();
});

test("answers that are not ok, not JSON or malformed", async () => {
  const cases = [
    {
      name: "not found, HTTP 404",
      answer: () => json({ status: "not_found", message: "<b>期限切れ</b>" }, 404),
      shown: JSON.stringify({ status: "not_found", message: "<b>期限切れ</b>" }, null, 2),
      pre: true, codeKept: true,
    },
    {
      name: "no status",
      answer: () => json({ texts: ["t"] }),
      shown: JSON.stringify({ texts: ["t"] }, null, 2),
      pre: true, codeKept: true,
    },
    { name: "not JSON", answer: () => ({ body: "<html>" }), shown: /^SyntaxError: /, codeKept: false },
    { name: "missing texts", answer: () => json({ status: "ok", files: [], expires_at: "x" }), shown: /^TypeError: /, codeKept: false },
    { name: "missing files", answer: () => json({ status: "ok", texts: ["t"], expires_at: "x" }), shown: /^TypeError: /, codeKept: false },
    { name: "a text that is no text", answer: () => json({ status: "ok", texts: [{ a: 1 }], files: [], expires_at: "x" }), shown: /^TypeError: /, codeKept: false },
    { name: "a file name that is no text", answer: () => json({ status: "ok", texts: [], files: [{ filename: 5, content: "" }], expires_at: "x" }), shown: /^TypeError: /, codeKept: false },
  ];
  const session = await openPage(browser, pageServer.url);
  const { page } = session;
  for (const c of cases) {
    service.routes["GET /Lumvane"] = c.answer;
    await receive(session, "abc");
    const result = await page.$eval("#result", (r) => ({
      text: r.textContent, pre: r.children.length === 1 && r.firstElementChild.tagName === "PRE",
      elements: r.children.length,
    }));
    if (c.pre) {
      assert.equal(result.text, c.shown, c.name);
      assert.ok(result.pre, c.name);
    } else {
      assert.match(result.text, c.shown, c.name);
      assert.equal(result.elements, 0, c.name);
    }
    assert.equal(await page.inputValue("#code"), c.codeKept ? "abc" : "", c.name);
  }
  await session.context.close();
});

test("a blank code alerts and sends nothing", async () => {
  const session = await openPage(browser, pageServer.url);
  await session.page.fill("#code", "\u3000 \n\t");
  await session.page.click("#getBtn");
  await waitFor(() => session.dialogs.length === 1);
  assert.deepEqual(session.dialogs, [{ type: "alert", message: "コードを入力してください" }]);
  assert.equal(receives().length, 0);
  assert.equal(await session.page.textContent("#result"), "結果がここに表示されます");
  await session.context.close();
});

test("overlapping receives: the last answer to arrive stays shown and empties the field", async () => {
  let releaseSlow;
  const slowReleased = new Promise((resolve) => { releaseSlow = resolve; });
  service.routes["GET /Lumvane"] = async (request) => {
    const code = request.url.searchParams.get("code");
    if (code === "slow") await slowReleased;
    return json({ status: "ok", texts: [code], files: [], expires_at: "" });
  };
  const session = await openPage(browser, pageServer.url);
  const { page } = session;
  await page.fill("#code", "slow");
  await page.click("#getBtn");
  await waitFor(() => receives().length === 1);
  await receive(session, "fast");
  assert.equal(await page.textContent("#result pre"), "fast");
  await page.fill("#code", "typed meanwhile");
  releaseSlow();
  await page.waitForFunction(() => document.querySelector("#result pre").textContent === "slow");
  assert.equal(await page.inputValue("#code"), "");
  await session.context.close();
});

test("escapeHtml replaces &, < and > only, ampersands first", async () => {
  const session = await openPage(browser, pageServer.url);
  const cases = [
    ["", ""],
    ["plain 日本", "plain 日本"],
    ["a & b", "a &amp; b"],
    ["<p>", "&lt;p&gt;"],
    ["&lt;", "&amp;lt;"],
    [`"quote" 'apos' \\`, `"quote" 'apos' \\`],
  ];
  for (const [input, expected] of cases) {
    assert.equal(await session.page.evaluate((t) => escapeHtml(t), input), expected);
  }
  await session.context.close();
});
