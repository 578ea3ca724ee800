import { describe, expect, it } from "vitest";
import { CancelledError, ConnectionError, failureSentence, ProviderStatusError } from "./errors";
import { cleanTitle } from "./title";

describe("error sentences", () => {
  const long = "x".repeat(400);
  it.each([
    { error: new ProviderStatusError(401, "{}"), sentence: "The model provider refused the API key. Check it in Settings > AI." },
    { error: new ProviderStatusError(403, "denied"), sentence: "The model provider refused the API key. Check it in Settings > AI." },
    { error: new ProviderStatusError(404, '{"error":{"message":"no such model"}}'), sentence: "The provider has no model named gpt-x." },
    { error: new ProviderStatusError(429, ""), sentence: "The provider is limiting requests. Try again in a minute." },
    { error: new ProviderStatusError(500, '{"error":{"message":"The server had an error"}}'), sentence: "The provider answered 500: The server had an error. Try again later." },
    { error: new ProviderStatusError(400, '{"message":"Malformed input request"}'), sentence: "The provider answered 400: Malformed input request. Check the model and the server address in Settings > AI." },
    { error: new ProviderStatusError(422, '{"detail":"temperature is out of range"}'), sentence: "The provider answered 422: temperature is out of range. Check the model and the server address in Settings > AI." },
    { error: new ProviderStatusError(500, '{"type":"overloaded","retry":true}'), sentence: "The provider answered 500 without saying why. Try again later." },
    { error: new ProviderStatusError(502, "Err { kind: Upstream }"), sentence: "The provider answered 502 without saying why. Try again later." },
    { error: new ProviderStatusError(502, `  ${long}  `), sentence: `The provider answered 502: ${"x".repeat(300)}. Try again later.` },
    { error: new ConnectionError("127.0.0.1:9", "http request failed to connect: Connection refused"), sentence: "Could not reach 127.0.0.1:9: http request failed to connect: Connection refused. Check the server address in Settings > AI and the network connection." },
    { error: new ConnectionError("api.example", "http request timed out: idle."), sentence: "Could not reach api.example: http request timed out: idle. Check the server address in Settings > AI and the network connection." },
  ])("$sentence", ({ error, sentence }) => {
    expect(failureSentence(error, "gpt-x", "")).toBe(sentence);
  });

  it("never shows the key, whatever the provider echoes", () => {
    const sentence = failureSentence(new ProviderStatusError(500, '{"error":{"message":"bad key sk-secret-1"}}'), "m", "sk-secret-1");
    expect(sentence).toBe("The provider answered 500: bad key [key]. Try again later.");
    expect(failureSentence(new CancelledError(), "m", "k")).toBe("cancelled");
  });
});

describe("title cleaning", () => {
  it.each([
    { answer: "  Weekly sync  \n", title: "Weekly sync" },
    { answer: "", title: null },
    { answer: " \n ", title: null },
    { answer: "<EMPTY>", title: null },
    { answer: " <EMPTY> ", title: null },
    { answer: "a".repeat(250), title: "a".repeat(200) },
    { answer: "😀".repeat(201), title: "😀".repeat(200) },
    { answer: "# **Launch** planning", title: "Launch planning" },
    { answer: "## Q3 _budget_ review\n\n- with `finance`", title: "Q3 budget review with finance" },
    { answer: "[Roadmap](https://example.com) ~~draft~~", title: "Roadmap draft" },
    { answer: "Pay 2 * 3 \\* 4", title: "Pay 2 * 3 * 4" },
  ])("$answer", ({ answer, title }) => {
    expect(cleanTitle(answer)).toBe(title);
  });
});
