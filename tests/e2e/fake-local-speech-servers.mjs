// Fakes of the local speech servers on 127.0.0.1 for the end-to-end tests, on one port: a
// whisper.cpp-style server (POST /listen answers with server-sent events: progress, a segment, the
// result, a pause between them) and the Argmax-style server's listen endpoint (POST /v1/listen
// answers one BatchResponse JSON after the upload).
//
//   const fake = await startFakeLocalSpeechServers();
//   fake.whisperBase   // "http://127.0.0.1:<port>"
//   fake.argmaxBase    // "http://127.0.0.1:<port>/v1"
//   fake.requests      // { url, headers, bytes } of every request

import { createServer } from "node:http";

export const localTranscript = "Hello from the local server.";

const words = localTranscript.split(" ").map((word, i) => ({
  word: word.replace(/\.$/, "").toLowerCase(),
  start: 0.4 * i,
  end: 0.4 * i + 0.3,
  confidence: 0.9,
  channel: 0,
  speaker: 0,
  punctuated_word: word,
}));

const batchResponse = {
  metadata: { request_id: "local" },
  results: { channels: [{ alternatives: [{ transcript: localTranscript, confidence: 0.9, words }] }] },
};

const segment = {
  type: "Results",
  start: 0,
  duration: 1.2,
  is_final: true,
  speech_final: true,
  from_finalize: false,
  channel: {
    alternatives: [{
      transcript: localTranscript,
      words: words.map(({ word, start, end, confidence, punctuated_word }) =>
        ({ word, start, end, confidence, speaker: null, punctuated_word, language: null })),
      confidence: 0.9,
      languages: [],
    }],
  },
  metadata: { request_id: "local", model_info: { name: "n", version: "v", arch: "a" }, model_uuid: "u" },
  channel_index: [0, 1],
};

export async function startFakeLocalSpeechServers({ delayMs = 100 } = {}) {
  const requests = [];
  const server = createServer((request, response) => {
    let bytes = 0;
    request.on("data", (chunk) => (bytes += chunk.length));
    request.on("end", async () => {
      requests.push({ url: request.url, headers: request.headers, bytes });
      if (request.method === "POST" && request.url.startsWith("/v1/listen")) {
        response.writeHead(200, { "Content-Type": "application/json" });
        response.end(JSON.stringify(batchResponse));
        return;
      }
      if (request.method !== "POST" || !request.url.startsWith("/listen")) {
        response.writeHead(404).end();
        return;
      }
      response.writeHead(200, { "Content-Type": "text/event-stream" });
      const frames = [
        `event: progress\ndata: ${JSON.stringify({ percentage: 0.3, partial_text: "Hello", phase: "decoding" })}\n\n`,
        `event: segment\ndata: ${JSON.stringify(segment)}\n\n`,
        `event: result\ndata: ${JSON.stringify(batchResponse)}\n\n`,
      ];
      for (const frame of frames) {
        if (response.destroyed) return;
        response.write(frame);
        await new Promise((done) => setTimeout(done, delayMs));
      }
      response.end();
    });
  });
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  const port = server.address().port;
  return {
    whisperBase: `http://127.0.0.1:${port}`,
    argmaxBase: `http://127.0.0.1:${port}/v1`,
    requests,
    stop: () => new Promise((done) => server.close(done)),
  };
}
