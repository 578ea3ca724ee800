import { describe, expect, it, vi } from "vitest";
import { complete, llmChoice, type LlmChoice } from "./complete";
import { CancelledError, ProviderStatusError } from "./errors";
import type { HttpApi } from "./transport";

function bytesBase64(bytes: Uint8Array): string {
  return btoa(String.fromCharCode(...bytes));
}

function base64(text: string): string {
  return bytesBase64(new TextEncoder().encode(text));
}

/** A back end fetch answering `status` with the body cut in the given pieces. */
function fakeHttp(status: number, pieces: string[]): HttpApi & { requests: unknown[]; cancelled: number[] } {
  const queue = [...pieces];
  const requests: unknown[] = [];
  const cancelled: number[] = [];
  return {
    requests,
    cancelled,
    fetch: async (request) => {
      requests.push(request);
      return { rid: 7, status, statusText: "", headers: [], url: request.url };
    },
    fetchReadBody: async () => {
      const chunk = queue.shift();
      return chunk === undefined ? { chunk: "", done: true } : { chunk: base64(chunk), done: false };
    },
    fetchCancel: async (rid) => {
      cancelled.push(rid);
      return null;
    },
  };
}

const openai: LlmChoice = { provider: "openai", model: "m", baseUrl: "http://127.0.0.1:1/v1", region: "us-east-1", reasoningEffort: "default" };

describe("complete", () => {
  it("streams the answer, a multi-byte letter cut between pieces included", async () => {
    const body = `data: ${JSON.stringify({ choices: [{ delta: { content: "Grüße" } }] })}\n\ndata: [DONE]\n\n`;
    const bytes = new TextEncoder().encode(body);
    const cut = bytes.indexOf(0xc3) + 1; // inside "ü"
    const http = fakeHttp(200, []);
    http.fetchReadBody = vi
      .fn()
      .mockResolvedValueOnce({ chunk: bytesBase64(bytes.subarray(0, cut)), done: false })
      .mockResolvedValueOnce({ chunk: bytesBase64(bytes.subarray(cut)), done: false })
      .mockResolvedValueOnce({ chunk: "", done: true });
    const progress: string[] = [];
    const answer = await complete({ choice: openai, system: "s", user: "u", onProgress: (a) => progress.push(a) }, { http, readKey: async () => "k" });
    expect(answer).toBe("Grüße");
    expect(progress.at(-1)).toBe("Grüße");
  });

  it("reads an error status's body whole", async () => {
    const http = fakeHttp(401, ['{"error":', '{"message":"bad"}}']);
    const failure = complete({ choice: openai, system: "s", user: "u" }, { http, readKey: async () => null });
    await expect(failure).rejects.toEqual(new ProviderStatusError(401, '{"error":{"message":"bad"}}'));
  });

  it("tells the back end when it is cancelled mid-body", async () => {
    const controller = new AbortController();
    const http = fakeHttp(200, []);
    http.fetchReadBody = async () => {
      controller.abort();
      return { chunk: base64('data: {"choices":[{"delta":{"content":"x"}}]}\n\n'), done: false };
    };
    const failure = complete({ choice: openai, system: "s", user: "u", signal: controller.signal }, { http, readKey: async () => "" });
    await expect(failure).rejects.toBeInstanceOf(CancelledError);
    expect(http.cancelled).toEqual([7]);
  });
});

describe("the chosen model", () => {
  it.each([
    { ai: {}, result: { missing: "Choose a language model in Settings > AI." } },
    { ai: { current_llm_provider: "corvane", current_llm_model: "x" }, result: { missing: "Choose a language model in Settings > AI." } },
    { ai: { current_llm_provider: "local", current_llm_model: "x" }, result: { missing: "Choose a language model in Settings > AI." } },
    { ai: { current_llm_provider: "openai", current_llm_model: " " }, result: { missing: "Choose a model in Settings > AI." } },
    {
      ai: { current_llm_provider: "bedrock", current_llm_model: "anthropic.x", bedrock_region: "eu-west-1", llm_base_urls: { bedrock: "http://127.0.0.1:5" } },
      result: { provider: "bedrock", model: "anthropic.x", baseUrl: "http://127.0.0.1:5", region: "eu-west-1", reasoningEffort: "default" },
    },
  ])("$ai", ({ ai, result }) => {
    expect(llmChoice({ ai })).toEqual(result);
  });
});
