import { describe, expect, it } from "vitest";
import { LogLines } from "./logLines";

describe("LogLines", () => {
  it("appending to an earlier list leaves the later one as it was", () => {
    const base = LogLines.empty().append("a").append("b");
    const later = base.append("c");
    const branch = base.append("x");
    expect([...later]).toEqual(["a", "b", "c"]);
    expect([...branch]).toEqual(["a", "b", "x"]);
    expect([...base]).toEqual(["a", "b"]);
    expect([later.extends(base), branch.extends(base), base.extends(later), later.extends(later)]).toEqual([
      true,
      false,
      false,
      true,
    ]);
    expect([base.at(-1), base.at(2), later.at(-3), base.slice(-5), later.slice(1, 9)]).toEqual([
      "b",
      undefined,
      "a",
      ["a", "b"],
      ["b", "c"],
    ]);
  });
});
