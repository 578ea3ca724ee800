// Server-sent events of a streamed chat completion (the OpenAI API's form): text arrives in pieces cut
// anywhere, lines end with LF, CRLF or CR, a line beginning with ":" is a comment, an event is its
// "data:" lines joined with LF and ends at a blank line, and "[DONE]" ends the answer.

/** The provider's error object sent inside the stream (`{"error": {"message": ...}}`). */
export class StreamError extends Error {}

export interface StreamStep {
  /** The answer's text that this piece completed. */
  text: string;
  /** "[DONE]" was seen: nothing after it counts. */
  done: boolean;
  /** The `delta.tool_calls` entries this piece completed, as sent (pieces of calls, by `index`). */
  toolCalls: unknown[];
}

export class ChatStreamParser {
  private pending = "";
  private data: string[] = [];
  private finished = false;
  /** A CR ended the last piece: a LF at the start of the next one belongs to it. */
  private afterCr = false;
  private toolDeltas: unknown[] = [];

  private step(text: string, done: boolean): StreamStep {
    const toolCalls = this.toolDeltas;
    this.toolDeltas = [];
    return { text, done, toolCalls };
  }

  push(piece: string): StreamStep {
    let text = "";
    if (this.finished) return this.step(text, true);
    let input = piece;
    if (this.afterCr && input.startsWith("\n")) input = input.slice(1);
    this.afterCr = false;
    this.pending += input;
    for (;;) {
      const end = this.pending.search(/\r\n|\r|\n/);
      if (end < 0) break;
      const line = this.pending.slice(0, end);
      let width = this.pending[end] === "\r" && this.pending[end + 1] === "\n" ? 2 : 1;
      if (this.pending[end] === "\r" && end + 1 === this.pending.length) {
        this.afterCr = true;
        width = 1;
      }
      this.pending = this.pending.slice(end + width);
      text += this.line(line);
      if (this.finished) return this.step(text, true);
    }
    return this.step(text, false);
  }

  /** The end of the body: an event not closed by a blank line still counts. */
  end(): StreamStep {
    if (this.finished) return this.step("", true);
    let text = this.pending === "" ? "" : this.line(this.pending);
    this.pending = "";
    if (!this.finished) text += this.dispatch();
    return this.step(text, this.finished);
  }

  private line(line: string): string {
    if (line === "") return this.dispatch();
    if (line.startsWith(":")) return "";
    const colon = line.indexOf(":");
    const field = colon < 0 ? line : line.slice(0, colon);
    let value = colon < 0 ? "" : line.slice(colon + 1);
    if (value.startsWith(" ")) value = value.slice(1);
    if (field === "data") this.data.push(value);
    return "";
  }

  private dispatch(): string {
    if (this.data.length === 0) return "";
    const data = this.data.join("\n");
    this.data = [];
    if (data.trim() === "[DONE]") {
      this.finished = true;
      return "";
    }
    let event: unknown;
    try {
      event = JSON.parse(data);
    } catch {
      return ""; // a keep-alive or a line of another form
    }
    if (typeof event !== "object" || event === null) return "";
    const record = event as { error?: unknown; choices?: unknown };
    if (record.error !== undefined && record.error !== null) {
      const error = record.error as { message?: unknown };
      throw new StreamError(typeof error.message === "string" ? error.message : JSON.stringify(record.error));
    }
    const choice = Array.isArray(record.choices) ? (record.choices[0] as { delta?: { content?: unknown; tool_calls?: unknown } } | undefined) : undefined;
    if (Array.isArray(choice?.delta?.tool_calls)) this.toolDeltas.push(...choice.delta.tool_calls);
    const content = choice?.delta?.content;
    return typeof content === "string" ? content : "";
  }
}
