import type { JSX } from "solid-js";

export interface PageFrameProps {
  /** The log view needs the wider column for its long lines. */
  wide?: boolean;
  children: JSX.Element;
}

export function PageFrame(props: PageFrameProps) {
  return (
    <div class="min-h-screen px-6 py-10 text-slate-100">
      <div
        class="mx-auto flex min-h-[calc(100vh-5rem)] items-center"
        classList={{ "max-w-3xl": !props.wide, "max-w-5xl": props.wide }}
      >
        <div class="w-full rounded-3xl border border-slate-800/80 bg-slate-900/70 p-8 shadow-2xl shadow-slate-950/40 backdrop-blur">
          {props.children}
        </div>
      </div>
    </div>
  );
}
