import { render } from "solid-js/web";
import { App } from "./app/App";
import { createBackend } from "./bridge";
import "./index.css";

// The module script runs after the document is parsed, so the root element is there.
render(() => <App backend={createBackend()} />, document.getElementById("root")!);
