// A fake of Google Cloud Speech-to-Text's synchronous recognition on 127.0.0.1 for the end-to-end
// tests: POST /v1/speech:recognize takes the JSON request with its inline base64 WAV and refuses it
// (400) when the configuration declares more channels than the WAV holds. Otherwise it answers with
// one result whose words are the next entry of `answers` (one per request, in order).
//
//   const fake = await startFakeGoogleCloud([["left", "words"], ["right", "words"]]);
//   fake.baseUrl    // "http://127.0.0.1:<port>/v1"
//   fake.requests   // { url, headers, declared, wavChannels } of every request

import { createServer } from "node:http";

export async function startFakeGoogleCloud(answers) {
  const requests = [];
  const server = createServer((request, response) => {
    const chunks = [];
    request.on("data", (chunk) => chunks.push(chunk));
    request.on("end", () => {
      const json = (status, body) => {
        response.writeHead(status, { "Content-Type": "application/json" });
        response.end(JSON.stringify(body));
      };
      if (request.method !== "POST" || !request.url.startsWith("/v1/speech:recognize")) {
        response.writeHead(404).end();
        return;
      }
      let body;
      try {
        body = JSON.parse(Buffer.concat(chunks).toString("utf8"));
      } catch {
        return json(400, { error: { message: "not JSON" } });
      }
      const wav = Buffer.from(body?.audio?.content ?? "", "base64");
      const wavChannels = wav.length >= 24 ? wav.readUInt16LE(22) : 0;
      const declared = body?.config?.audioChannelCount;
      requests.push({ url: request.url, headers: request.headers, declared, wavChannels });
      if (!(declared >= 1) || declared > wavChannels) {
        return json(400, { error: { code: 400, message: `audioChannelCount ${declared} exceeds the audio's ${wavChannels}` } });
      }
      const words = answers[(requests.length - 1) % answers.length];
      json(200, {
        results: [{
          alternatives: [{
            transcript: words.join(" "),
            confidence: 0.9,
            words: words.map((word, i) => ({ word, startTime: `${(0.2 + i * 0.4).toFixed(1)}s`, endTime: `${(0.5 + i * 0.4).toFixed(1)}s`, confidence: 0.9 })),
          }],
        }],
      });
    });
  });
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  const port = server.address().port;
  return {
    baseUrl: `http://127.0.0.1:${port}/v1`,
    requests,
    stop: () => new Promise((done) => server.close(done)),
  };
}
