// A user's downloads, end to end: the real program in a real window, the yt-dlp stand-in as its
// child, driven through WebDriver.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, existsSync, rmSync } from "node:fs";
import path from "node:path";
import { By, until } from "selenium-webdriver";
import {
  startEnvironment,
  openProgram,
  chooseOpenLog,
  screenshot,
  readClipboard,
  button,
  withProgram,
} from "../harness.mjs";

const standin = (scenario) => `https://standin.test/${scenario}`;
const timeout = 20000;

let environment;

before(async () => {
  environment = await startEnvironment();
});

after(async () => {
  await environment?.stop();
});

const byText = (text) => By.xpath(`//*[normalize-space(text())=${JSON.stringify(text)}]`);
const containing = (text) => By.xpath(`//*[contains(text(), ${JSON.stringify(text)})]`);

async function typeUrl(driver, url) {
  const input = await driver.findElement(By.css("input"));
  await input.clear();
  await input.sendKeys(url);
}

async function textOf(driver, locator) {
  return (await driver.wait(until.elementLocated(locator), timeout)).getText();
}

test("a download shows its stages and numbers, then the finished file, which the file manager shows", async () => {
  await withProgram(environment, async (driver) => {
    screenshot(environment, "idle");
    await typeUrl(driver, standin("slow?steps=6&ms=3000&title=Первое видео"));
    await driver.findElement(button("Скачать")).click();

    await driver.wait(until.elementLocated(button("Отмена")), timeout);
    await driver.wait(until.elementLocated(containing("%")), timeout);
    await driver.wait(until.elementLocated(containing("Осталось: ")), timeout);
    await driver.wait(until.elementLocated(containing("Скорость: ")), timeout);
    screenshot(environment, "downloading");

    await driver.wait(until.elementLocated(byText("Загрузка завершена:")), timeout);
    const expected = path.join(environment.downloads, "Первое видео.mp4");
    assert.ok(existsSync(expected), "the stand-in wrote the file");
    const pathButton = await driver.findElement(button(expected));
    screenshot(environment, "finished");

    await pathButton.click();
    await driver.wait(async () => environment.readShownUris().length > 0, timeout);
    const uris = environment.readShownUris();
    assert.equal(uris.length, 1);
    assert.ok(uris[0].startsWith("file:///"));
    assert.equal(decodeURIComponent(uris[0].slice("file://".length)), expected);

    await driver.findElement(button("Скачать другое видео")).click();
    await driver.wait(until.elementLocated(byText("Вставьте ссылку, чтобы начать загрузку")), timeout);
    assert.equal(await driver.findElement(By.css("input")).getAttribute("value"), "");
  });
});

test("the developer log of a download holds its header, notes, stages, progress and result", async () => {
  const log = path.join(environment.root, "qorx", "Кромлет-developer.log");
  const text = readFileSync(log, "utf8");
  const lines = text.split("\n");
  assert.match(lines[0], /^\[backend\] started download id=1$/);
  assert.equal(lines[1], `[url] ${standin("slow?steps=6&ms=3000&title=Первое видео")}`);
  assert.equal(lines[2], "[hint] raw yt-dlp output will appear below");
  assert.equal(lines[3], "");
  for (const needle of [
    "[stdout] [binary] using embedded yt-dlp ",
    "[stdout] [network] no proxy detected",
    "[stdout] [network] impersonating chrome",
    "[stdout] [runtime] no JavaScript runtime detected",
    "[status] Запуск yt-dlp…",
    "[status] Получение информации о видео…",
    "[status] Загрузка…",
    "[progress] ",
    "[status] Завершение…",
  ]) {
    assert.ok(
      lines.some((line) => line.startsWith(needle)),
      `the log has a line starting ${needle}`,
    );
  }
  const last = lines.filter(Boolean).at(-1);
  assert.equal(last, `[result] success output=${path.join(environment.downloads, "Первое видео.mp4")}`);
});

test('cancelling while yt-dlp is silent ends the download with "Отменено" and the numbers at 0', async () => {
  await withProgram(environment, async (driver) => {
    await typeUrl(driver, standin("silent"));
    await driver.findElement(button("Скачать")).click();
    const cancel = await driver.wait(until.elementLocated(button("Отмена")), timeout);
    await cancel.click();
    await driver.wait(until.elementLocated(byText("Отменено")), timeout);
    assert.equal(await driver.findElement(By.css("input")).getAttribute("value"), standin("silent"));
    assert.ok(await driver.findElement(button("Скачать")).isEnabled());
    // The numbers are back at 0: the next start shows 0.0% from the beginning.
    const state = await driver.executeScript("return document.body.innerText");
    assert.ok(!state.includes("Осталось: "));
  });
});

test('a failing download shows "Ошибка при загрузке" with the HTTP 403 advice', async () => {
  await withProgram(environment, async (driver) => {
    await typeUrl(driver, standin("http403"));
    await driver.findElement(button("Скачать")).click();
    await driver.wait(until.elementLocated(byText("Ошибка при загрузке")), timeout);
    const advice = await textOf(driver, containing("Сервер отказал в доступе (HTTP 403)."));
    assert.match(advice, /Код yt-dlp: 1\. Подробности доступны в меню «Лог»\.$/);
    screenshot(environment, "ended-with-error");
  });
});

test('a second press of "Скачать" before the download has started is refused and the first goes on', async () => {
  await withProgram(environment, async (driver) => {
    await typeUrl(driver, standin("slow?steps=4&ms=1500&title=Второе"));
    // Both presses in one script task, so the page cannot have heard "started" in between.
    await driver.executeScript(`
      const start = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Скачать');
      start.click();
      start.click();
    `);
    await driver.wait(until.elementLocated(byText("Загрузка уже выполняется")), timeout);
    await driver.wait(until.elementLocated(byText("Загрузка завершена:")), timeout);
    assert.ok(existsSync(path.join(environment.downloads, "Второе.mp4")));
  });
});

test("the log view shows the lines as they arrive, copies them, and closes back to the progress", async () => {
  await withProgram(environment, async (driver) => {
    // Ordinary lines a second apart after one progress step, then silence until cancelled.
    const steps = [
      "out=[download] Destination: Третье.mp4",
      "out=10|100|NA|NA|NA|1",
      "sleep=1500",
      "out=[download] second line",
      "sleep=1500",
      "out=[download] third line",
      "hang",
    ];
    await typeUrl(
      driver,
      standin(`script/${steps.map((step) => step.replace(/ /g, "%20").replace(/\|/g, "%7C")).join("/")}`),
    );
    await driver.findElement(button("Скачать")).click();
    await driver.wait(until.elementLocated(button("Отмена")), timeout);

    await chooseOpenLog(environment);
    const block = await driver.wait(until.elementLocated(By.css("pre")), timeout);
    assert.equal(await driver.executeScript("return location.hash"), "#/log");
    await driver.wait(
      async () => (await block.getText()).includes("[stdout] [binary] using embedded yt-dlp"),
      timeout,
    );
    const before = (await block.getText()).split("\n").length;
    await driver.wait(async () => (await block.getText()).split("\n").length > before, timeout);
    screenshot(environment, "log-view");

    await driver.findElement(button("Скопировать лог")).click();
    const copied = await driver.wait(async () => {
      try {
        const text = readClipboard(environment);
        return text.includes("[stdout] [network] impersonating chrome") ? text : false;
      } catch {
        return false;
      }
    }, timeout);
    assert.ok(copied.startsWith("[stdout] [bootstrap] using embedded yt-dlp"));

    await driver.findElement(By.css('button[aria-label="Закрыть лог"]')).click();
    await driver.wait(until.elementLocated(button("Отмена")), timeout);
    assert.equal(await driver.executeScript("return location.hash"), "#/");
    await driver.wait(until.elementLocated(byText("10.0%")), timeout);
    await driver.findElement(button("Отмена")).click();
    await driver.wait(until.elementLocated(byText("Отменено")), timeout);
  });
});

test("closing the window during a download ends the program with 0 and leaves yt-dlp running", async () => {
  const pidFile = environment.env.QORX_STANDIN_PID_FILE;
  rmSync(pidFile, { force: true });
  rmSync(environment.env.QORX_E2E_EXIT_FILE, { force: true });
  const driver = await openProgram(environment);
  await driver.wait(until.elementLocated(button("Скачать")), timeout);
  await typeUrl(driver, standin("silent"));
  await driver.findElement(button("Скачать")).click();
  await driver.wait(until.elementLocated(button("Отмена")), timeout);
  await driver.wait(async () => existsSync(pidFile), timeout);
  const pid = Number(readFileSync(pidFile, "utf8"));
  await driver.quit();

  const exitFile = environment.env.QORX_E2E_EXIT_FILE;
  const deadline = Date.now() + timeout;
  while (!existsSync(exitFile) && Date.now() < deadline) {
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  assert.equal(readFileSync(exitFile, "utf8").trim(), "0");
  assert.doesNotThrow(() => process.kill(pid, 0), "yt-dlp is still running");
  process.kill(pid, "SIGKILL");
  const log = readFileSync(path.join(environment.root, "qorx", "Кромлет-developer.log"), "utf8");
  assert.ok(!log.includes("[result]"), "no result line for a download cut short");
});
