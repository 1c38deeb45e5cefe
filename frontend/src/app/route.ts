export type Route = "/" | "/log";

const LOG_HASH = "#/log";

/** Only the exact log hash opens the log view; every other hash is the download view. */
export function routeFromHash(): Route {
  return window.location.hash === LOG_HASH ? "/log" : "/";
}

export function hashOf(route: Route): string {
  return `#${route}`;
}
