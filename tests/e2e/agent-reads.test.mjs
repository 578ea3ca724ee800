// The chat assistant's meeting reads through the page's own bridge: a session made in the page is listed
// by a search and read back in detail, bad input is refused with the argument error, and the reads
// change nothing in the home.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { eventually, invokeInPage, newSessionInPage, startWithConnectedPage } from "./harness.mjs";
import { changedEntries, homeListing } from "./home-listing.mjs";

describe("agent meeting reads", () => {
  let run;
  let sessionId;

  before(async () => {
    run = await startWithConnectedPage();
    sessionId = await newSessionInPage(run.page, run.app, "Agent reads quarterly planning");
  });

  after(async () => {
    await run?.close();
  });

  it("lists the page's session by a search and reads it in detail", async () => {
    const page = await eventually(async () => {
      const answer = await invokeInPage(run.page, "plugin:db|list_meetings", { input: { query: "  QUARTERLY plan " } });
      return answer.resolved?.meetings.length === 1 ? answer.resolved : null;
    }, "the titled session in the list");
    assert.equal(page.meetings[0].id, sessionId);
    assert.equal(page.meetings[0].title, "Agent reads quarterly planning");
    assert.deepEqual(page.pagination, { offset: 0, limit: 20, returned: 1, total: null, next_offset: null });

    const listed = await homeListing(run.app.home);
    const { resolved: meeting } = await invokeInPage(run.page, "plugin:db|get_meeting", { input: [sessionId] });
    assert.equal(meeting.id, sessionId);
    assert.equal(meeting.title, "Agent reads quarterly planning");
    assert.ok(Array.isArray(meeting.summaries) && Array.isArray(meeting.action_items), JSON.stringify(meeting));
    const { resolved: transcript } = await invokeInPage(run.page, "plugin:db|get_meeting_transcript", {
      input: { meeting_id: sessionId, limit: 0 },
    });
    assert.equal(transcript.meeting_id, sessionId);
    assert.equal(transcript.pagination.limit, 1);
    const { resolved: history } = await invokeInPage(run.page, "plugin:db|get_recurring_meeting_history", {
      input: { meeting_id: sessionId },
    });
    assert.deepEqual(history.pagination, { offset: 0, limit: 20, returned: 0, total: 0, next_offset: null });
    assert.deepEqual(changedEntries(listed, await homeListing(run.app.home)), []);
  });

  it("refuses bad input and unknown meetings with their texts", async () => {
    const cases = [
      ["get_meeting", { input: { meetingId: sessionId } }, "invalid args `input` for command `get_meeting`: missing field `meeting_id`"],
      ["get_meeting", { input: { meeting_id: ` ${sessionId}` } }, `meeting ' ${sessionId}' not found`],
      ["get_meeting_transcript", { input: { meeting_id: "nope" } }, "meeting 'nope' not found"],
    ];
    for (const [command, args, text] of cases) {
      assert.equal((await invokeInPage(run.page, `plugin:db|${command}`, args)).refused, text, command);
    }
    const { refused } = await invokeInPage(run.page, "plugin:db|list_meetings", { input: { limit: "5" } });
    assert.match(String(refused), /^invalid args `input` for command `list_meetings`: /);
  });
});
