const pad2 = (value: number): string => String(value).padStart(2, "0");

/** Remaining time as "mm:ss", or "hh:mm:ss" from one hour on. */
export function formatEta(seconds: number): string {
  // Math.round rounds halves upwards; Math.max also turns -0 into 0.
  const total = Math.max(0, Math.round(seconds));
  const hours = Math.floor(total / 3600);
  const minutes = Math.floor((total % 3600) / 60);
  const secs = total % 60;
  return hours > 0 ? `${pad2(hours)}:${pad2(minutes)}:${pad2(secs)}` : `${pad2(minutes)}:${pad2(secs)}`;
}
