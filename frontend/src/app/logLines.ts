/**
 * The log's lines: a list that only grows at its end. Appending gives a new list, one text longer,
 * and leaves the list it came from as it was, but the two share their texts, so a flood of lines
 * costs time in proportion to its length rather than to its square.
 */
export class LogLines implements Iterable<string> {
  private constructor(
    private readonly store: string[],
    readonly length: number,
  ) {}

  static empty(): LogLines {
    return new LogLines([], 0);
  }

  append(line: string): LogLines {
    // Only the newest list of a store extends it; appending to an older one copies its part.
    const store = this.store.length === this.length ? this.store : this.store.slice(0, this.length);
    store.push(line);
    return new LogLines(store, this.length + 1);
  }

  /** Whether this list is `earlier` with lines added at its end, so a view need only add those. */
  extends(earlier: LogLines): boolean {
    return earlier.store === this.store && earlier.length <= this.length;
  }

  /** As for an array: a negative index counts from the end. */
  at(index: number): string | undefined {
    const i = index < 0 ? this.length + index : index;
    return i >= 0 && i < this.length ? this.store[i] : undefined;
  }

  /** As for an array, within this list's own lines. */
  slice(start = 0, end = this.length): string[] {
    const bound = (i: number) => (i < 0 ? Math.max(0, this.length + i) : Math.min(i, this.length));
    return this.store.slice(bound(start), bound(end));
  }

  join(separator: string): string {
    return (this.store.length === this.length ? this.store : this.slice()).join(separator);
  }

  [Symbol.iterator](): Iterator<string> {
    return this.slice()[Symbol.iterator]();
  }
}
