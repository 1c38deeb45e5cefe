/** Refusals are plain texts; anything that arrives as an Error shows its message. */
export function rejectionText(reason: unknown): string {
  return reason instanceof Error ? reason.message : String(reason);
}
