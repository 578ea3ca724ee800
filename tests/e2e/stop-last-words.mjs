// What the suites of the last words before Stop share: the sentence, how it is spoken, and the checks of
// what the fake provider received and what the session stored.

import assert from "node:assert/strict";
import { voicedBursts } from "./fake-provider.mjs";
import { rows } from "./harness.mjs";
import { readWav } from "./pulse.mjs";

export const SENTENCE = ["Please", "remember", "the", "budget", "tomorrow"];
export const STOP_WITHIN_MS = 300;
// 400 ms between the words, so that each is a voiced stretch of its own; the recording ends with its last sound.
export const SPEECH = { espeak: ["-g", "40"], trimEnd: true };

/** The recording played holds one voiced stretch per word. */
export async function assertOneStretchPerWord(wav) {
  const { rate, samples } = await readWav(wav);
  const played = voicedBursts(samples, rate);
  assert.equal(played.length, SENTENCE.length, `voiced stretches in the recording: ${JSON.stringify(played)}`);
}

/** Each connection got all its audio before its one end-of-audio request `finalize`, and heard the sentence. */
export function assertHeardBeforeTheEnd(connections, finalize) {
  for (const connection of connections) {
    const finalizeAt = connection.log.findIndex((entry) => entry.text === finalize);
    assert.ok(finalizeAt > 0, `the end-of-audio request on ${connection.request.url}`);
    assert.deepEqual(connection.log.slice(finalizeAt + 1).filter((entry) => entry.kind === "audio"), []);
    assert.equal(connection.log.filter((entry) => entry.text === finalize).length, 1);
    const heard = voicedBursts(connection.firstChannel, 16000);
    assert.deepEqual(connection.answered, SENTENCE,
      `on ${connection.request.url}: voiced ${JSON.stringify(heard)} in ${connection.firstChannel.length / 16000} s`);
  }
}

/** Once the session has ended: the stored transcript's microphone words, which are the sentence. */
export function assertStoredSentence(app, sessionId) {
  const [transcript] = rows(app, `SELECT words_json FROM transcripts WHERE session_id = '${sessionId}'`);
  const microphone = JSON.parse(transcript.words_json).filter((w) => w.channel === 0).map((w) => w.text.trim());
  assert.deepEqual(microphone, SENTENCE);
}

/** The session has ended behind the page: every socket answered, the transcript stored with its end. */
export async function sessionFinished(app, sessionId, connections, eventually, limitMs) {
  await eventually(() => connections.every((c) => c.answered), "the end-of-audio request on every socket", limitMs);
  await eventually(() => rows(app, `SELECT ended_at_ms FROM transcripts WHERE session_id = '${sessionId}'`)[0]?.ended_at_ms,
    "the stored transcript", limitMs);
}
