// Settings > AI: the language model that writes notes and titles (provider, its address and key, the
// model, reasoning effort), the language of its answers and the user's own instructions.

import { useEffect, useState } from "react";
import { bedrockCommands } from "../bindings";
import { readKey } from "../data/secrets";
import { member, saveProviderAddress, saveSection, type SettingsDocument } from "../data/settings";
import { BEDROCK_REGION, DEFAULT_BEDROCK_REGION, LLM_BASE_URLS, llmBaseUrl } from "../llm/complete";
import { failureSentence } from "../llm/errors";
import {
  bedrockDefaultEndpoint,
  LLM_PROVIDERS,
  LLM_SECRET_SCOPE,
  NO_PROVIDER_SENTENCE,
  OPENAI_DEFAULT_BASE_URL,
  openAiModelIds,
  openAiModelsRequest,
  REASONING_EFFORTS,
  usableProvider,
} from "../llm/providers";
import { fetchText } from "../llm/transport";
import { ApiKeyField } from "./settings/ApiKeyField";
import { errorText, Field, useNotice, WAITING_FOR_CONFIRMATION } from "./settings/controls";

const EFFORT_LABELS: Record<string, string> = {
  default: "The model's default",
  minimal: "Minimal",
  low: "Low",
  medium: "Medium",
  high: "High",
};

const LOCAL_UNAVAILABLE = LLM_PROVIDERS.find((p) => p.id === "local")?.unavailable ?? "";

type ModelList = { status: "idle" } | { status: "loading" } | { status: "ready"; ids: string[] } | { status: "error"; text: string };

async function listModels(provider: string, baseUrl: string): Promise<string[]> {
  if (provider === "bedrock") {
    const listed = await bedrockCommands.listFoundationModels({ byProvider: null, byCustomizationType: null, byOutputModality: "TEXT", byInferenceType: "ON_DEMAND" });
    return listed.modelSummaries
      .map((summary) => summary.modelId)
      .filter((id): id is string => typeof id === "string")
      .sort();
  }
  const key = (await readKey(LLM_SECRET_SCOPE, provider)) ?? "";
  let body = "";
  try {
    await fetchText(openAiModelsRequest(baseUrl, key), (piece) => (body += piece));
    return openAiModelIds(body);
  } catch (error) {
    throw new Error(failureSentence(error, "", key));
  }
}

export function AiTab({ document }: { document: SettingsDocument }) {
  const [noticeFor, run] = useNotice();
  const stored = member<string | null>(document, "ai", "current_llm_provider");
  const provider = usableProvider(stored)?.id ?? null;
  const [model, setModel] = useState(member<string | null>(document, "ai", "current_llm_model") ?? "");
  const [baseUrl, setBaseUrl] = useState(provider ? llmBaseUrl(document, provider) : "");
  const [region, setRegion] = useState(typeof document.ai?.[BEDROCK_REGION] === "string" ? (document.ai[BEDROCK_REGION] as string) : "");
  const [language, setLanguage] = useState(member<string>(document, "language", "ai_language"));
  const [instructions, setInstructions] = useState(member<string>(document, "personalization", "custom_summary_instructions"));
  const [models, setModels] = useState<ModelList>({ status: "idle" });
  useEffect(() => {
    setModel(member<string | null>(document, "ai", "current_llm_model") ?? "");
    setBaseUrl(provider ? llmBaseUrl(document, provider) : "");
    setModels({ status: "idle" });
    // Only a change of provider resets the fields; saving one keeps what is typed in the others.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [provider]);

  const saveAi = (field: string, changes: Record<string, unknown>) => run(field, saveSection("ai", changes), "Saved.", "Could not save the setting");
  const saveUrl = () => {
    if (!provider) return;
    const value = baseUrl.trim();
    if (value !== "" && !/^https?:\/\/[^\s/]+/i.test(value)) {
      run("address", Promise.reject("the address must start with http:// or https://"), "", "Could not save the address");
      return;
    }
    // The back end asks the user for an address of their own; a refusal puts the old one back.
    const previous = llmBaseUrl(document, provider);
    const work = saveProviderAddress(LLM_BASE_URLS, provider, value).catch((error: unknown) => {
      setBaseUrl(previous);
      throw error;
    });
    run("address", work, "Saved.", "Could not save the setting", WAITING_FOR_CONFIRMATION);
  };
  const saveRegion = () => {
    const previous = typeof document.ai?.[BEDROCK_REGION] === "string" ? (document.ai[BEDROCK_REGION] as string) : "";
    const work = saveProviderAddress(BEDROCK_REGION, "bedrock", region.trim()).catch((error: unknown) => {
      setRegion(previous);
      throw error;
    });
    run("region", work, "Saved.", "Could not save the setting");
  };
  const loadModels = () => {
    if (!provider) return;
    setModels({ status: "loading" });
    listModels(provider, baseUrl.trim()).then(
      (ids) => setModels({ status: "ready", ids }),
      (error: unknown) => setModels({ status: "error", text: errorText(error) }),
    );
  };
  const offered = stored === null || stored === "" || provider !== null;
  const regionShown = region.trim() || DEFAULT_BEDROCK_REGION;

  return (
    <section aria-labelledby="ai-heading" className="settings-section">
      <h2 id="ai-heading" className="visually-hidden">AI</h2>
      <Field label="Language model" hint={`Writes the notes and titles of your sessions. ${LOCAL_UNAVAILABLE}`} notice={noticeFor("provider")}>
        {(id) => (
          <select id={id} value={provider ?? ""} onChange={(event) => saveAi("provider", { current_llm_provider: event.target.value || null, current_llm_model: null })}>
            <option value="">Choose a language model…</option>
            {LLM_PROVIDERS.map((p) => (
              <option key={p.id} value={p.id} disabled={p.unavailable !== undefined}>
                {p.unavailable ? `${p.name} (unavailable)` : p.name}
              </option>
            ))}
          </select>
        )}
      </Field>
      {!offered && <p className="notice error-text" role="alert">{NO_PROVIDER_SENTENCE}</p>}
      {provider === "bedrock" && (
        <Field label="Region" hint={`Leave empty for ${DEFAULT_BEDROCK_REGION}.`} notice={noticeFor("region")}>
          {(id) => (
            <input
              id={id}
              type="text"
              value={region}
              placeholder={DEFAULT_BEDROCK_REGION}
              spellCheck={false}
              onChange={(event) => setRegion(event.target.value)}
              onBlur={saveRegion}
            />
          )}
        </Field>
      )}
      {provider && (
        <>
          <Field
            label={provider === "bedrock" ? "Endpoint" : "Server address"}
            hint={`Leave empty for ${provider === "bedrock" ? bedrockDefaultEndpoint(regionShown) : OPENAI_DEFAULT_BASE_URL}. Plain http reaches only this computer.`}
            notice={noticeFor("address")}
          >
            {(id) => (
              <input
                id={id}
                type="url"
                value={baseUrl}
                placeholder={provider === "bedrock" ? bedrockDefaultEndpoint(regionShown) : OPENAI_DEFAULT_BASE_URL}
                spellCheck={false}
                onChange={(event) => setBaseUrl(event.target.value)}
                onBlur={saveUrl}
              />
            )}
          </Field>
          <ApiKeyField provider={provider} scope={LLM_SECRET_SCOPE} name={provider === "bedrock" ? "Bedrock API" : "OpenAI"} />
          <Field label="Model" hint="Type a model id, or list the provider's models and pick one." notice={noticeFor("model")}>
            {(id) => (
              <div className="inline-form">
                <input
                  id={id}
                  type="text"
                  list={`${id}-models`}
                  value={model}
                  spellCheck={false}
                  onChange={(event) => setModel(event.target.value)}
                  onBlur={() => saveAi("model", { current_llm_model: model.trim() || null })}
                />
                <datalist id={`${id}-models`}>
                  {models.status === "ready" && models.ids.map((m) => <option key={m} value={m} />)}
                </datalist>
                <button type="button" className="button subtle" onClick={loadModels} disabled={models.status === "loading"}>
                  List models
                </button>
              </div>
            )}
          </Field>
          {models.status === "loading" && <p className="muted" role="status">Asking the provider for its models…</p>}
          {models.status === "ready" && (
            <p className="muted" role="status">
              {models.ids.length === 0 ? "The provider lists no models: type an id." : `${models.ids.length === 1 ? "1 model" : `${models.ids.length} models`} listed. Choose one:`}
            </p>
          )}
          {models.status === "ready" && models.ids.length > 0 && (
            <ul className="model-list" aria-label="Models">
              {models.ids.map((id) => (
                <li key={id}>
                  <button
                    type="button"
                    className="button subtle chip"
                    aria-pressed={id === model.trim()}
                    onClick={() => {
                      setModel(id);
                      saveAi("model", { current_llm_model: id });
                    }}
                  >
                    {id}
                  </button>
                </li>
              ))}
            </ul>
          )}
          {models.status === "error" && <p className="error-text" role="alert">{models.text}</p>}
          {provider === "openai" && (
            <Field label="Reasoning effort" hint="For reasoning models; other models leave it as it is." notice={noticeFor("effort")}>
              {(id) => (
                <select id={id} value={member<string>(document, "ai", "current_llm_reasoning_effort")} onChange={(event) => saveAi("effort", { current_llm_reasoning_effort: event.target.value })}>
                  {REASONING_EFFORTS.map((effort) => (
                    <option key={effort} value={effort}>
                      {EFFORT_LABELS[effort]}
                    </option>
                  ))}
                </select>
              )}
            </Field>
          )}
        </>
      )}
      <Field label="Language of the notes" hint="A language code such as en, de or pt-BR." notice={noticeFor("language")}>
        {(id) => (
          <input
            id={id}
            type="text"
            value={language}
            spellCheck={false}
            onChange={(event) => setLanguage(event.target.value)}
            onBlur={() => run("language", saveSection("language", { ai_language: language.trim() || "en" }), "Saved.", "Could not save the language")}
          />
        )}
      </Field>
      <Field label="Custom instructions" hint="Added to every summary; they take precedence over the format for structure and tone." notice={noticeFor("instructions")}>
        {(id) => (
          <textarea
            id={id}
            rows={5}
            value={instructions}
            onChange={(event) => setInstructions(event.target.value)}
            onBlur={() => run("instructions", saveSection("personalization", { custom_summary_instructions: instructions }), "Saved.", "Could not save the instructions")}
          />
        )}
      </Field>
    </section>
  );
}
