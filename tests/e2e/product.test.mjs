// The whole product as a user meets it: the real lumvane window under Xvfb,
// driven through WebKitWebDriver, against the real lumvane-server on loopback.
// The client under test is build-e2e/host/lumvane, built with its service and
// QR script addresses pointing at the service these tests start, so nothing
// leaves the machine.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import { By, until } from "selenium-webdriver";
import { waitForFile } from "../../host/tests/window-harness.mjs";
import { client, SERVICE, startService, useClientSuite } from "./service.mjs";
import { decodeQrDataUrl } from "../../page/tests/qr-decode.mjs";

async function receiveFromService(code) {
  const response = await fetch(`${SERVICE}/Lumvane?mode=get&code=${encodeURIComponent(code)}`);
  return response.json();
}

async function waitForText(driver, id, pattern, timeoutMs = 15000) {
  const element = await driver.findElement(By.id(id));
  await driver.wait(async () => pattern.test(await element.getText()), timeoutMs,
    `#${id} never matched ${pattern}`);
  return element.getText();
}

const value = (driver, id) => driver.executeScript(`return document.getElementById("${id}").value`);
const button = (driver, label) => driver.findElement(By.xpath(`//button[normalize-space()="${label}"]`));
// The QR code carries the link with non-ASCII characters percent-encoded, the
// same address to every scanner.
const qrForm = (link) => link.replace(/[^\x00-\x7f]/gu, (c) => encodeURIComponent(c));

describe("Lumvane end to end", { timeout: 300000 }, () => {
  const e2e = useClientSuite();
  const { suite } = e2e;

  // WebKitWebDriver serves one session at a time: each test ends its own.
  async function open(t, args = []) {
    const session = await suite.open(client, args);
    t.after(() => suite.close(session));
    return session;
  }

  test("send a text and two files, see the QR code, receive and download them", async (t) => {
    const service = await startService(suite.home.root);
    t.after(() => service.stop());
    const report = { name: "報告書 A.txt", bytes: Buffer.from("第1四半期\r\nok\n", "utf8") };
    const data = { name: "data.bin", bytes: Buffer.from(Array.from({ length: 2048 }, (_, i) => (i * 7) % 256)) };
    for (const file of [report, data]) fs.writeFileSync(path.join(e2e.files, file.name), file.bytes);
    // A file of the same name already in the download folder must survive.
    fs.writeFileSync(path.join(suite.home.downloads, report.name), "older file");

    const { driver } = await open(t);
    const code = "写真 共有-1";
    const text = "こんにちは <b>&</b> \"quoted\"";
    await driver.findElement(By.id("code")).sendKeys(code);
    await driver.findElement(By.id("text")).sendKeys(text);
    await driver.findElement(By.id("files")).sendKeys(
      [report, data].map((f) => path.join(e2e.files, f.name)).join("\n"));
    await button(driver, "送信").click();

    await waitForText(driver, "result", /送信完了/);
    const answer = JSON.parse(await driver.findElement(By.css("#result pre")).getText());
    assert.equal(answer.status, "ok");
    assert.equal(answer.code, code);
    assert.deepEqual(answer.files, [
      { filename: report.name, size: report.bytes.length },
      { filename: data.name, size: data.bytes.length },
    ]);
    assert.deepEqual([await value(driver, "code"), await value(driver, "text")], ["", ""]);
    assert.equal(await driver.executeScript(`return document.getElementById("files").files.length`), 0);

    const qr = decodeQrDataUrl(await driver.executeScript(
      `return document.querySelector("#qr canvas").toDataURL("image/png")`));
    assert.equal(qr.bytes.toString("utf8"), qrForm(`${SERVICE}/${code}`));

    await driver.findElement(By.id("code")).sendKeys(code);
    await button(driver, "受信").click();
    await waitForText(driver, "result", /受信成功/);
    assert.equal(await driver.findElement(By.css("#result pre")).getText(), text);
    const shownNames = await driver.executeScript(
      `return [...document.querySelectorAll("#result div[style]")].map((d) => d.firstChild.textContent)`);
    assert.deepEqual(shownNames, [`📄 ${report.name}`, `📄 ${data.name}`]);

    for (const link of await driver.findElements(By.linkText("ダウンロード"))) await link.click();
    const saved = path.join(suite.home.downloads, "報告書 A (1).txt");
    await waitForFile(path.join(suite.home.downloads, data.name), 15000);
    await waitForFile(saved, 15000);
    await driver.wait(async () => fs.readFileSync(path.join(suite.home.downloads, data.name)).equals(data.bytes), 5000);
    assert.deepEqual(fs.readFileSync(saved), report.bytes);
    assert.equal(fs.readFileSync(path.join(suite.home.downloads, report.name), "utf8"), "older file");
  });

  test("file-send mode sends the startup file and closes; without a service it stays open", async (t) => {
    const service = await startService(suite.home.root);
    t.after(() => service.stop());
    const startupFile = path.join(e2e.files, "a b.pdf");
    const bytes = Buffer.from([0x25, 0x50, 0x44, 0x46, 0, 10, 13, 255, 128]);
    fs.writeFileSync(startupFile, bytes);

    const first = await open(t, [startupFile]);
    const { driver } = first;
    await waitForText(driver, "rcMessage", /^ファイル送信モード$/);
    for (const id of ["text", "files", "checkBtn", "getBtn"]) {
      assert.equal(await driver.findElement(By.id(id)).isDisplayed(), false, id);
    }
    for (const id of ["code", "mail", "sendBtn"]) {
      assert.equal(await driver.findElement(By.id(id)).isDisplayed(), true, id);
    }
    await driver.findElement(By.id("code")).sendKeys("file-mode");
    await driver.findElement(By.id("sendBtn")).click();
    assert.equal(await waitForFile(first.exitFile, 15000), "0");
    const stored = await receiveFromService("file-mode");
    assert.deepEqual(stored.files, [{ filename: "a b.pdf", content: bytes.toString("base64") }]);
    assert.deepEqual(stored.texts, []);  // the hidden text area sends an empty text, stored as none

    await suite.close(first);
    await service.stop();
    const second = await open(t, [startupFile]);
    await waitForText(second.driver, "rcMessage", /^ファイル送信モード$/);
    await second.driver.findElement(By.id("code")).sendKeys("no-service");
    await second.driver.findElement(By.id("sendBtn")).click();
    const shown = await waitForText(second.driver, "result", /サービスに接続できませんでした/);
    assert.doesNotMatch(shown, /送信完了/);
    await sleep(1000);
    assert.equal(fs.existsSync(second.exitFile), false, "the window closed after a failed send");
    assert.equal(await second.driver.getTitle(), "Lumvane for Windows");
  });

  test("mail share hands the mail program the link and the expiry, and empties the form", async (t) => {
    const service = await startService(suite.home.root);
    t.after(() => service.stop());
    const { driver } = await open(t);
    await driver.executeScript("window.pageBeforeMail = true");
    await driver.findElement(By.id("mail")).sendKeys("friend@example.org");
    await driver.findElement(By.id("code")).sendKeys(" メール共有 ");
    await driver.findElement(By.id("text")).sendKeys("本文");
    await button(driver, "メール送信").click();

    await driver.wait(() => suite.recorded().some((url) => url.startsWith("mailto:")), 15000, "no mail opened");
    const sentAt = Date.now();
    const mailto = suite.recorded().find((url) => url.startsWith("mailto:"));
    const prefix = "mailto:friend%40example.org?subject=Lumvane&body=";
    assert.ok(mailto.startsWith(prefix), mailto);
    const lines = decodeURIComponent(mailto.slice(prefix.length)).split("\n");
    assert.equal(lines.length, 4);
    assert.equal(lines[0], "【Lumvaneクイック共有】");
    assert.equal(lines[1], "メールであなたにファイルが共有されました。");
    const expiry = lines[2].match(/^(\d{4})\/(\d{2})\/(\d{2}) (\d{2}):(\d{2}):(\d{2})までにダウンロードしてください。$/);
    assert.ok(expiry, lines[2]);
    const [, y, mo, d, h, mi, s] = expiry.map(Number);
    const ahead = new Date(y, mo - 1, d, h, mi, s).getTime() - sentAt;
    assert.ok(ahead > 6 * 60 * 1000 && ahead <= 7 * 60 * 1000 + 1000, `expiry ${ahead} ms ahead`);
    assert.equal(lines[3], `${SERVICE}/メール共有`);

    assert.equal((await receiveFromService("メール共有")).texts[0], "本文");
    assert.equal(await driver.executeScript("return window.pageBeforeMail"), true);
    for (const id of ["code", "text", "mail"]) assert.equal(await value(driver, id), "", id);
  });

  test("a newer version is offered and its page opens; the shortcut link is filled", async (t) => {
    const service = await startService(suite.home.root, ["--latest-version", "1.9.0",
      "--download-url", "https://example.org/lumvane/download",
      "--shortcut-url", "https://example.org/lumvane/shortcut"]);
    t.after(() => service.stop());
    const { driver } = await open(t);
    await driver.wait(until.alertIsPresent(), 15000);
    const dialog = await driver.switchTo().alert();
    assert.equal(await dialog.getText(),
      "新しいバージョンがあります\n\n現在: 1.8\n最新: 1.9.0\n\nダウンロードページを開きますか？");
    await dialog.accept();
    await suite.waitForOpened("https://example.org/lumvane/download");

    const link = await driver.findElement(By.id("link"));
    await driver.wait(async () => (await link.getText()) === "Appleショートカットリンク", 10000);
    assert.equal(await link.getAttribute("href"), "https://example.org/lumvane/shortcut");
    assert.equal(await link.getAttribute("target"), "_blank");
  });

  test("the official-site link opens in the system's browser and the page stays", async (t) => {
    const service = await startService(suite.home.root);
    t.after(() => service.stop());
    const { driver } = await open(t);
    const before = await driver.getCurrentUrl();
    await driver.findElement(By.linkText("公式サイト")).click();
    await suite.waitForOpened(`${SERVICE}/`);
    assert.equal(await driver.getCurrentUrl(), before);
    assert.equal(await driver.getTitle(), "Lumvane for Windows");
  });
});
