// Transfers through the real window against the real service, each beside
// curl doing the same transfer with the same service in the same run:
// file-send mode of 100 MiB and 10^9 bytes, and a receive of 100 MiB. Prints
// the wall time and the peak total resident memory of lumvane with its WebKit
// processes (sampled every 200 ms) above the idle window.
// Run through host/bench/transfer.sh.
import { execFileSync } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { By } from "selenium-webdriver";
import { memorySampler, treeRss, WindowSuite } from "../tests/window-harness.mjs";
import { client, launchFileSend, SERVICE, startService } from "../../tests/e2e/service.mjs";

const MiB = 1024 * 1024;
const cases = (process.env.LUMVANE_BENCH_CASES ?? "send-100MiB,send-1GB,receive-100MiB").split(",");

async function idleRss(pid) {
  let peak = 0;
  for (let i = 0; i < 10; i++) {
    peak = Math.max(peak, treeRss(pid));
    await sleep(200);
  }
  return peak;
}

function writeFile(file, size) {
  const out = fs.openSync(file, "w");
  const block = crypto.randomBytes(16 * MiB);
  for (let left = size; left > 0; left -= Math.min(left, block.length)) {
    fs.writeSync(out, block, 0, Math.min(left, block.length));
  }
  fs.closeSync(out);
}

// curl's time for the same request; NaN when the service refused it.
function curlSeconds(args) {
  const out = execFileSync("curl", ["-sS", "-o", "/dev/null", "-w", "%{time_total} %{http_code}", ...args],
    { encoding: "utf8" });
  const [seconds, status] = out.trim().split(" ");
  if (status !== "200") {
    console.error(`curl: HTTP ${status} for ${args.at(-1)}`);
    return Number.NaN;
  }
  return Number(seconds);
}

const button = (driver, label) => driver.findElement(By.xpath(`//button[normalize-space()="${label}"]`));
const pidOf = async (session) => {
  for (let tries = 0; tries < 100; tries++) {
    if (fs.existsSync(session.pidFile)) return Number(fs.readFileSync(session.pidFile, "utf8"));
    await sleep(50);
  }
  throw new Error("no pid");
};

async function waitFor(check, timeoutMs, what) {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    if (await check()) return;
    await sleep(100);
  }
  throw new Error(`timed out: ${what}`);
}

async function sendCase(suite, files, size, label) {
  const service = await startService(suite.home.root, ["--max-upload", "1000000000"]);
  const file = path.join(files, `${label}.bin`);
  writeFile(file, size);
  try {
    const curl = curlSeconds(["-F", "text=", "-F", `files=@${file}`, `${SERVICE}/Lumvane?mode=send&code=curl-${label}`]);
    // As a user starts it: WebKit then uploads the file from disk.
    const user = await launchFileSend(suite, file);
    await user.enterCode(`window-${label}`);
    const idle = await idleRss(user.pid);
    const memory = memorySampler(user.pid);
    const start = Date.now();
    await user.clickSend();
    const exit = await Promise.race([user.exited, sleep(1800000, "still open", { ref: false })]);
    const seconds = (Date.now() - start) / 1000;
    const peak = await memory.stop();
    const stored = await fetch(`${SERVICE}/Lumvane?mode=get&code=window-${label}`, { method: "HEAD" }).catch(() => null);
    return { label, size, curl, seconds, idle, peak, ok: exit === 0, note: `exit ${exit}`, stored: stored?.status };
  } finally {
    fs.rmSync(file, { force: true });
    await service.stop();
  }
}

async function receiveCase(suite, files, size, label) {
  const service = await startService(suite.home.root, ["--max-upload", "1000000000"]);
  const file = path.join(files, `${label}.bin`);
  writeFile(file, size);
  try {
    curlSeconds(["-F", "text=", "-F", `files=@${file}`, `${SERVICE}/Lumvane?mode=send&code=${label}`]);
    const curl = curlSeconds([`${SERVICE}/Lumvane?mode=get&code=${label}`]);
    const session = await suite.open(client);
    const { driver } = session;
    const pid = await pidOf(session);
    await driver.findElement(By.id("code")).sendKeys(label);
    const idle = await idleRss(pid);
    const memory = memorySampler(pid);
    const start = Date.now();
    const saved = path.join(suite.home.downloads, `${label}.bin`);
    let ok = false;
    try {
      await button(driver, "受信").click();
      let link;
      await waitFor(async () => (link = (await driver.findElements(By.linkText("ダウンロード")))[0]), 600000, "the link");
      var shownSeconds = (Date.now() - start) / 1000;
      await link.click();
      await waitFor(() => fs.existsSync(saved) && fs.statSync(saved).size === size, 600000, "the saved file");
      ok = true;
    } catch (err) {
      console.error(`${label}: ${err.message}`);
    } finally {
      var seconds = (Date.now() - start) / 1000;
      var peak = await memory.stop();
      await suite.close(session);
    }
    if (ok) ok = fs.readFileSync(saved).equals(fs.readFileSync(file));
    fs.rmSync(saved, { force: true });
    const note = `${ok ? "byte-exact" : "not saved whole"}, link shown after ${shownSeconds?.toFixed(1)} s`;
    return { label, size, curl, seconds, idle, peak, ok, note };
  } finally {
    fs.rmSync(file, { force: true });
    await service.stop();
  }
}

const suite = new WindowSuite();
await suite.start();
const files = fs.mkdtempSync(path.join(suite.home.root, "files-"));
const rows = [];
try {
  for (const name of cases) {
    const [kind, amount] = name.split("-");
    const size = amount === "1GB" ? 1e9 : Number.parseInt(amount, 10) * MiB;
    const run = kind === "send" ? sendCase : receiveCase;
    const row = await run(suite, files, size, name).catch((err) => ({ label: name, size, error: err.message }));
    rows.push(row);
    console.error(JSON.stringify(row));
  }
} finally {
  await suite.stop();
}

const mib = (bytes) => (bytes / MiB).toFixed(0);
console.log("| Transfer | Result | Window s | curl s | × curl | Idle MiB | Peak MiB | Above idle MiB | Limit MiB |");
console.log("|---|---|---|---|---|---|---|---|---|");
for (const r of rows) {
  if (r.error) {
    console.log(`| ${r.label} | failed: ${r.error} | | | | | | | |`);
    continue;
  }
  const limit = 2.5 * r.size + 300 * MiB;
  console.log(`| ${r.label} | ${r.ok ? "ok" : "FAILED"} (${r.note}) | ${r.seconds.toFixed(1)} | ${r.curl.toFixed(1)} | ` +
    `${(r.seconds / r.curl).toFixed(1)} | ${mib(r.idle)} | ${mib(r.peak)} | ${mib(r.peak - r.idle)} | ${mib(limit)} |`);
}
