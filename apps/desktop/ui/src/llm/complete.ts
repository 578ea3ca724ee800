// One answer of the user's language model: the provider and model from the settings, the key from the
// secure store (read just before the request), the text streamed where the provider streams it.

import { shippedBedrockRegion } from "../bindings";
import { readKey } from "../data/secrets";
import type { SettingsDocument } from "../data/settings";
import { ChatStreamParser } from "./stream";
import { bedrockAnswerText, bedrockConverseRequest, LLM_SECRET_SCOPE, NO_PROVIDER_SENTENCE, openAiChatRequest, usableProvider, type LlmProviderId } from "./providers";
import { bridgeHttp, fetchText, type HttpApi } from "./transport";

/** The per-provider base URLs live in the `ai` section under this member: provider id -> URL. */
export const LLM_BASE_URLS = "llm_base_urls";
export const BEDROCK_REGION = "bedrock_region";
export const DEFAULT_BEDROCK_REGION: string = shippedBedrockRegion;

export interface LlmChoice {
  provider: LlmProviderId;
  model: string;
  baseUrl: string;
  region: string;
  reasoningEffort: string;
}

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

export function llmBaseUrl(document: SettingsDocument, provider: string): string {
  const urls = document.ai?.[LLM_BASE_URLS];
  return typeof urls === "object" && urls !== null && !Array.isArray(urls) ? text((urls as Record<string, unknown>)[provider]) : "";
}

/** The language model the settings name, or the sentence that says what is missing. */
export function llmChoice(document: SettingsDocument): LlmChoice | { missing: string } {
  const ai = document.ai ?? {};
  const provider = usableProvider(text(ai.current_llm_provider));
  if (!provider) return { missing: NO_PROVIDER_SENTENCE };
  const model = text(ai.current_llm_model).trim();
  if (model === "") return { missing: "Choose a model in Settings > AI." };
  return {
    provider: provider.id,
    model,
    baseUrl: llmBaseUrl(document, provider.id).trim(),
    region: text(ai[BEDROCK_REGION]).trim() || DEFAULT_BEDROCK_REGION,
    reasoningEffort: text(ai.current_llm_reasoning_effort) || "default",
  };
}

export interface Completion {
  choice: LlmChoice;
  system: string;
  user: string;
  /** The answer so far, after each piece. */
  onProgress?: (answer: string) => void;
  signal?: AbortSignal;
}

export interface CompletionDeps {
  http: HttpApi;
  readKey: (provider: string) => Promise<string | null>;
}

export const bridgeCompletionDeps: CompletionDeps = {
  http: bridgeHttp,
  readKey: (provider) => readKey(LLM_SECRET_SCOPE, provider),
};

/** The whole answer. `onKey` learns the key read, so that error texts can leave it out. */
export async function complete(request: Completion, deps: CompletionDeps = bridgeCompletionDeps, onKey?: (key: string) => void): Promise<string> {
  const { choice, system, user } = request;
  const key = (await deps.readKey(choice.provider)) ?? "";
  onKey?.(key);
  let answer = "";
  if (choice.provider === "bedrock") {
    let body = "";
    const converse = bedrockConverseRequest({ endpoint: choice.baseUrl, region: choice.region, key, model: choice.model, system, user });
    await fetchText(converse, (piece) => (body += piece), request.signal, deps.http);
    answer = bedrockAnswerText(body);
    request.onProgress?.(answer);
    return answer;
  }
  const parser = new ChatStreamParser();
  let done = false;
  const chat = openAiChatRequest({ baseUrl: choice.baseUrl, key, model: choice.model, system, user, reasoningEffort: choice.reasoningEffort });
  await fetchText(
    chat,
    (piece) => {
      if (done) return;
      const step = parser.push(piece);
      done = step.done;
      if (step.text !== "") {
        answer += step.text;
        request.onProgress?.(answer);
      }
    },
    request.signal,
    deps.http,
  );
  if (!done) {
    const last = parser.end();
    if (last.text !== "") {
      answer += last.text;
      request.onProgress?.(answer);
    }
  }
  return answer;
}
