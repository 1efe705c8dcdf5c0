// The real build/host/lumvane under Xvfb, driven through WebKitWebDriver:
// the host bridge as the page sees it, the host commands, permissions, URL
// opening through the system's handler, the link-click rule, downloads, and
// the process's exit codes.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import crypto from "node:crypto";
import { once } from "node:events";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import { By, Key } from "selenium-webdriver";
import { call, closeSoon, realBinary, WindowSuite, waitForFile } from "./window-harness.mjs";

// WebKitWebDriver releases every button as the main one, so a middle click is
// made on the display itself. Without a window manager the window sits at 0,0.
async function middleClick(element) {
  const rect = await element.getRect();
  execFileSync("xdotool", ["mousemove", String(Math.round(rect.x + 3)), String(Math.round(rect.y + 3)), "click", "2"]);
}

const ACL = (name) => `Command ${name} not allowed by ACL`;
const ARGS_HEAD = "invalid args `path` for command `read_file`: ";

describe("the real window", { timeout: 150000 }, () => {
  const suite = new WindowSuite();
  let session;
  let driver;
  let files;

  before(async () => {
    await suite.start();
    files = fs.mkdtempSync(path.join(suite.home.root, "files-"));
    fs.writeFileSync(path.join(files, "three.bin"), Buffer.from([0, 10, 255]));
    fs.writeFileSync(path.join(files, "empty.bin"), Buffer.alloc(0));
    fs.writeFileSync(path.join(files, "big.bin"), Buffer.alloc(100000, 7));
    session = await suite.open(realBinary);
    driver = session.driver;
  });
  after(async () => {
    await suite.stop();
  });

  test("shows the page from the application origin under its title", async () => {
    assert.equal(await driver.getCurrentUrl(), "lumvane://localhost/index.html");
    assert.equal(await driver.getTitle(), "Lumvane for Windows");
    const size = await driver.executeScript("return [window.innerWidth, window.innerHeight]");
    assert.deepEqual(size, [800, 600]);
  });

  test("the bridge is in place, and again after a reload", async () => {
    const shape = `return [typeof window.hostBridge.invoke, typeof window.hostBridge.openUrl,
      window.hostBridge.currentWindow().label, typeof window.hostBridge.currentWindow().close]`;
    assert.deepEqual(await driver.executeScript(shape), ["function", "function", "main", "function"]);
    await driver.executeScript("window.beforeReload = true");
    await driver.navigate().refresh();
    assert.equal(await driver.executeScript("return window.beforeReload"), null);
    assert.deepEqual(await driver.executeScript(shape), ["function", "function", "main", "function"]);
    assert.deepEqual(await call(driver, `window.hostBridge.invoke("get_startup_state")`),
      { ok: true, value: [false, null] });
  });

  test("get_startup_state without a file argument, with or without arguments", async () => {
    assert.deepEqual(await call(driver, `window.hostBridge.invoke("get_startup_state", {path: "/x"})`),
      { ok: true, value: [false, null] });
  });

  // The bytes as the page sees them: [is a Uint8Array, its values].
  const readBytes = (p) => call(driver, `window.hostBridge.invoke("read_file", {path: ${JSON.stringify(p)}})
    .then((bytes) => [bytes instanceof Uint8Array, Array.from(bytes)])`);

  test("read_file answers the bytes as a Uint8Array, and none for what cannot be read", async () => {
    assert.deepEqual(await readBytes(path.join(files, "three.bin")), { ok: true, value: [true, [0, 10, 255]] });
    for (const unreadable of [path.join(files, "empty.bin"), path.join(files, "missing.bin"), files, ""]) {
      assert.deepEqual(await readBytes(unreadable), { ok: true, value: [true, []] }, unreadable);
    }
  });

  test("read_file refuses what is no regular file instead of waiting on it", async () => {
    const fifo = path.join(files, "pipe");
    execFileSync("mkfifo", [fifo]);
    for (const special of [fifo, "/dev/zero"]) {
      assert.deepEqual(await readBytes(special),
        { ok: false, error: `command read_file refused ${special}: not a regular file`, type: "string" }, special);
    }
    // The host went on answering.
    assert.deepEqual(await readBytes(path.join(files, "three.bin")), { ok: true, value: [true, [0, 10, 255]] });
  });

  test("each read is served once, and two reads at once each get their whole file", async () => {
    const result = await call(driver, `Promise.all([
      window.hostBridge.invoke("read_file", {path: ${JSON.stringify(path.join(files, "big.bin"))}}),
      window.hostBridge.invoke("read_file", {path: ${JSON.stringify(path.join(files, "three.bin"))}}),
    ]).then(([big, three]) => [big.length, big.every((b) => b === 7), Array.from(three)])`);
    assert.deepEqual(result, { ok: true, value: [100000, true, [0, 10, 255]] });
    // The address a read was served at answers nothing a second time.
    const again = await call(driver, `new Promise((resolve) => {
      const seen = [];
      document.addEventListener("lumvane:reply", (event) => seen.push(JSON.parse(event.detail)));
      window.hostBridge.invoke("read_file", {path: ${JSON.stringify(path.join(files, "three.bin"))}}).then(async () => {
        const bytesPath = seen.find((reply) => typeof reply.bytes === "string").bytes;
        resolve([bytesPath.startsWith("/.lumvane/file/"), (await fetch(bytesPath)).status]);
      });
    })`);
    assert.deepEqual(again, { ok: true, value: [true, 404] });
  });

  test("a file larger than one part arrives whole and in order, its address spent after", async () => {
    const large = path.join(files, "large.bin");
    const bytes = crypto.randomBytes(2 * 8 * 1024 * 1024 + 3);
    fs.writeFileSync(large, bytes);
    const result = await call(driver, `new Promise((resolve, reject) => {
      const seen = [];
      document.addEventListener("lumvane:reply", (event) => seen.push(JSON.parse(event.detail)));
      window.hostBridge.invoke("read_file", {path: ${JSON.stringify(large)}}).then(async (read) => {
        const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", read));
        const bytesPath = seen.find((reply) => typeof reply.bytes === "string").bytes;
        resolve([read instanceof Uint8Array, read.length, Array.from(digest, (b) => b.toString(16).padStart(2, "0")).join(""),
          (await fetch(bytesPath)).status]);
      }, reject);
    })`);
    const digest = crypto.createHash("sha256").update(bytes).digest("hex");
    assert.deepEqual(result, { ok: true, value: [true, bytes.length, digest, 404] });
  });

  test("read_file refusals and unknown names are texts", async () => {
    const cases = [
      [`window.hostBridge.invoke("read_file", {})`, ARGS_HEAD + "command read_file missing required key path"],
      [`window.hostBridge.invoke("read_file")`, ARGS_HEAD + "command read_file missing required key path"],
      [`window.hostBridge.invoke("read_file", {path: 5})`, ARGS_HEAD + "invalid type: integer `5`, expected a string"],
      [`window.hostBridge.invoke("read_file", new Uint8Array([1, 2]))`,
        ARGS_HEAD + "command read_file expected a value for key path but the IPC call used a bytes payload"],
      [`window.hostBridge.invoke("Read_File", {path: "/etc/hostname"})`, "Command Read_File not found"],
      [`window.hostBridge.invoke("app|name")`, ACL("app|name")],
      [`window.hostBridge.invoke("event|listen", {event: "x", handler: 1})`, ACL("event|listen")],
      [`window.hostBridge.openUrl("https://example.com/", "firefox")`,
        "Not allowed to open url https://example.com/ with firefox"],
    ];
    for (const [expression, refusal] of cases) {
      assert.deepEqual(await call(driver, expression), { ok: false, error: refusal, type: "string" }, expression);
    }
  });

  test("URL opening hands accepted URLs to the system's handler and refuses the rest", async () => {
    for (const url of ["https://example.com/opened?q=1", "http://example.com/plain", "mailto:a@example.com"]) {
      assert.deepEqual(await call(driver, `window.hostBridge.openUrl(${JSON.stringify(url)})`),
        { ok: true, value: "<undefined>" }, url);
      await suite.waitForOpened(url);
    }
    const refused = ["ftp://example.com/x", "HTTPS://example.com/caps", "file:///etc/passwd", "data:text/plain,x",
      " https://example.com/space"];
    for (const url of refused) {
      assert.deepEqual(await call(driver, `window.hostBridge.openUrl(${JSON.stringify(url)})`),
        { ok: false, error: `Not allowed to open url ${url}`, type: "string" }, url);
    }
    // Accepted, but the system cannot open it: rejected with the system's words.
    const failed = await call(driver, `window.hostBridge.openUrl("tel:+81312345678")`);
    assert.equal(failed.ok, false);
    assert.equal(failed.type, "string");
    assert.ok(failed.error.length > 0 && !failed.error.startsWith("Not allowed"), failed.error);
    assert.equal(await driver.getCurrentUrl(), "lumvane://localhost/index.html");
    const recorded = suite.recorded();
    for (const url of [...refused, "tel:+81312345678"]) assert.ok(!recorded.includes(url.trim()), url);
  });

  test("link clicks: taken to the system or left to the view", async () => {
    await driver.executeScript(`
      window.pageMarker = "kept";
      const box = document.createElement("div");
      box.style.cssText = "position:fixed;left:0;top:0;z-index:99999;background:#fff;display:flex;flex-direction:column";
      box.innerHTML = [
        '<a id="blank" target="_blank" href="https://example.com/blank">blank</a>',
        '<a id="ctrl" href="http://example.com/ctrl">ctrl</a>',
        '<a id="shift" href="http://example.com/shift">shift</a>',
        '<a id="caps" target="_blank" href="HTTPS://EXAMPLE.com/Caps">caps</a>',
        '<a id="mail" target="_blank" href="mailto:b@example.com">mail</a>',
        '<a id="nested" target="_blank" href="mailto:nested@example.com"><span id="inner">nested</span></a>',
        '<a id="data" target="_blank" href="data:text/plain,x">data</a>',
        '<a id="prevented" target="_blank" href="https://example.com/prevented">prevented</a>',
        '<a id="middle" href="https://example.com/middle">middle</a>',
      ].join("");
      document.body.prepend(box);
      document.getElementById("prevented").addEventListener("click", (e) => e.preventDefault());
    `);
    const element = (id) => driver.findElement(By.id(id));
    await element("blank").click();
    await suite.waitForOpened("https://example.com/blank");
    await driver.actions().keyDown(Key.CONTROL).click(await element("ctrl")).keyUp(Key.CONTROL).perform();
    await suite.waitForOpened("http://example.com/ctrl");
    await driver.actions().keyDown(Key.SHIFT).click(await element("shift")).keyUp(Key.SHIFT).perform();
    await suite.waitForOpened("http://example.com/shift");
    await element("caps").click();
    await suite.waitForOpened("https://example.com/Caps");
    await element("mail").click();
    await suite.waitForOpened("mailto:b@example.com");
    await element("inner").click();
    await suite.waitForOpened("mailto:nested@example.com");

    // Left alone: the view's new-window request is refused, nothing opens.
    await element("data").click();
    await element("prevented").click();
    await middleClick(await element("middle"));
    await call(driver, `window.hostBridge.openUrl("https://example.com/sentinel")`);
    await suite.waitForOpened("https://example.com/sentinel");
    await sleep(300);
    const recorded = suite.recorded();
    for (const url of ["data:text/plain,x", "https://example.com/prevented", "https://example.com/middle"]) {
      assert.ok(!recorded.includes(url), `${url} was opened`);
    }
    assert.equal((await driver.getAllWindowHandles()).length, 1);
    assert.equal(await driver.getCurrentUrl(), "lumvane://localhost/index.html");
    assert.equal(await driver.executeScript("return window.pageMarker"), "kept");
  });

  test("a mailto: navigation goes to the system's handler and the page stays", async () => {
    await driver.executeScript(`window.pageMarker = "before mail"; location.href = "mailto:nav@example.com?subject=hi"`);
    await suite.waitForOpened("mailto:nav@example.com?subject=hi");
    assert.equal(await driver.getCurrentUrl(), "lumvane://localhost/index.html");
    assert.equal(await driver.executeScript("return window.pageMarker"), "before mail");
  });

  test("downloads land in the download folder, never outside it, never over a file, and are reported", async () => {
    const downloads = suite.home.downloads;
    fs.writeFileSync(path.join(downloads, "keep.txt"), "original");
    await driver.executeScript(`
      window.hostDownloads = [];
      window.addEventListener("hostdownload", (event) => hostDownloads.push(event.detail));
      for (const [id, name, text] of [["d1", "keep.txt", "first"], ["d2", "../../escape.txt", "second"],
                                      ["d3", "bill\u202etxt.exe", "third"]]) {
        const a = document.createElement("a");
        a.id = id; a.download = name; a.href = URL.createObjectURL(new Blob([text])); a.textContent = id;
        a.style.cssText = "position:fixed;left:0;z-index:99999;background:#fff;top:" + (170 + 30 * id[1]) + "px";
        document.body.append(a);
      }`);
    await driver.findElement(By.id("d1")).click();
    await driver.findElement(By.id("d2")).click();
    await driver.findElement(By.id("d1")).click();
    await driver.findElement(By.id("d3")).click();
    const end = Date.now() + 10000;
    const expected = { "keep.txt": "original", "keep (1).txt": "first", "keep (2).txt": "first", "escape.txt": "second",
      "bill_txt.exe": "third" };  // WebKit already replaces the override; the host drops what it lets through
    let seen = {};
    let reports = [];
    while (Date.now() < end) {
      seen = Object.fromEntries(fs.readdirSync(downloads).map((n) => [n, fs.readFileSync(path.join(downloads, n), "utf8")]));
      reports = await driver.executeScript("return window.hostDownloads");
      if (Object.keys(expected).every((n) => seen[n] === expected[n]) && reports.length === 4) break;
      await sleep(100);
    }
    assert.deepEqual(seen, expected);
    assert.ok(!fs.existsSync(path.join(suite.home.root, "escape.txt")));
    const reported = reports.map((r) => [path.basename(r.path), path.dirname(r.path), r.error]).sort();
    assert.deepEqual(reported, ["bill_txt.exe", "escape.txt", "keep (1).txt", "keep (2).txt"].map((n) => [n, downloads, null]));
  });

  test("a download that breaks off is reported with its error", async () => {
    // A server that promises more than it sends, then hangs up.
    const server = http.createServer((req, res) => {
      res.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": "1000000",
        "Content-Disposition": "attachment; filename=\"cut.bin\"" });
      res.write(Buffer.alloc(1000));
      setTimeout(() => res.destroy(), 100);
    });
    server.listen(0, "127.0.0.1");
    await once(server, "listening");
    try {
      await driver.executeScript(`window.hostDownloads = [];
        const a = document.createElement("a");
        a.id = "cut"; a.href = "http://127.0.0.1:${server.address().port}/cut.bin"; a.textContent = "cut";
        a.style.cssText = "position:fixed;left:0;top:320px;z-index:99999;background:#fff";
        document.body.append(a);`);
      await driver.findElement(By.id("cut")).click();
      let reports = [];
      for (let tries = 0; tries < 100 && reports.length === 0; tries++) {
        await sleep(100);
        reports = await driver.executeScript("return window.hostDownloads");
      }
      assert.equal(reports.length, 1);
      assert.equal(reports[0].path, path.join(suite.home.downloads, "cut.bin"));
      assert.equal(typeof reports[0].error, "string");
      assert.ok(reports[0].error.length > 0);
      assert.equal(await driver.getCurrentUrl(), "lumvane://localhost/index.html");
    } finally {
      server.close();
    }
  });

  test("currentWindow().close() ends the process with exit code 0", async () => {
    // The window goes away with the call, so the script does not wait for it.
    await closeSoon(driver, "window.hostBridge.currentWindow().close()");
    assert.equal(await waitForFile(session.exitFile), "0");
  });
  test("the startup file argument reaches the page unchanged", async () => {
    await suite.close(session);  // the driver runs one session at a time
    for (const arg of ["C:\\a\\b.txt", "/tmp/x y.txt"]) {
      const other = await suite.open(realBinary, ["--flag", arg, "/tmp/later.txt"]);
      const first = await call(other.driver, `window.hostBridge.invoke("get_startup_state")`);
      const second = await call(other.driver, `window.hostBridge.invoke("get_startup_state", {})`);
      assert.deepEqual(first, { ok: true, value: [true, arg] });
      assert.deepEqual(second, first);
      await suite.close(other);
    }
  });

});

test("without a display the start fails with exit code 101 and an error line", async () => {
  const env = { ...process.env };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const child = spawn(realBinary, [], { env, stdio: ["ignore", "ignore", "pipe"] });
  let stderr = "";
  child.stderr.on("data", (chunk) => { stderr += chunk; });
  const [code] = await once(child, "exit");
  assert.equal(code, 101);
  assert.match(stderr, /^error: .+/);
});
