// The WebView2 relay with the real bridge scripts in headless Chromium. The
// web view's message channel (window.chrome.webview) exists only in WebView2,
// so a stand-in records what the relay posts and lets each test answer as
// the host does: with PostWebMessageAsString of {id,session,ok,value|bytes|error}.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { after, before, beforeEach, describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = (path) => fileURLToPath(new URL(path, import.meta.url));
const bridgeScripts = ["1-transport.js", "2-host-bridge.js", "3-opener.js", "4-link-click.js"].map((name) =>
  readFileSync(here(`../../../bridge/${name}`), "utf8"));
// As the host wraps them (relay_script in host/src/app_config.cpp).
const relay = `(() => {\n"use strict";\n${readFileSync(here("channel.js"), "utf8")}\n${
  readFileSync(here("../../../bridge/relay.js"), "utf8")}\n})();\n`;

// The host's end of the channel, in every frame as WebView2 has it.
const channelStandIn = `(() => {
  const listeners = [];
  const posted = [];
  window.chrome = window.chrome || {};
  window.chrome.webview = {
    postMessage: (message) => posted.push(message),
    addEventListener: (type, listener) => { if (type === "message") listeners.push(listener); },
  };
  window.__host = {
    posted,
    send: (text) => listeners.forEach((listener) => listener({ data: text })),
  };
})();`;

let browser;
let page;

before(async () => {
  browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--no-sandbox"] });
});
after(async () => {
  await browser?.close();
});

beforeEach(async () => {
  page = await browser.newPage();
  for (const script of [channelStandIn, ...bridgeScripts, relay]) await page.addInitScript(script);
  // Served here as the host serves the application origin.
  await page.route("http://lumvane.localhost/**", (route) =>
    route.fulfill({ contentType: "text/html", body: `<iframe srcdoc="<p>frame</p>"></iframe>` }));
  await page.goto("http://lumvane.localhost/index.html");
});

// Starts calls in the page; they settle into window.settled[i].
async function startCalls(calls) {
  await page.evaluate((calls) => {
    window.settled = [];
    calls.forEach(([command, args], i) => {
      window.hostBridge.invoke(command, args).then(
        (value) => { window.settled[i] = { resolved: value }; },
        (error) => { window.settled[i] = { rejected: error }; });
    });
  }, calls);
  return page.evaluate(() => window.__host.posted.map((text) => JSON.parse(text)));
}

const answer = (reply) => page.evaluate((text) => window.__host.send(text), JSON.stringify(reply));
const settled = () => page.evaluate(() => window.settled);

describe("WebView2 relay", () => {
  test("posts one object per call with its session beside it, and settles each call by its own answer", async () => {
    const posted = await startCalls([["get_startup_state", {}], ["read_file", { path: "C:\\a.txt" }]]);
    assert.equal(posted.length, 2);
    const session = posted[0].session;
    assert.match(session, /^[0-9a-f]+$/);
    assert.deepEqual(posted[0], { id: posted[0].id, cmd: "get_startup_state", args: {}, session });
    assert.deepEqual(posted[1], { id: posted[1].id, cmd: "read_file", args: { path: "C:\\a.txt" }, session });
    assert.notEqual(posted[0].id, posted[1].id);

    // Answered in the other order.
    await answer({ id: posted[1].id, session, ok: false, error: "Command read_file not allowed by ACL" });
    await answer({ id: posted[0].id, session, ok: true, value: [true, "C:\\a.txt"] });
    assert.deepEqual(await settled(), [
      { resolved: [true, "C:\\a.txt"] },
      { rejected: "Command read_file not allowed by ACL" },
    ]);
  });

  test("a call cannot bring a session of its own", async () => {
    await page.evaluate(() => document.dispatchEvent(new CustomEvent("lumvane:call", {
      detail: JSON.stringify({ id: 9, cmd: "get_startup_state", args: {}, session: "forged" }),
    })));
    const [posted] = await page.evaluate(() => window.__host.posted.map((text) => JSON.parse(text)));
    assert.notEqual(posted.session, "forged");
  });

  test("a bytes answer resolves with a Uint8Array fetched once from the application origin", async () => {
    const [call] = await startCalls([["read_file", { path: "C:\\b.bin" }]]);
    const requested = [];
    await page.route("http://lumvane.localhost/.lumvane/file/**", (route) => {
      requested.push(new URL(route.request().url()).pathname);
      route.fulfill({ contentType: "application/octet-stream", body: Buffer.from([0, 10, 255]) });
    });
    await answer({ id: call.id, session: call.session, ok: true, bytes: "/.lumvane/file/0123" });
    await page.waitForFunction(() => window.settled.length === 1);
    const outcome = await page.evaluate(() => {
      const value = window.settled[0].resolved;
      return [value instanceof Uint8Array, Array.from(value)];
    });
    assert.deepEqual(outcome, [true, [0, 10, 255]]);
    assert.deepEqual(requested, ["/.lumvane/file/0123"]);
  });

  test("an answer for another document's session settles nothing", async () => {
    const [call] = await startCalls([["get_startup_state", {}]]);
    await answer({ session: "0000", id: call.id, ok: true, value: "stale" });
    await answer({ id: call.id, ok: true, value: "no session" });
    assert.deepEqual(await settled(), []);
    await answer({ session: call.session, id: call.id, ok: true, value: "fresh" });
    assert.deepEqual(await settled(), [{ resolved: "fresh" }]);
  });

  test("every document gets a session of its own", async () => {
    const [first] = await startCalls([["get_startup_state", {}]]);
    await page.reload();
    const [second] = await startCalls([["get_startup_state", {}]]);
    assert.notEqual(first.session, second.session);
  });

  test("frames post nothing to the host", async () => {
    const frame = page.frames().find((candidate) => candidate !== page.mainFrame());
    const outcome = await frame.evaluate(async () => {
      // The relay is not there to hear a hand-made call event either.
      document.dispatchEvent(new CustomEvent("lumvane:call", {
        detail: JSON.stringify({ id: 1, cmd: "get_startup_state", args: {} }),
      }));
      const refusal = await window.hostBridge.invoke("get_startup_state", {}).catch((error) => error);
      return { refusal, posted: window.__host.posted.length };
    });
    assert.deepEqual(outcome, { refusal: "Command get_startup_state not allowed by ACL", posted: 0 });
  });
});
