// The harness itself: every process an environment starts ends with it, and so does everything a
// start that fails on the way had started.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { startEnvironment } from "../harness.mjs";

// "<pid> (<name>) <state>" of each child of this process, ended ones that are not yet reaped included.
function children() {
  return readdirSync("/proc")
    .filter((name) => /^\d+$/.test(name))
    .flatMap((pid) => {
      let stat;
      try {
        stat = readFileSync(`/proc/${pid}/stat`, "utf8");
      } catch {
        return [];
      }
      const name = stat.slice(stat.indexOf("("), stat.lastIndexOf(")") + 1);
      const [state, parent] = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      return Number(parent) === process.pid ? [`${pid} ${name} ${state}`] : [];
    });
}

test("stop() returns once every process of the environment has ended and its folder is gone", async () => {
  const environment = await startEnvironment();
  assert.equal(children().length, 5);
  await environment.stop();
  assert.deepEqual(children(), []);
  assert.equal(existsSync(environment.root), false);
});

test("a start whose session bus fails leaves neither the display nor the window manager nor its folder", async (t) => {
  const scratch = mkdtempSync(path.join(tmpdir(), "qorx-harness-test-"));
  const bin = path.join(scratch, "bin");
  const temp = path.join(scratch, "tmp");
  mkdirSync(bin);
  mkdirSync(temp);
  // Found before the real one, it ends at once, after the display and the window manager are up.
  writeFileSync(path.join(bin, "dbus-daemon"), "#!/bin/sh\nexit 1\n", { mode: 0o755 });
  const saved = { PATH: process.env.PATH, TMPDIR: process.env.TMPDIR };
  process.env.PATH = `${bin}:${saved.PATH}`;
  process.env.TMPDIR = temp;
  t.after(() => {
    for (const [name, value] of Object.entries(saved)) {
      if (value === undefined) delete process.env[name];
      else process.env[name] = value;
    }
    rmSync(scratch, { recursive: true, force: true });
  });

  await assert.rejects(startEnvironment(), /dbus-daemon ended before it was ready/);
  assert.deepEqual(children(), []);
  assert.deepEqual(readdirSync(temp), []);
});
