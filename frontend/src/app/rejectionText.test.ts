import { describe, expect, it } from "vitest";
import { rejectionText } from "./rejectionText";

describe("rejectionText", () => {
  it.each([
    ["Загрузка уже выполняется", "Загрузка уже выполняется"],
    [new Error("command start_download not allowed"), "command start_download not allowed"],
    [42, "42"],
    [null, "null"],
  ])("turns %j into %j", (reason, text) => {
    expect(rejectionText(reason)).toBe(text);
  });
});
