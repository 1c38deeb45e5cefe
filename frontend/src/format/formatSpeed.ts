const KIB = 1024;
const MIB = 1024 * 1024;
const GIB = 1024 * 1024 * 1024;

/**
 * Download speed with 1024 as the step between units. toFixed picks the tenth nearest to the
 * exact stored value and the larger one on a tie, which is the rounding the page shows.
 */
export function formatSpeed(bytesPerSecond: number): string {
  const b = bytesPerSecond;
  if (!(b > 0)) return "—";
  if (b >= GIB) return `${(b / GIB).toFixed(1)} GB/s`;
  if (b >= MIB) return `${(b / MIB).toFixed(1)} MB/s`;
  if (b >= KIB) return `${Math.round(b / KIB)} KB/s`;
  return `${Math.round(b)} B/s`;
}
