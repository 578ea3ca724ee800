import { describe, expect, it } from "vitest";
import { bedrockAnswerText, bedrockConverseRequest, openAiChatRequest, openAiModelIds, openAiModelsRequest } from "./providers";

const prompts = { model: "gpt-x", system: "SYS", user: "USER" };

describe("OpenAI requests", () => {
  it.each([
    { baseUrl: "", key: "sk-1", effort: "default", url: "https://api.openai.com/v1/chat/completions", auth: true, reasoning: undefined },
    { baseUrl: "http://127.0.0.1:9000/v1/", key: "", effort: "high", url: "http://127.0.0.1:9000/v1/chat/completions", auth: false, reasoning: "high" },
  ])("chat to $url with effort $effort", ({ baseUrl, key, effort, url, auth, reasoning }) => {
    const request = openAiChatRequest({ ...prompts, baseUrl, key, reasoningEffort: effort });
    expect(request.method).toBe("POST");
    expect(request.url).toBe(url);
    expect(request.headers).toContainEqual(["Content-Type", "application/json"]);
    expect(request.headers.some(([name]) => name === "Authorization")).toBe(auth);
    if (auth) expect(request.headers).toContainEqual(["Authorization", `Bearer ${key}`]);
    expect(JSON.parse(request.body!)).toEqual({
      model: "gpt-x",
      messages: [
        { role: "system", content: "SYS" },
        { role: "user", content: "USER" },
      ],
      stream: true,
      ...(reasoning ? { reasoning_effort: reasoning } : {}),
    });
  });

  it("lists models from GET {base}/models", () => {
    expect(openAiModelsRequest("", "k")).toEqual({
      method: "GET",
      url: "https://api.openai.com/v1/models",
      headers: [["Accept", "application/json"], ["Authorization", "Bearer k"]],
      body: null,
    });
    expect(openAiModelIds(JSON.stringify({ data: [{ id: "b" }, { id: "a" }, { object: "x" }] }))).toEqual(["a", "b"]);
    expect(() => openAiModelIds("{}")).toThrow();
  });
});

describe("Bedrock requests", () => {
  it.each([
    { endpoint: "", region: "eu-west-1", url: "https://bedrock-runtime.eu-west-1.amazonaws.com/model/anthropic.claude-3%3A0/converse" },
    { endpoint: "http://127.0.0.1:7000/", region: "us-east-1", url: "http://127.0.0.1:7000/model/anthropic.claude-3%3A0/converse" },
  ])("converse at $url", ({ endpoint, region, url }) => {
    const request = bedrockConverseRequest({ ...prompts, model: "anthropic.claude-3:0", endpoint, region, key: "bk" });
    expect(request.url).toBe(url);
    expect(request.headers).toContainEqual(["Authorization", "Bearer bk"]);
    expect(JSON.parse(request.body!)).toEqual({ system: [{ text: "SYS" }], messages: [{ role: "user", content: [{ text: "USER" }] }] });
  });

  it("reads the answer's text parts", () => {
    expect(bedrockAnswerText(JSON.stringify({ output: { message: { role: "assistant", content: [{ text: "# A" }, { image: {} }, { text: "\n- b" }] } } }))).toBe("# A\n- b");
    expect(() => bedrockAnswerText(JSON.stringify({ output: {} }))).toThrow("The provider's answer has no message.");
  });
});
