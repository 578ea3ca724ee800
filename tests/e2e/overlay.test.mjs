// Named rectangles from two windows of the real executable, the main window and the floating bar
// (opened as the app opens it), called through the generated bindings. What they store, per window
// label, is read back by the plugin's own bridge test; here the arguments' shape and the windows'
// grants meet the real back end, and a window's token is refused another window's label. The bar's
// page in a browser tab lays its controls out at the top and has its window fitted to them.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { eventually, invokeBinding, invokeInPage, screenshotPath, startWithConnectedPage, upgradeStatus } from "./harness.mjs";

const set = (page, name, bounds) => invokeBinding(page, "overlayCommands", "setFakeWindowBounds", name, bounds);
const remove = (page, name) => invokeBinding(page, "overlayCommands", "removeFakeWindow", name);

describe("overlay rectangles", () => {
  let session;
  let bar;
  let barUrl;

  before(async () => {
    session = await startWithConnectedPage();
    assert.deepEqual(await invokeInPage(session.page, "plugin:windows|floating_bar_show"), { resolved: null });
    barUrl = new URL(await session.app.windowUrl("floating-bar"));
    bar = await session.page.context().newPage();
    await bar.goto(barUrl.href);
    await bar.locator(".floating-bar").waitFor({ state: "attached" });
  });

  after(async () => {
    await session?.close();
  });

  it("lets each window declare, replace and withdraw its rectangles", async () => {
    const { page } = session;
    for (const [window, name] of [[page, "toolbar"], [bar, "controls"]]) {
      assert.deepEqual(await set(window, name, { x: 0, y: 0, width: 368, height: 56 }), { resolved: null }, name);
      assert.deepEqual(await set(window, name, { x: 12.5, y: -4, width: 200, height: 40 }), { resolved: null }, name);
      assert.deepEqual(await remove(window, name), { resolved: null }, name);
      assert.deepEqual(await remove(window, name), { resolved: null }, name);
    }
    assert.deepEqual(await set(bar, "controls", { x: 1, y: 2, width: 3 }), {
      refused: "invalid args `bounds` for command `set_fake_window_bounds`: missing field `height`",
    });
  });

  it("shows the collapsed controls at the page's top, a usable Open Brevanto, and fits its window to them", async () => {
    const state = {
      amplitude: 0.4,
      title: "Standup",
      status: "recording",
      colorScheme: "light",
      opacity: 1,
      liveCaptionOpacity: 0.3,
      liveCaptionWidth: 440,
      liveCaptionLineCount: 1,
      liveCaptionPosition: "topCenter",
      liveCaptionMinimized: true,
      liveCaptionToggleVisible: true,
      transcriptBubbles: [],
    };
    assert.deepEqual(await invokeInPage(session.page, "plugin:windows|floating_bar_update", { state }), { resolved: null });
    await bar.locator('button[aria-label="Captions"]').waitFor();
    const box = async (css) => bar.locator(css).evaluate((e) => JSON.parse(JSON.stringify(e.getBoundingClientRect())));
    const pill = await box(".bar-controls");
    const open = await box('button[aria-label="Open Brevanto"]');
    await bar.screenshot({ path: await screenshotPath("overlay/floating-bar-collapsed.png"), clip: { x: 0, y: 0, width: 240, height: 80 } });
    assert.deepEqual([pill.top, pill.height], [0, 38], `the pill at the page's top: ${JSON.stringify(pill)}`);
    assert.ok(open.width >= 24 && open.height >= 24, `"Open Brevanto" is at least 24x24: ${JSON.stringify(open)}`);
    // The window manager centres the controls in a window as wide as they are.
    let layout = null;
    await eventually(async () => {
      layout = (await invokeInPage(session.page, "plugin:windows|floating_bar_current_state")).resolved?.layout;
      return layout?.controlsCenterX === Math.ceil(pill.width) / 2;
    }, "the bar's window fitted to its controls").catch(() => assert.fail(`a window as wide as the pill (${pill.width}): ${JSON.stringify(layout)}`));
  });

  it("shows the open captions as wide and in as many lines as the caption settings say", async () => {
    const said = "We moved the launch to March because the supplier needs two more weeks for the cases, and the team agreed.";
    const bubble = (id, text) => ({ id, speakerLabel: "Speaker 1", text, isSelf: false, isFinal: true, startMs: 0, endMs: 1000, overlapsPrevious: false, overlapsNext: false });
    const show = (liveCaptionWidth, liveCaptionLineCount) =>
      invokeInPage(session.page, "plugin:windows|floating_bar_update", {
        state: {
          amplitude: 0.4, title: "Standup", status: "recording", colorScheme: "light", opacity: 1, liveCaptionOpacity: 0.3,
          liveCaptionWidth, liveCaptionLineCount, liveCaptionPosition: "topCenter", liveCaptionMinimized: false, liveCaptionToggleVisible: true,
          transcriptBubbles: [bubble("b1", said), bubble("b2", said)],
        },
      });
    const panel = bar.locator('[aria-label="Live captions"]');
    /** The panel's width and the lines of caption text it shows: its height less its frame and the
     * newest caption's bottom padding, in the captions' lines (whole ones: nothing of another peeks). */
    const shown = () =>
      panel.evaluate((list) => {
        const style = getComputedStyle(list);
        const item = getComputedStyle(list.querySelector(".bar-bubble:last-child"));
        const frame = ["paddingTop", "paddingBottom", "borderTopWidth", "borderBottomWidth"].reduce((sum, side) => sum + parseFloat(style[side]), 0);
        const lines = (list.getBoundingClientRect().height - frame - parseFloat(item.paddingBottom)) / parseFloat(item.lineHeight);
        return { width: Math.round(list.getBoundingClientRect().width), lines: Math.abs(lines - Math.round(lines)) < 0.05 ? Math.round(lines) : lines };
      });
    // The expanded bar's window is at most 368 px wide (the back end's largest bar).
    for (const [setting, lines] of [[300, 2], [260, 1], [440, 4], [600, 3]]) {
      const width = Math.min(setting, 368);
      assert.deepEqual(await show(setting, lines), { resolved: null });
      await eventually(async () => (await panel.count()) > 0 && (await shown()).width === width && (await shown()).lines === lines, `the captions ${width} px wide in ${lines} lines`).catch(async () =>
        assert.fail(JSON.stringify(await shown())),
      );
      // The newest words are the ones in view.
      const last = await panel.locator(".bar-bubble").last().evaluate((e, list) => e.getBoundingClientRect().bottom <= list.getBoundingClientRect().bottom, await panel.elementHandle());
      assert.equal(last, true);
      await bar.screenshot({ path: await screenshotPath(`overlay/floating-bar-captions-${setting}-${lines}.png`) });
    }
  });

  it("joins the bar's token to the bar's label only", async () => {
    const token = barUrl.searchParams.get("token");
    const headers = { Origin: session.app.origin };
    assert.equal(await upgradeStatus(session.app.port, `/bridge?token=${token}&label=floating-bar`, headers), 101);
    assert.equal(await upgradeStatus(session.app.port, `/bridge?token=${token}&label=main`, headers), 403);
  });
});
