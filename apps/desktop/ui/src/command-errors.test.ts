import { readdirSync, readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { DEVELOPER_FORM, describeCommandError, failedStepText, NO_SOUND_SERVER, userErrorText, withAdvice } from "./command-errors";

describe("command errors as the user reads them", () => {
  it.each([
    [
      "invalid args `params` for command `start_capture`: Invalid language code: english",
      '"english" is not a language code. Change it in Settings > Transcription > Spoken languages, for example to en or de',
    ],
    [
      "invalid args `params` for command `start_capture`: Invalid language code: zz at line 1 column 40",
      '"zz" is not a language code. Change it in Settings > Transcription > Spoken languages, for example to en or de',
    ],
    [
      "invalid args `sessionId` for command `stop_capture`: invalid type: integer `3`, expected a string",
      "Brevanto passed on a value that this step does not accept. Reload the page and try again; if it happens again, check the settings the step uses",
    ],
    ["Capture is not active", "Capture is not active"],
    ["the text mentions invalid args `x` for command `y`: z inside", "the text mentions invalid args `x` for command `y`: z inside"],
  ])("%s", (raw, shown) => {
    expect(describeCommandError(raw)).toBe(shown);
    expect(userErrorText(new Error(raw))).toBe(shown);
  });
});

// No sound server: one sentence whatever the step and however many errors wrap the mark.
it.each([
  "sound_server_not_running",
  "Audio system error: Audio server connection failed: sound_server_not_running",
  "system audio capture initialization failed: sound_server_not_running",
])("no sound server: %s", (raw) => {
  expect(describeCommandError(raw)).toBe(NO_SOUND_SERVER);
  expect(withAdvice(NO_SOUND_SERVER, "Try again")).toBe(NO_SOUND_SERVER);
});

describe("back-end texts in a developer's form", () => {
  it.each([
    ['UnexpectedStatus { status: 404, body: "" }', /^The server has no transcription service at that address \(status 404\)\. Check the server address/],
    ['UnexpectedStatus { status: 500, body: "{\\"error\\":\\"boom\\"}" }', /^The provider's server failed \(status 500\)/],
    ['UnexpectedStatus { status: 400, body: "bad" }', /^The provider refused the request \(status 400\)/],
    ["unexpected response status 403 Forbidden: {\"detail\":\"no\"}", /^The provider refused access with this key \(status 403\)/],
    ['ProviderFailure { message: "quota gone", retryable: false, status: Some(429) }', /^The provider is limiting requests \(status 429\)/],
    ['ProviderFailure { message: "the model is unknown", retryable: false, status: None }', /^the model is unknown$/],
    ['Http("UnexpectedStatus { status: 401, body: \\"\\" }")', /^The provider refused the key \(status 401\)/],
    ['ProviderConfiguration { provider: "deepgram", message: "relative URL without a base" }', /^The server address for deepgram cannot be used \(relative URL without a base\)\. Correct it/],
    ["path forbidden: /srv/exports/speech-import.md", /^Brevanto can only use “speech-import\.md” there after you choose that place in its own file chooser\./],
    ["file i/o error occurred while trying to read or write from a file: not inside the home or data folder", /^Brevanto can only read a file there after you choose it in its own file chooser/],
    ["file i/o error occurred while trying to read or write from a file: No such file or directory (os error 2)", /^The file or folder is not there/],
    ["file i/o error occurred while trying to read or write from a file: No such file or directory", /^The file or folder is not there/],
    ["file i/o error occurred while trying to read or write from a file: not a regular file", /^That is not a file \(a folder or a device, say\)\. Choose a file$/],
    ["E2EE witness workspace [ID_REDACTED] failed: E2EE witness read was rejected with status 503 Service Unavailable", /^The sync server could not answer \(status 503\)$/],
    ["E2EE witness publication was rejected with status 401 Unauthorized", /^The sync server no longer accepts this computer's sign-in \(status 401\)\. Sign in again/],
    ["E2EE witness wait was rejected with status 404 Not Found", /^The sync server refused the request \(status 404\)\. Check the relay address/],
    ["http connect failed: Couldn't connect to server", /^Brevanto could not connect to the server \(Couldn't connect to server\)\. Check the server address/],
    ['Http("http tls failure: SSL certificate problem")', /^The secure connection to the server failed \(SSL certificate problem\)\. Check/],
    ["http request timed out: idle for 30 s.", /^The server took too long to answer\./],
    ["http transport error: Recv failure", /^The connection to the server broke off \(Recv failure\)\./],
    [
      'Export refused: "/home/ada/.local/share/brevanto/report.pdf" is inside the app\'s own data folder, which an export never writes to.',
      /^“report\.pdf” would go into Brevanto's own data folder, where exports are never written\. Choose another folder, for example Documents$/,
    ],
    ["Permission denied (os error 13)", /^Brevanto may not use that file or folder/],
    ["Broken pipe (os error 32)", /^Broken pipe\. Check that the file or folder is there/],
    ["command plugin:db|configure_rezavoviv_token not found", /^This step needs a newer Brevanto than the one running\. Update Brevanto/],
    ["error returned from database: (code: 13) database or disk is full", /^The disk is full\. Free some space and try again$/],
    ["error returned from database: (code: 778) disk I/O error (No space left on device)", /^The disk is full\. Free some space and try again$/],
    ["could not apply session ingest envelope: error returned from database: (code: 5) database is locked", /^could not apply session ingest envelope: Your library is busy with another step\. Try again in a moment$/],
    ["error returned from database: (code: 1) no such table: x", /^Your library refused this step \(no such table: x\)$/],
    ["Variant { field: 1 }", /^This step failed for a reason Brevanto cannot put into words\./],
    ["std::runtime_error", /^This step failed for a reason Brevanto cannot put into words\./],
  ])("%s", (raw, shown) => {
    const text = describeCommandError(raw);
    expect(text).toMatch(shown);
    expect(text).not.toMatch(DEVELOPER_FORM);
    expect(text).not.toMatch(/path forbidden/);
    expect(text).not.toMatch(/code: \d/);
  });

  // The witness request's wrapper around the HTTP layer's text or the sync server's status; the
  // address a status came from (credentials redacted by the back end) is not shown.
  it.each([
    ["E2EE witness request failed: status 503 at http://[REDACTED]@relay/witness", "The sync server could not answer (status 503)"],
    ["E2EE witness request failed: status 401 at https://relay.example/witness/a", /^The sync server no longer accepts this computer's sign-in \(status 401\)\. Sign in again/],
    ["E2EE witness request failed: status 404", /^The sync server refused the request \(status 404\)\. Check the relay address in Settings > Sync$/],
    [
      "E2EE witness request failed: http connect failed: Failed to connect to 127.0.0.1 port 9: Connection refused",
      "The sync server could not be reached (Failed to connect to 127.0.0.1 port 9: Connection refused). Check the relay address in Settings > Sync and the network connection",
    ],
    ["E2EE witness request failed: http request timed out: idle for 30 s", /^The sync server took too long to answer\./],
    ["E2EE witness request failed: http transport error: Recv failure", /^The connection to the server broke off \(Recv failure\)\./],
    ["E2EE witness request failed: timed out.", "The request to the sync server failed (timed out)"],
    ["E2EE witness request failed: ", "The request to the sync server failed"],
    // Inside a workspace's failure, as the loop reports it.
    [
      "E2EE witness workspace [ID_REDACTED] failed: E2EE witness request failed: http connect failed: Connection refused",
      /^The sync server could not be reached \(Connection refused\)\./,
    ],
  ])("the witness request's %s", (raw, shown) => {
    const text = describeCommandError(raw);
    if (typeof shown === "string") expect(text).toBe(shown);
    else expect(text).toMatch(shown);
    expect(text).not.toMatch(/E2EE|http connect|REDACTED|\bat https?:/);
  });

  // The actor framework's and the task runtime's texts name Brevanto's own parts: the cause is told alone, or a
  // sentence; a system error at a folder of the library names the folder and its real cause.
  const folder = "/home/ada/.local/share/brevanto/sessions/0c780eea-eb20-4b81-afbd-e242d314c14c";
  it.each([
    [
      `actor 'recorder_actor_0c780eea-eb20-4b81-afbd-e242d314c14c' failed to start: Read-only file system: ${folder}`,
      `The disk that holds ${folder} can only be read. Mount it so that it can be written`,
    ],
    [`actor 'recorder_actor_x' failed to start: Permission denied: ${folder}`, `Brevanto may not write to ${folder} (the system refused access). Give your user write access to it`],
    [`actor 12 'recorder_actor_x' failed: No space left on device: ${folder}/audio.mp3.`, `The disk that holds ${folder}/audio.mp3 is full. Free some space on it`],
    [`Operation not permitted: ${folder}`, `Brevanto may not write to ${folder} (the system refused it). Check that the file or folder may be changed`],
    ["actor failed to start: a recorder writer is already active for this session", "a recorder writer is already active for this session"],
    ["actor 'starter' failed to start: panicked: boom at start", /^This step stopped on a fault inside Brevanto\. Try again/],
    ["start session failed: task panicked: vector::_M_range_check", /^start session failed: This step stopped on a fault inside Brevanto\./],
    ["task was cancelled", "This step was stopped before it finished. Try again"],
    [
      "Server start failed Meltdown: spawn failed for 'external_stt': actor 'external_stt' failed to start: Permission denied: /srv/models",
      "Server start failed Brevanto may not write to /srv/models (the system refused access). Give your user write access to it",
    ],
    ["Meltdown: max_restarts exceeded", /^It failed again and again, so Brevanto stopped trying\./],
    ["actor name 'session_supervisor_s1' is already registered", "This is already running. Wait for it to finish, then try again"],
    ["timed out waiting for the actor", "Brevanto took too long to answer. Try again"],
    ["message not sent: the actor no longer takes messages", /^The part of Brevanto doing this has stopped\. Try again/],
    ["no reply: the reply port was dropped without an answer", /^The part of Brevanto doing this has stopped\./],
  ])("the framework's %s", (raw, shown) => {
    const text = describeCommandError(raw);
    if (typeof shown === "string") expect(text).toBe(shown);
    else expect(text).toMatch(shown);
    expect(text).not.toMatch(/\bactor\b|recorder_actor|\btask\b|panicked|_M_range|Meltdown|spawn failed|max_restarts/);
  });

  it("leaves sentences as they are", () => {
    for (const text of ["Authentication failed. Please check your API key in settings.", "Capture is not active", "The keyring did not open: the key was not saved."])
      expect(describeCommandError(text)).toBe(text);
  });
});

describe("a caller's advice after an explanation", () => {
  it.each([
    // The explanation tells the user what to do already: the caller's advice would say it twice.
    ["http request timed out: idle for 30 s.", "The server took too long to answer. Check the network connection and try again later"],
    ["http connect failed: Couldn't resolve host name", "Brevanto could not connect to the server (Couldn't resolve host name). Check the server address in the settings and the network connection"],
    // An explanation without a step to take gets the caller's.
    ["invalid signature on the update.", "invalid signature on the update. Check your connection and try again"],
    ["Capture is not active", "Capture is not active. Check your connection and try again"],
  ])("%s", (raw, shown) => {
    expect(withAdvice(describeCommandError(raw), "Check your connection and try again")).toBe(shown);
  });
});

// A failed step's sentence: one full stop between the reason and the advice, and none doubled at the end.
it.each([
  [
    "Your library is damaged, so Brevanto writes nothing more into it: restore a backup of it, or move it aside and start with an empty library.",
    "Could not create a session: Your library is damaged, so Brevanto writes nothing more into it: restore a backup of it, or move it aside and start with an empty library. Try again.",
  ],
  ["Capture is not active", "Could not create a session: Capture is not active. Try again."],
  ["error returned from database: (code: 13) database or disk is full", "Could not create a session: The disk is full. Free some space and try again."],
])("a failed step told with %s", (raw, shown) => {
  expect(failedStepText("Could not create a session", raw)).toBe(shown);
});

// A reason put in a sentence by hand ("…: ${reason}. Try again.") doubles the reason's own full stop and
// repeats advice the reason already gives; every such sentence is failedStepText's.
it("leaves the failed step's sentence to failedStepText in every source file", () => {
  const sources = new URL("./", import.meta.url);
  const handMade = readdirSync(sources, { recursive: true, encoding: "utf8" })
    .filter((file) => /\.tsx?$/.test(file) && !/\.test\.tsx?$/.test(file))
    .flatMap((file) =>
      readFileSync(new URL(file, sources), "utf8")
        .split("\n")
        .flatMap((line, at) => (/: \$\{[^`]*\}\.? (?:Try again|Keep this window open and try again)\.`/.test(line) ? [`${file}:${at + 1}`] : [])),
    );
  expect(handMade).toEqual([]);
});
