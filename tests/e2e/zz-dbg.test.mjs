import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { By } from "selenium-webdriver";
import { WindowSuite } from "/work/main/host/tests/window-harness.mjs";
import { client, SERVICE, startService } from "/work/main/tests/e2e/service.mjs";
import { setTimeout as sleep } from "node:timers/promises";
test("dbg", async () => {
  const suite = new WindowSuite();
  await suite.start();
  const service = await startService(suite.home.root, ["--latest-version", "1.9.0", "--download-url", "https://example.org/x"]);
  const files = fs.mkdtempSync(path.join(suite.home.root, "files-"));
  const f = path.join(files, "a b.pdf");
  fs.writeFileSync(f, Buffer.from([1,2,3]));
  const s = await suite.open(client, [f]);
  await sleep(3000);
  try { const a = await s.driver.switchTo().alert(); console.log("ALERT", await a.getText()); await a.dismiss(); } catch (e) { console.log("no alert", e.message); }
  console.log("RC", await s.driver.findElement(By.id("rcMessage")).getText());
  await s.driver.findElement(By.id("code")).sendKeys("file-mode");
  await s.driver.findElement(By.id("sendBtn")).click();
  await sleep(4000);
  console.log("RESULT", await s.driver.findElement(By.id("result")).getText());
  console.log("EXIT", fs.existsSync(s.exitFile));
  await service.stop();
  await suite.stop();
});
