// Files in a browser tab (the headless mode): the back end shows no file chooser there, so the page
// uses the browser's own forms. A file is picked with the browser's file picker and sent to the
// session's folder over the page's authenticated server (an upload with progress); an export is a
// download the browser saves; a file of the app is opened in a new tab or downloaded.

import { useEffect, useState } from "react";
import { dialogCommands } from "./bindings";
import { assetUrl, uploadUrl } from "./bridge";
import { pageBridgeKind } from "./upload-limit";

let browserForms: Promise<boolean> | null = null;

/** Whether this page uses the browser's own forms: it is in a browser tab, and its back end shows the
 * user no file chooser (the headless mode answers choosers only from a test's queue). */
export function usesBrowserForms(): Promise<boolean> {
  browserForms ??= pageBridgeKind() === "desktop" ? Promise.resolve(false) : dialogCommands.available().then((shown) => !shown, () => true);
  return browserForms;
}

/** usesBrowserForms as React state: false until known. */
export function useBrowserForms(): boolean {
  const [browser, setBrowser] = useState(false);
  useEffect(() => {
    let active = true;
    void usesBrowserForms().then((answer) => active && setBrowser(answer));
    return () => {
      active = false;
    };
  }, []);
  return browser;
}

/** The largest file the back end takes from the browser (the "session-file" upload's limit). */
export const BROWSER_UPLOAD_MAX_BYTES = 4_000_000_000;

/** "12.5 MB", "2 GB": decimal units, as browsers show file sizes. */
export function sizeText(bytes: number): string {
  const units = ["bytes", "kB", "MB", "GB", "TB"];
  let value = bytes;
  let unit = 0;
  while (value >= 1000 && unit + 1 < units.length) {
    value /= 1000;
    unit++;
  }
  if (unit === 0) return `${bytes} bytes`;
  return `${value >= 100 || Number.isInteger(value) ? Math.round(value) : value.toFixed(1)} ${units[unit]}`;
}

/** Why `file` cannot be sent, or null when it can. */
export function browserUploadRefusal(file: { size: number }): string | null {
  if (file.size <= BROWSER_UPLOAD_MAX_BYTES) return null;
  return `This file is ${sizeText(file.size)}; files up to ${sizeText(BROWSER_UPLOAD_MAX_BYTES)} can be sent to Brevanto from the browser.`;
}

/** Lets the user pick one file with the browser's picker; `extensions` without dots ("srt"). Null when
 * the picker is closed without a file. */
export function pickBrowserFile(extensions: string[], doc: Document = document): Promise<File | null> {
  return new Promise((resolve) => {
    const input = doc.createElement("input");
    input.type = "file";
    input.accept = extensions.map((extension) => `.${extension}`).join(",");
    input.style.display = "none";
    const done = (file: File | null) => {
      input.remove();
      resolve(file);
    };
    input.addEventListener("change", () => done(input.files?.[0] ?? null), { once: true });
    input.addEventListener("cancel", () => done(null), { once: true });
    doc.body.append(input);
    input.click();
  });
}

export interface StoredUpload {
  /** The app's own copy, in the session's "imports" folder. */
  path: string;
  name: string;
}

/** The sentence for an upload that failed: the server's own (a refusal is one), else what happened. */
function uploadFailure(request: XMLHttpRequest): string {
  const text = request.responseText.trim();
  if (request.status >= 400 && text !== "" && !/^(forbidden|not found|method not allowed)$/.test(text)) return text;
  if (request.status === 403) return "Brevanto did not accept the file from this tab. Open the address Brevanto printed and try again.";
  return "The file could not be sent to Brevanto; check that it is still running and try again.";
}

/** Sends `file` into the session's folder; `onProgress` gets the fraction sent. Rejects with an Error
 * whose message is a sentence. */
export function uploadToSession(sessionId: string, file: File, onProgress: (fraction: number) => void = () => {}): Promise<StoredUpload> {
  const refusal = browserUploadRefusal(file);
  if (refusal) return Promise.reject(new Error(refusal));
  return new Promise((resolve, reject) => {
    const request = new XMLHttpRequest();
    request.open("POST", uploadUrl("session-file", { sessionId, name: file.name }));
    request.upload.onprogress = (event) => {
      if (event.lengthComputable && event.total > 0) onProgress(event.loaded / event.total);
    };
    request.onload = () => {
      if (request.status !== 200) return reject(new Error(uploadFailure(request)));
      try {
        const answer = JSON.parse(request.responseText) as StoredUpload;
        if (typeof answer.path !== "string" || typeof answer.name !== "string") throw new Error("no path");
        onProgress(1);
        resolve(answer);
      } catch {
        reject(new Error("Brevanto's answer to the upload could not be read."));
      }
    };
    request.onerror = () => reject(new Error(uploadFailure(request)));
    request.send(file);
  });
}

/** Has the browser save `url` as `name`. */
export function downloadUrl(url: string, name: string, doc: Document = document): void {
  const link = doc.createElement("a");
  link.href = url;
  link.download = name;
  link.style.display = "none";
  doc.body.append(link);
  link.click();
  link.remove();
}

/** Has the browser save `text` as `name`. */
export function downloadText(text: string, name: string, type: string): void {
  const url = URL.createObjectURL(new Blob([text], { type }));
  downloadUrl(url, name);
  // The download has taken the bytes once the click's task has run.
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
}

// Shown in a tab of their own: what the browser displays without running any of the file's script.
const OPENED_IN_TAB = new Set(["pdf", "png", "jpg", "jpeg", "gif", "webp", "avif", "bmp", "mp3", "wav", "ogg", "oga", "m4a", "flac", "mp4", "webm", "txt"]);

/** Opens a file of the app (one the back end added to the asset scope) in a new tab when the browser
 * shows its kind safely, else downloads it as `name`. Answers which it did. */
export function openInBrowser(path: string, name: string): "opened" | "downloaded" {
  const dot = path.lastIndexOf(".");
  const extension = dot > path.lastIndexOf("/") ? path.slice(dot + 1).toLowerCase() : "";
  if (OPENED_IN_TAB.has(extension)) {
    window.open(assetUrl(path), "_blank", "noopener");
    return "opened";
  }
  downloadUrl(assetUrl(path), name);
  return "downloaded";
}
