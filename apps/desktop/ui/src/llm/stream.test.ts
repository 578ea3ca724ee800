import { describe, expect, it } from "vitest";
import { ChatStreamParser, StreamError } from "./stream";

function delta(text: string): string {
  return `data: ${JSON.stringify({ choices: [{ delta: { content: text } }] })}`;
}

/** The whole text and whether "[DONE]" was seen, with the body handed over in the given pieces. */
function run(pieces: string[]): { text: string; done: boolean } {
  const parser = new ChatStreamParser();
  let text = "";
  let done = false;
  for (const piece of pieces) {
    const step = parser.push(piece);
    text += step.text;
    done = step.done;
  }
  if (!done) {
    const last = parser.end();
    text += last.text;
    done = last.done;
  }
  return { text, done };
}

function everySplit(body: string): string[][] {
  const splits: string[][] = [];
  for (let i = 1; i < body.length; i++) splits.push([body.slice(0, i), body.slice(i)]);
  return splits;
}

describe("chat stream parser", () => {
  const lf = `${delta("Hel")}\n\n: keep-alive\n\n${delta("lo")}\n\ndata: [DONE]\n\n${delta("ignored")}\n\n`;
  it.each([
    { name: "LF lines", body: lf, text: "Hello", done: true },
    { name: "CRLF lines", body: lf.replaceAll("\n", "\r\n"), text: "Hello", done: true },
    { name: "CR lines", body: lf.replaceAll("\n", "\r"), text: "Hello", done: true },
    { name: "an event without a trailing blank line", body: `${delta("end")}`, text: "end", done: false },
    { name: "role-only and empty deltas", body: `data: {"choices":[{"delta":{"role":"assistant"}}]}\n\ndata: {"choices":[]}\n\n${delta("x")}\n\n`, text: "x", done: false },
    { name: "data without a space and other fields", body: `event: message\nid: 3\ndata:${JSON.stringify({ choices: [{ delta: { content: "y" } }] })}\n\n`, text: "y", done: false },
    { name: "non-JSON data", body: `data: hello\n\n${delta("z")}\n\n`, text: "z", done: false },
  ])("$name, whole and split at every place", ({ body, text, done }) => {
    expect(run([body])).toEqual({ text, done });
    for (const pieces of everySplit(body)) expect(run(pieces)).toEqual({ text, done });
  });

  it("keeps multi-byte text and line breaks inside the content", () => {
    expect(run([`${delta("Zürich 東京\n- item")}\n\n`]).text).toBe("Zürich 東京\n- item");
  });

  it("throws the provider's error object sent mid-stream", () => {
    const parser = new ChatStreamParser();
    expect(parser.push(`${delta("partial")}\n\n`).text).toBe("partial");
    expect(() => parser.push(`data: {"error":{"message":"The server had an error","type":"server_error"}}\n\n`)).toThrow(
      new StreamError("The server had an error"),
    );
  });
});
