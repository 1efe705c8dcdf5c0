// Receiving: texts with copy buttons, files as downloads, the expiry line, failures.
import { test, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { createHash, randomBytes } from "node:crypto";
import { readFile } from "node:fs/promises";
import { gzipSync } from "node:zlib";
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
  await page.waitForFunction(() => {
    const result = document.getElementById("result");
    return result.firstChild !== window.shownBefore && !result.textContent.startsWith("受信中…");
  });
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

  assert.deepEqual(await page.$$eval("#result a[download]", (links) => links.map((a) => a.protocol)),
    ["blob:", "blob:"]);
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

const sha256 = (bytes) => createHash("sha256").update(bytes).digest("hex");

// Whether an object address still gives its bytes.
const isLive = (page, url) => page.evaluate(async (address) => {
  try {
    await (await fetch(address)).arrayBuffer();
    return true;
  } catch {
    return false;
  }
}, url);

async function save(page, link) {
  const [download] = await Promise.all([page.waitForEvent("download"), page.click(link)]);
  return { name: download.suggestedFilename(), bytes: await readFile(await download.path()) };
}

test("large files are decoded a slice at a time and saved byte-exact from object addresses, revoked once saved", async () => {
  const cases = [
    { name: "built-in decoder", size: 40 * 1024 * 1024 },
    // Without Uint8Array.fromBase64 (older web views); MIME-style line breaks too.
    { name: "atob slices", size: 7 * 1024 * 1024 + 1, noFromBase64: true, wrap: 76 },
  ];
  for (const c of cases) {
    const bytes = randomBytes(c.size);
    let content = bytes.toString("base64");
    if (c.wrap) content = content.match(new RegExp(`.{1,${c.wrap}}`, "g")).join("\r\n");
    service.routes["GET /Lumvane"] = () => json({
      status: "ok", texts: [], expires_at: "x",
      files: [{ filename: "big.bin", content }, { filename: "small.bin", content: "AAEC/w==" }],
    });
    const session = await openPage(browser, pageServer.url, {
      beforeLoad: (page) => c.noFromBase64 && page.addInitScript(() => {
        delete Uint8Array.fromBase64;
        delete Uint8Array.prototype.setFromBase64;
      }),
    });
    const { page } = session;
    await receive(session, "big");
    const [bigUrl, smallUrl] = await page.$$eval("#result a[download]", (links) => links.map((a) => a.href));
    assert.match(bigUrl, /^blob:/, c.name);

    const big = await save(page, "#result div:nth-of-type(1) a");
    assert.equal(big.name, "big.bin", c.name);
    assert.equal(big.bytes.length, bytes.length, c.name);
    assert.equal(sha256(big.bytes), sha256(bytes), c.name);
    // Until the host reports the save the address stays; then it goes, and the link has a new one.
    assert.equal(await isLive(page, bigUrl), true, c.name);
    await page.evaluate(() => window.dispatchEvent(new CustomEvent("hostdownload",
      { detail: { path: "/home/u/ダウンロード/big.bin", error: null } })));
    assert.equal(await page.textContent("#result > div:last-child"), "保存しました: /home/u/ダウンロード/big.bin");
    assert.equal(await isLive(page, bigUrl), false, c.name);
    const again = await save(page, "#result div:nth-of-type(1) a");
    assert.equal(sha256(again.bytes), sha256(bytes), c.name);

    // A failed save is reported in Japanese, its reason on the console.
    await page.evaluate(() => window.dispatchEvent(new CustomEvent("hostdownload",
      { detail: { path: "/full/big.bin", error: "No space left on device" } })));
    assert.equal(await page.textContent("#result > div:last-child"), "保存できませんでした: /full/big.bin");
    assert.ok(session.consoleLines.some((l) => l.includes("No space left on device")), c.name);

    // Replacing the result releases the addresses it showed.
    const shownBig = await page.$eval("#result div:nth-of-type(1) a", (a) => a.href);
    assert.equal(await isLive(page, smallUrl), true, c.name);
    service.routes["GET /Lumvane"] = () => json({ status: "not_found" }, 404);
    await receive(session, "other");
    assert.deepEqual([await isLive(page, smallUrl), await isLive(page, shownBig)], [false, false], c.name);
    await session.context.close();
  }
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
      name: "not ok, with a file's content: shown as received",
      answer: () => json({ status: "gone", files: [{ filename: "a", content: "AAEC" }], content: "eA==" }, 410),
      shown: JSON.stringify({ status: "gone", files: [{ filename: "a", content: "AAEC" }], content: "eA==" }, null, 2),
      pre: true, codeKept: true,
    },
    {
      name: "no status",
      answer: () => json({ texts: ["t"] }),
      shown: JSON.stringify({ texts: ["t"] }, null, 2),
      pre: true, codeKept: true,
    },
    { name: "not JSON", answer: () => ({ body: "<html>" }), shown: /^サービスの応答を読み取れませんでした$/, codeKept: false },
    { name: "unreachable", abort: true, shown: /^サービスに接続できませんでした$/, codeKept: false },
    { name: "a file content that is no text", answer: () => json({ status: "ok", texts: [], files: [{ filename: "a", content: 5 }], expires_at: "x" }), shown: /^TypeError: content is not a text$/, codeKept: false },
    { name: "a file content that is no Base64", answer: () => json({ status: "ok", texts: [], files: [{ filename: "a", content: "@@@@" }], expires_at: "x" }), shown: /^(SyntaxError|InvalidCharacterError): /, codeKept: false },
    { name: "missing texts", answer: () => json({ status: "ok", files: [], expires_at: "x" }), shown: /^TypeError: /, codeKept: false },
    { name: "missing files", answer: () => json({ status: "ok", texts: ["t"], expires_at: "x" }), shown: /^TypeError: /, codeKept: false },
    { name: "a text that is no text", answer: () => json({ status: "ok", texts: [{ a: 1 }], files: [], expires_at: "x" }), shown: /^TypeError: /, codeKept: false },
    { name: "a file name that is no text", answer: () => json({ status: "ok", texts: [], files: [{ filename: 5, content: "" }], expires_at: "x" }), shown: /^TypeError: /, codeKept: false },
  ];
  const session = await openPage(browser, pageServer.url);
  const { page } = session;
  for (const c of cases) {
    service.routes["GET /Lumvane"] = c.answer;
    if (c.abort) await page.route(service.url + "/Lumvane?**", (route) => route.abort());
    await receive(session, "abc");
    if (c.abort) await page.unroute(service.url + "/Lumvane?**");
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

// Files whose content strings the page decodes straight from the answer's
// bytes, however the answer arrives and however its JSON is written.
test("files are read from the answer's bytes: escapes, empty files, padding, any piece sizes", async () => {
  const files = [
    { name: `q"uote\\ "content":"QUJD" 資料\u0001.txt`, bytes: Buffer.from("名前") },
    { name: "empty\\", bytes: Buffer.alloc(0) },
    { name: "one byte, two pads", bytes: Buffer.from([0xff]) },
    { name: "two bytes, one pad", bytes: Buffer.from([0xfb, 0xef]) },
    { name: "three bytes, no pad", bytes: Buffer.from([0, 1, 2]) },
    { name: "random", bytes: randomBytes(3001) },
  ];
  const texts = ['"content":"QUJD"', "content", "改行\n"];
  // The keys as written: plain, or spelled with escapes and spaces; the
  // contents plain, or (second answer) one with escaped slashes.
  const answerText = (escapedSlashes) => `{"status":"ok","texts":${JSON.stringify(texts)},"files":[` +
    files.map((f, i) => {
      const key = i === 1 ? '"\\u0063ontent" :\n ' : '"content":';
      let content = JSON.stringify(f.bytes.toString("base64"));
      if (escapedSlashes && i === 5) content = content.replaceAll("/", "\\/");
      return `{"filename":${JSON.stringify(f.name)},${key}${content},"size":${f.bytes.length}}`;
    }).join(",") + '],"meta":{"content":"eA=="},"expires_at":"x"}';
  const servings = {
    "whole, with its length": (text) => ({ type: "application/json", body: text }),
    "in pieces of 1 to 3 bytes, no length": (text) => {
      const bytes = Buffer.from(text);
      return {
        type: "application/json",
        body: (async function* pieces() {
          for (let at = 0, size = 1; at < bytes.length; at += size, size = size % 3 + 1) {
            yield bytes.subarray(at, at + size);
          }
        })(),
      };
    },
    "gzip, longer than its length": (text) => ({
      type: "application/json", headers: { "Content-Encoding": "gzip" }, body: gzipSync(text),
    }),
  };
  const session = await openPage(browser, pageServer.url);
  const { page } = session;
  for (const escapedSlashes of [false, true]) {
    // Plain content strings stay bytes; an answer with an escaped one is parsed whole.
    const text = answerText(escapedSlashes);
    const parsed = await page.evaluate((answer) => {
      const parsed = parseAnswerBytes(200, new TextEncoder().encode(answer));
      return {
        json: JSON.stringify(parsed),
        contents: [...parsed.files.map((f) => f.content), parsed.meta.content].map((content) =>
          (content instanceof Base64Text ? "bytes " + midText.decode(content.bytes) : typeof content + " " + content)),
      };
    }, text);
    assert.deepEqual(parsed, {
      json: JSON.stringify(JSON.parse(text)),
      contents: [...files.map((f) => f.bytes.toString("base64")), "eA=="]
        .map((content) => (escapedSlashes ? "string " : "bytes ") + content),
    });
    for (const [serving, serve] of Object.entries(servings)) {
      const what = `${serving}${escapedSlashes ? ", escaped slashes" : ""}`;
      service.routes["GET /Lumvane"] = () => serve(text);
      await receive(session, "bytes");
      const shown = await page.$eval("#result", async (result) => ({
        texts: [...result.querySelectorAll("pre")].map((pre) => pre.textContent),
        files: await Promise.all([...result.querySelectorAll("a[download]")].map(async (a) => [
          a.parentElement.firstChild.textContent, a.download,
          [...new Uint8Array(await (await fetch(a.href)).arrayBuffer())].map((b) => b.toString(16)).join(" "),
        ])),
      }));
      assert.deepEqual(shown, {
        texts,
        files: files.map((f) => ["📄 " + f.name, f.name, [...f.bytes].map((b) => b.toString(16)).join(" ")]),
      }, what);
    }
  }
  await session.context.close();
});

test("Base64 decodes the same whichever slice boundaries it is cut at, with or without the built-in decoder", async () => {
  const session = await openPage(browser, pageServer.url);
  const outcomes = await session.page.evaluate(async () => {
    const inputs = ["", "AAEC/w==", "AAEC//4=", "AAEC//79", "AAEC\r\n//7 9\n", "AAE", "@@@@", "A", "AAEC/w==AAEC", "/w==\n"];
    const builtIn = Uint8Array.prototype.setFromBase64;
    const seen = {};
    for (const decoder of ["built-in", "atob"]) {
      if (decoder === "atob") delete Uint8Array.prototype.setFromBase64;
      for (const input of inputs) {
        for (let slice = 1; slice <= input.length + 1; slice++) {
          let outcome;
          try {
            const blob = base64Blob(new TextEncoder().encode(input), slice);
            outcome = [...new Uint8Array(await blob.arrayBuffer())].join(",");
          } catch (err) {
            outcome = err.name === "InvalidCharacterError" ? "SyntaxError" : err.name;
          }
          (seen[input] ??= new Set()).add(`${outcome}`);
        }
      }
    }
    Uint8Array.prototype.setFromBase64 = builtIn;
    return Object.fromEntries(Object.entries(seen).map(([input, set]) => [input, [...set]]));
  });
  assert.deepEqual(outcomes, {
    "": [""],
    "AAEC/w==": ["0,1,2,255"],
    "AAEC//4=": ["0,1,2,255,254"],
    "AAEC//79": ["0,1,2,255,254,253"],
    "AAEC\r\n//7 9\n": ["0,1,2,255,254,253"],
    "AAE": ["0,1"],
    "@@@@": ["SyntaxError"],
    "A": ["SyntaxError"],
    "AAEC/w==AAEC": ["SyntaxError"],
    "/w==\n": ["255"],
  });
  await session.context.close();
});
