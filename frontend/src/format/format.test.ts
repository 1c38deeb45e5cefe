import { describe, expect, it } from "vitest";
import { formatEta } from "./formatEta";
import { formatSpeed } from "./formatSpeed";

describe("formatEta", () => {
  it.each([
    [0.3, "00:00"],
    [59.5, "01:00"],
    [3599.4, "59:59"],
    [3599.5, "01:00:00"],
    [86399, "23:59:59"],
    [360000, "100:00:00"],
    // Rounding edges: halves go up, negatives clamp to zero.
    [0.5, "00:01"],
    [0.49, "00:00"],
    [-0.4, "00:00"],
    [-30, "00:00"],
    [61, "01:01"],
    [3600, "01:00:00"],
  ])("writes %s seconds as %s", (seconds, text) => {
    expect(formatEta(seconds)).toBe(text);
  });
});

describe("formatSpeed", () => {
  it.each([
    [0, "—"],
    [-5, "—"],
    [0.4, "0 B/s"],
    [0.5, "1 B/s"],
    [1023, "1023 B/s"],
    [1024, "1 KB/s"],
    [1536, "2 KB/s"],
    [1048575, "1024 KB/s"],
    [1048576, "1.0 MB/s"],
    [1572864, "1.5 MB/s"],
    [1073741823, "1024.0 MB/s"],
    [1073741824, "1.0 GB/s"],
    [1.25 * 1073741824, "1.3 GB/s"],
    // A tie between tenths goes to the larger one; just below it goes down.
    [2.75 * 1048576, "2.8 MB/s"],
    [1.049 * 1048576, "1.0 MB/s"],
  ])("writes %s bytes per second as %s", (speed, text) => {
    expect(formatSpeed(speed)).toBe(text);
  });
});
