import { Show, onMount } from "solid-js";
import type { Backend } from "../bridge";
import { LogPage } from "../components/LogPage";
import { PageFrame } from "../components/PageFrame";
import { ProgressPanel } from "../components/ProgressPanel";
import { ResultPanel } from "../components/ResultPanel";
import { UrlForm } from "../components/UrlForm";
import { type AppState, createAppState } from "./state";
import { productName } from "./texts";

export interface AppProps {
  backend: Backend;
}

function DownloadView(props: { state: AppState }) {
  const s = props.state;
  return (
    <PageFrame>
      <header class="mb-8 flex flex-col gap-2">
        <h1 class="text-3xl font-semibold text-white">{productName}</h1>
        <p class="text-sm text-slate-400">Скачивание видео</p>
      </header>
      <div class="flex flex-col gap-5">
        <Show when={!s.downloadedFilePath()}>
          <UrlForm
            url={s.url()}
            isDownloading={s.isDownloading()}
            onUrlChange={s.onUrlChange}
            onStart={() => void s.handleStart()}
            onCancel={() => void s.handleCancel()}
          />
        </Show>
        <ProgressPanel
          isDownloading={s.isDownloading()}
          statusMessage={s.statusMessage()}
          progressPercent={s.progressPercent()}
          etaSeconds={s.etaSeconds()}
          speedBytes={s.speedBytes()}
        />
        <ResultPanel
          isDownloading={s.isDownloading()}
          statusMessage={s.statusMessage()}
          errorMessage={s.errorMessage()}
          downloadedFilePath={s.downloadedFilePath()}
          onRevealFile={(path) => void s.handleReveal(path)}
          onDownloadAnother={s.resetState}
        />
      </div>
    </PageFrame>
  );
}

export function App(props: AppProps) {
  const state = createAppState(props.backend);

  onMount(() => {
    window.addEventListener("hashchange", state.followHash);
    // Neither subscription waits for the other; a refused one simply delivers nothing.
    props.backend.listenDownloadState(state.applyDownloadState).catch(() => {});
    props.backend.listenRouteLog(() => state.navigate("/log")).catch(() => {});
  });

  return (
    <Show when={state.route() === "/log"} fallback={<DownloadView state={state} />}>
      <LogPage
        logLines={state.logLines()}
        logPath={state.logPath()}
        onClose={() => state.navigate("/")}
        onRevealLogFile={(path) => void state.handleReveal(path)}
      />
    </Show>
  );
}
