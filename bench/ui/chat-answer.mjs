// The chat of a session page against tests/e2e/fake-llm.mjs (median of a few runs):
//   - a question about a 2-hour meeting (20,000 words) from "Send" to the model's request arriving: the
//     meeting's context assembled (rows read, the transcript rendered by speaker), the system prompt and
//     the context block rendered by the back end, the request sent;
//   - the first streamed token painted: from the fake writing the answer's first event to the second
//     animation frame after its text is in the page.
//   BREVANTO_EXECUTABLE=$PWD/build/apps/desktop/brevanto node bench/ui/chat-answer.mjs [runs]

import { startFakeLlm } from "../../tests/e2e/fake-llm.mjs";
import { invokeInPage, startWithConnectedPage } from "../../tests/e2e/harness.mjs";

const runs = Number(process.argv[2] ?? 7);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const now = () => performance.timeOrigin + performance.now();

function transcriptWords(count) {
  const words = [];
  for (let i = 0; i < count; i++) {
    const start = Math.floor((i * 7_200_000) / count);
    words.push({ id: `w${i}`, text: `word${i % 97}`, start_ms: start, end_ms: start + 300, channel: Math.floor(i / 25) % 2 });
  }
  return words;
}

const llm = await startFakeLlm();
const { page, close } = await startWithConnectedPage();
try {
  const loaded = (await invokeInPage(page, "plugin:settings|load")).resolved;
  await invokeInPage(page, "plugin:settings|save", {
    settings: { ...loaded, ai: { ...(loaded.ai ?? {}), current_llm_provider: "openai", current_llm_model: "fake", llm_base_urls: { openai: llm.url } } },
  });
  await invokeInPage(page, "plugin:store2|set_secret", { scope: "llm", key: "openai", value: "bench-key" });
  const db = (sql, params = []) => invokeInPage(page, "plugin:db|execute", { sql, params });
  await db("INSERT INTO sessions (id, title, started_at) VALUES ('long', 'Two hours', '2026-03-01T09:00:00Z')");
  await db("INSERT INTO transcripts (id, session_id, provider, model, started_at_ms, words_json) VALUES ('tr-long', 'long', 'deepgram', 'nova-3', 0, ?)", [JSON.stringify(transcriptWords(20_000))]);
  await db("INSERT INTO session_documents (id, session_id, kind, body_format, body) VALUES ('long-note', 'long', 'note', 'markdown', '# Agenda\n\n- budget\n- hiring')");
  const origin = new URL(page.url()).origin;

  const once = async () => {
    // A new conversation each time: the context goes with a conversation's first question.
    await db("UPDATE chat_groups SET deleted_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE deleted_at IS NULL");
    await page.goto(`${origin}/app/session/long`);
    const panel = page.locator(".session-chat");
    await panel.getByRole("textbox", { name: "Message" }).fill("What was decided?");
    let firstEventAt = 0;
    llm.script({ chunks: ["Decided", ": the budget."], delayMs: 200, onFirstEvent: () => (firstEventAt = now()) });
    await page.evaluate(() => {
      window.__bench = { painted: 0 };
      new MutationObserver((_, observer) => {
        if ((document.querySelector(".session-chat .chat-message.assistant .markdown-view")?.textContent ?? "") === "") return;
        observer.disconnect();
        requestAnimationFrame(() => requestAnimationFrame(() => (window.__bench.painted = performance.timeOrigin + performance.now())));
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    const requestsBefore = llm.requests.length;
    const sentAt = now();
    await panel.getByRole("button", { name: "Send" }).click();
    while (llm.requests.length === requestsBefore) await new Promise((done) => setTimeout(done, 1));
    const requestMs = now() - sentAt;
    await page.waitForFunction(() => window.__bench.painted > 0);
    const paintedMs = (await page.evaluate(() => window.__bench.painted)) - firstEventAt;
    await panel.getByText("Decided: the budget.").waitFor();
    return { requestMs, paintedMs };
  };

  await once(); // warm-up: the session page's code and the settings load once
  const requests = [];
  const paints = [];
  for (let i = 0; i < runs; i++) {
    const { requestMs, paintedMs } = await once();
    requests.push(requestMs);
    paints.push(paintedMs);
  }
  console.log(`Send to the request, context of 20,000 words: median ${median(requests).toFixed(1)} ms (${Math.min(...requests).toFixed(1)} to ${Math.max(...requests).toFixed(1)}) of ${runs}`);
  console.log(`first event written to its text painted: median ${median(paints).toFixed(1)} ms (${Math.min(...paints).toFixed(1)} to ${Math.max(...paints).toFixed(1)}) of ${runs}`);
} finally {
  await close();
  await llm.close();
}
