import { TextField } from "@kobalte/core/text-field";
import { MISSING_URL_ERROR } from "../app/texts";

export interface UrlFormProps {
  url: string;
  isDownloading: boolean;
  onUrlChange: (url: string) => void;
  onStart: () => void;
  onCancel: () => void;
}

export function UrlForm(props: UrlFormProps) {
  // No form element: Enter in the field starts nothing, only the button does.
  return (
    <div class="flex flex-col gap-2 md:flex-row">
      <TextField
        class="w-full md:flex-1"
        value={props.url}
        onChange={props.onUrlChange}
        disabled={props.isDownloading}
      >
        <TextField.Input
          type="text"
          placeholder={MISSING_URL_ERROR}
          class="w-full rounded-xl border border-slate-700/70 bg-slate-950/70 px-4 py-3 text-slate-100 outline-none transition focus:border-sky-400"
        />
      </TextField>
      <button
        type="button"
        class="flex items-center justify-center rounded-xl bg-sky-500 px-5 py-3 text-slate-950 transition enabled:hover:bg-sky-400 disabled:cursor-not-allowed disabled:bg-slate-700 disabled:text-slate-400"
        disabled={!props.isDownloading && props.url.trim() === ""}
        onClick={() => (props.isDownloading ? props.onCancel() : props.onStart())}
      >
        {props.isDownloading ? "Отмена" : "Скачать"}
      </button>
    </div>
  );
}
