// The team's setups taken in: provider and model into the `ai` settings, each base URL through the back
// end's set_provider_address, each key into the secure store under its provider and nowhere in the
// settings; a provider this build lacks is skipped.
import { beforeEach, describe, expect, it, vi } from "vitest";

const bridge = vi.hoisted(() => ({
  sent: [] as { cmd: string; args: Record<string, unknown> }[],
  stored: {} as Record<string, Record<string, unknown>>,
  config: null as unknown,
}));
vi.mock("../bridge", () => ({
  invoke: (cmd: string, args: Record<string, unknown>) => {
    bridge.sent.push({ cmd, args });
    if (cmd === "plugin:settings|load") return Promise.resolve(bridge.stored);
    if (cmd === "plugin:settings|save") Object.assign(bridge.stored, args.settings);
    if (cmd === "plugin:settings|set_provider_address") {
      // The back end's own step (it asks the user for an address other than the provider's).
      const ai = bridge.stored.ai as Record<string, Record<string, unknown>>;
      ai[args.setting as string] = { ...(ai[args.setting as string] ?? {}), [args.provider as string]: args.address };
      return Promise.resolve(args.address);
    }
    if (cmd === "plugin:brevanto|team_config") return Promise.resolve(bridge.config);
    if (cmd === "plugin:store2|set_secret") return Promise.resolve("memory");
    return Promise.resolve(null);
  },
  typedEvent: (name: string) => Object.assign(() => () => {}, { eventName: name }),
  Channel: class {},
}));

import { adoptedSentence, adoptTeamSetup } from "./team-setup";

const setup = (provider: string, model: string, api_key: string, base_url: string | null) => ({ provider, model, api_key, base_url, version: "v1" });

beforeEach(() => {
  bridge.sent.length = 0;
  bridge.stored = { ai: { current_stt_provider: "gladia", stt_base_urls: { gladia: "https://g.example" } } };
  vi.stubGlobal("window", { dispatchEvent: () => true });
});

describe("the team's setup", () => {
  it("puts providers, models and base URLs into the settings and the keys into the secure store only", async () => {
    bridge.config = { stt: setup("deepgram", "nova-3", "stt-secret", "https://dg.team.example"), llm: setup("openai", "gpt-4o-mini", "llm-secret", null) };
    const adopted = await adoptTeamSetup();
    expect(bridge.stored.ai).toEqual({
      current_stt_provider: "deepgram",
      current_stt_model: "nova-3",
      stt_base_urls: { gladia: "https://g.example", deepgram: "https://dg.team.example" },
      current_llm_provider: "openai",
      current_llm_model: "gpt-4o-mini",
      llm_base_urls: { openai: "" },
    });
    expect(bridge.sent.filter((sent) => sent.cmd === "plugin:store2|set_secret").map((sent) => sent.args)).toEqual([
      { scope: "stt", key: "deepgram", value: "stt-secret" },
      { scope: "llm", key: "openai", value: "llm-secret" },
    ]);
    expect(bridge.sent.filter((sent) => sent.cmd === "plugin:settings|set_provider_address").map((sent) => sent.args)).toEqual([
      { setting: "stt_base_urls", provider: "deepgram", address: "https://dg.team.example" },
      { setting: "llm_base_urls", provider: "openai", address: "" },
    ]);
    expect(JSON.stringify(bridge.stored)).not.toMatch(/secret/);
    expect(adoptedSentence(adopted)).toBe("Brevanto now uses your team's setup: speech to text with Deepgram (nova-3), and notes with OpenAI or a server speaking its API (gpt-4o-mini).");
  });

  it("skips a provider this build does not offer, and says when the team shares nothing", async () => {
    bridge.config = { stt: setup("whisper-cloud", "x", "k", null), llm: null };
    const adopted = await adoptTeamSetup();
    expect(adopted.taken).toEqual({ stt: null, llm: null });
    expect(bridge.sent.some((sent) => sent.cmd === "plugin:store2|set_secret" || sent.cmd.startsWith("plugin:settings|s"))).toBe(false);
    expect(adoptedSentence(adopted)).toMatch(/“whisper-cloud” is not one Brevanto offers/);
    bridge.config = { stt: null, llm: null };
    await expect(adoptTeamSetup()).rejects.toThrow("Your team shares no speech-to-text or language model setup yet.");
  });
});
