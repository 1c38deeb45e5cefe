// The program's benchmarks, end to end: the test build in a real window, driven through WebDriver
// by the end-to-end harness. Every figure is printed beside a baseline measured in the same run:
//
//   start-up  from exec until the page shows the idle view, and the memory (PSS of the program and
//             all its descendants, the web processes) after 5 s idle, against a plain GTK window
//             with a web view on a blank page;
//   flood     the stand-in writing 1k, 10k, 100k and 1M lines, with the log view open and with it
//             closed: from the press of "Скачать" until the last line is in the log view (or, with
//             the view closed, until the download view shows the end), against the same stand-in
//             with the same command line drained by a plain reader of its pipes; the memory of the
//             program's process tree before and after; and keys typed into the page during the
//             flood against keys typed while idle;
//   cancel    from the press of "Отмена" until "Отменено" is in the page while yt-dlp is silent,
//             min / median / max over many runs, against a plain command round trip from the
//             page to the back-end and back;
//   sustained the stand-in writing lines without end for 30 s with the log view closed: the
//             resident size and PSS of the program's own process (not its web processes) every
//             second and after the cancel that ends it, against the same before the press; then
//             from the press of "Отмена" until "Отменено" is in the page, in that flood and in
//             shorter ones, against the same while yt-dlp is silent.
//
// Every flood is bounded: it is stopped after QORX_BENCH_FLOOD_LIMIT_S seconds (60), or as soon
// as a web process holds more than QORX_BENCH_WEB_MEMORY_MB megabytes (4096), and the table then
// names that cause; the larger floods of the same column are left out. The sustained flood is
// stopped as soon as the program's own process holds more than QORX_BENCH_PROGRAM_MEMORY_MB
// megabytes (2048), or when "Отменено" has not come 20 s after the press. The run fails at its end
// when any flood was stopped.
//
// Usage: node program_bench.mjs [start-up-runs=5] [flood-lines=1000,10000,100000,1000000]
// [cancel-runs=20] [sustained-seconds=30] [flood-cancel-runs=5]; 0 leaves that part out.
// QORX_E2E_PROGRAM, QORX_BENCH_BLANK_VIEW and QORX_BENCH_STANDIN name the test build, the blank
// window and the stand-in; by default those of build/e2e.
import { execFile, spawn } from "node:child_process";
import { existsSync, readFileSync, readdirSync, rmSync } from "node:fs";
import path from "node:path";
import { performance } from "node:perf_hooks";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "..", "..");
const build = path.join(root, "build", "e2e");
process.env.QORX_E2E_PROGRAM ??= path.join(build, "desktop-app", "qorx");
const blankView = process.env.QORX_BENCH_BLANK_VIEW ?? path.join(build, "bench", "qorx_bench_blank_view");
const standin =
  process.env.QORX_BENCH_STANDIN ?? path.join(build, "download-core", "tests", "standin", "qorx_ytdlp_standin");
// The harness reads the program's path when it is loaded, so it is loaded after the defaults.
const { startEnvironment, openProgram, program } = await import("../../e2e/harness.mjs");

const stampExec = path.join(here, "stamp-exec.sh");
const execFileAsync = promisify(execFile);
const usage = () => {
  console.error("usage: program_bench.mjs [start-up-runs] [flood-lines,...] [cancel-runs]");
  process.exit(2);
};
const count = (text, fallback) => {
  const value = Number(text ?? fallback);
  if (!Number.isInteger(value) || value < 0) usage();
  return value;
};
const startUpRuns = count(process.argv[2], 5);
const floodSizes = (process.argv[3] ?? "1000,10000,100000,1000000")
  .split(",")
  .map((text) => count(text))
  .filter((lines) => lines > 0);
const cancelRuns = count(process.argv[4], 20);
const sustainedSeconds = count(process.argv[5], 30);
const floodCancelRuns = count(process.argv[6], 5);
const programMemoryLimitKb = count(process.env.QORX_BENCH_PROGRAM_MEMORY_MB, 2048) * 1024;
const cancelLimitMs = 20000;
const waitLimitMs = 120000;
const floodLimitMs = count(process.env.QORX_BENCH_FLOOD_LIMIT_S, 60) * 1000;
const webMemoryLimitKb = count(process.env.QORX_BENCH_WEB_MEMORY_MB, 4096) * 1024;
// Cleaning up after a failure must neither hang nor hide the failure.
const cleanupLimitMs = 15000;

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
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const close = stat.lastIndexOf(")");
      const [state, ppid] = stat.slice(close + 2).split(" ");
      table.set(Number(entry), { name: stat.slice(stat.indexOf("(") + 1, close), state, ppid: Number(ppid) });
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
  return tree
    .filter((p) => table.has(p) && table.get(p).state !== "Z")
    .map((p) => ({ pid: p, name: commandName(p) ?? table.get(p).name }));
}

// The kernel's process name is cut at 15 bytes; the command line has it whole.
function commandName(pid) {
  try {
    return path.basename(readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0")[0]) || null;
  } catch {
    return null;
  }
}

function pssKb(pid) {
  try {
    const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
    return Number(/^Pss:\s+(\d+) kB/m.exec(rollup)[1]);
  } catch {
    return 0; // Gone meanwhile.
  }
}

const treePssMb = (pid) => processTree(pid).reduce((sum, p) => sum + pssKb(p.pid), 0) / 1024;

// The resident size is cheap to read, so the memory guard uses it rather than the PSS.
function rssKb(pid) {
  try {
    const match = /^VmRSS:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/status`, "utf8"));
    return match ? Number(match[1]) : 0;
  } catch {
    return 0;
  }
}

// User and system CPU time of a process so far, in seconds: on a busy machine the wall-clock
// figures swing with the load, the CPU a flood costs much less.
const ticksPerSecond = 100;
function cpuSeconds(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    return (Number(fields[11]) + Number(fields[12])) / ticksPerSecond;
  } catch {
    return 0;
  }
}

// Only ever the processes of a session this benchmark opened.
function killAll(pids) {
  for (const pid of pids) {
    try {
      process.kill(pid, "SIGKILL");
    } catch {
      // Already gone.
    }
  }
}

async function waitUntilGone(pids, limitMs) {
  const deadline = Date.now() + limitMs;
  while (Date.now() < deadline) {
    const table = processTable();
    if (pids.every((pid) => !table.has(pid) || table.get(pid).state === "Z")) return true;
    await sleep(50);
  }
  return false;
}

// Rejects with `message` once `ms` have passed, unless cancelled first.
function deadline(ms, message) {
  let timer;
  const promise = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(message)), ms);
  });
  promise.catch(() => {});
  return { promise, cancel: () => clearTimeout(timer) };
}

// Watches every process of the session's tree, five times a second, and stops the session as
// soon as one holds more than the limit: a page that runs away with memory would otherwise take
// the whole machine with it before the kernel steps in.
function memoryGuard(pid) {
  let tree = processTree(pid);
  let treeAt = Date.now();
  // CPU seconds per process, from the guard's start (or the process's, for one started since).
  const cpu = new Map(tree.map(({ pid: member, name }) => [member, { name, start: cpuSeconds(member), last: 0 }]));
  const sampleCpu = () => {
    for (const { pid: member, name } of tree) {
      if (!cpu.has(member)) cpu.set(member, { name, start: 0, last: 0 });
      const seconds = cpuSeconds(member);
      if (seconds > 0) cpu.get(member).last = seconds;
    }
  };
  const guard = { peakKb: new Map() };
  let timer;
  guard.promise = new Promise((_, reject) => {
    timer = setInterval(() => {
      if (Date.now() - treeAt > 1000) {
        tree = processTree(pid);
        treeAt = Date.now();
      }
      sampleCpu();
      for (const { pid: member, name } of tree) {
        const kb = rssKb(member);
        guard.peakKb.set(name, Math.max(guard.peakKb.get(name) ?? 0, kb));
        if (kb > webMemoryLimitKb) {
          clearInterval(timer);
          killAll(tree.map((p) => p.pid));
          reject(
            new Error(
              `${name} (pid ${member}) held ${Math.round(kb / 1024)} MB, over the limit of ${webMemoryLimitKb / 1024} MB: stopped`,
            ),
          );
          return;
        }
      }
    }, 200);
  });
  guard.promise.catch(() => {});
  guard.stop = () => {
    clearInterval(timer);
    tree = processTree(pid);
    sampleCpu();
  };
  // CPU seconds by process name.
  guard.cpuSeconds = (name) =>
    [...cpu.values()]
      .filter((p) => p.name.startsWith(name))
      .reduce((sum, p) => sum + Math.max(0, p.last - p.start), 0);
  return guard;
}

// Opens `binary` through stamp-exec.sh, which records its process id and the moment of exec.
async function openStamped(environment, binary, options = {}) {
  const stampFile = path.join(environment.root, "exec-stamp");
  rmSync(stampFile, { force: true });
  const env = options.env ? ["/usr/bin/env", ...options.env] : [];
  const args = [stampFile, ...env, binary, "--automation"];
  const driver = await openProgram(environment, { binary: stampExec, args, browserName: options.browserName });
  const [pid, execAt] = readFileSync(stampFile, "utf8").trim().split(" ");
  return { driver, pid: Number(pid), execAtMs: Number(execAt) * 1000 };
}

// Ends the session and waits for its processes; those still there after the limit are killed.
async function close({ driver, pid }) {
  const tree = processTree(pid).map((p) => p.pid);
  const limit = deadline(cleanupLimitMs, "the driver did not end the session");
  await Promise.race([driver.quit(), limit.promise]).catch(() => {});
  limit.cancel();
  if (!(await waitUntilGone(tree, cleanupLimitMs))) {
    killAll(tree);
    throw new Error(`processes ${tree.join(" ")} did not end with the session; killed`);
  }
}

// Runs `work` on a new session and closes it. The first error is the one reported: a failure to
// close after a failed run is only mentioned.
async function withSession(environment, binary, options, work) {
  const session = await openStamped(environment, binary, options);
  let result;
  try {
    result = await work(session);
  } catch (error) {
    await close(session).catch((late) => console.error(`(after that, closing failed too: ${late.message})`));
    throw error;
  }
  await close(session);
  return result;
}

// --- Start-up ------------------------------------------------------------------------------

async function startUp(environment, binary, browserName, ready) {
  return withSession(environment, binary, { browserName }, async (session) => {
    // Asked as fast as the driver answers; the page's own clock says when the answer was yes.
    const readyBy = Date.now() + waitLimitMs;
    let shownAtMs = 0;
    while (!shownAtMs) {
      shownAtMs = await session.driver.executeScript(`return (${ready}) ? Date.now() : 0;`);
      if (Date.now() > readyBy) throw new Error(`${binary} never became ready`);
    }
    await sleep(5000);
    const tree = processTree(session.pid);
    return {
      seconds: (shownAtMs - session.execAtMs) / 1000,
      pssMb: treePssMb(session.pid),
      processes: tree.map((p) => ({ name: p.name, pssMb: pssKb(p.pid) / 1024 })),
    };
  });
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
    await execFileAsync("xdotool", ["type", "--delay", "0", "x"], {
      env: { ...process.env, DISPLAY: environment.display },
    });
    await sleep(100);
  }
  return sent;
}

// Notes the moment the flood has visibly ended: with the log view open, when the end of the log
// block's text holds the flood's last line (the result line may follow it); with it closed, when
// the download view shows the end of the download. Each check reads only the last few text nodes,
// so that the watcher costs the page nothing that grows with the log.
const floodWatch = (lastLine, logOpen) => `
  const bench = (window.__qorxBench = { pressAt: null, doneAt: null });
  const lastLine = ${JSON.stringify(lastLine)};
  const tail = (root) => {
    let node = root;
    while (node.lastChild) node = node.lastChild;
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    walker.currentNode = node;
    let text = '';
    for (let text_node = node.nodeType === Node.TEXT_NODE ? node : walker.previousNode(); text_node && text.length < 512; text_node = walker.previousNode()) {
      text = text_node.data + text;
    }
    return text;
  };
  const done = ${logOpen}
    ? () => {
        const pre = location.hash === '#/log' ? document.querySelector('pre') : null;
        const text = pre ? tail(pre) : '';
        return text.endsWith(lastLine) || text.includes(lastLine + '\\n');
      }
    : () => ${endShown};
  const observer = new MutationObserver(() => {
    if (done()) {
      bench.doneAt = Date.now();
      observer.disconnect();
    }
  });
  observer.observe(document.body, { subtree: true, childList: true, characterData: true });`;
const endShown = `document.evaluate('//*[starts-with(normalize-space(text()), "Загрузка завершена")]', document, null, XPathResult.BOOLEAN_TYPE, null).booleanValue`;

// Pressed (and the log view opened) in one script, so that the view is open before the first
// line arrives.
const press = (logOpen) => `
  window.__qorxBench.pressAt = Date.now();
  ${findButton("Скачать")}.click();
  ${logOpen ? "location.hash = '#/log';" : ""}`;

const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.max(0, Math.ceil((p / 100) * sorted.length) - 1)];
};

// One flood through the program with keys typed all along. Stopped by the flood limit or the
// memory guard, whichever comes first; the error then says which.
async function floodThroughProgram(environment, lines, logOpen, argsFile) {
  const options = { env: [`QORX_STANDIN_ARGS_FILE=${argsFile}`] };
  return withSession(environment, program, options, async ({ driver, pid }) => {
    await waitFor(driver, `${findButton("Скачать")} !== undefined`, "the idle view");
    const input = await driver.executeScript('return document.querySelector("input");');
    await input.sendKeys(`https://standin.test/flood?lines=${lines}`);
    if (!(await driver.executeScript(addTypingProbe))) throw new Error("the typing probe has no focus");
    let idleKeys = 0;
    const idleSent = await typeKeys(environment, () => idleKeys++ === 10);
    await waitFor(driver, `window.__qorxTyped.length >= ${idleSent.length}`, "the keys typed while idle");
    const pssBeforeMb = treePssMb(pid);
    await driver.executeScript(floodWatch(`standin flood line ${lines - 1}`, logOpen));

    const guard = memoryGuard(pid);
    const limit = deadline(floodLimitMs, `the flood did not end within ${floodLimitMs / 1000} s: stopped`);
    let finished = false;
    const typing = typeKeys(environment, () => finished);
    typing.catch(() => {});
    // The page notes the moment itself; asking for it rarely keeps the driver's own work in the
    // page out of the figures.
    const flood = (async () => {
      await driver.executeScript(press(logOpen));
      while (!finished && !(await driver.executeScript("return window.__qorxBench.doneAt !== null;")))
        await sleep(200);
    })();
    flood.catch(() => {});
    try {
      await Promise.race([flood, guard.promise, limit.promise]);
    } catch (error) {
      // A page stuck in one long script would keep the driver waiting: end it here.
      killAll(processTree(pid).map((p) => p.pid));
      throw error;
    } finally {
      finished = true;
      guard.stop();
      limit.cancel();
    }
    const pssAfterMb = treePssMb(pid);
    const sent = idleSent.concat(await typing);
    const { pressAt, doneAt } = await driver.executeScript("return window.__qorxBench;");
    await waitFor(driver, `window.__qorxTyped.length >= ${sent.length}`, "every typed key");
    const arrivals = new Map(await driver.executeScript("return window.__qorxTyped;"));
    const latency = (at, i) => arrivals.get(i + 1) - at;
    return {
      seconds: (doneAt - pressAt) / 1000,
      pssBeforeMb,
      pssAfterMb,
      cpu: { program: guard.cpuSeconds("qorx"), web: guard.cpuSeconds("WebKitWebProcess") },
      peakWebMb:
        Math.max(
          0,
          ...[...guard.peakKb].filter(([name]) => name.startsWith("WebKitWebProcess")).map(([, kb]) => kb),
        ) / 1024,
      idleTyping: idleSent.map(latency),
      floodTyping: sent
        .map(latency)
        .filter((_, i) => i >= idleSent.length && sent[i] >= pressAt && sent[i] < doneAt),
    };
  });
}

// The same stand-in with the command line the program gave it, read by a plain pipe reader.
function floodThroughPipe(environment, argv, lines) {
  const lastLine = `standin flood line ${lines - 1}\n`;
  return new Promise((resolve, reject) => {
    const start = performance.now();
    const child = spawn(standin, argv.slice(1), { env: environment.env, stdio: ["ignore", "pipe", "pipe"] });
    let tail = "";
    let doneAt = null;
    child.stdout.on("data", (chunk) => {
      if (doneAt !== null) return;
      tail = (tail + chunk.toString("latin1")).slice(-256);
      if (tail.includes(lastLine)) doneAt = performance.now();
    });
    child.stderr.resume();
    child.on("error", reject);
    child.on("close", (code) => {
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
    if (bench.pressAt !== null && ${hasText("Отменено")}) {
      bench.doneAt = performance.now();
      observer.disconnect();
    }
  });
  observer.observe(document.body, { subtree: true, childList: true, characterData: true });`;

async function cancelTimes(environment, runs) {
  const pidFile = environment.env.QORX_STANDIN_PID_FILE;
  return withSession(environment, program, {}, async ({ driver }) => {
    await waitFor(driver, `${findButton("Скачать")} !== undefined`, "the idle view");
    const input = await driver.executeScript('return document.querySelector("input");');
    await input.sendKeys("https://standin.test/silent");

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
      if (typeof trip !== "number") throw new Error(`app_name: ${trip}`);
      roundTrips.push(trip);
    }

    const cancels = [];
    for (let i = 0; i < runs; ++i) {
      rmSync(pidFile, { force: true });
      await (await driver.executeScript(`return ${findButton("Скачать")};`)).click();
      const cancel = await waitFor(driver, `${findButton("Отмена")} ?? null`, '"Отмена"');
      const startedBy = Date.now() + waitLimitMs;
      while (!existsSync(pidFile)) {
        if (Date.now() > startedBy) throw new Error("the stand-in did not start");
        await sleep(10);
      }
      // Let the stand-in settle into its silence and the start's events reach the page.
      await sleep(300);
      await waitFor(driver, `!(${hasText("Отменено")})`, 'the previous "Отменено" to go');
      await driver.executeScript(cancelWatch);
      await cancel.click();
      await waitFor(driver, "window.__qorxBench.doneAt !== null", '"Отменено"');
      const { pressAt, doneAt } = await driver.executeScript("return window.__qorxBench;");
      cancels.push(doneAt - pressAt);
    }
    return { cancels, roundTrips };
  });
}

// --- Sustained flood -----------------------------------------------------------------------

// The stand-in's flood never ends within the benchmark: it runs until it is cancelled.
const endlessFlood = "https://standin.test/flood?lines=1000000000000";

// Samples the resident size and PSS of the program's own process every second, and stops the
// session as soon as the resident size passes the limit; the guard of the whole tree (web
// processes included) runs beside it.
function programMemorySampler(pid) {
  const sampler = { samples: [] };
  const startedAt = Date.now();
  let timer;
  sampler.promise = new Promise((_, reject) => {
    const sample = () => {
      const rss = rssKb(pid);
      sampler.samples.push({
        seconds: (Date.now() - startedAt) / 1000,
        rssMb: rss / 1024,
        pssMb: pssKb(pid) / 1024,
      });
      if (rss > programMemoryLimitKb) {
        clearInterval(timer);
        killAll(processTree(pid).map((p) => p.pid));
        reject(
          new Error(
            `the program (pid ${pid}) held ${Math.round(rss / 1024)} MB, over the limit of ${programMemoryLimitKb / 1024} MB: stopped`,
          ),
        );
      }
    };
    sample();
    timer = setInterval(sample, 1000);
  });
  sampler.promise.catch(() => {});
  sampler.stop = () => clearInterval(timer);
  return sampler;
}

// One flood of `seconds`, ended by "Отмена"; answers the press → "Отменено" time and, when
// `sampled`, the program's memory all along and for 5 s after.
async function cancelledFlood(driver, pid, seconds, sampled) {
  const idle = { rssMb: rssKb(pid) / 1024, pssMb: pssKb(pid) / 1024 };
  const guard = memoryGuard(pid);
  const sampler = sampled ? programMemorySampler(pid) : null;
  const stopped = Promise.race([guard.promise, sampler?.promise ?? new Promise(() => {})]);
  const run = (async () => {
    await (await driver.executeScript(`return ${findButton("Скачать")};`)).click();
    const cancel = await waitFor(driver, `${findButton("Отмена")} ?? null`, '"Отмена"');
    await sleep(seconds * 1000);
    await driver.executeScript(cancelWatch);
    await cancel.click();
    await waitFor(driver, "window.__qorxBench.doneAt !== null", '"Отменено"', cancelLimitMs);
    const { pressAt, doneAt } = await driver.executeScript("return window.__qorxBench;");
    if (sampled) await sleep(5000);
    return doneAt - pressAt;
  })();
  run.catch(() => {});
  try {
    const cancelMs = await Promise.race([run, stopped]);
    return { cancelMs, idle, samples: sampler?.samples ?? [] };
  } catch (error) {
    killAll(processTree(pid).map((p) => p.pid));
    throw error;
  } finally {
    guard.stop();
    sampler?.stop();
  }
}

async function sustainedFlood(environment) {
  return withSession(environment, program, {}, async ({ driver, pid }) => {
    await waitFor(driver, `${findButton("Скачать")} !== undefined`, "the idle view");
    const input = await driver.executeScript('return document.querySelector("input");');
    await input.sendKeys(endlessFlood);
    const runs = [];
    for (let i = 0; i < Math.max(1, floodCancelRuns); ++i) {
      const sampled = i === 0 && sustainedSeconds > 0;
      runs.push(await cancelledFlood(driver, pid, sampled ? sustainedSeconds : 3, sampled));
      await waitFor(driver, `${findButton("Скачать")} ?? null`, '"Скачать" after the cancel');
    }
    return runs;
  });
}

async function reportSustained(environment, silentCancels) {
  const runs = await sustainedFlood(environment);
  const { idle, samples } = runs[0];
  if (samples.length > 0) {
    console.log(header(`sustained flood (${sustainedSeconds} s, log view closed)`, "program", "idle"));
    const press = samples[0].seconds;
    const at = (seconds) => samples.findLast((s) => s.seconds - press <= seconds) ?? samples[0];
    for (const seconds of [10, 20, 30].filter((s) => s <= sustainedSeconds)) {
      const sample = at(seconds);
      console.log(row(`RSS / PSS at ${seconds} s`, sample.rssMb, idle.rssMb, "MB", 1));
      console.log(row("", sample.pssMb, idle.pssMb, "MB", 1));
    }
    const peak = Math.max(...samples.map((s) => s.rssMb));
    console.log(row("RSS peak", peak, idle.rssMb, "MB", 1));
    const last = samples.at(-1);
    console.log(row("RSS / PSS 5 s after the cancel", last.rssMb, idle.rssMb, "MB", 1));
    console.log(row("", last.pssMb, idle.pssMb, "MB", 1));
  }
  const cancels = spread(runs.map((r) => r.cancelMs));
  const silent = silentCancels ? spread(silentCancels) : null;
  console.log(header(`cancel in a flood (${runs.length} runs)`, '"Отменено"', silent ? "silent" : ""));
  for (const key of ["min", "median", "max"]) {
    console.log(row(`press "Отмена" → "Отменено", ${key}`, cancels[key], silent?.[key] ?? NaN, "ms", 1));
  }
}

// --- The run -------------------------------------------------------------------------------

const row = (label, a, b, unit, digits) =>
  `  ${label.padEnd(36)}${`${a.toFixed(digits)} ${unit}`.padStart(12)}${`${b.toFixed(digits)} ${unit}`.padStart(14)}${(a / b).toFixed(2).padStart(9)}`;
const header = (title, a, b) => `${title.padEnd(38)}${a.padStart(12)}${b.padStart(14)}${"ratio".padStart(9)}`;

// Both sides start through the driver, so both include its session handshake.
async function reportStartUp(environment) {
  const programRuns = [];
  const blankRuns = [];
  // One uncounted round first: the first window of a display also starts its accessibility bus.
  for (let i = 0; i <= startUpRuns; ++i) {
    const programRun = await startUp(environment, program, undefined, `${findButton("Скачать")} !== undefined`);
    const blankRun = await startUp(
      environment,
      blankView,
      "blank-view",
      "document.readyState === 'complete' && location.href === 'about:blank'",
    );
    if (i > 0) {
      programRuns.push(programRun);
      blankRuns.push(blankRun);
    }
  }
  console.log(header(`start-up (median of ${startUpRuns})`, "program", "blank view"));
  console.log(
    row(
      "exec → idle view",
      median(programRuns.map((r) => r.seconds)),
      median(blankRuns.map((r) => r.seconds)),
      "s",
      3,
    ),
  );
  console.log(
    row(
      "PSS after 5 s idle",
      median(programRuns.map((r) => r.pssMb)),
      median(blankRuns.map((r) => r.pssMb)),
      "MB",
      1,
    ),
  );
  // Each process's own share, the median over the runs, to tell where a difference lies.
  const shares = (runs) =>
    runs[0].processes
      .map(({ name }, i) => `${name} ${median(runs.map((r) => r.processes[i]?.pssMb ?? 0)).toFixed(1)}`)
      .join(" + ");
  console.log(`  processes (MB): ${shares(programRuns)} / ${shares(blankRuns)}`);
}

const cell = (text, width) => String(text).padStart(width);
const mb = (value) => `${value.toFixed(0)} MB`;
const ms = (value) => (value === undefined ? "—" : value.toFixed(0));

// The growth table: every size with the log view open, then closed. A flood that is stopped ends
// its column, since a larger one would only be stopped later for the same cause.
async function reportFlood(environment) {
  const argsFile = path.join(environment.root, "standin-args");
  const piped = new Map();
  let stopped = 0;
  console.log(
    `flood: press → last line shown, beside a plain pipe reader; PSS of the program's processes before → after`,
  );
  console.log(`       (web: the web process's peak resident size); CPU seconds of the program / the web process;`);
  console.log(`       keys typed during the flood → in the page, in ms`);
  console.log(
    `  ${"log view".padEnd(9)}${cell("lines", 9)}${cell("program", 11)}${cell("pipe", 9)}${cell("PSS before → after", 22)}${cell("web", 9)}` +
      `${cell("CPU", 13)}${cell("keys median / p90 / max (n)", 31)}${cell("idle p90", 10)}`,
  );
  for (const logOpen of [true, false]) {
    for (const lines of floodSizes) {
      const label = `  ${(logOpen ? "open" : "closed").padEnd(9)}${cell(lines, 9)}`;
      let shown;
      try {
        shown = await floodThroughProgram(environment, lines, logOpen, argsFile);
      } catch (error) {
        console.log(`${label}  ${error.message}`);
        stopped += 1;
        break;
      }
      if (!piped.has(lines)) {
        const argv = readFileSync(argsFile, "utf8").split("\0").slice(0, -1);
        piped.set(lines, await floodThroughPipe(environment, argv, lines));
      }
      const keys = shown.floodTyping;
      const typing = keys.length
        ? `${ms(median(keys))} / ${ms(percentile(keys, 90))} / ${ms(Math.max(...keys))} (${keys.length})`
        : "none during the flood";
      console.log(
        `${label}${cell(`${shown.seconds.toFixed(3)} s`, 11)}${cell(`${piped.get(lines).toFixed(3)} s`, 9)}` +
          `${cell(`${mb(shown.pssBeforeMb)} → ${mb(shown.pssAfterMb)}`, 22)}${cell(mb(shown.peakWebMb), 9)}` +
          `${cell(`${shown.cpu.program.toFixed(1)} / ${shown.cpu.web.toFixed(1)}`, 13)}${cell(typing, 31)}${cell(ms(percentile(shown.idleTyping, 90)), 10)}`,
      );
    }
  }
  return stopped;
}

async function reportCancel(environment) {
  const { cancels, roundTrips } = await cancelTimes(environment, cancelRuns);
  silentCancels = cancels;
  const cancel = spread(cancels);
  const trip = spread(roundTrips);
  console.log(header(`cancel (${cancelRuns} runs)`, '"Отменено"', "round trip"));
  for (const key of ["min", "median", "max"]) {
    console.log(row(`press "Отмена" → "Отменено", ${key}`, cancel[key], trip[key], "ms", 1));
  }
}

// The silent cancels, the baseline of the cancels in a flood.
let silentCancels = null;
const environment = await startEnvironment();
let failure = null;
try {
  if (startUpRuns > 0) await reportStartUp(environment);
  // A stopped flood is in the table; the other parts still run, and the run fails at its end.
  const stopped = floodSizes.length > 0 ? await reportFlood(environment) : 0;
  if (cancelRuns > 0) await reportCancel(environment);
  if (sustainedSeconds > 0 || floodCancelRuns > 0) await reportSustained(environment, silentCancels);
  if (stopped > 0) failure = new Error(`${stopped} flood(s) stopped; the table says why`);
} catch (error) {
  failure = error;
}
await environment.stop().catch((late) => {
  if (!failure) failure = late;
});
if (failure) {
  console.error(`program_bench: ${failure.stack ?? failure}`);
  process.exit(1);
}
