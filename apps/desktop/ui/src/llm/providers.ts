// The language model providers the user can choose, where each is reached, and the requests each
// one takes. Requests go through the back end's HTTP fetch (plugin "http").

import { shippedBedrockEndpoint, shippedLlmAddresses, type FetchRequest } from "../bindings";
import { bedrockAnswer } from "./tool-calls";

export type LlmProviderId = "openai" | "bedrock" | "local";

export interface LlmProvider {
  id: LlmProviderId;
  name: string;
  /** Why it cannot be chosen here, when it cannot. */
  unavailable?: string;
}

export const LLM_PROVIDERS: readonly LlmProvider[] = [
  { id: "openai", name: "OpenAI or a server speaking its API" },
  { id: "bedrock", name: "Amazon Bedrock" },
  {
    id: "local",
    name: "On this computer",
    unavailable: "No local model server runs on this system. A local server that speaks the OpenAI API can be used through the first choice.",
  },
];

/** Providers that can generate notes here. */
export function usableProvider(id: string | null | undefined): LlmProvider | undefined {
  return LLM_PROVIDERS.find((provider) => provider.id === id && !provider.unavailable);
}

export const NO_PROVIDER_SENTENCE = "Choose a language model in Settings > AI.";

/** The secure store's scope of language model keys; the key of each secret is the provider id. */
export const LLM_SECRET_SCOPE = "llm";

export const OPENAI_DEFAULT_BASE_URL: string = shippedLlmAddresses.openai;
export const REASONING_EFFORTS = ["default", "minimal", "low", "medium", "high"] as const;

export const bedrockDefaultEndpoint = shippedBedrockEndpoint;

function withoutTrailingSlashes(url: string): string {
  return url.replace(/\/+$/, "");
}

export interface ChatInput {
  model: string;
  system: string;
  user: string;
}

function authorization(key: string): [string, string][] {
  return key === "" ? [] : [["Authorization", `Bearer ${key}`]];
}

/** GET {base}/models. */
export function openAiModelsRequest(baseUrl: string, key: string): FetchRequest {
  return {
    method: "GET",
    url: `${withoutTrailingSlashes(baseUrl || OPENAI_DEFAULT_BASE_URL)}/models`,
    headers: [["Accept", "application/json"], ...authorization(key)],
    body: null,
  };
}

/** The model ids of a models listing, sorted. */
export function openAiModelIds(body: string): string[] {
  const parsed: unknown = JSON.parse(body);
  const data = typeof parsed === "object" && parsed !== null ? (parsed as { data?: unknown }).data : undefined;
  if (!Array.isArray(data)) throw new Error("the model list has no data");
  return data
    .map((entry) => (typeof entry === "object" && entry !== null ? (entry as { id?: unknown }).id : undefined))
    .filter((id): id is string => typeof id === "string")
    .sort();
}

/** POST {base}/chat/completions, streamed. */
export function openAiChatRequest(input: ChatInput & { baseUrl: string; key: string; reasoningEffort: string }): FetchRequest {
  return openAiMessagesRequest({
    ...input,
    messages: [
      { role: "system", content: input.system },
      { role: "user", content: input.user },
    ],
  });
}

/** POST {base}/chat/completions, streamed, with the whole conversation and, when given, the tools offered. */
export function openAiMessagesRequest(input: {
  baseUrl: string;
  key: string;
  model: string;
  reasoningEffort: string;
  messages: unknown[];
  tools?: unknown[];
  toolChoice?: "auto" | "none";
}): FetchRequest {
  const body: Record<string, unknown> = { model: input.model, messages: input.messages, stream: true };
  if (input.tools && input.tools.length > 0) {
    body.tools = input.tools;
    body.tool_choice = input.toolChoice ?? "auto";
  }
  if (input.reasoningEffort !== "" && input.reasoningEffort !== "default") body.reasoning_effort = input.reasoningEffort;
  return {
    method: "POST",
    url: `${withoutTrailingSlashes(input.baseUrl || OPENAI_DEFAULT_BASE_URL)}/chat/completions`,
    headers: [["Content-Type", "application/json"], ["Accept", "text/event-stream"], ...authorization(input.key)],
    body: JSON.stringify(body),
  };
}

/** POST {endpoint}/model/{id}/converse: one answer, not streamed. */
export function bedrockConverseRequest(input: ChatInput & { endpoint: string; region: string; key: string }): FetchRequest {
  return bedrockMessagesRequest({ ...input, messages: [{ role: "user", content: [{ text: input.user }] }] });
}

/** Converse with the whole conversation (content blocks) and, when given, the tools as `toolConfig`. */
export function bedrockMessagesRequest(input: { endpoint: string; region: string; key: string; model: string; system: string; messages: unknown[]; tools?: unknown[] }): FetchRequest {
  const endpoint = withoutTrailingSlashes(input.endpoint || bedrockDefaultEndpoint(input.region));
  const body: Record<string, unknown> = { system: [{ text: input.system }], messages: input.messages };
  if (input.tools && input.tools.length > 0) body.toolConfig = { tools: input.tools };
  return {
    method: "POST",
    url: `${endpoint}/model/${encodeURIComponent(input.model)}/converse`,
    headers: [["Content-Type", "application/json"], ["Accept", "application/json"], ...authorization(input.key)],
    body: JSON.stringify(body),
  };
}

/** The text of a Converse answer: `output.message.content[].text` joined. */
export function bedrockAnswerText(body: string): string {
  return bedrockAnswer(body).text;
}
