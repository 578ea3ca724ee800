// A fake language model provider on 127.0.0.1 for the end-to-end tests: it speaks the OpenAI API
// (GET /v1/models, POST /v1/chat/completions streamed as server-sent events) and Bedrock's Converse
// (POST /model/<id>/converse), records every request, and answers as the test scripts it:
//
//   const llm = await startFakeLlm();
//   llm.script({ chunks: ["# Plan", "\n- ship"], delayMs: 100 });   // the next chat answers
//   llm.script({ status: 401, body: '{"error":{"message":"bad key"}}' });
//   llm.script({ stall: true });                                       // head and one chunk, then nothing
//   llm.script({ toolCalls: [{ id: "c1", name: "list_meetings", arguments: { limit: 5 } }] });
//
// A script with `toolCalls` answers with those calls: streamed as `delta.tool_calls` pieces (the name
// first, the arguments cut in two events) for the OpenAI form, as `toolUse` blocks with stopReason
// "tool_use" for Converse. `arguments` given as text is sent as it stands (malformed JSON included).
//
// A script's `onFirstEvent` is called just before its first streamed event is written (benchmarks time
// the page from there); with `holdUntil` (a promise) its last event waits until that promise settles, so
// that a test can act while the answer is still coming.
//
// Scripts are used in order, one per chat or converse request; with none left the answer is "OK".

import { createServer } from "node:http";

export async function startFakeLlm() {
  const requests = [];
  const scripts = [];
  const open = new Set();
  const server = createServer((request, response) => {
    let body = "";
    request.setEncoding("utf8");
    request.on("data", (chunk) => (body += chunk));
    request.on("end", () => {
      const recorded = { method: request.method, url: request.url, headers: request.headers, body };
      requests.push(recorded);
      open.add(response);
      response.on("close", () => open.delete(response));
      if (request.method === "GET" && request.url === "/v1/models") {
        response.writeHead(200, { "Content-Type": "application/json" });
        response.end(JSON.stringify({ object: "list", data: [{ id: "fake-large" }, { id: "fake-small" }] }));
        return;
      }
      const script = scripts.shift() ?? { chunks: ["OK"] };
      if (script.status && script.status !== 200) {
        response.writeHead(script.status, { "Content-Type": "application/json" });
        response.end(script.body ?? "{}");
        return;
      }
      const calls = script.toolCalls ?? [];
      const argumentText = (call) => (typeof call.arguments === "string" ? call.arguments : JSON.stringify(call.arguments ?? {}));
      if (request.url.startsWith("/model/")) {
        response.writeHead(200, { "Content-Type": "application/json" });
        const text = (script.chunks ?? (calls.length > 0 ? [] : ["OK"])).join("");
        const content = [...(text === "" ? [] : [{ text }]), ...calls.map((call) => ({ toolUse: { toolUseId: call.id, name: call.name, input: JSON.parse(argumentText(call)) } }))];
        response.end(JSON.stringify({ output: { message: { role: "assistant", content } }, stopReason: calls.length > 0 ? "tool_use" : "end_turn" }));
        return;
      }
      response.writeHead(200, { "Content-Type": "text/event-stream", "Cache-Control": "no-cache" });
      const delta = (value) => `data: ${JSON.stringify({ choices: [{ index: 0, delta: value }] })}\n\n`;
      const events = (script.chunks ?? (calls.length > 0 ? [] : ["OK"])).map((text) => delta({ content: text }));
      calls.forEach((call, index) => {
        const text = argumentText(call);
        const half = Math.floor(text.length / 2);
        events.push(delta({ tool_calls: [{ index, id: call.id, type: "function", function: { name: call.name, arguments: "" } }] }));
        events.push(delta({ tool_calls: [{ index, function: { arguments: text.slice(0, half) } }] }));
        events.push(delta({ tool_calls: [{ index, function: { arguments: text.slice(half) } }] }));
      });
      const send = async () => {
        response.write(": keep-alive\n\n");
        for (const [index, event] of events.entries()) {
          if (response.destroyed) return;
          if (index === 0) script.onFirstEvent?.();
          if (index === events.length - 1 && script.holdUntil) await script.holdUntil;
          if (response.destroyed) return;
          response.write(event);
          if (script.delayMs) await new Promise((done) => setTimeout(done, script.delayMs));
        }
        if (script.stall) return; // the connection stays open until the client gives up
        response.end("data: [DONE]\n\n");
      };
      void send();
    });
  });
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  const port = server.address().port;
  return {
    port,
    url: `http://127.0.0.1:${port}/v1`,
    endpoint: `http://127.0.0.1:${port}`,
    requests,
    /** The chat and converse requests, bodies parsed. */
    prompts: () => requests.filter((r) => r.method === "POST").map((r) => ({ ...r, json: JSON.parse(r.body) })),
    script: (...next) => scripts.push(...next),
    close: async () => {
      for (const response of open) response.destroy();
      await new Promise((done) => server.close(done));
    },
  };
}
