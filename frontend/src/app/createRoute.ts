import { createSignal } from "solid-js";
import { type Route, hashOf, routeFromHash } from "./route";

/** Which view the page shows, kept in step with the document's location hash. */
export function createRoute() {
  const [route, setRoute] = createSignal<Route>(routeFromHash());

  const navigate = (next: Route) => {
    const hash = hashOf(next);
    // Setting the hash adds a history entry; its later "hashchange" finds the same route.
    if (window.location.hash !== hash) window.location.hash = hash;
    setRoute(next);
  };

  const followHash = () => setRoute(routeFromHash());

  return { route, navigate, followHash };
}
