// Whether what a user needs is in view in the window as it stands: an element's box inside the window
// and inside every box around it that cuts its content, without scrolling; else whether the box that
// scrolls to it (or the page) shows a scroll bar, the sign that there is more. Runs in the page, through
// WebDriver (`placeInWindow`) or Playwright (`placeInPage`).

import assert from "node:assert/strict";

// `target`: { text, selector = "button", exact = true }: the first shown element of `selector` whose
// text is `text` (or holds it, `exact` false); null when there is none.
const PLACE = `(target) => {
  const exact = target.exact ?? true;
  const element = [...document.querySelectorAll(target.selector ?? "button")].find(
    (e) => e.getClientRects().length > 0 && (target.text === undefined || (exact ? e.textContent.trim() === target.text : e.textContent.includes(target.text))),
  );
  if (!element) return null;
  const box = element.getBoundingClientRect();
  const root = document.documentElement;
  let clip = { top: 0, left: 0, bottom: root.clientHeight, right: root.clientWidth };
  let scroller = null;
  for (let e = element.parentElement; e && e !== document.body && e !== root; e = e.parentElement) {
    const style = getComputedStyle(e);
    if (style.overflowX === "visible" && style.overflowY === "visible") continue;
    const r = e.getBoundingClientRect();
    const top = r.top + e.clientTop;
    const left = r.left + e.clientLeft;
    clip = {
      top: Math.max(clip.top, top),
      left: Math.max(clip.left, left),
      bottom: Math.min(clip.bottom, top + e.clientHeight),
      right: Math.min(clip.right, left + e.clientWidth),
    };
    if (!scroller && /(auto|scroll)/.test(style.overflowY) && e.scrollHeight > e.clientHeight + 1) scroller = e;
  }
  const seen = box.top >= clip.top - 0.5 && box.bottom <= clip.bottom + 0.5 && box.left >= clip.left - 0.5 && box.right <= clip.right + 0.5;
  let scrollBar;
  if (scroller) {
    const style = getComputedStyle(scroller);
    scrollBar = scroller.offsetWidth - scroller.clientWidth - parseFloat(style.borderLeftWidth) - parseFloat(style.borderRightWidth);
  } else {
    scrollBar = root.scrollHeight > root.clientHeight + 1 ? innerWidth - root.clientWidth : 0;
  }
  const round = (n) => Math.round(n);
  return {
    box: { top: round(box.top), bottom: round(box.bottom), left: round(box.left), right: round(box.right) },
    clip: { top: round(clip.top), bottom: round(clip.bottom) },
    window: { width: innerWidth, height: innerHeight },
    seen,
    scrollsIn: scroller ? (scroller.id || scroller.className) : "the page",
    scrollBar,
  };
}`;

/** Where `target` stands in the current window of a WebDriver session. */
export const placeInWindow = (session, target) => session.execute(`return (${PLACE})(arguments[0]);`, target);

/** Where `target` stands in a Playwright page. */
export const placeInPage = (page, target) => page.evaluate(`(${PLACE})(${JSON.stringify(target)})`);

/** The element is on screen whole: inside the window and every box that cuts it, without scrolling. */
export function assertSeen(place, what) {
  assert.ok(place, `${what}: not on the page`);
  assert.ok(place.seen, `${what} is cut or out of view: ${JSON.stringify(place)}`);
}

/** The element is on screen whole, or the box it scrolls in shows a scroll bar that says there is more. */
export function assertSeenOrScrollBar(place, what) {
  assert.ok(place, `${what}: not on the page`);
  if (place.seen) return;
  assert.ok(place.scrollBar > 0, `${what} is out of view, and ${place.scrollsIn} shows no scroll bar: ${JSON.stringify(place)}`);
}
