// Real files through the real window against the real service: a large
// file-send and a large receive arrive byte for byte, under their names.
import assert from "node:assert/strict";
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import { By } from "selenium-webdriver";
import { memorySampler, treeRss, waitForFile } from "../../host/tests/window-harness.mjs";
import { client, launchFileSend, SERVICE, startService, useClientSuite } from "./service.mjs";

const MiB = 1024 * 1024;

// Pseudo-random bytes, so a shifted or repeated block cannot pass for the file.
function writeRandomFile(file, size) {
  const out = fs.openSync(file, "w");
  for (let left = size; left > 0;) {
    const block = crypto.randomBytes(Math.min(left, 16 * MiB));
    fs.writeSync(out, block);
    left -= block.length;
  }
  fs.closeSync(out);
}

const digest = (bytes) => crypto.createHash("sha256").update(bytes).digest("hex");
const fileDigest = (file) => digest(fs.readFileSync(file));

const button = (driver, label) => driver.findElement(By.xpath(`//button[normalize-space()="${label}"]`));

describe("large files through the window", { timeout: 600000 }, () => {
  const e2e = useClientSuite();
  const { suite } = e2e;

  test("file-send mode sends 200 MiB and the service holds exactly its bytes", async (t) => {
    const service = await startService(suite.home.root, ["--max-upload", "300MiB"]);
    t.after(() => service.stop());
    const file = path.join(e2e.files, "大きな資料.bin");
    writeRandomFile(file, 200 * MiB);
    const expected = fileDigest(file);
    const session = await suite.open(client, [file]);
    t.after(() => suite.close(session));
    const { driver } = session;

    await driver.wait(async () => (await driver.findElement(By.id("rcMessage")).getText()) === "ファイル送信モード", 15000);
    await driver.findElement(By.id("code")).sendKeys("large-send");
    await button(driver, "送信").click();
    // The window closes itself once the service took the file.
    assert.equal(await waitForFile(session.exitFile, 240000), "0");
    fs.rmSync(file);

    const answer = await (await fetch(`${SERVICE}/Lumvane?mode=get&code=large-send`)).json();
    assert.equal(answer.status, "ok");
    assert.deepEqual(answer.files.map((f) => f.filename), ["大きな資料.bin"]);
    assert.equal(digest(Buffer.from(answer.files[0].content, "base64")), expected);
  });

  test("file-send mode as a user starts it uploads the file from disk, picked by the host", async (t) => {
    const service = await startService(suite.home.root, ["--max-upload", "300MiB"]);
    t.after(() => service.stop());
    const file = path.join(e2e.files, "ユーザーの資料.bin");
    writeRandomFile(file, 200 * MiB);
    const expected = fileDigest(file);

    const user = await launchFileSend(suite, file);
    await user.enterCode("picked-send");
    const idle = treeRss(user.pid);
    const memory = memorySampler(user.pid);
    await user.clickSend();
    const exitCode = await Promise.race([user.exited, sleep(120000, "still open", { ref: false })]);
    assert.equal(exitCode, 0, user.log());
    // WebKit read the file from disk: the client never held its bytes.
    const above = (await memory.stop()) - idle;
    assert.ok(above < 100 * MiB, `the client grew by ${Math.round(above / MiB)} MiB`);

    const answer = await (await fetch(`${SERVICE}/Lumvane?mode=get&code=picked-send`)).json();
    assert.deepEqual(answer.files.map((f) => f.filename), ["ユーザーの資料.bin"]);
    assert.equal(digest(Buffer.from(answer.files[0].content, "base64")), expected);
  });

  test("a received 60 MiB file is saved byte-exact under its name", async (t) => {
    const service = await startService(suite.home.root);
    t.after(() => service.stop());
    const bytes = crypto.randomBytes(60 * MiB);
    const name = "受信テスト 60.bin";
    const form = new FormData();
    form.append("text", "");
    form.append("files", new Blob([bytes]), name);
    const sent = await (await fetch(`${SERVICE}/Lumvane?mode=send&code=large-get`, { method: "POST", body: form })).json();
    assert.equal(sent.status, "ok");

    const session = await suite.open(client);
    t.after(() => suite.close(session));
    const { driver } = session;
    await driver.findElement(By.id("code")).sendKeys("large-get");
    await button(driver, "受信").click();
    const link = await driver.wait(async () => (await driver.findElements(By.linkText("ダウンロード")))[0], 120000);
    await link.click();

    const saved = path.join(suite.home.downloads, name);
    const size = () => (fs.existsSync(saved) ? fs.statSync(saved).size : -1);
    const end = Date.now() + 180000;
    while (size() < bytes.length && Date.now() < end) await sleep(200);
    assert.equal(size(), bytes.length);
    assert.equal(fileDigest(saved), digest(bytes));
    // The host's report of the save reaches the page.
    await driver.wait(async () => (await driver.findElement(By.id("result")).getText()).includes(`保存しました: ${saved}`),
      30000, "the save was not reported");
  });
});
