// Navigation for the mention links in HTML made by "plugin:misc|opinionated_md_to_html". The
// anchors carry only data attributes (no inline script, which the Content-Security-Policy forbids):
//   <a class="mention" data-mention="true" data-type="human" data-id="42" ...>@Ana</a>
// One listener on a container handles every mention inside it and opens "/app/<type>/<id>" through
// the navigation hook the front end defines (window.__CORVANE_NAVIGATE__).

interface ClickLike {
  target: unknown;
  preventDefault(): void;
}

interface MentionAnchor {
  getAttribute(name: string): string | null;
}

interface ClosestCapable {
  closest(selector: string): MentionAnchor | null;
}

interface ClickSource {
  addEventListener(type: "click", listener: (event: ClickLike) => void): void;
  removeEventListener(type: "click", listener: (event: ClickLike) => void): void;
}

export function mentionPath(type: string, id: string): string {
  return `/app/${type}/${id}`;
}

/** Installs the delegated listener on `container`; returns the function that removes it. */
export function installMentionNavigation(
  container: ClickSource,
  navigate: (path: string) => void = (path) =>
    (globalThis as { __CORVANE_NAVIGATE__?: (path: string) => void }).__CORVANE_NAVIGATE__?.(path),
): () => void {
  const listener = (event: ClickLike) => {
    const target = event.target as Partial<ClosestCapable> | null;
    const anchor = typeof target?.closest === "function" ? target.closest('a[data-mention="true"]') : null;
    if (!anchor) return;
    event.preventDefault();
    const type = anchor.getAttribute("data-type");
    const id = anchor.getAttribute("data-id");
    if (type !== null && id !== null) navigate(mentionPath(type, id));
  };
  container.addEventListener("click", listener);
  return () => container.removeEventListener("click", listener);
}
