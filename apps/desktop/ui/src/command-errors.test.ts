import { describe, expect, it } from "vitest";
import { describeCommandError, userErrorText } from "./command-errors";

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
