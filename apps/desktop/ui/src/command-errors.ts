// What the back end's refusals say, told to the user. A command refuses arguments it cannot read with
// "invalid args `<key>` for command `<command>`: <reason>", which is the page's fault or a setting's,
// never words a user can act on: such a refusal becomes a sentence saying what to change. The
// developer's forms other errors arrive in (a provider client's variants such as
// `UnexpectedStatus { status: 404, body: "" }`, a system error's "(os error 2)", a path refusal's
// "path forbidden: <path>") become sentences too; every other text passes through as it came.

/** The parts of an argument refusal, or null for any other text. */
export function argumentRefusal(text: string): { key: string; command: string; reason: string } | null {
  const match = /^invalid args `([^`]*)` for command `([^`]*)`: ([\s\S]*)$/.exec(text);
  return match ? { key: match[1]!, command: match[2]!, reason: match[3]! } : null;
}

// Where the user changes what a command's arguments came from, by what the reason names.
const SETTINGS_FIXES: { pattern: RegExp; fix: (found: RegExpExecArray) => string }[] = [
  {
    pattern: /Invalid language code: (.*?)(?: at line \d+ column \d+)?$/,
    fix: ([, code]) =>
      `"${code}" is not a language code. Change it in Settings > Transcription > Spoken languages, for example to en or de`,
  },
];

/** Text a user cannot read: a variant's braces, a path of a type, a field name, a system error code. */
export const DEVELOPER_FORM = /[{}]|::|\bstatus: |\bos error \d/;

const STATUS_SENTENCES: [test: (status: number) => boolean, sentence: (status: number) => string][] = [
  [(n) => n === 401, (n) => `The provider refused the key (status ${n}). Check the API key in Settings > Transcription`],
  [(n) => n === 403, (n) => `The provider refused access with this key (status ${n}). Check that the key may use this model in Settings > Transcription`],
  [
    (n) => n === 404 || n === 405,
    (n) => `The server has no transcription service at that address (status ${n}). Check the server address in Settings > Transcription, or leave it empty for the provider's own`,
  ],
  [(n) => n === 408 || n === 504, (n) => `The server took too long to answer (status ${n}). Try again later`],
  [(n) => n === 413, (n) => `The recording is too large for this provider (status ${n}). Try another provider or a shorter recording`],
  [(n) => n === 429, (n) => `The provider is limiting requests (status ${n}). Wait a few minutes or check your plan's quota, then try again`],
  [(n) => n >= 500, (n) => `The provider's server failed (status ${n}). Try again later`],
  [(n) => n >= 400, (n) => `The provider refused the request (status ${n}). Check the model, the spoken languages and the server address in Settings > Transcription`],
  [() => true, (n) => `The server answered in a way Brevanto does not expect (status ${n}). Check the server address in Settings > Transcription`],
];

function statusSentence(status: number): string {
  return STATUS_SENTENCES.find(([test]) => test(status))![1](status);
}

const quoted = (text: string): string => {
  try {
    return String(JSON.parse(text));
  } catch {
    return text.slice(1, -1);
  }
};

const fileName = (path: string): string => path.replace(/[\\/]+$/, "").split(/[\\/]/).pop() || path;

// What the system's error messages mean for the file a step used.
const SYSTEM_SENTENCES: Record<string, string> = {
  "No such file or directory": "The file or folder is not there; it may have been moved or deleted. Choose it again",
  "Permission denied": "Brevanto may not use that file or folder (the system refused access). Choose another place, or change its permissions",
  "No space left on device": "The disk is full. Free some space and try again",
  "Read-only file system": "That disk can only be read. Choose another place",
  "File exists": "A file of that name is already there. Choose another name",
  "Is a directory": "That is a folder, not a file. Choose a file, or another name",
  "Not a directory": "Part of that path is a file, not a folder. Choose the place again",
  "not a regular file": "That is not a file (a folder or a device, say). Choose a file",
  "Too many levels of symbolic links": "That place is reached through a link, which Brevanto does not follow. Choose the folder itself",
};

// What the system's error messages mean for a file or folder of the library a step wrote, by its path:
// the real cause, the place and what makes it writable again.
const SYSTEM_SENTENCES_AT: Record<string, (path: string) => string> = {
  "Read-only file system": (path) => `The disk that holds ${path} can only be read. Mount it so that it can be written`,
  "Permission denied": (path) => `Brevanto may not write to ${path} (the system refused access). Give your user write access to it`,
  "Operation not permitted": (path) => `Brevanto may not write to ${path} (the system refused it). Check that the file or folder may be changed`,
  "No space left on device": (path) => `The disk that holds ${path} is full. Free some space on it`,
  "Disk quota exceeded": (path) => `Your disk quota is used up on the disk that holds ${path}. Free some space on it`,
};

/** The sentence for a text that ends with one of the system's error messages, or null. */
function systemSentence(text: string): string | null {
  const message = text.trim().replace(/[.\s]+$/, "");
  return Object.entries(SYSTEM_SENTENCES).find(([system]) => message.endsWith(system))?.[1] ?? null;
}

/** A sync server's refusal by its HTTP status. */
function syncServerSentence(status: number): string {
  if (status === 401 || status === 403)
    return `The sync server no longer accepts this computer's sign-in (status ${status}). Sign in again, or save the relay's token again in Settings > Sync`;
  if (status >= 500) return `The sync server could not answer (status ${status})`;
  return `The sync server refused the request (status ${status}). Check the relay address in Settings > Sync`;
}

/** A failed request to the sync server by what the HTTP layer said of it. */
function syncRequestSentence(cause: string, describe: (text: string) => string): string {
  // A status, with the address it was answered at (redacted by the back end) left out.
  const answered = /^status (\d{3})\b/.exec(cause);
  if (answered) return syncServerSentence(Number(answered[1]));
  const unreachable = /^http connect failed: (.*?)[.\s]*$/s.exec(cause);
  if (unreachable)
    return `The sync server could not be reached (${unreachable[1]}). Check the relay address in Settings > Sync and the network connection`;
  if (/^http request timed out: /.test(cause)) return "The sync server took too long to answer. Check the network connection and try again later";
  if (cause === "") return "The request to the sync server failed";
  const described = describe(cause);
  return described === cause ? `The request to the sync server failed (${cause.replace(/[.\s]+$/, "")})` : described;
}

/** What any audio step says when no sound server runs (the back end's "sound_server_not_running",
 * whatever it is wrapped in): the microphone, the computer's sound and the device lists all need one. */
export const NO_SOUND_SERVER =
  "No sound server is running, so Brevanto can use neither the microphone nor the computer's sound. Check that PulseAudio or PipeWire runs (on most systems: systemctl --user start pipewire-pulse), then try again";

/** The database's refusal in words: a full disk and a busy library by their codes (SQLite's primary code is
 * the low byte), any other by its message alone. */
function databaseSentence(code: number, message: string): string {
  const primary = code & 0xff;
  if (primary === 13 || (primary === 10 && /No space left on device/.test(message))) return SYSTEM_SENTENCES["No space left on device"]!;
  if (primary === 5 || primary === 6) return "Your library is busy with another step. Try again in a moment";
  return `Your library refused this step (${message.replace(/[.\s]+$/, "")})`;
}

// Back-end texts in a developer's form, each to its sentence; `describe` reads what a form wraps.
const FORMS: { pattern: RegExp; sentence: (found: RegExpExecArray, describe: (text: string) => string) => string }[] = [
  { pattern: /\bsound_server_not_running\b/, sentence: () => NO_SOUND_SERVER },
  // A supervisor that gave up: on a child that did not start (its cause told), or after restarts.
  {
    pattern: /^(.*?)\bMeltdown: spawn failed for '[^']*': ([\s\S]*)$/,
    sentence: ([, before, cause], describe) => `${before}${describe(cause!)}`,
  },
  {
    pattern: /^(.*?)\bMeltdown: max_restarts exceeded\b/,
    sentence: ([, before]) => `${before}It failed again and again, so Brevanto stopped trying. Try again later; the app's log has the details`,
  },
  // The actor framework's frame around a failure ("actor 'recorder_actor_<id>' failed to start: …",
  // "actor <id> 'name' failed: …"): a name of Brevanto's own parts, so only the cause is told.
  {
    pattern: /^(.*?)\bactor (?:\d+ )?(?:'[^']*' )?(?:failed to start|failed|terminated): ([\s\S]*)$/,
    sentence: ([, before, cause], describe) => `${before}${describe(cause!)}`,
  },
  { pattern: /^(.*?)\bactor name '[^']*' is already registered\b/, sentence: ([, before]) => `${before}This is already running. Wait for it to finish, then try again` },
  {
    pattern: /^(.*?)\b(?:message not sent: the actor no longer takes messages|no reply: the reply port was dropped without an answer|reply not delivered: the caller no longer waits for it)\b/,
    sentence: ([, before]) => `${before}The part of Brevanto doing this has stopped. Try again; if it happens again, restart Brevanto`,
  },
  { pattern: /^(.*?)\btimed out waiting for the actor\b/, sentence: ([, before]) => `${before}Brevanto took too long to answer. Try again` },
  // A fault in a background task or an actor: its message is kept for whoever reads the log.
  {
    pattern: /^(.*?)\b(?:task )?panicked: ([\s\S]*)$/,
    sentence: ([, before, message]) => {
      console.warn("task_panicked", message!.slice(0, 500));
      return `${before}This step stopped on a fault inside Brevanto. Try again; if it fails again, the app's log has the details`;
    },
  },
  { pattern: /^(.*?)\btask was cancelled\b/, sentence: ([, before]) => `${before}This step was stopped before it finished. Try again` },
  // A system error at a path of the library's own ("Read-only file system: /…/sessions/<id>").
  {
    pattern: new RegExp(`^(${Object.keys(SYSTEM_SENTENCES_AT).join("|")}): (/.+?)[.\\s]*$`, "s"),
    sentence: ([, system, path]) => SYSTEM_SENTENCES_AT[system!]!(path!),
  },
  // The database layer's own form, alone or after the step that met it.
  {
    pattern: /^(.*?)error returned from database: \(code: (\d+)\) (.*)$/s,
    sentence: ([, before, code, message]) => `${before}${databaseSentence(Number(code), message!)}`,
  },
  { pattern: /^UnexpectedStatus \{ status: (\d+), body: ("(?:[^"\\]|\\.)*") \}$/s, sentence: ([, status]) => statusSentence(Number(status)) },
  { pattern: /^unexpected response status (\d{3})\b/, sentence: ([, status]) => statusSentence(Number(status)) },
  {
    pattern: /^ProviderFailure \{ message: ("(?:[^"\\]|\\.)*"), retryable: \w+, status: (?:Some\((\d+)\)|None) \}$/s,
    sentence: ([, message, status], describe) => (status ? statusSentence(Number(status)) : describe(quoted(message!))),
  },
  {
    pattern: /^ProviderConfiguration \{ provider: ("(?:[^"\\]|\\.)*"), message: ("(?:[^"\\]|\\.)*") \}$/s,
    sentence: ([, provider, message]) =>
      `The server address for ${quoted(provider!)} cannot be used (${quoted(message!).replace(/[.\s]+$/, "")}). Correct it in Settings > Transcription`,
  },
  { pattern: /^(?:Http|HttpMiddleware|Task|WebSocket|AudioProcessing)\(("(?:[^"\\]|\\.)*")\)$/s, sentence: ([, inner], describe) => describe(quoted(inner!)) },
  // The encrypted sync's witness: a workspace's failure wraps the request's own, and a request's failure
  // wraps the HTTP layer's text or the status the sync server answered.
  { pattern: /^E2EE witness workspace \S+ failed: (.*)$/s, sentence: ([, inner], describe) => describe(inner!) },
  { pattern: /^E2EE witness request failed:\s*(.*)$/s, sentence: ([, inner], describe) => syncRequestSentence(inner!.trim(), describe) },
  {
    pattern: /^E2EE witness (?:read|publication|wait) was rejected with status (\d{3})\b/,
    sentence: ([, status]) => syncServerSentence(Number(status)),
  },
  // The page asked for a command this back end does not have: the two come from different versions.
  {
    pattern: /^command \S+ not found$/,
    sentence: () => "This step needs a newer Brevanto than the one running. Update Brevanto, then try again",
  },
  // The HTTP client's failures, by kind.
  {
    pattern: /^http connect failed: (.*?)[.\s]*$/s,
    sentence: ([, reason]) => `Brevanto could not connect to the server (${reason}). Check the server address in the settings and the network connection`,
  },
  {
    pattern: /^http tls failure: (.*?)[.\s]*$/s,
    sentence: ([, reason]) =>
      `The secure connection to the server failed (${reason}). Check that the server address starts with the scheme the server uses (https or http) and that its certificate is valid`,
  },
  { pattern: /^http request timed out: /, sentence: () => "The server took too long to answer. Check the network connection and try again later" },
  { pattern: /^http reply too large: /, sentence: () => "The server's answer was larger than Brevanto accepts. Check the server address in the settings" },
  {
    pattern: /^http (?:transport error|transfer stopped): (.*?)[.\s]*$/s,
    sentence: ([, reason]) => `The connection to the server broke off (${reason}). Check the network connection and try again`,
  },
  {
    pattern: /^path forbidden: (.+)$/s,
    sentence: ([, path]) =>
      `Brevanto can only use “${fileName(path!)}” there after you choose that place in its own file chooser. Choose the file or folder again with the button`,
  },
  {
    pattern: /^Export refused: "(.+)" is inside the app's own data folder, which an export never writes to\.?$/s,
    sentence: ([, path]) =>
      `“${fileName(path!)}” would go into Brevanto's own data folder, where exports are never written. Choose another folder, for example Documents`,
  },
  {
    pattern: /^file i\/o error occurred while trying to read or write from a file: (.*)$/s,
    sentence: ([, reason], describe) =>
      /not inside the home or data folder/.test(reason!)
        ? "Brevanto can only read a file there after you choose it in its own file chooser. Choose the file again with the button"
        : systemSentence(reason!.replace(/\s*\(os error \d+\)/, "")) ?? `The file could not be read or written: ${describe(reason!).replace(/[.\s]+$/, "")}`,
  },
  {
    pattern: /^(.*?)\s*\(os error \d+\)(.*)$/s,
    sentence: ([, before, after]) => {
      const message = `${before}${after}`.trim();
      return systemSentence(message) ?? `${message.replace(/[.\s]+$/, "")}. Check that the file or folder is there and that you may use it`;
    },
  },
];

const UNREADABLE = "This step failed for a reason Brevanto cannot put into words. Try again; if it fails again, the app's log has the details";

/** A back-end text in a developer's form as a sentence (no closing full stop); any other text as it is. */
function describeBackEndText(text: string, depth = 0): string {
  const trimmed = text.trim();
  for (const { pattern, sentence } of FORMS) {
    const found = pattern.exec(trimmed);
    if (found) return sentence(found, (inner) => (depth < 4 ? describeBackEndText(inner, depth + 1) : UNREADABLE));
  }
  if (!DEVELOPER_FORM.test(trimmed)) return text;
  // Kept for whoever reads the log (the page's warnings go there).
  console.warn("unworded_error", trimmed.slice(0, 500));
  return UNREADABLE;
}

/** An argument refusal or a developer's form as a sentence (no closing full stop); any other text as it is. */
export function describeCommandError(text: string): string {
  const refusal = argumentRefusal(text);
  if (!refusal) return describeBackEndText(text);
  for (const { pattern, fix } of SETTINGS_FIXES) {
    const found = pattern.exec(refusal.reason);
    if (found) return fix(found);
  }
  return "Brevanto passed on a value that this step does not accept. Reload the page and try again; if it happens again, check the settings the step uses";
}

// A sentence that already tells the user what to do: one of its sentences opens with a step to take.
const GIVES_ADVICE = /(?:^|[.)]\s+)(?:Check|Try|Choose|Wait|Sign in|Update|Free|Reload|Change|Mount|Give)\b/;

/** Whether an explanation already tells the user what to do. */
export function givesAdvice(explanation: string): boolean {
  return GIVES_ADVICE.test(explanation);
}

/** An explanation with the caller's advice after it, unless the explanation already gives its own. */
export function withAdvice(explanation: string, advice: string): string {
  return givesAdvice(explanation) ? explanation : `${explanation.replace(/[.\s]+$/, "")}. ${advice}`;
}

/** What a failed step says: "<lead>: <reason>. <advice>", the reason as `describe` (userErrorText unless a
 * caller words its own refusals) tells it without its own closing full stop, and the advice left out where the
 * reason already gives one; one full stop at the end. Every "…: <reason>. Try again." sentence is built here. */
export function failedStepText(lead: string, reason: unknown, advice = "Try again.", describe: (reason: unknown) => string = userErrorText): string {
  const explanation = `${lead}: ${describe(reason)}`;
  const told = withAdvice(explanation, advice);
  return told === explanation ? `${explanation.replace(/[.\s]+$/, "")}.` : told;
}

/** The text of a rejected call (a string, an Error or anything else) as the back end sent it. */
export function rawErrorText(reason: unknown): string {
  return typeof reason === "string" ? reason : reason instanceof Error ? reason.message : JSON.stringify(reason) ?? String(reason);
}

/** The text of a rejected call (a string, an Error or anything else) for the user. */
export function userErrorText(reason: unknown): string {
  return describeCommandError(rawErrorText(reason));
}

/** The data of a generated binding's ok-or-error result; its error text becomes the rejection, so
 * callers handle it as they handle any other refusal. */
export async function okOrThrow<T>(result: Promise<{ status: "ok"; data: T } | { status: "error"; error: string }>): Promise<T> {
  const outcome = await result;
  if (outcome.status === "error") throw outcome.error;
  return outcome.data;
}
