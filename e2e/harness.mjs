// The end-to-end harness: a display, a session bus with a stand-in file manager, and a WebDriver
// server of its own, each started here and ended by its process id; then one program session per
// test, driven through WebDriver.
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, existsSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import net from "node:net";
import { fileURLToPath } from "node:url";
import { Builder, By, Capabilities, until } from "selenium-webdriver";

const here = path.dirname(fileURLToPath(import.meta.url));

export const program = process.env.QORX_E2E_PROGRAM;
export const browserName = process.env.QORX_E2E_BROWSER_NAME ?? "qorx";
export const screenshotDir = process.env.QORX_E2E_SCREENSHOTS ?? path.join(here, "..", "build", "e2e-screenshots");

const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// `ended` settles once the child has ended, or at once when it could not be started.
function startProcess(command, args, options = {}) {
  const child = spawn(command, args, { stdio: ["ignore", "pipe", "inherit"], ...options });
  child.ended = new Promise((resolve) => {
    child.once("exit", resolve);
    child.on("error", (error) => {
      console.error(`${command}: ${error.message}`);
      if (child.pid === undefined) resolve();
    });
  });
  return child;
}

// Ends a child and waits until it has; one that outlasts a polite signal for five seconds is killed.
async function endProcess(child) {
  if (child.pid === undefined || child.exitCode !== null || child.signalCode !== null) return;
  child.kill("SIGTERM");
  let timer;
  const late = new Promise((resolve) => {
    timer = setTimeout(resolve, 5000, "late");
  });
  const outcome = await Promise.race([child.ended, late]);
  clearTimeout(timer);
  if (outcome === "late") {
    child.kill("SIGKILL");
    await child.ended;
  }
}

// The newest first, each gone before the next is asked, so that none outlives what it depends on.
async function endProcesses(children) {
  for (const child of [...children].reverse()) await endProcess(child);
}

// Resolves with the first line that `stream` writes.
function firstLine(stream, what) {
  return new Promise((resolve, reject) => {
    let buffer = "";
    const timer = setTimeout(() => reject(new Error(`${what} did not start`)), 15000);
    stream.on("data", (chunk) => {
      buffer += chunk.toString();
      const end = buffer.indexOf("\n");
      if (end >= 0) {
        clearTimeout(timer);
        resolve(buffer.slice(0, end).trim());
      }
    });
    stream.on("end", () => {
      clearTimeout(timer);
      reject(new Error(`${what} ended before it was ready`));
    });
  });
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on("error", reject);
  });
}

async function waitForPort(port) {
  const deadline = Date.now() + 15000;
  while (Date.now() < deadline) {
    const open = await new Promise((resolve) => {
      const socket = net.connect(port, "127.0.0.1", () => {
        socket.end();
        resolve(true);
      });
      socket.on("error", () => resolve(false));
    });
    if (open) return;
    await delay(100);
  }
  throw new Error(`nothing listens on port ${port}`);
}

async function waitForWindowManager(display) {
  const deadline = Date.now() + 15000;
  while (Date.now() < deadline) {
    try {
      const answer = execFileSync("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"], {
        env: { ...process.env, DISPLAY: display },
        stdio: ["ignore", "pipe", "ignore"],
      }).toString();
      if (answer.includes("window id")) return;
    } catch {
      // Not up yet.
    }
    await delay(100);
  }
  throw new Error("the window manager did not start");
}

// Starts the shared services of one test file, whose tests share its folders. `stop()` ends every
// process it started and waits for each before it removes their folder; a start that fails on the
// way does the same before it reports the failure.
export async function startEnvironment() {
  if (!program || !existsSync(program)) {
    throw new Error("QORX_E2E_PROGRAM must name the test build of the program");
  }
  const root = mkdtempSync(path.join(tmpdir(), "qorx-e2e-"));
  const children = [];
  const stop = async () => {
    await endProcesses(children);
    // The web processes may still be writing their caches for a moment after the signal.
    rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  };
  try {
    return { ...(await startServices(root, children)), stop };
  } catch (error) {
    await stop();
    throw error;
  }
}

// Starts the display, the window manager, the bus, the file-manager stand-in and the WebDriver
// server in `root`, adding each process to `children` as soon as it is started.
async function startServices(root, children) {
  const xvfb = startProcess("Xvfb", ["-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "ignore", "pipe"],
  });
  children.push(xvfb);
  const display = `:${await firstLine(xvfb.stdio[3], "Xvfb")}`;

  // A window manager, so that the window really opens maximised as users see it.
  const windowManager = startProcess("openbox", ["--sm-disable"], {
    env: { ...process.env, DISPLAY: display },
    stdio: ["ignore", "ignore", "ignore"],
  });
  children.push(windowManager);
  await waitForWindowManager(display);

  const bus = startProcess("dbus-daemon", ["--session", "--nofork", "--print-address=1"]);
  children.push(bus);
  const busAddress = await firstLine(bus.stdout, "dbus-daemon");

  const shownUris = path.join(root, "shown-uris.txt");
  writeFileSync(shownUris, "");
  const fileManager = startProcess(
    "/usr/bin/python3",
    [path.join(here, "..", "platform", "tests", "file_manager_standin.py"), shownUris],
    {
      env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: busAddress },
    },
  );
  children.push(fileManager);
  await firstLine(fileManager.stdout, "the file-manager stand-in");

  const home = path.join(root, "home");
  const downloads = path.join(home, "Downloads");
  const temp = path.join(root, "tmp");
  mkdirSync(path.join(home, ".config"), { recursive: true });
  mkdirSync(downloads, { recursive: true });
  mkdirSync(temp, { recursive: true });
  writeFileSync(path.join(home, ".config", "user-dirs.dirs"), 'XDG_DOWNLOAD_DIR="$HOME/Downloads"\n');

  const env = {
    PATH: "/usr/local/bin:/usr/bin:/bin",
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, ".config"),
    XDG_RUNTIME_DIR: root,
    TMPDIR: temp,
    DISPLAY: display,
    DBUS_SESSION_BUS_ADDRESS: busAddress,
    LANG: "C.UTF-8",
    QORX_JS_RUNTIME: "none",
    QORX_E2E_REAL_PROGRAM: program,
    QORX_E2E_EXIT_FILE: path.join(root, "program-exit-code"),
    QORX_STANDIN_PID_FILE: path.join(root, "standin.pid"),
  };

  const port = await freePort();
  const driver = startProcess("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], {
    env,
    stdio: ["ignore", "ignore", "inherit"],
  });
  children.push(driver);
  await waitForPort(port);

  return {
    root,
    env,
    display,
    downloads,
    temp,
    shownUris,
    serverUrl: `http://127.0.0.1:${port}`,
    // The stand-in records "<uri> <startup id>" per shown item.
    readShownUris: () =>
      readFileSync(shownUris, "utf8")
        .split("\n")
        .filter(Boolean)
        .map((line) => line.split(" ")[0]),
  };
}

// A new program window with a WebDriver session on it. Session creation gets a time-out of its
// own: a program that never allows automation leaves the driver waiting for ever. `options` may
// start another binary ({binary, args, browserName}), as the benchmarks do for their floor.
export async function openProgram(environment, options = {}) {
  const capabilities = new Capabilities();
  capabilities.setBrowserName(options.browserName ?? browserName);
  capabilities.set("webkitgtk:browserOptions", {
    binary: options.binary ?? path.join(here, "record-exit.sh"),
    args: options.args ?? ["--automation"],
  });
  const build = new Builder().usingServer(environment.serverUrl).withCapabilities(capabilities).build();
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error("no WebDriver session within 30 s")), 30000);
  });
  try {
    return await Promise.race([build, timeout]);
  } finally {
    clearTimeout(timer);
  }
}

// The button whose text is `text`.
export const button = (text) => By.xpath(`//button[normalize-space()=${JSON.stringify(text)}]`);

// Runs `run` with a new program window once its page shows "Скачать", and closes the window after.
export async function withProgram(environment, run, timeout = 20000) {
  const driver = await openProgram(environment);
  try {
    await driver.wait(until.elementLocated(button("Скачать")), timeout);
    await run(driver);
  } finally {
    await driver.quit().catch(() => {});
  }
}

// Chooses "Лог" › "Открыть лог" with the keyboard, as a user without a mouse would: F10 opens the
// menu bar's first menu, Left wraps round to the last one ("Лог"), Down selects its one item and
// Return chooses it. The keys go through XTEST to the focused window, so the window is activated
// first (keys sent to a window directly are synthetic and GTK ignores them).
export async function chooseOpenLog(environment) {
  const env = { ...process.env, DISPLAY: environment.display };
  execFileSync(
    "xdotool",
    ["search", "--sync", "--onlyvisible", "--name", "^Кромлет$", "windowactivate", "--sync"],
    {
      env,
      stdio: ["ignore", "ignore", "ignore"],
      timeout: 15000,
    },
  );
  for (const key of ["F10", "Left", "Down", "Return"]) {
    execFileSync("xdotool", ["key", key], { env, timeout: 15000 });
    // Each key's menu has to be up before the next key reaches it.
    await delay(200);
  }
}

// A whole-window screenshot (menu bar included) of the display.
export function screenshot(environment, name) {
  mkdirSync(screenshotDir, { recursive: true });
  const file = path.join(screenshotDir, `${name}.png`);
  execFileSync("import", ["-window", "root", file], { env: { ...process.env, DISPLAY: environment.display } });
  return file;
}

export function readClipboard(environment) {
  return execFileSync("xclip", ["-selection", "clipboard", "-o"], {
    env: { ...process.env, DISPLAY: environment.display },
    timeout: 10000,
  }).toString();
}
