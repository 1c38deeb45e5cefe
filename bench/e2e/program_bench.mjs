// The program's benchmarks, end to end: the test build in a real window, driven through WebDriver
// by the end-to-end harness. Every figure is printed beside a baseline measured in the same run,
// with their ratio:
//
//   start-up  from exec until the page shows the idle view, and the memory (PSS of the program and
//             all its descendants, the web processes) after 5 s idle, against a plain GTK window
//             with a web view on a blank page;
//   flood     the stand-in writing many lines: from the press of "Скачать" until the last one is in
//             the log view, against the same stand-in, with the same command line, drained by a
//             plain reader of its pipes; and typing into the page during the flood against typing
//             while idle;
//   cancel    from the press of "Отмена" until "Отменено" is in the page while yt-dlp is silent,
//             min / median / max over many runs, against a plain command round trip from the
//             page to the back-end and back.
//
// Usage: node program_bench.mjs [start-up-runs=5] [flood-lines=20000] [cancel-runs=20]; 0 leaves
// that figure out.
// QORX_E2E_PROGRAM, QORX_BENCH_BLANK_VIEW and QORX_BENCH_STANDIN name the test build, the blank
// window and the stand-in; by default those of build/e2e.
import { execFile, spawn } from 'node:child_process';
import { existsSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '..', '..');
const build = path.join(root, 'build', 'e2e');
process.env.QORX_E2E_PROGRAM ??= path.join(build, 'desktop-app', 'qorx');
const blankView = process.env.QORX_BENCH_BLANK_VIEW ?? path.join(build, 'bench', 'qorx_bench_blank_view');
const standin = process.env.QORX_BENCH_STANDIN ?? path.join(build, 'download-core', 'tests', 'standin', 'qorx_ytdlp_standin');
// The harness reads the program's path when it is loaded, so it is loaded after the defaults.
const { startEnvironment, openProgram, program } = await import('../../e2e/harness.mjs');

const stampExec = path.join(here, 'stamp-exec.sh');
const execFileAsync = promisify(execFile);
const [startUpRuns, floodLines, cancelRuns] = [5, 20000, 20].map((fallback, i) => {
  const value = Number(process.argv[2 + i] ?? fallback);
  if (!Number.isInteger(value) || value < 0) {
    console.error('usage: program_bench.mjs [start-up-runs] [flood-lines] [cancel-runs]');
    process.exit(2);
  }
  return value;
});
const waitLimitMs = 120000;
// The log view takes minutes over a long flood on a slow machine.
const floodLimitMs = 900000;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const spread = (values) => ({ min: Math.min(...values), median: median(values), max: Math.max(...values) });

// Page-side expressions.
const findButton = (text) =>
  `[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === ${JSON.stringify(text)})`;
const hasText = (text) =>
  `document.evaluate(${JSON.stringify(`//*[normalize-space(text())=${JSON.stringify(text)}]`)}, document, null, XPathResult.BOOLEAN_TYPE, null).booleanValue`;

async function waitFor(driver, expression, what, limitMs = waitLimitMs) {
  const deadline = Date.now() + limitMs;
  for (;;) {
    const value = await driver.executeScript(`return ${expression};`);
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(10);
  }
}

// --- Processes and their memory ------------------------------------------------------------

function processTable() {
  const table = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      const [state, ppid] = stat.slice(close + 2).split(' ');
      table.set(Number(entry), { name: stat.slice(stat.indexOf('(') + 1, close), state, ppid: Number(ppid) });
    } catch {
      // Gone meanwhile.
    }
  }
  return table;
}

function processTree(pid) {
  const table = processTable();
  const tree = [pid];
  for (let i = 0; i < tree.length; ++i) {
    for (const [child, info] of table) {
      if (info.ppid === tree[i]) tree.push(child);
    }
  }
  return tree.filter((p) => table.has(p) && table.get(p).state !== 'Z').map((p) => ({ pid: p, name: commandName(p) ?? table.get(p).name }));
}

// The kernel's process name is cut at 15 bytes; the command line has it whole.
function commandName(pid) {
  try {
    return path.basename(readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0]) || null;
  } catch {
    return null;
  }
}

function pssKb(pid) {
  const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  return Number(/^Pss:\s+(\d+) kB/m.exec(rollup)[1]);
}

async function waitUntilGone(pids) {
  const deadline = Date.now() + 30000;
  while (Date.now() < deadline) {
    const table = processTable();
    if (pids.every((pid) => !table.has(pid) || table.get(pid).state === 'Z')) return;
    await sleep(50);
  }
  throw new Error(`processes ${pids.join(' ')} did not end`);
}

// Opens `binary` through stamp-exec.sh, which records its process id and the moment of exec.
async function openStamped(environment, binary, options = {}) {
  const stampFile = path.join(environment.root, 'exec-stamp');
  rmSync(stampFile, { force: true });
  const env = options.env ? ['/usr/bin/env', ...options.env] : [];
  const args = [stampFile, ...env, binary, '--automation'];
  const driver = await openProgram(environment, { binary: stampExec, args, browserName: options.browserName });
  const [pid, execAt] = readFileSync(stampFile, 'utf8').trim().split(' ');
  return { driver, pid: Number(pid), execAtMs: Number(execAt) * 1000 };
}

async function close({ driver, pid }) {
  const tree = processTree(pid).map((p) => p.pid);
  await driver.quit().catch(() => {});
  await waitUntilGone(tree);
}

// --- Start-up ------------------------------------------------------------------------------

async function startUp(environment, binary, browserName, ready) {
  const session = await openStamped(environment, binary, { browserName });
  try {
    // Asked as fast as the driver answers; the page's own clock says when the answer was yes.
    const deadline = Date.now() + waitLimitMs;
    let shownAtMs = 0;
    while (!shownAtMs) {
      shownAtMs = await session.driver.executeScript(`return (${ready}) ? Date.now() : 0;`);
      if (Date.now() > deadline) throw new Error(`${binary} never became ready`);
    }
    await sleep(5000);
    const tree = processTree(session.pid);
    const pss = tree.reduce((sum, p) => sum + pssKb(p.pid), 0);
    return { seconds: (shownAtMs - session.execAtMs) / 1000, pssMb: pss / 1024, names: tree.map((p) => p.name) };
  } finally {
    await close(session);
  }
}

// --- Output flood --------------------------------------------------------------------------

// A text field of its own at the bottom of the page, since the download's field is disabled
// while a download runs and the log view has none. It notes when each typed character arrives.
const addTypingProbe = `
  const probe = document.createElement('input');
  probe.style.cssText = 'position:fixed;left:0;bottom:0;width:16em;z-index:2147483647';
  const arrivals = (window.__qorxTyped = []);
  probe.addEventListener('input', () => arrivals.push([probe.value.length, Date.now()]));
  document.body.appendChild(probe);
  probe.focus();
  return document.activeElement === probe;`;

// Real key presses on the display, as from a keyboard, one every 100 ms until `stop()` says so;
// answers the wall-clock moment of each.
async function typeKeys(environment, stop) {
  const sent = [];
  while (!stop()) {
    sent.push(Date.now());
    await execFileAsync('xdotool', ['type', '--delay', '0', 'x'], { env: { ...process.env, DISPLAY: environment.display } });
    await sleep(100);
  }
  return sent;
}

// Notes the moment the log view's text ends with the flood's last line (the result line may
// follow it).
const floodWatch = (lastLine) => `
  const bench = (window.__qorxBench = { pressAt: null, doneAt: null });
  const observer = new MutationObserver(() => {
    // The block holds a text node per line and one per line feed; the end of the text is in the
    // last few of them.
    const nodes = [...(document.querySelector('pre')?.childNodes ?? [])].slice(-8);
    const text = nodes.map((node) => node.data ?? '').join('');
    if (location.hash === '#/log' && text && text.slice(-512).includes(${JSON.stringify(lastLine)})) {
      bench.doneAt = Date.now();
      observer.disconnect();
    }
  });
  observer.observe(document.body, { subtree: true, childList: true, characterData: true });`;

// Pressed and the log view opened in one script, so that the view is open before the first line
// arrives: a further driver command would wait until the program is through the flood.
const pressAndOpenLog = `
  window.__qorxBench.pressAt = Date.now();
  ${findButton('Скачать')}.click();
  location.hash = '#/log';`;

async function floodThroughProgram(environment, lines, argsFile, typing) {
  const session = await openStamped(environment, program, { env: [`QORX_STANDIN_ARGS_FILE=${argsFile}`] });
  const { driver } = session;
  try {
    await waitFor(driver, `${findButton('Скачать')} !== undefined`, 'the idle view');
    const input = await driver.executeScript('return document.querySelector("input");');
    await input.sendKeys(`https://standin.test/flood?lines=${lines}`);
    let sent = [];
    if (typing) {
      if (!(await driver.executeScript(addTypingProbe))) throw new Error('the typing probe has no focus');
      let count = 0;
      sent = await typeKeys(environment, () => count++ === 10);
    }
    const idleKeys = sent.length;

    await driver.executeScript(floodWatch(`standin flood line ${lines - 1}`));
    const pressed = driver.executeScript(pressAndOpenLog);
    let finished = false;
    const typed = typing ? typeKeys(environment, () => finished) : Promise.resolve([]);
    try {
      await pressed;
      await waitFor(driver, 'window.__qorxBench.doneAt !== null', 'the last line in the log view', floodLimitMs);
    } finally {
      finished = true;
      sent = sent.concat(await typed);
    }
    const { pressAt, doneAt } = await driver.executeScript('return window.__qorxBench;');
    const result = { seconds: (doneAt - pressAt) / 1000 };
    if (typing) {
      await waitFor(driver, `window.__qorxTyped.length >= ${sent.length}`, 'every typed key');
      const arrivals = new Map(await driver.executeScript('return window.__qorxTyped;'));
      const latency = (at, i) => arrivals.get(i + 1) - at;
      result.idleTyping = sent.slice(0, idleKeys).map(latency);
      result.floodTyping = sent.map(latency).filter((_, i) => i >= idleKeys && sent[i] >= pressAt && sent[i] < doneAt);
    }
    return result;
  } finally {
    await close(session);
  }
}

// The same stand-in with the command line the program gave it, read by a plain pipe reader.
function floodThroughPipe(environment, argv, lines) {
  const lastLine = `standin flood line ${lines - 1}\n`;
  return new Promise((resolve, reject) => {
    const start = performance.now();
    const child = spawn(standin, argv.slice(1), { env: environment.env, stdio: ['ignore', 'pipe', 'pipe'] });
    let tail = '';
    let doneAt = null;
    child.stdout.on('data', (chunk) => {
      if (doneAt !== null) return;
      tail = (tail + chunk.toString('latin1')).slice(-256);
      if (tail.includes(lastLine)) doneAt = performance.now();
    });
    child.stderr.resume();
    child.on('error', reject);
    child.on('close', (code) => {
      if (code === 0 && doneAt !== null) resolve((doneAt - start) / 1000);
      else reject(new Error(`the stand-in ended with ${code} before its last line`));
    });
  });
}

// --- Cancel --------------------------------------------------------------------------------

const cancelWatch = `
  const bench = (window.__qorxBench = { pressAt: null, doneAt: null });
  const onClick = (event) => {
    if (event.target.closest('button')?.textContent.trim() === 'Отмена') {
      bench.pressAt = performance.now();
      document.removeEventListener('click', onClick, true);
    }
  };
  document.addEventListener('click', onClick, true);
  const observer = new MutationObserver(() => {
    if (bench.pressAt !== null && ${hasText('Отменено')}) {
      bench.doneAt = performance.now();
      observer.disconnect();
    }
  });
  observer.observe(document.body, { subtree: true, childList: true, characterData: true });`;

async function cancelTimes(environment, runs) {
  const pidFile = environment.env.QORX_STANDIN_PID_FILE;
  const session = await openStamped(environment, program);
  const { driver } = session;
  try {
    await waitFor(driver, `${findButton('Скачать')} !== undefined`, 'the idle view');
    const input = await driver.executeScript('return document.querySelector("input");');
    await input.sendKeys('https://standin.test/silent');

    // The baseline: a command that answers at once, from the page to the back-end and back; each
    // sample is the mean of ten in a row, finer than the page clock's millisecond.
    const roundTrips = [];
    for (let i = 0; i < runs; ++i) {
      const trip = await driver.executeAsyncScript(`
        const done = arguments[arguments.length - 1];
        (async () => {
          const start = performance.now();
          for (let i = 0; i < 10; ++i) await window.__QORX_BRIDGE__.invoke('app_name');
          return (performance.now() - start) / 10;
        })().then(done, (e) => done(String(e)));`);
      if (typeof trip !== 'number') throw new Error(`app_name: ${trip}`);
      roundTrips.push(trip);
    }

    const cancels = [];
    for (let i = 0; i < runs; ++i) {
      rmSync(pidFile, { force: true });
      await (await driver.executeScript(`return ${findButton('Скачать')};`)).click();
      const cancel = await waitFor(driver, `${findButton('Отмена')} ?? null`, '"Отмена"');
      const deadline = Date.now() + waitLimitMs;
      while (!existsSync(pidFile)) {
        if (Date.now() > deadline) throw new Error('the stand-in did not start');
        await sleep(10);
      }
      // Let the stand-in settle into its silence and the start's events reach the page.
      await sleep(300);
      await waitFor(driver, `!(${hasText('Отменено')})`, 'the previous "Отменено" to go');
      await driver.executeScript(cancelWatch);
      await cancel.click();
      await waitFor(driver, 'window.__qorxBench.doneAt !== null', '"Отменено"');
      const { pressAt, doneAt } = await driver.executeScript('return window.__qorxBench;');
      cancels.push(doneAt - pressAt);
    }
    return { cancels, roundTrips };
  } finally {
    await close(session);
  }
}

// --- The run -------------------------------------------------------------------------------

const row = (label, a, b, unit, digits) =>
  `  ${label.padEnd(36)}${`${a.toFixed(digits)} ${unit}`.padStart(12)}${`${b.toFixed(digits)} ${unit}`.padStart(14)}${(a / b).toFixed(2).padStart(9)}`;
const header = (title, a, b) => `${title.padEnd(38)}${a.padStart(12)}${b.padStart(14)}${'ratio'.padStart(9)}`;

// Both sides start through the driver, so both include its session handshake.
async function reportStartUp(environment) {
  const programRuns = [];
  const blankRuns = [];
  // One uncounted round first: the first window of a display also starts its accessibility bus.
  for (let i = 0; i <= startUpRuns; ++i) {
    const programRun = await startUp(environment, program, undefined, `${findButton('Скачать')} !== undefined`);
    const blankRun = await startUp(environment, blankView, 'blank-view', "document.readyState === 'complete' && location.href === 'about:blank'");
    if (i > 0) {
      programRuns.push(programRun);
      blankRuns.push(blankRun);
    }
  }
  console.log(header(`start-up (median of ${startUpRuns})`, 'program', 'blank view'));
  console.log(row('exec → idle view', median(programRuns.map((r) => r.seconds)), median(blankRuns.map((r) => r.seconds)), 's', 3));
  console.log(row('PSS after 5 s idle', median(programRuns.map((r) => r.pssMb)), median(blankRuns.map((r) => r.pssMb)), 'MB', 1));
  console.log(`  processes: ${programRuns[0].names.join(' + ')} / ${blankRuns[0].names.join(' + ')}`);
}

async function reportFlood(environment) {
  const argsFile = path.join(environment.root, 'standin-args');
  const shown = await floodThroughProgram(environment, floodLines, argsFile, false);
  const argv = readFileSync(argsFile, 'utf8').split('\0').slice(0, -1);
  const piped = await floodThroughPipe(environment, argv, floodLines);
  console.log(header(`flood (${floodLines} lines)`, 'program', 'plain pipe'));
  console.log(row('press → last line (log view / read)', shown.seconds, piped, 's', 3));

  const typed = await floodThroughProgram(environment, floodLines, argsFile, true);
  if (typed.floodTyping.length === 0) throw new Error('the flood ended before the first key');
  const idle = spread(typed.idleTyping);
  const during = spread(typed.floodTyping);
  console.log(header('typing: key press → in the page', 'flood', 'idle'));
  console.log(row(`median (${typed.floodTyping.length} / ${typed.idleTyping.length} keys)`, during.median, idle.median, 'ms', 1));
  console.log(row('max', during.max, idle.max, 'ms', 1));
  console.log(`  (the flood with typing took ${typed.seconds.toFixed(3)} s)`);
}

async function reportCancel(environment) {
  const { cancels, roundTrips } = await cancelTimes(environment, cancelRuns);
  const cancel = spread(cancels);
  const trip = spread(roundTrips);
  console.log(header(`cancel (${cancelRuns} runs)`, '"Отменено"', 'round trip'));
  for (const key of ['min', 'median', 'max']) {
    console.log(row(`press "Отмена" → "Отменено", ${key}`, cancel[key], trip[key], 'ms', 1));
  }
}

const environment = await startEnvironment();
try {
  if (startUpRuns > 0) await reportStartUp(environment);
  if (floodLines > 0) await reportFlood(environment);
  if (cancelRuns > 0) await reportCancel(environment);
} finally {
  await environment.stop();
}
