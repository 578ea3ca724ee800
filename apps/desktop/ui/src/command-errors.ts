// What the back end's refusals say, told to the user. A command refuses arguments it cannot read with
// "invalid args `<key>` for command `<command>`: <reason>", which is the page's fault or a setting's,
// never words a user can act on: such a refusal becomes a sentence saying what to change. Every other
// refusal passes through as it came.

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

/** An argument refusal as a sentence (no closing full stop); any other text as it is. */
export function describeCommandError(text: string): string {
  const refusal = argumentRefusal(text);
  if (!refusal) return text;
  for (const { pattern, fix } of SETTINGS_FIXES) {
    const found = pattern.exec(refusal.reason);
    if (found) return fix(found);
  }
  return "Brevanto passed on a value that this step does not accept. Reload the page and try again; if it happens again, check the settings the step uses";
}

/** The text of a rejected call (a string, an Error or anything else) for the user. */
export function userErrorText(reason: unknown): string {
  const text = typeof reason === "string" ? reason : reason instanceof Error ? reason.message : JSON.stringify(reason) ?? String(reason);
  return describeCommandError(text);
}
