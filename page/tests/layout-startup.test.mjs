// The page's document, style and layout; start-up, file-send mode and the share-code filter.
import { test, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { PNG } from "pngjs";
import {
  usePageSuite, openPage, makeHost, QR_SCRIPT_URL, waitFor, keepShot,
} from "./harness.mjs";

let browser, service, pageServer;
usePageSuite((parts) => ({ browser, service, pageServer } = parts));
beforeEach(() => service.reset());

test("the document holds every element, attribute and text in order", async () => {
  // No manifest: the shortcut link keeps its first state.
  service.routes["GET /lumvane.json"] = () => ({ status: 503, body: "" });
  const { page, context } = await openPage(browser, pageServer.url);
  const doc = await page.evaluate(() => ({
    lang: document.documentElement.lang,
    head: [...document.head.children].map((e) => e.tagName + " " +
      [...e.attributes].map((a) => `${a.name}=${a.value}`).join(" ") + (e.tagName === "TITLE" ? " " + e.textContent : "")),
    charset: document.characterSet,
    bodyChildren: [...document.body.children].map((e) => e.tagName + "." + e.className),
    box: [...document.querySelectorAll(".box *")].map((e) => [e.tagName, e.id,
      Object.fromEntries([...e.attributes].filter((a) => a.name !== "id").map((a) => [a.name, a.value])),
      e.children.length ? "" : e.textContent]),
    scripts: [...document.body.querySelectorAll(":scope > script")].map((s) =>
      [s.getAttribute("src"), s.getAttribute("integrity"), s.getAttribute("crossorigin"), s.type, s.textContent.length > 0]),
  }));
  assert.equal(doc.lang, "ja");
  assert.equal(doc.charset, "UTF-8");
  assert.deepEqual(doc.head, [
    "META charset=UTF-8",
    "META name=viewport content=width=device-width, initial-scale=1.0",
    "TITLE  Lumvane for Windows",
    "STYLE ",
  ]);
  assert.deepEqual(doc.bodyChildren, ["DIV.box", "SCRIPT.", "SCRIPT.", "SCRIPT."]);
  assert.deepEqual(doc.box, [
    ["H1", "", {}, "Lumvane for Windows"],
    ["A", "link", {}, "リンク取得中…"],
    ["BR", "", {}, ""],
    ["A", "", { href: service.url, target: "_blank" }, "公式サイト"],
    ["BR", "", {}, ""],
    ["P", "", {}, "Ver1.8.0"],
    ["INPUT", "code", { type: "text", placeholder: "共有コード(推測しやすいコードは使用しないでください)" }, ""],
    ["DIV", "mainUI", {}, ""],
    ["TEXTAREA", "text", { placeholder: "送信するテキスト" }, ""],
    ["INPUT", "mail", { type: "email", placeholder: "メールアドレス" }, ""],
    ["INPUT", "files", { type: "file", multiple: "" }, ""],
    ["DIV", "row", { class: "row" }, ""],
    ["BUTTON", "sendBtn", { onclick: "sendData()" }, "送信"],
    ["BUTTON", "getBtn", { onclick: "getData()" }, "受信"],
    ["BUTTON", "", { onclick: "sendMail()" }, "メール送信"],
    ["BUTTON", "checkBtn", { onclick: "quickSearch()" }, "近くを検索"],
    ["DIV", "gpsStatus", {}, doc.box[16][3]],
    ["P", "rcMessage", {}, ""],
    ["DIV", "result", { class: "result" }, "結果がここに表示されます"],
    ["DIV", "qr", { style: "margin-top:15px; display:flex; justify-content:center;" }, ""],
  ]);
  assert.deepEqual(doc.scripts, [
    [QR_SCRIPT_URL, "sha512-CNgIRecGo7nphbeZ04Sc13ka07paqdeTu0WR1IM4kNcpmBAUSHSQX0FslNhTDadL4O5SAGapGt4FodqL8My0mA==", "anonymous", "", false],
    [null, null, null, "module", true],
    [null, null, null, "", true],
  ]);
  // The location status changes as soon as a position request ends; its
  // first text is the one the document holds.
  const source = await (await fetch(pageServer.url.replace("lumvane.localhost", "127.0.0.1"))).text();
  assert.match(source, /<div id="gpsStatus">位置情報取得中\.\.\.<\/div>/);
  await context.close();
});

test("the style sheet holds its rules and declarations in order", async () => {
  const { page, context } = await openPage(browser, pageServer.url);
  const css = await page.$eval("style", (s) => s.textContent);
  const rules = [...css.matchAll(/([^{}]+)\{([^}]*)\}/g)].map(([, selector, body]) =>
    [selector.trim(), body.split(";").map((d) => d.trim()).filter(Boolean)]);
  assert.deepEqual(rules, [
    ["*", ["box-sizing:border-box", "font-family:sans-serif"]],
    ["body", ["margin:0", "background:#0f1117", "color:white", "display:flex", "justify-content:center", "align-items:center", "min-height:100vh"]],
    [".box", ["width:95%", "max-width:700px", "background:#1a1d29", "padding:25px", "border-radius:20px", "box-shadow:0 0 25px rgba(0,0,0,0.4)"]],
    ["h1", ["margin-top:0", "text-align:center"]],
    ["input, textarea, button", ["width:100%", "margin-top:10px", "border:none", "border-radius:12px", "padding:12px"]],
    ["input, textarea", ["background:#2b3042", "color:white"]],
    ["textarea", ["resize:vertical", "min-height:120px"]],
    ["button", ["cursor:pointer", "background:#4c7dff", "color:white", "font-weight:bold", "transition:0.2s"]],
    ["button:hover", ["opacity:0.85"]],
    [".row", ["display:flex", "gap:10px"]],
    [".result", ["margin-top:20px", "background:#11141d", "padding:15px", "border-radius:15px", "overflow:auto"]],
    ["a", ["color:#7db3ff"]],
    [".small", ["opacity:0.7", "font-size:14px"]],
  ]);
  // Every rule was understood by the browser.
  assert.equal(await page.$eval("style", (s) => s.sheet.cssRules.length), 13);
  await context.close();
});

test("the card's width, centring, button row and scrolling result area", async () => {
  const { page, context } = await openPage(browser, pageServer.url, { viewport: { width: 1000, height: 1400 } });
  const geometry = () => page.evaluate(() => {
    const box = document.querySelector(".box").getBoundingClientRect();
    const tops = [...document.querySelectorAll(".row button")].map((b) => b.getBoundingClientRect().top);
    return { left: box.left, width: box.width, top: box.top, bottom: box.bottom, tops, pageWidth: innerWidth, pageHeight: innerHeight,
      scrollHeight: document.documentElement.scrollHeight };
  });
  let g = await geometry();
  assert.equal(g.width, 700);
  assert.equal(g.left, 150);
  assert.ok(Math.abs(g.top - (1400 - g.bottom)) <= 1, "centred down the window");
  assert.equal(new Set(g.tops).size, 1);

  await page.setViewportSize({ width: 320, height: 600 });
  g = await geometry();
  assert.equal(g.width, 320 * 0.95);
  assert.equal(new Set(g.tops).size, 1, "the four buttons stay on one line");
  assert.ok(g.scrollHeight > 600, "a taller page scrolls");

  await page.evaluate(() => {
    const pre = document.createElement("pre");
    pre.textContent = "x".repeat(2000);
    document.getElementById("result").replaceChildren(pre);
  });
  const result = await page.$eval("#result", (r) => [r.scrollWidth > r.clientWidth, document.querySelector(".box").getBoundingClientRect().width]);
  assert.deepEqual(result, [true, 320 * 0.95]);

  const styles = await page.evaluate(() => ({
    textarea: [getComputedStyle(text).resize, getComputedStyle(text).minHeight],
    link: getComputedStyle(document.getElementById("link")).color,
  }));
  assert.deepEqual(styles, { textarea: ["vertical", "120px"], link: "rgb(125, 179, 255)" });
  await context.close();
});

test("the page at 800 by 600, normal and in file-send mode", async () => {
  for (const [name, host] of [["normal.png", makeHost()], ["file-send.png", makeHost({ startup: [true, "C:\\a.txt"] })]]) {
    const { page, context } = await openPage(browser, pageServer.url, { host, geolocation: { latitude: 1, longitude: 2, accuracy: 3 } });
    await page.waitForFunction(() => gpsStatus.textContent.startsWith("位置情報取得済み"));
    const shot = await page.screenshot();
    await keepShot(name, shot);
    const png = PNG.sync.read(shot);
    const pixel = (x, y) => "#" + [0, 1, 2].map((c) => png.data[(y * png.width + x) * 4 + c].toString(16).padStart(2, "0")).join("");
    assert.deepEqual([png.width, png.height], [800, 600]);
    assert.equal(pixel(20, 300), "#0f1117", "page ground");
    assert.equal(pixel(745, 300), "#1a1d29", "card");
    await context.close();
  }
});

test("start-up in normal mode: everything visible, no startup file", async () => {
  const { page, context, host, consoleLines } = await openPage(browser, pageServer.url);
  assert.deepEqual(await page.evaluate(() => startupFiles), []);
  assert.equal(await page.textContent("#rcMessage"), "");
  for (const id of ["#text", "#files", "#getBtn", "#checkBtn", "#sendBtn", "#mail", "#code"]) {
    assert.ok(await page.isVisible(id), id);
  }
  assert.ok(consoleLines.includes("startup: false null"));
  assert.ok(consoleLines.includes("mode: false"));
  assert.equal(host.callsOf("get_startup_state").length, 2);

  // After a reload the bridge is there again and start-up runs anew.
  await page.reload();
  await waitFor(() => host.callsOf("get_startup_state").length === 4);
  await page.waitForFunction(() => Array.isArray(window.startupFiles));
  await context.close();
});

test("start-up in file-send mode hides what does not apply", async () => {
  const path = "C:\\Users\\a\\doc \"1\".txt";
  const { page, context, consoleLines } = await openPage(browser, pageServer.url, { host: makeHost({ startup: [true, path] }) });
  assert.deepEqual(await page.evaluate(() => startupFiles), [path]);
  assert.equal(await page.textContent("#rcMessage"), "ファイル送信モード");
  const display = await page.evaluate(() =>
    ["text", "files", "checkBtn", "getBtn"].map((id) => document.getElementById(id).style.display));
  assert.deepEqual(display, ["none", "none", "none", "none"]);
  for (const visible of ["#code", "#mail", "#sendBtn", "text=メール送信", "#gpsStatus", "#result", "#link"]) {
    assert.ok(await page.isVisible(visible), visible);
  }
  assert.ok(consoleLines.includes(`startup: true ${path}`));
  assert.ok(consoleLines.includes("mode: true"));
  await context.close();
});

test("an empty startup path gives no startup file", async () => {
  const { page, context } = await openPage(browser, pageServer.url, { host: makeHost({ startup: [true, ""] }) });
  assert.deepEqual(await page.evaluate(() => startupFiles), []);
  assert.equal(await page.textContent("#rcMessage"), "ファイル送信モード");
  await context.close();
});

test("a refused startup-state request only reaches the console", async () => {
  const host = makeHost({ startup: [true, "C:\\a.txt"] });
  host.overrides.get_startup_state = () => ({ ok: false, error: "Command get_startup_state not allowed by ACL" });
  const { page, context, consoleLines, dialogs } = await openPage(browser, pageServer.url, { host, waitStartup: false });
  await waitFor(() => consoleLines.filter((l) => l === "Command get_startup_state not allowed by ACL").length === 2);
  assert.equal(await page.evaluate(() => typeof window.startupFiles), "undefined");
  assert.equal(await page.textContent("#rcMessage"), "");
  assert.ok(await page.isVisible("#text"));
  assert.equal(await page.textContent("#result"), "結果がここに表示されます");
  assert.deepEqual(dialogs, []);
  await context.close();
});

test("isFilePath accepts drive paths and absolute POSIX paths only", async () => {
  const { page, context } = await openPage(browser, pageServer.url);
  const cases = [
    ["C:\\", true], ["c:\\docs\\a.pdf", true], ["Z:\\x", true], ["/home/a/b.txt", true], ["/", true],
    ["C:/docs", false], ["1:\\x", false], ["\\\\server\\share\\x", false], ["C:", false], ["", false],
    ["x:\\y".replace("x", "é"), false], ["relative/a.txt", false],
  ];
  for (const [value, expected] of cases) {
    assert.equal(await page.evaluate((v) => isFilePath(v), value), expected, JSON.stringify(value));
  }
  for (const expression of ["5", "null", "undefined", "['C:\\\\a']", "({})"]) {
    assert.equal(await page.evaluate(`isFilePath(${expression})`), false, expression);
  }
  await context.close();
});

test("the share-code filter removes ASCII parentheses and commas from what is typed or pasted", async () => {
  const { page, context } = await openPage(browser, pageServer.url);
  await page.click("#code");
  await page.keyboard.type("a(b),c");
  assert.equal(await page.inputValue("#code"), "abc");
  await page.keyboard.insertText("（全角），(x,y)");
  assert.equal(await page.inputValue("#code"), "abc（全角），xy");
  await page.keyboard.press("Backspace");
  assert.equal(await page.inputValue("#code"), "abc（全角），x");
  // A value set by a script is left alone.
  await page.evaluate(() => { document.getElementById("code").value = "(kept,)"; });
  assert.equal(await page.inputValue("#code"), "(kept,)");
  await context.close();
});
