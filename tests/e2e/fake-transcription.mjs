// A fake of OpenAI's streamed file transcription on 127.0.0.1 for the end-to-end tests: POST
// /v1/audio/transcriptions answers with server-sent text deltas and the final text. The key decides
// the answer: "bad-key" gets 401, "slow-key" gets one delta and then nothing (the connection stays
// open until the client goes), "endless-key" gets `endlessDelta` as a delta again and again, as fast
// as the client reads, until it goes; any other key the whole transcript with a pause between deltas.
//
//   const fake = await startFakeTranscription();
//   fake.baseUrl             // "http://127.0.0.1:<port>/v1"
//   fake.requests            // { url, headers, bytes } of every request
//   fake.openConnections()   // answers still being written
//   fake.deltasSent()        // deltas written so far, endless ones included

import { createServer } from "node:http";

export async function startFakeTranscription({
  words = ["Hello", " from", " the", " batch", " test."],
  delayMs = 150,
  endlessDelta = " and the meeting went on and on,",
} = {}) {
  const requests = [];
  let deltas = 0;
  const open = new Set();
  const server = createServer((request, response) => {
    let bytes = 0;
    request.on("data", (chunk) => (bytes += chunk.length));
    request.on("end", () => {
      requests.push({ url: request.url, headers: request.headers, bytes });
      const key = (request.headers.authorization ?? "").replace(/^Bearer /, "");
      if (request.method !== "POST" || !request.url.startsWith("/v1/audio/transcriptions")) {
        response.writeHead(404).end();
        return;
      }
      if (key === "bad-key") {
        response.writeHead(401, { "Content-Type": "application/json" });
        response.end(JSON.stringify({ error: { message: "Incorrect API key provided", code: "invalid_api_key" } }));
        return;
      }
      open.add(response);
      response.on("close", () => open.delete(response));
      response.writeHead(200, { "Content-Type": "text/event-stream", "Cache-Control": "no-cache" });
      const delta = (text) => `data: ${JSON.stringify({ type: "transcript.text.delta", delta: text })}\n\n`;
      if (key === "endless-key") {
        const frame = delta(endlessDelta);
        const pump = () => {
          while (!response.destroyed) {
            deltas += 1;
            if (!response.write(frame)) {
              response.once("drain", pump);
              return;
            }
          }
        };
        pump();
        return;
      }
      const send = async () => {
        for (const word of key === "slow-key" ? words.slice(0, 1) : words) {
          if (response.destroyed) return;
          deltas += 1;
          response.write(delta(word));
          await new Promise((done) => setTimeout(done, delayMs));
        }
        if (key === "slow-key") return;
        const text = words.join("");
        response.write(`data: ${JSON.stringify({ type: "transcript.text.done", text, usage: { type: "duration", seconds: 2 } })}\n\n`);
        response.end("data: [DONE]\n\n");
      };
      void send();
    });
  });
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  const port = server.address().port;
  return {
    baseUrl: `http://127.0.0.1:${port}/v1`,
    requests,
    openConnections: () => open.size,
    deltasSent: () => deltas,
    stop: () => new Promise((done) => {
      for (const response of open) response.destroy();
      server.close(done);
    }),
  };
}
