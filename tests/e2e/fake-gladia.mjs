// A fake of Gladia's pre-recorded API on 127.0.0.1 for the end-to-end tests: POST /v2/upload takes
// the recording as the multipart part "audio" and answers its audio URL; POST /v2/pre-recorded takes
// the job (refused with 400 for an audio URL it did not hand out) and answers its id; GET
// /v2/pre-recorded/<id> answers "processing" once, then the finished job: one utterance per speaker
// run of `words` ([text, speaker] pairs), or, for the key "failing-key", the job's error code.
//
//   const fake = await startFakeGladia([["Hello", 0], ["there", 1]]);
//   fake.baseUrl    // "http://127.0.0.1:<port>/v2"
//   fake.requests   // { method, url, headers, bytes, body, json } of every request

import { startRecordingServer } from "./fake-rest.mjs";

function utterancesOf(words) {
  const utterances = [];
  words.forEach(([text, speaker], i) => {
    const word = { word: ` ${text}`, start: (200 + i * 400) / 1000, end: (500 + i * 400) / 1000, confidence: 0.9 };
    const last = utterances.at(-1);
    if (last && last.speaker === speaker) {
      last.words.push(word);
      last.text += ` ${text}`;
    } else {
      utterances.push({ text, speaker, channel: 0, start: word.start, end: word.end, confidence: 0.9, words: [word] });
    }
  });
  return utterances;
}

export async function startFakeGladia(words) {
  const uploads = new Set();
  const jobs = new Map();
  const fake = await startRecordingServer((request, record, body, reply, port) => {
    record.body = body;
    const json = reply.json;
    if (request.method === "POST" && request.url === "/v2/upload") {
      if (!body.includes('name="audio"')) return json(400, { message: "no audio part" });
      const url = `https://gladia.example/files/${uploads.size + 1}`;
      uploads.add(url);
      return json(200, { audio_url: url, audio_metadata: { filename: "speech.wav" } });
    }
    if (request.method === "POST" && request.url === "/v2/pre-recorded") {
      try {
        record.json = JSON.parse(body.toString("utf8"));
      } catch {
        return json(400, { message: "not JSON" });
      }
      if (!uploads.has(record.json.audio_url)) return json(400, { message: "audio_url was not uploaded" });
      const id = `job-${jobs.size + 1}`;
      jobs.set(id, { count: 0, key: request.headers["x-gladia-key"] });
      return json(201, { id, result_url: `http://127.0.0.1:${port}/v2/pre-recorded/${id}` });
    }
    const poll = request.method === "GET" && /^\/v2\/pre-recorded\/([^/?]+)$/.exec(request.url);
    const job = poll && jobs.get(decodeURIComponent(poll[1]));
    if (!job) return json(404, { message: "no such job" });
    job.count += 1;
    if (job.count === 1) return json(200, { id: poll[1], status: "processing" });
    if (job.key === "failing-key") return json(200, { id: poll[1], status: "error", error_code: "audio_too_short" });
    json(200, {
      id: poll[1],
      status: "done",
      file: { audio_duration: 3 },
      result: {
        metadata: { audio_duration: 3 },
        transcription: { full_transcript: words.map(([text]) => text).join(" "), utterances: utterancesOf(words) },
      },
    });
  });
  return { ...fake, baseUrl: `${fake.baseUrl}/v2` };
}
