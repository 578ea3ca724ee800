// Links in notes open in the desktop's own browser or mail program through the opener plugin, never
// inside the app's window. One delegated listener on a container handles every link inside it; a link
// that is not http, https or mailto (a javascript: one, say) does nothing.

import { useEffect, useRef } from "react";
import { opener2Commands } from "../bindings";
import { okOrThrow, userErrorText } from "../command-errors";
import { safeHref } from "./document";

interface ClickLike {
  target: unknown;
  button?: number;
  preventDefault(): void;
}

interface Anchor {
  getAttribute(name: string): string | null;
}

interface ClickSource {
  addEventListener(type: "click", listener: (event: ClickLike) => void): void;
  removeEventListener(type: "click", listener: (event: ClickLike) => void): void;
}

export type OpenUrl = (url: string) => Promise<unknown>;

const bridgeOpen: OpenUrl = (url) => okOrThrow(opener2Commands.openUrl(url, null));

/** Opens `href` when it is a web or mail link; answers whether it was handed on. */
export function openExternalLink(href: string | null | undefined, open: OpenUrl = bridgeOpen): boolean {
  const url = safeHref(href);
  if (url === null) return false;
  open(url).catch((error: unknown) => console.warn("link_open_failed", userErrorText(error)));
  return true;
}

/** Installs the listener on `container`; returns the function that removes it. Mention links (which
 * navigate inside the app) are left to their own listener. */
export function installLinkOpening(container: ClickSource, open: OpenUrl = bridgeOpen): () => void {
  const listener = (event: ClickLike) => {
    if (event.button !== undefined && event.button !== 0) return;
    const target = event.target as { closest?: (selector: string) => Anchor | null } | null;
    const anchor = typeof target?.closest === "function" ? target.closest("a[href]") : null;
    if (!anchor || anchor.getAttribute("data-mention") === "true") return;
    // The window never follows a link itself, whatever it holds.
    event.preventDefault();
    openExternalLink(anchor.getAttribute("href"), open);
  };
  container.addEventListener("click", listener);
  return () => container.removeEventListener("click", listener);
}

/** A ref for the element whose links open this way. */
export function useLinkOpening<T extends HTMLElement>() {
  const ref = useRef<T>(null);
  useEffect(() => (ref.current ? installLinkOpening(ref.current) : undefined), []);
  return ref;
}
