// Drives the real lumvane window through WebKitWebDriver: a private driver per
// suite with temporary XDG folders (so the web view's profile, downloads and
// the system's URL handlers are the suite's own), one session per start of
// the program, and a recording handler that stands in for the browser, the
// mail program and the phone handler.
import { execFile, spawn } from "node:child_process";
import { once } from "node:events";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { WebDriver } from "selenium-webdriver";
import { Executor, HttpClient } from "selenium-webdriver/http/index.js";

const here = path.dirname(fileURLToPath(import.meta.url));
export const buildDir = process.env.LUMVANE_BUILD_DIR ?? path.resolve(here, "../../build");
export const realBinary = path.join(buildDir, "host/lumvane");
export const fixtureBinary = path.join(buildDir, "host/lumvane-fixture");

export async function freePort() {
  const server = net.createServer();
  server.listen(0, "127.0.0.1");
  await once(server, "listening");
  const { port } = server.address();
  server.close();
  await once(server, "close");
  return port;
}

const HANDLED_SCHEMES = ["http", "https", "mailto"];
// tel: goes to a handler whose program does not exist, so the system fails to
// open it and says why.
const BROKEN_SCHEMES = ["tel"];

// Temporary XDG folders with a recording .desktop handler as the default for
// the schemes the program hands to the system.
function makeHome() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), "lumvane-window-"));
  const dirs = {
    root,
    data: path.join(root, "data"),
    config: path.join(root, "config"),
    cache: path.join(root, "cache"),
    runtime: path.join(root, "runtime"),
    downloads: path.join(root, "home/Downloads"),
    record: path.join(root, "opened.txt"),
  };
  for (const dir of [dirs.data, dirs.config, dirs.cache, dirs.runtime, dirs.downloads]) {
    fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
  }
  const recorder = path.join(root, "record.sh");
  fs.writeFileSync(recorder, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${dirs.record}'\n`, { mode: 0o755 });
  fs.mkdirSync(path.join(dirs.data, "applications"), { recursive: true });
  fs.writeFileSync(path.join(dirs.data, "applications/lumvane-recorder.desktop"), [
    "[Desktop Entry]",
    "Type=Application",
    "Name=Recorder",
    `Exec=${recorder} %u`,
    "NoDisplay=true",
    `MimeType=${HANDLED_SCHEMES.map((s) => `x-scheme-handler/${s};`).join("")}`,
    "",
  ].join("\n"));
  fs.writeFileSync(path.join(dirs.data, "applications/lumvane-broken.desktop"), [
    "[Desktop Entry]",
    "Type=Application",
    "Name=Broken",
    `Exec=${path.join(root, "no-such-program")} %u`,
    "NoDisplay=true",
    `MimeType=${BROKEN_SCHEMES.map((s) => `x-scheme-handler/${s};`).join("")}`,
    "",
  ].join("\n"));
  fs.writeFileSync(path.join(dirs.config, "mimeapps.list"), [
    "[Default Applications]",
    ...HANDLED_SCHEMES.map((s) => `x-scheme-handler/${s}=lumvane-recorder.desktop`),
    ...BROKEN_SCHEMES.map((s) => `x-scheme-handler/${s}=lumvane-broken.desktop`),
    "",
  ].join("\n"));
  fs.writeFileSync(path.join(dirs.config, "user-dirs.dirs"), `XDG_DOWNLOAD_DIR="${dirs.downloads}"\n`);
  return dirs;
}

export class WindowSuite {
  async start() {
    this.home = makeHome();
    this.port = await freePort();
    this.env = {
      ...process.env,
      HOME: path.join(this.home.root, "home"),
      XDG_DATA_HOME: this.home.data,
      XDG_CONFIG_HOME: this.home.config,
      XDG_CACHE_HOME: this.home.cache,
      XDG_RUNTIME_DIR: this.home.runtime,
      NO_AT_BRIDGE: "1",
    };
    this.driverProcess = spawn("WebKitWebDriver", [`--port=${this.port}`], {
      env: this.env,
      stdio: ["ignore", "pipe", "pipe"],
    });
    // The program's own output arrives here too: kept for failure messages.
    this.driverLog = "";
    const keep = (chunk) => { this.driverLog = (this.driverLog + chunk).slice(-20000); };
    this.driverProcess.stdout.on("data", keep);
    this.driverProcess.stderr.on("data", keep);
    const url = `http://127.0.0.1:${this.port}`;
    for (let tries = 0; ; tries++) {
      try {
        const status = await fetch(`${url}/status`);
        if (status.ok) break;
      } catch {
        if (tries > 100) throw new Error(`WebKitWebDriver did not start: ${this.driverLog}`);
        await sleep(50);
      }
    }
    this.url = url;
  }

  // Starts the program (through a wrapper that records its exit code and pid)
  // and opens a session on its window.
  async open(binary, args = []) {
    const dir = fs.mkdtempSync(path.join(this.home.root, "run-"));
    const wrapper = path.join(dir, "run.sh");
    const exitFile = path.join(dir, "exit-code");
    const pidFile = path.join(dir, "pid");
    fs.writeFileSync(wrapper, [
      "#!/bin/sh",
      `${process.env.LUMVANE_DEBUG_PREFIX ?? ""} '${binary}' "$@" &`,
      "child=$!",
      `echo $child > '${pidFile}'`,
      "trap 'kill -TERM $child 2>/dev/null' TERM INT HUP",
      "wait $child; rc=$?",
      "while kill -0 $child 2>/dev/null; do wait $child; rc=$?; done",
      `echo $rc > '${exitFile}'`,
      "",
    ].join("\n"), { mode: 0o755 });
    const capabilities = {
      "webkitgtk:browserOptions": { binary: wrapper, args: ["--automation", ...args] },
    };
    const driver = await WebDriver.createSession(new Executor(new HttpClient(this.url)), capabilities);
    const session = { driver, exitFile, pidFile, closed: false };
    this.sessions = [...(this.sessions ?? []), session];
    return session;
  }

  // Starts the program as a user does, without WebDriver, which would answer
  // its file inputs itself. xdotool stands in for the user's mouse and
  // keyboard on its window; `exited` settles with the exit code.
  async launch(binary, args = []) {
    const child = spawn(binary, args, { env: this.env, stdio: ["ignore", "ignore", "pipe"] });
    let log = "";
    child.stderr.on("data", (chunk) => { log = (log + chunk).slice(-20000); });
    const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve(code ?? signal)));
    this.launched = [...(this.launched ?? []), child];
    const found = await xdotool("search", "--sync", "--onlyvisible", "--pid", String(child.pid));
    const window = found.trim().split("\n")[0];
    return {
      pid: child.pid,
      exited,
      log: () => log,
      // Waits for a window of the program titled `title` (a dialog) and
      // presses `key` on it. Keys go where the pointer is: GTK ignores keys
      // sent to a window directly.
      answer: async (title, key) => {
        const dialog = (await xdotool("search", "--sync", "--all", "--onlyvisible", "--pid", String(child.pid),
          "--name", title)).trim().split("\n")[0];
        await xdotool("mousemove", "--window", dialog, "10", "10");
        await xdotool("key", key);
      },
      // At a point of the page, in CSS pixels from the view's corner.
      click: (x, y) => xdotool("mousemove", "--window", window, String(Math.round(x)), String(Math.round(y)),
        "click", "1"),
      type: (text) => xdotool("type", "--delay", "30", text),
      // Waits until the window shows a page that has stopped changing: two
      // pictures half a second apart alike, and more than a blank view.
      settle: async (timeoutMs = 30000) => {
        const shots = [0, 1].map((i) => path.join(os.tmpdir(), `lumvane-shot-${child.pid}-${i}.png`));
        const end = Date.now() + timeoutMs;
        try {
          await run("import", ["-window", window, shots[0]]);
          for (let i = 1; ; i++) {
            await sleep(500);
            await run("import", ["-window", window, shots[i % 2]]);
            // compare answers the number of differing pixels on stderr, with exit code 1 when any differ.
            const differing = await run("compare", ["-metric", "AE", shots[0], shots[1], "null:"])
              .then(({ stderr }) => stderr, (err) => err.stderr ?? "");
            const colours = Number((await run("identify", ["-format", "%k", shots[0]])).stdout);
            if (Number.parseFloat(differing) === 0 && colours > 16) return;
            if (Date.now() > end) throw new Error("the window did not settle");
          }
        } finally {
          for (const shot of shots) fs.rmSync(shot, { force: true });
        }
      },
    };
  }

  async close(session) {
    if (session.closed) return;
    session.closed = true;
    try {
      await session.driver.quit();
    } catch {
      // The window may have gone already.
    }
    killIfRunning(session.pidFile);
  }

  async stop() {
    for (const session of this.sessions ?? []) await this.close(session);
    for (const child of this.launched ?? []) if (child.exitCode === null) child.kill("SIGTERM");
    if (this.driverProcess && this.driverProcess.exitCode === null) {
      this.driverProcess.kill("SIGTERM");
      await once(this.driverProcess, "exit");
    }
    if (this.home) {
      // The web and network processes outlive the window briefly and may
      // still write their caches into the folders: wait for them to end.
      await waitForProcessesGone(`XDG_CACHE_HOME=${this.home.cache}`);
      fs.rmSync(this.home.root, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
    }
  }

  recorded() {
    try {
      return fs.readFileSync(this.home.record, "utf8").split("\n").filter(Boolean);
    } catch {
      return [];
    }
  }

  // Waits until the recording handler has seen `url`.
  async waitForOpened(url, timeoutMs = 10000) {
    const end = Date.now() + timeoutMs;
    while (Date.now() < end) {
      if (this.recorded().includes(url)) return;
      await sleep(50);
    }
    throw new Error(`not opened: ${url}; opened: ${JSON.stringify(this.recorded())}`);
  }
}

const run = (program, args) => promisify(execFile)(program, args, { timeout: 20000 });

async function xdotool(...args) {
  return (await run("xdotool", args)).stdout;
}

function killIfRunning(pidFile) {
  try {
    const pid = Number(fs.readFileSync(pidFile, "utf8"));
    if (pid > 0) process.kill(pid, "SIGTERM");
  } catch {
    // Not started, or ended already.
  }
}

// Processes whose environment holds `entry` (here: the suite's own folders).
function processesWith(entry) {
  const found = [];
  for (const pid of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      if (fs.readFileSync(`/proc/${pid}/environ`, "latin1").split("\0").includes(entry)) found.push(Number(pid));
    } catch {
      // Ended meanwhile, or not ours to read.
    }
  }
  return found;
}

async function waitForProcessesGone(entry, timeoutMs = 10000) {
  const end = Date.now() + timeoutMs;
  let left = processesWith(entry);
  while (left.length > 0 && Date.now() < end) {
    await sleep(100);
    left = processesWith(entry);
  }
  for (const pid of left) {
    try {
      process.kill(pid, "SIGKILL");
    } catch {
      // Ended meanwhile.
    }
  }
}

// Resident memory of a process and all its descendants, in bytes.
export function treeRss(root) {
  const parents = new Map();
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, "utf8");
      parents.set(Number(entry), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
    } catch {
      // Ended meanwhile.
    }
  }
  let total = 0;
  const pending = [root];
  while (pending.length) {
    const pid = pending.pop();
    try {
      const rss = fs.readFileSync(`/proc/${pid}/status`, "utf8").match(/^VmRSS:\s+(\d+) kB/m);
      if (rss) total += Number(rss[1]) * 1024;
    } catch {
      continue;
    }
    for (const [child, parent] of parents) if (parent === pid) pending.push(child);
  }
  return total;
}

// Samples treeRss(pid) every 200 ms until stopped; the peak.
export function memorySampler(pid) {
  let peak = 0;
  let running = true;
  const done = (async () => {
    while (running) {
      peak = Math.max(peak, treeRss(pid));
      await sleep(200);
    }
  })();
  return { stop: async () => { running = false; await done; return peak; } };
}

export async function waitForFile(file, timeoutMs = 10000) {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    if (fs.existsSync(file) && fs.readFileSync(file, "utf8").trim() !== "") return fs.readFileSync(file, "utf8").trim();
    await sleep(50);
  }
  throw new Error(`no ${file}`);
}

// Runs a bridge call in the page and returns {ok, value} or {ok:false, error}.
export async function call(driver, expression) {
  return driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    Promise.resolve().then(() => ${expression}).then(
      (value) => done({ ok: true, value: value === undefined ? "<undefined>" : value }),
      (error) => done({ ok: false, error, type: typeof error }));
  `);
}

// Runs a closing statement shortly after the script returns: the window goes
// away with it, and WebDriver's answer must not depend on the race.
export async function closeSoon(driver, statement) {
  try {
    await driver.executeScript(`setTimeout(() => { ${statement}; }, 200); return true`);
  } catch {
    // The window may already be gone by the time WebDriver answers.
  }
}
