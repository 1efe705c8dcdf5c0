// The two Debian packages on this machine, as root: installed with dpkg -i
// (and apt-get install -f), the client started from /usr/bin under the
// display and closed, the service started the way its systemd unit starts it
// (systemd does not run here), then removed and purged. Packages of these
// names left from an earlier run are purged first.
// Run by scripts/test-deb.sh after scripts/package-deb.sh.
import assert from "node:assert/strict";
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { once } from "node:events";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import { fileURLToPath } from "node:url";
import { By } from "selenium-webdriver";
import { closeSoon, freePort, WindowSuite, waitForFile } from "../../../host/tests/window-harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const debDir = process.env.LUMVANE_DEB_DIR ?? path.resolve(here, "../../../build-deb");
const debs = fs.readdirSync(debDir).filter((name) => /^lumvane(-server)?_.*\.deb$/.test(name))
  .map((name) => path.join(debDir, name));
const PACKAGES = ["lumvane", "lumvane-server"];
const UNIT = "/lib/systemd/system/lumvane-server.service";
const DEFAULTS = "/etc/default/lumvane-server";
const STATE = "/var/lib/lumvane-server";
const ENABLED_LINK = "/etc/systemd/system/multi-user.target.wants/lumvane-server.service";

const run = (command, args, options = {}) => execFileSync(command, args, { encoding: "utf8", ...options });
const installed = (name) => spawnSync("dpkg-query", ["-W", "-f=${Status}", name], { encoding: "utf8" })
  .stdout.includes("install ok installed");
const accountExists = (database, name) => spawnSync("getent", [database, name]).status === 0;

// dpkg takes no lock timeout: other installs on this machine may hold the lock for a while.
async function dpkg(args) {
  for (let tries = 0; ; tries++) {
    const result = spawnSync("dpkg", args, { encoding: "utf8" });
    if (result.status === 0 || !/lock/i.test(result.stderr) || tries > 300) return result;
    await sleep(3000);
  }
}

const aptGet = (args) => spawnSync("apt-get", ["-y", "-o", "DPkg::Lock::Timeout=900", ...args],
  { encoding: "utf8", env: { ...process.env, DEBIAN_FRONTEND: "noninteractive" } });

// The unit's settings as systemd reads them (one value per key here).
function unitSettings() {
  const settings = {};
  for (const line of fs.readFileSync(UNIT, "utf8").split("\n")) {
    const match = line.match(/^([A-Za-z]+)=(.*)$/);
    if (match) settings[match[1]] = [...(settings[match[1]] ?? []), match[2]];
  }
  return settings;
}

describe("the Debian packages, installed", { timeout: 600000 }, () => {
  let files = [];

  before(async () => {
    assert.equal(debs.length, 2, `two packages expected in ${debDir}, found ${debs}`);
    const leftovers = PACKAGES.filter(installed);
    if (leftovers.length) await dpkg(["--purge", ...leftovers]);
    const install = await dpkg(["-i", ...debs]);
    if (install.status !== 0) {
      // Missing dependencies: apt-get completes them, as a user would.
      const fix = aptGet(["install", "-f"]);
      assert.equal(fix.status, 0, `apt-get install -f failed:\n${install.stderr}\n${fix.stderr}`);
    }
    for (const name of PACKAGES) assert.ok(installed(name), `${name} is not installed`);
    files = PACKAGES.flatMap((name) => run("dpkg", ["-L", name]).split("\n"))
      .filter((file) => file && fs.existsSync(file) && !fs.statSync(file).isDirectory());
  });
  after(async () => {
    const leftovers = PACKAGES.filter(installed);
    if (leftovers.length) await dpkg(["--purge", ...leftovers]);
  });

  test("both packages name the maintainer the build was given", () => {
    const cache = fs.readFileSync(path.join(debDir, "CMakeCache.txt"), "utf8");
    const maintainer = cache.match(/^LUMVANE_PACKAGE_MAINTAINER:STRING=(.+)$/m)?.[1];
    assert.ok(maintainer, "LUMVANE_PACKAGE_MAINTAINER is not in the build's cache");
    for (const deb of debs) assert.equal(run("dpkg-deb", ["-f", deb, "Maintainer"]).trim(), maintainer, deb);
  });

  test("the client's files are where the desktop looks", () => {
    for (const file of [
      "/usr/bin/lumvane",
      "/usr/share/applications/com.lumvane.tolvari.desktop",
      "/usr/share/icons/hicolor/48x48/apps/com.lumvane.tolvari.png",
      "/usr/share/icons/hicolor/256x256/apps/com.lumvane.tolvari.png",
      "/usr/share/man/man1/lumvane.1.gz",
    ]) assert.ok(files.includes(file), `${file} is not in the package`);
    run("desktop-file-validate", ["/usr/share/applications/com.lumvane.tolvari.desktop"]);
    const entry = fs.readFileSync("/usr/share/applications/com.lumvane.tolvari.desktop", "utf8");
    assert.match(entry, /^Exec=lumvane %f$/m);
    assert.doesNotMatch(entry, /^MimeType=/m);
  });

  test("the installed client shows its page and a close ends it with 0", async () => {
    const suite = new WindowSuite();
    await suite.start();
    try {
      const session = await suite.open("/usr/bin/lumvane");
      const driver = session.driver;
      assert.equal(await driver.getCurrentUrl(), "lumvane://localhost/index.html");
      assert.equal(await driver.getTitle(), "Lumvane for Windows");
      const send = await driver.findElement(By.xpath('//button[normalize-space()="送信"]'));
      assert.ok(await send.isDisplayed());
      assert.deepEqual(await driver.executeScript(
        "return new Promise((done) => window.hostBridge.invoke('get_startup_state').then(done))"), [false, null]);
      await closeSoon(driver, "window.hostBridge.currentWindow().close()");
      assert.equal(await waitForFile(session.exitFile, 15000), "0");
    } finally {
      await suite.stop();
    }
  });

  test("the service's unit: its own user, a state directory, a sandbox, flags from /etc/default", () => {
    const unit = unitSettings();
    assert.deepEqual(unit.User, ["lumvane-server"]);
    assert.deepEqual(unit.StateDirectory, ["lumvane-server"]);
    assert.deepEqual(unit.EnvironmentFile, [DEFAULTS]);
    for (const [key, value] of [["NoNewPrivileges", "yes"], ["ProtectSystem", "strict"], ["PrivateTmp", "yes"],
      ["ProtectHome", "yes"], ["PrivateDevices", "yes"], ["CapabilityBoundingSet", ""]]) {
      assert.deepEqual(unit[key], [value], key);
    }
    // systemd reads the unit offline too: every key known, the program present.
    const verify = spawnSync("systemd-analyze", ["verify", UNIT], { encoding: "utf8" });
    assert.equal(verify.stderr.split("\n").filter((line) => line.includes("lumvane-server.service")).join("\n"), "");
    assert.ok(accountExists("passwd", "lumvane-server") && accountExists("group", "lumvane-server"));
    const shell = run("getent", ["passwd", "lumvane-server"]).trim().split(":")[6];
    assert.match(shell, /nologin|false/);
    assert.ok(fs.lstatSync(ENABLED_LINK).isSymbolicLink(), "the unit is enabled");
    assert.deepEqual(run("dpkg-query", ["-W", "-f=${Conffiles}", "lumvane-server"]).trim().split(/\s+/)[0], DEFAULTS);
  });

  test("the installed service runs as its unit starts it and answers", async () => {
    const unit = unitSettings();
    const port = await freePort();
    const publicUrl = "http://share.test.invalid";
    // An administrator's edit of the flags file.
    fs.writeFileSync(DEFAULTS, fs.readFileSync(DEFAULTS, "utf8").replace(/^LUMVANE_SERVER_OPTS=.*$/m,
      `LUMVANE_SERVER_OPTS="--listen 127.0.0.1:${port} --public-url ${publicUrl}"`));
    // What systemd does before ExecStart: the state directory, owned by the
    // user, with the unit's mode; then the command as that user, without
    // privileges, its environment from the file, under the unit's umask.
    const user = unit.User[0];
    const group = unit.Group[0];
    fs.mkdirSync(STATE, { recursive: true });
    run("chown", [`${user}:${group}`, STATE]);
    fs.chmodSync(STATE, Number.parseInt(unit.StateDirectoryMode[0], 8));
    const service = spawn("setpriv", [`--reuid=${user}`, `--regid=${group}`, "--init-groups", "--no-new-privs",
      "--inh-caps=-all", "--bounding-set=-all", "--", "sh", "-c",
      `umask ${unit.UMask[0]}; set -a; . ${unit.EnvironmentFile[0]}; set +a; exec ${unit.ExecStart[0]}`],
    { stdio: ["ignore", "pipe", "pipe"], cwd: "/" });
    let output = "";
    service.stdout.on("data", (chunk) => { output += chunk; });
    service.stderr.on("data", (chunk) => { output += chunk; });
    try {
      const base = `http://127.0.0.1:${port}`;
      for (let tries = 0; ; tries++) {
        try {
          if ((await fetch(`${base}/lumvane.json`)).ok) break;
        } catch {
          assert.ok(tries < 200 && service.exitCode === null, `the service did not start:\n${output}`);
          await sleep(50);
        }
      }
      assert.match(output, new RegExp(`listening on http://127\\.0\\.0\\.1:${port} \\(data in ${STATE}\\)`));
      // The flags came from the file.
      assert.deepEqual(await (await fetch(`${base}/lumvane.json`)).json(),
        { wver: "1.8.0", wlink: `${publicUrl}/`, link: `${publicUrl}/` });
      const form = new FormData();
      form.append("text", "from the package");
      const sent = await (await fetch(`${base}/Lumvane?mode=send&code=deb-test`, { method: "POST", body: form })).json();
      assert.equal(sent.status, "ok");
      const received = await (await fetch(`${base}/Lumvane?mode=get&code=deb-test`)).json();
      assert.deepEqual(received.texts, ["from the package"]);
      // It runs as the service's user and keeps its data in the state directory, private to it.
      assert.equal(run("ps", ["-o", "user=", "-p", String(service.pid)]).trim(), user);
      const database = fs.statSync(path.join(STATE, "lumvane.db"));
      assert.equal(database.uid, Number(run("id", ["-u", user]).trim()));
      assert.equal(database.mode & 0o077, 0, "the database is private to the service");
    } finally {
      service.kill("SIGTERM");
      if (service.exitCode === null) await once(service, "exit");
    }
    assert.equal(service.exitCode, 0, output);
  });

  test("remove keeps configuration, account and shares; purge leaves nothing", async () => {
    const removed = await dpkg(["--remove", "lumvane-server"]);
    assert.equal(removed.status, 0, removed.stderr);
    assert.ok(!fs.existsSync("/usr/bin/lumvane-server"));
    assert.ok(fs.existsSync(DEFAULTS) && fs.existsSync(STATE) && accountExists("passwd", "lumvane-server"));

    const purged = await dpkg(["--purge", ...PACKAGES]);
    assert.equal(purged.status, 0, purged.stderr);
    for (const name of PACKAGES) {
      assert.equal(spawnSync("dpkg-query", ["-W", name]).status, 1, `${name} is still known to dpkg`);
    }
    const left = [...files, DEFAULTS, STATE, ENABLED_LINK,
      "/var/lib/systemd/deb-systemd-helper-enabled/lumvane-server.service.dsh-also",
      "/var/lib/systemd/deb-systemd-helper-masked/lumvane-server.service"]
      .filter((file) => fs.existsSync(file) || isLink(file));
    assert.deepEqual(left, []);
    assert.ok(!accountExists("passwd", "lumvane-server"), "the user is gone");
    assert.ok(!accountExists("group", "lumvane-server"), "the group is gone");
  });
});

function isLink(file) {
  try {
    return fs.lstatSync(file).isSymbolicLink();
  } catch {
    return false;
  }
}
