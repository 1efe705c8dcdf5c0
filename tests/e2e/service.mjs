// The client under test and its service, shared by the end-to-end suites.
// The client is build-e2e/host/lumvane, built with its service and QR script
// addresses pointing at the service these suites start, so nothing leaves
// the machine.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { once } from "node:events";
import fs from "node:fs";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { after, before } from "node:test";
import { fileURLToPath } from "node:url";
import { By } from "selenium-webdriver";
import { buildDir, WindowSuite } from "../../host/tests/window-harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const e2eBuildDir = process.env.LUMVANE_E2E_BUILD_DIR ?? path.resolve(here, "../../build-e2e");
export const client = path.join(e2eBuildDir, "host/lumvane");
const serverBinary = path.join(buildDir, "server/lumvane-server");

// The service address is baked into the client under test: read it from its build.
export const SERVICE = fs.readFileSync(path.join(e2eBuildDir, "CMakeCache.txt"), "utf8")
  .match(/^LUMVANE_SERVICE_URL:STRING=(.*)$/m)[1];

// Starts lumvane-server at the client's service address with a data folder of its own.
export async function startService(root, extraArgs = []) {
  const data = fs.mkdtempSync(path.join(root, "service-"));
  const { host, port } = new URL(SERVICE);
  const process_ = spawn(serverBinary, ["--listen", host, "--data", data, ...extraArgs],
    { stdio: ["ignore", "ignore", "pipe"] });
  let log = "";
  process_.stderr.on("data", (chunk) => { log += chunk; });
  for (let tries = 0; ; tries++) {
    try {
      if ((await fetch(`${SERVICE}/lumvane.json`)).ok) break;
    } catch {
      if (tries > 100 || process_.exitCode !== null) {
        throw new Error(`lumvane-server did not start on port ${port}: ${log}`);
      }
      await sleep(50);
    }
  }
  return {
    async stop() {
      if (process_.exitCode !== null) return;
      process_.kill("SIGTERM");
      await once(process_, "exit");
    },
  };
}

// The window suite of a describe block: started before its tests, with a
// folder for their files (`files`, set once started), and stopped after them.
export function useClientSuite() {
  const parts = { suite: new WindowSuite(), files: null };
  before(async () => {
    assert.ok(fs.existsSync(client), `no client under test at ${client}`);
    await parts.suite.start();
    parts.files = fs.mkdtempSync(path.join(parts.suite.home.root, "files-"));
  });
  after(() => parts.suite.stop());
  return parts;
}

const centre = async (element) => {
  const { x, y, width, height } = await element.getRect();
  return [x + width / 2, y + height / 2];
};

// Starts the client in file-send mode for `file` as a user does: without
// WebDriver, which would answer its file input itself. The location question
// is declined; `enterCode` and `clickSend` are the user's keyboard and mouse.
export async function launchFileSend(suite, file) {
  // Where the code field and the send button are, read from a WebDriver
  // session on the same window in the same mode.
  const probe = await suite.open(client, [file]);
  let codeField;
  let sendButton;
  try {
    const { driver } = probe;
    await driver.wait(async () =>
      (await driver.findElement(By.id("rcMessage")).getText()) === "ファイル送信モード", 30000);
    codeField = await centre(await driver.findElement(By.id("code")));
    sendButton = await centre(await driver.findElement(By.id("sendBtn")));
  } finally {
    await suite.close(probe);
  }
  const user = await suite.launch(client, [file]);
  // The page asks for the location as it starts, and is ready once it has
  // drawn the answer and the mode.
  await user.answer("位置情報", "Escape");
  await user.settle();
  return {
    ...user,
    enterCode: async (code) => {
      await user.click(...codeField);
      await user.type(code);
    },
    clickSend: () => user.click(...sendButton),
  };
}
