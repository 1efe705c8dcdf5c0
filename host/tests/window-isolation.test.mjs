// The window with a page of our own (build/host/lumvane-fixture): the bridge
// in place before the first page script and out of reach of frames and of
// remote documents, which may run no command and no granted operation; the
// location prompt; the document's own window.close().
import assert from "node:assert/strict";
import { once } from "node:events";
import http from "node:http";
import { after, before, describe, test } from "node:test";
import { execFileSync } from "node:child_process";
import { setTimeout as sleep } from "node:timers/promises";
import { By } from "selenium-webdriver";
import { call, closeSoon, fixtureBinary, WindowSuite, waitForFile } from "./window-harness.mjs";

// The location prompt is a window of its own, found by its title on the display.
function locationDialogs() {
  try {
    return execFileSync("xdotool", ["search", "--name", "^位置情報$"], { encoding: "utf8" }).split("\n").filter(Boolean);
  } catch {
    return [];  // xdotool exits 1 when nothing matches
  }
}

async function waitForDialog() {
  for (let tries = 0; tries < 100; tries++) {
    const found = locationDialogs();
    if (found.length) return found[0];
    await sleep(50);
  }
  throw new Error("no location prompt");
}

// Asks for the position; the page records each outcome in window.positions.
const ASK_POSITION = `(window.positions ??= [], navigator.geolocation.getCurrentPosition(
  () => positions.push("position"), (e) => positions.push("error " + e.code)))`;

async function positions(driver, count) {
  for (let tries = 0; tries < 100; tries++) {
    const seen = await driver.executeScript("return window.positions");
    if (seen.length >= count) return seen;
    await sleep(50);
  }
  throw new Error("no answer to the location request");
}

const ACL = (name) => `Command ${name} not allowed by ACL`;

// Sends a call straight onto the transport's event, past the bridge's own
// checks, and reports whether any reply came within a second.
const RAW_CALL = `
  const done = arguments[arguments.length - 1];
  let replied = false;
  document.addEventListener("lumvane:reply", () => { replied = true; });
  document.dispatchEvent(new CustomEvent("lumvane:call", { detail: JSON.stringify({
    id: 424242, cmd: "opener|open_url", args: { url: "https://example.com/raw" }, origin: "lumvane://localhost" }) }));
  setTimeout(() => done(replied), 1000);`;

describe("bridge isolation", { timeout: 120000 }, () => {
  const suite = new WindowSuite();
  let session;
  let driver;
  let server;
  let remote;

  before(async () => {
    // A remote origin: any page served from loopback over http.
    server = http.createServer((req, res) => {
      res.setHeader("Content-Type", "text/html");
      res.end(`<!DOCTYPE html><title>remote</title><p id="where">${req.url}</p>`);
    });
    server.listen(0, "127.0.0.1");
    await once(server, "listening");
    remote = `http://127.0.0.1:${server.address().port}`;
    await suite.start();
    session = await suite.open(fixtureBinary);
    driver = session.driver;
  });
  after(async () => {
    await suite.stop();
    server.close();
  });

  test("the bridge is there before the page's first script, and after a reload", async () => {
    const expected = {
      readyState: "loading",
      hostBridge: "object",
      invoke: "function",
      openUrl: "function",
      windowLabel: "main",
      pageWorldHandler: "undefined",
    };
    assert.deepEqual(await driver.executeScript("return window.firstScriptSaw"), expected);
    await driver.navigate().refresh();
    assert.deepEqual(await driver.executeScript("return window.firstScriptSaw"), expected);
    assert.equal(await driver.findElement(By.id("service")).getText(), "http://127.0.0.1:8787");
  });

  test("the location prompt waits for the user without holding the window, and is remembered", async () => {
    await driver.executeScript(ASK_POSITION);
    const dialog = await waitForDialog();
    // A dialog of the window: on top of it, holding its input, asking in Japanese.
    const props = execFileSync("xprop", ["-id", dialog, "WM_TRANSIENT_FOR", "_NET_WM_STATE"], { encoding: "utf8" });
    assert.match(props, /WM_TRANSIENT_FOR\(WINDOW\): window id # 0x[0-9a-f]+/);
    assert.match(props, /_NET_WM_STATE_MODAL/);
    assert.match(execFileSync("xdotool", ["search", "--name", "^Lumvane for Windows$"], { encoding: "utf8" }), /\d/);
    // The page and the host go on while the question is open.
    assert.deepEqual(await call(driver, `window.hostBridge.invoke("get_startup_state")`), { ok: true, value: [false, null] });
    assert.deepEqual(await driver.executeScript("return window.positions"), []);
    execFileSync("xdotool", ["windowfocus", "--sync", dialog, "key", "Escape"]);
    assert.deepEqual(await positions(driver, 1), ["error 1"]);  // PERMISSION_DENIED
    await driver.executeScript(ASK_POSITION);
    assert.deepEqual(await positions(driver, 2), ["error 1", "error 1"]);
    assert.deepEqual(locationDialogs(), []);
  });

  test("a frame, same-origin or remote, reaches neither commands nor operations", async () => {
    await driver.executeScript(`
      for (const [id, src] of [["remoteFrame", ${JSON.stringify(`${remote}/frame`)}], ["localFrame", "about:blank"]]) {
        const frame = document.createElement("iframe");
        frame.id = id; frame.src = src;
        document.body.append(frame);
      }`);
    await sleep(500);
    for (const id of ["remoteFrame", "localFrame"]) {
      await driver.switchTo().frame(await driver.findElement(By.id(id)));
      assert.equal(await driver.executeScript(
        "return typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.lumvane)"),
      "undefined", id);
      for (const [expression, name] of [
        [`window.hostBridge.invoke("get_startup_state")`, "get_startup_state"],
        [`window.hostBridge.invoke("read_file", {path: "/etc/hostname"})`, "read_file"],
        [`window.hostBridge.openUrl("https://example.com/from-frame")`, "opener|open_url"],
        [`window.hostBridge.currentWindow().close()`, "window|close"],
      ]) {
        assert.deepEqual(await call(driver, expression), { ok: false, error: ACL(name), type: "string" }, `${id}: ${name}`);
      }
      assert.equal(await driver.executeAsyncScript(RAW_CALL), false, id);
      await driver.switchTo().defaultContent();
    }
    // The top document still works, and nothing a frame asked for was opened.
    assert.deepEqual(await call(driver, `window.hostBridge.invoke("get_startup_state")`), { ok: true, value: [false, null] });
    await call(driver, `window.hostBridge.openUrl("https://example.com/sentinel-frames")`);
    await suite.waitForOpened("https://example.com/sentinel-frames");
    assert.ok(!suite.recorded().includes("https://example.com/from-frame"));
    assert.ok(!suite.recorded().includes("https://example.com/raw"));
  });

  test("a remote document in the window may run nothing", async () => {
    await driver.get(`${remote}/top`);
    assert.equal(await driver.findElement(By.id("where")).getText(), "/top");
    for (const [expression, name] of [
      [`window.hostBridge.invoke("get_startup_state")`, "get_startup_state"],
      [`window.hostBridge.invoke("read_file", {path: "/etc/hostname"})`, "read_file"],
      [`window.hostBridge.openUrl("https://example.com/from-remote")`, "opener|open_url"],
      [`window.hostBridge.invoke("opener|reveal_item_in_dir", {path: "/etc/hostname"})`, "opener|reveal_item_in_dir"],
      [`window.hostBridge.currentWindow().close()`, "window|close"],
    ]) {
      assert.deepEqual(await call(driver, expression), { ok: false, error: ACL(name), type: "string" }, name);
    }
    // The relay answers a raw call here, but the host refuses it just the same.
    assert.equal(await driver.executeAsyncScript(RAW_CALL), true);
    assert.equal(await driver.getCurrentUrl(), `${remote}/top`);

    // Back on the application's own page, everything works again.
    await driver.get("lumvane://localhost/index.html");
    assert.deepEqual(await call(driver, `window.hostBridge.invoke("get_startup_state")`), { ok: true, value: [false, null] });
    await call(driver, `window.hostBridge.openUrl("https://example.com/sentinel-remote")`);
    await suite.waitForOpened("https://example.com/sentinel-remote");
    const recorded = suite.recorded();
    assert.ok(!recorded.includes("https://example.com/from-remote"));
    assert.ok(!recorded.includes("https://example.com/raw"));
  });

  test("allowing location hands the request to the system's location service", async () => {
    await suite.close(session);
    const other = await suite.open(fixtureBinary);
    await other.driver.executeScript(ASK_POSITION);
    execFileSync("xdotool", ["windowfocus", "--sync", await waitForDialog(), "key", "alt+a"]);
    // Allowed: without a location service here the answer is POSITION_UNAVAILABLE, not a denial.
    const [outcome] = await positions(other.driver, 1);
    assert.ok(outcome === "position" || outcome === "error 2", outcome);
  });

  test("the document's own window.close() ends the process with exit code 0", async () => {
    // WebKit passes the request on only while the window has no history to
    // go back to, as browsers do; the page closes itself through the bridge.
    const { driver: fresh, exitFile } = suite.sessions.at(-1);
    await closeSoon(fresh, "window.close()");
    assert.equal(await waitForFile(exitFile), "0");
  });
});
