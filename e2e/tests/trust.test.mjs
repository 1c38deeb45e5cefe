// The page's trust boundary, end to end: the real program in a real window, driven through
// WebDriver, with content of other origins put into its page.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import http from "node:http";
import { By, until } from "selenium-webdriver";
import { startEnvironment, button, withProgram } from "../harness.mjs";

const timeout = 20000;

let environment;
let server;
let requests = 0;

before(async () => {
  environment = await startEnvironment();
  // A loopback page of another origin.
  server = http.createServer((request, response) => {
    requests += 1;
    response.writeHead(200, { "content-type": "text/html; charset=utf-8" });
    response.end("<!doctype html><title>elsewhere</title><p>elsewhere</p>");
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
});

after(async () => {
  await new Promise((resolve) => server?.close(resolve) ?? resolve());
  await environment?.stop();
});

const remoteUrl = () => `http://127.0.0.1:${server.address().port}/`;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

test("the page stays as it was when a link, location, window.open or a frame would leave it", async () => {
  await withProgram(environment, async (driver) => {
    const page = await driver.getCurrentUrl();
    await driver.executeScript('window.marker = "here"');
    const windows = (await driver.getAllWindowHandles()).length;
    const before = requests;
    const url = JSON.stringify(remoteUrl());
    for (const script of [
      `const a = document.createElement('a'); a.href = ${url}; document.body.append(a); a.click();`,
      `const a = document.createElement('a'); a.href = ${url}; a.target = '_blank'; document.body.append(a); a.click();`,
      `location.href = ${url};`,
      `window.open(${url});`,
      `const frame = document.createElement('iframe'); frame.src = ${url}; document.body.append(frame);`,
    ]) {
      await driver.executeScript(script);
      // Time enough for the loopback server to hear of a load that was let through.
      await sleep(1000);
      assert.equal(requests, before, script);
      assert.equal(await driver.getCurrentUrl(), page, script);
      assert.equal(await driver.executeScript("return window.marker"), "here", script);
      assert.equal((await driver.getAllWindowHandles()).length, windows, script);
    }
    // The page still works.
    assert.equal(await driver.executeScript('return window.__QORX_BRIDGE__.invoke("app_name")'), "Кромлет");
  });
});

test("a frame of another origin is refused every command and every subscription", async () => {
  await withProgram(environment, async (driver) => {
    // The program's own page in a sandboxed frame has an origin of its own and no bridge.
    await driver.executeScript(`
      const frame = document.createElement('iframe');
      frame.sandbox = 'allow-scripts';
      frame.src = 'qorx://localhost/index.html';
      document.body.append(frame);`);
    const frame = await driver.wait(until.elementLocated(By.css("iframe")), timeout);
    await driver.switchTo().frame(frame);
    const answers = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const args = { url: 'https://standin.test/slow', path: '/', event: 'download://state', handler: 1, eventId: 1 };
      const commands = ['start_download', 'cancel_download', 'reveal_downloaded_file', 'app_name', 'app_version',
                        'event_listen', 'event_unlisten'];
      Promise.all(commands.map((command) =>
        window.webkit.messageHandlers.qorx.postMessage({ command, args, key: 'guessed' })
          .then((answer) => [command, answer], (error) => [command, { thrown: String(error) }])))
        .then(done);`);
    for (const [command, answer] of answers) {
      assert.deepEqual(answer, { error: `command ${command} is not allowed` }, command);
    }
    await driver.switchTo().defaultContent();
    // No download started, and the page's own calls still go through.
    const state = await driver.executeScript("return document.body.innerText");
    assert.ok(!state.includes("Отмена"), state);
    assert.equal(await driver.executeScript('return window.__QORX_BRIDGE__.invoke("app_version")'), "0.3.0");
  });
});
