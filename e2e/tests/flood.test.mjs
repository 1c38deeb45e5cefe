// yt-dlp flooding the log, end to end: every line reaches the open log view in order, and the page
// keeps taking keys meanwhile. A functional check with generous limits, not a timing.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync, rmSync } from "node:fs";
import path from "node:path";
import { By, until } from "selenium-webdriver";
import { startEnvironment, openProgram, readClipboard, button } from "../harness.mjs";

const lines = 20000;
const floodLimit = 60000;
const timeout = 20000;

let environment;

before(async () => {
  environment = await startEnvironment();
});

after(async () => {
  await environment?.stop();
});

const floodLine = /^\[stdout\] \[download\] standin flood line (\d+)$/;

// The numbers of the flood's lines in a log text, in the order they stand there.
const floodNumbers = (text) =>
  text
    .split("\n")
    .map((line) => floodLine.exec(line))
    .filter(Boolean)
    .map((match) => Number(match[1]));

// Where the program keeps its developer log: its private folder in the runtime folder, or in the
// temporary one.
const developerLog = () =>
  [path.join(environment.env.XDG_RUNTIME_DIR, "qorx"), path.join(environment.temp, `qorx-${process.geteuid()}`)]
    .map((folder) => path.join(folder, "Кромлет-developer.log"))
    .find((file) => existsSync(file));

// The number of the last flood line in a text, or -1.
const lastFloodNumber = (text) => {
  const matches = [...text.matchAll(/standin flood line (\d+)\n/g)];
  return matches.length ? Number(matches.at(-1)[1]) : -1;
};

async function waitUntilTheProgramEnded(exitFile) {
  // A web process that held a long log takes a moment to end; the folders go only after it.
  const deadline = Date.now() + timeout;
  while (!existsSync(exitFile) && Date.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 100));
  await new Promise((resolve) => setTimeout(resolve, 1000));
}

function assertEveryLineInOrder(text, what) {
  const numbers = floodNumbers(text);
  assert.equal(numbers.length, lines, `${what}: the number of flood lines`);
  const misplaced = numbers.findIndex((number, i) => number !== i);
  assert.equal(misplaced, -1, `${what}: line ${misplaced} is out of order`);
}

test("a flood of 20,000 lines reaches the open log view whole and in order while keys still reach the page", async () => {
  const exitFile = environment.env.QORX_E2E_EXIT_FILE;
  rmSync(exitFile, { force: true });
  const driver = await openProgram(environment);
  try {
    await driver.wait(until.elementLocated(button("Скачать")), timeout);
    await driver.findElement(By.css("input")).sendKeys(`https://standin.test/flood?lines=${lines}`);
    // A field of its own for the keys, since the download's field is disabled while it runs and
    // the log view has none.
    const focused = await driver.executeScript(`
      const probe = document.createElement('input');
      probe.id = 'probe';
      probe.style.cssText = 'position:fixed;left:0;bottom:0;z-index:2147483647';
      document.body.appendChild(probe);
      probe.focus();
      return document.activeElement === probe;`);
    assert.ok(focused, "the key probe has the focus");

    // Pressed and the log view opened in one script, so that the view is open for every line.
    await driver.executeScript(`
      [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Скачать').click();
      location.hash = '#/log';`);
    execFileSync("xdotool", ["type", "--delay", "0", "k"], {
      env: { ...process.env, DISPLAY: environment.display },
    });

    const last = `[stdout] [download] standin flood line ${lines - 1}`;
    await driver.wait(
      () =>
        driver.executeScript(
          `return document.querySelector('pre')?.textContent.slice(-1000).includes(${JSON.stringify(last)}) ?? false;`,
        ),
      floodLimit,
      "the last line in the log view",
    );
    await driver.wait(
      async () => (await driver.executeScript("return document.getElementById('probe').value;")) === "k",
      timeout,
      "the key typed during the flood",
    );

    // Wherever it is scrolled to, the view shows the line that belongs there and can reach every
    // line: the blocks out of sight stand in for their lines with heights that hold once they come
    // into sight. Checked before anything
    // reads the rendered text, which lays out every block.
    const misplaced = await driver.executeScript(`return (async () => {
      const pre = document.querySelector('pre');
      const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 50)));
      const style = getComputedStyle(pre);
      const lineHeight = parseFloat(style.lineHeight);
      const top = parseFloat(style.paddingTop) + parseFloat(style.borderTopWidth);
      // The number of the log line at the view's top edge, counted from the text.
      const lineAtTop = () => {
        const range = document.caretRangeFromPoint(pre.getBoundingClientRect().left + 24, pre.getBoundingClientRect().top + top + lineHeight / 2);
        let line = 0;
        const walker = document.createTreeWalker(pre, NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node && node !== range.startContainer; node = walker.nextNode()) {
          line += node.data.split('\\n').length - 1;
        }
        return line + range.startContainer.data.slice(0, range.startOffset).split('\\n').length - 1;
      };
      const lineCount = pre.textContent.split('\\n').length;
      const wrong = [];
      for (const fraction of [0.25, 0.5, 0.75, 1]) {
        pre.scrollTop = (pre.scrollHeight - pre.clientHeight) * fraction;
        await frame();
        await frame();
        const expected = Math.round(pre.scrollTop / lineHeight);
        const shown = lineAtTop();
        if (Math.abs(shown - expected) > 1) wrong.push({ fraction, expected, shown });
        // Every line can be scrolled to.
        if (pre.scrollHeight < lineCount * lineHeight) wrong.push({ fraction, scrollHeight: pre.scrollHeight, lineCount });
      }
      return wrong;
    })();`);
    assert.deepEqual(misplaced, []);

    // What the view shows, as rendered, and what selecting it gives: one line feed between lines.
    const block = await driver.findElement(By.css("pre"));
    const shown = await block.getText();
    assertEveryLineInOrder(shown, "the log view");
    assert.ok(shown.split("\n").includes(last));
    assert.doesNotMatch(shown, /\n\n/);
    const selected = await driver.executeScript(`
      const selection = getSelection();
      selection.selectAllChildren(document.querySelector('pre'));
      const text = selection.toString();
      selection.removeAllRanges();
      return text;`);
    assert.equal(selected.replace(/\n$/, ""), shown);

    // "Скопировать лог" copies the same text.
    await driver.findElement(button("Скопировать лог")).click();
    const copied = await driver.wait(() => {
      try {
        const text = readClipboard(environment);
        return text.includes(last) ? text : false;
      } catch {
        return false;
      }
    }, timeout);
    assert.equal(copied, shown);
  } finally {
    await driver.quit().catch(() => {});
    await waitUntilTheProgramEnded(exitFile);
  }
});

test("a flood without end goes no faster than the page takes it, and its cancel comes after every line read", async () => {
  const exitFile = environment.env.QORX_E2E_EXIT_FILE;
  rmSync(exitFile, { force: true });
  const driver = await openProgram(environment);
  try {
    await driver.wait(until.elementLocated(button("Скачать")), timeout);
    await driver.findElement(By.css("input")).sendKeys("https://standin.test/flood?lines=1000000000000");
    await driver.executeScript(`
      [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Скачать').click();
      location.hash = '#/log';`);

    // The program reads yt-dlp's lines, and writes them to its log, only as the page takes them:
    // the log is never more than the events waiting for the page ahead of the view, however long
    // the flood goes on.
    const shownNumber = () =>
      driver.executeScript(`
        const text = document.querySelector('pre')?.textContent.slice(-2000) ?? '';
        const matches = [...text.matchAll(/standin flood line (\\d+)\\n/g)];
        return matches.length ? Number(matches.at(-1)[1]) : -1;`);
    await driver.wait(async () => (await shownNumber()) >= 0, timeout, "the first flood line in the log view");
    let furthestAhead = 0;
    for (let sample = 0; sample < 10; ++sample) {
      await new Promise((resolve) => setTimeout(resolve, 500));
      const shown = await shownNumber();
      const logged = lastFloodNumber(readFileSync(developerLog(), "utf8"));
      furthestAhead = Math.max(furthestAhead, logged - shown);
    }
    assert.ok(furthestAhead < 5000, `the developer log ran ${furthestAhead} lines ahead of the page`);

    await driver.executeScript("location.hash = '#/';");
    await driver.wait(until.elementLocated(button("Отмена")), timeout);
    await driver.findElement(button("Отмена")).click();
    await driver.wait(until.elementLocated(By.xpath('//*[normalize-space(text())="Отменено"]')), timeout);

    // Every line that the program read is in the log view, in order, before the cancel's result.
    const logText = readFileSync(developerLog(), "utf8");
    assert.match(logText, /\[result\] cancelled by user\n$/);
    const lastRead = lastFloodNumber(logText);
    await driver.executeScript("location.hash = '#/log';");
    const shown = await driver.wait(
      () =>
        driver.executeScript(`
          const pre = document.querySelector('pre');
          if (!pre) return null;
          const numbers = [...pre.textContent.matchAll(/standin flood line (\\d+)\\n/g)].map((m) => Number(m[1]));
          return { count: numbers.length, misplaced: numbers.findIndex((n, i) => n !== i), last: numbers.at(-1) };`),
      timeout,
      "the log view",
    );
    assert.deepEqual(shown, { count: lastRead + 1, misplaced: -1, last: lastRead });
  } finally {
    await driver.quit().catch(() => {});
    await waitUntilTheProgramEnded(exitFile);
  }
});
