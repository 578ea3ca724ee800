// Prompt texts through the bridge: the front end renders built-in prompts and its own templates.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { openBrowser, startBrevanto, invokeInPage, openConnectedPage } from "./harness.mjs";

const TITLE_INSTRUCTION = "Now, give me SUPER CONCISE title for above note. Only about the topic of the meeting.";

describe("prompt templates", () => {
  let app;
  let browser;
  let page;

  before(async () => {
    app = await startBrevanto();
    browser = await openBrowser();
    page = await openConnectedPage(browser, app);
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
  });

  it("renders the title user prompt with its value escaped", async () => {
    const { resolved } = await invokeInPage(page, "plugin:template|render", {
      tpl: { titleUser: { enhancedNote: "Plan & <ship>" } },
    });
    assert.equal(resolved, `<note>\nPlan &#38; &#60;ship&#62;\n</note>\n\n${TITLE_INSTRUCTION}`);
  });

  it("renders the enhance user prompt", async () => {
    const { resolved } = await invokeInPage(page, "plugin:template|render", {
      tpl: {
        enhanceUser: {
          session: { title: "Q3", event: { name: "Q3" } },
          participants: [{ name: "Ana", jobTitle: "PM" }],
          transcripts: [{ segments: [{ speaker: "Ana", text: "Ship it" }] }],
          preMeetingMemo: "",
          postMeetingMemo: "",
        },
      },
    });
    assert.equal(
      resolved,
      "# Context\n\n\nMeeting: Q3\nParticipants:\n- Ana (PM)\n  \n\n\n\n# Transcript\n\n\nAna: Ship it\n",
    );
  });

  it("refuses a selector it does not know, naming the fifteen", async () => {
    const { refused } = await invokeInPage(page, "plugin:template|render", { tpl: { TitleUser: { enhancedNote: "n" } } });
    assert.match(refused, /^invalid args `tpl` for command `render`: unknown variant `TitleUser`, expected one of `activityCaptureSystem`, /);
    assert.match(refused, /`transcriptPatchUser`$/);
  });

  it("renders a user template that includes a named template", async () => {
    const { resolved } = await invokeInPage(page, "plugin:template|render_custom", {
      templateContent: '\n{% include "title.user" %}\n',
      ctx: { enhanced_note: "Roadmap" },
    });
    assert.equal(resolved, `<note>\nRoadmap\n</note>\n\n${TITLE_INSTRUCTION}`);
  });
});
