// "Use my team's setup": the org's speech-to-text and language model setups from `team_config` taken
// into the settings (provider, model and base URL of each) with each key put in the secure store under
// the provider's scope. A key goes nowhere else: not into settings, state, the console or a sentence.

import { brevantoCommands, type TeamAiSetup } from "../bindings";
import { STT_SECRET_SCOPE, sttProvider } from "../data/providers";
import { keyError, storeKey } from "../data/secrets";
import { bridgeSettings, saveProviderAddress, saveSection, STT_BASE_URLS, type AddressSetting, type Section, type ProviderAddressApi } from "../data/settings";
import { userErrorText } from "../command-errors";
import { LLM_BASE_URLS } from "../llm/complete";
import { LLM_SECRET_SCOPE, usableProvider } from "../llm/providers";
import { teamErrorSentence } from "./errors";

export interface AdoptedSetup {
  /** What was taken, as "<provider> (<model>)" per kind. */
  taken: { stt: string | null; llm: string | null };
  /** Setups this build cannot use, said in sentences. */
  skipped: string[];
}

export class TeamSetupError extends Error {}

async function takeKey(scope: string, setup: TeamAiSetup, what: string): Promise<void> {
  try {
    await storeKey(scope, setup.provider, setup.api_key);
  } catch (error) {
    throw new TeamSetupError(keyError(`Could not keep your team's ${what} key`, error, setup.api_key));
  }
}

/** Where a setup's address goes: the back end asks the user for one other than the provider's own. */
async function takeAddress(setting: AddressSetting, setup: TeamAiSetup, what: string, settings: ProviderAddressApi): Promise<void> {
  try {
    await saveProviderAddress(setting, setup.provider, setup.base_url ?? "", settings);
  } catch (error) {
    throw new TeamSetupError(`Your team's ${what} setup was not taken: ${userErrorText(error)}`);
  }
}

/** Takes the team's setups into the settings; rejects with a `TeamSetupError` sentence. */
export async function adoptTeamSetup(commands = brevantoCommands, settings: ProviderAddressApi = bridgeSettings): Promise<AdoptedSetup> {
  const answer = await commands.teamConfig();
  if (answer.status === "error") throw new TeamSetupError(teamErrorSentence(answer.error));
  const { stt, llm } = answer.data;
  if (!stt && !llm) throw new TeamSetupError("Your team shares no speech-to-text or language model setup yet.");
  const changes: Section = {};
  const adopted: AdoptedSetup = { taken: { stt: null, llm: null }, skipped: [] };
  if (stt && !sttProvider(stt.provider)) adopted.skipped.push(`Your team's speech-to-text provider “${stt.provider}” is not one Brevanto offers, so the transcription settings stay as they are.`);
  else if (stt) {
    await takeAddress(STT_BASE_URLS, stt, "speech-to-text", settings);
    await takeKey(STT_SECRET_SCOPE, stt, "speech-to-text");
    Object.assign(changes, { current_stt_provider: stt.provider, current_stt_model: stt.model });
    adopted.taken.stt = `${sttProvider(stt.provider)!.name} (${stt.model})`;
  }
  if (llm && !usableProvider(llm.provider)) adopted.skipped.push(`Your team's language model provider “${llm.provider}” is not one Brevanto offers, so the AI settings stay as they are.`);
  else if (llm) {
    await takeAddress(LLM_BASE_URLS, llm, "language model", settings);
    await takeKey(LLM_SECRET_SCOPE, llm, "language model");
    Object.assign(changes, { current_llm_provider: llm.provider, current_llm_model: llm.model });
    adopted.taken.llm = `${usableProvider(llm.provider)!.name} (${llm.model})`;
  }
  if (Object.keys(changes).length > 0) await saveSection("ai", changes, settings);
  return adopted;
}

/** The sentence told after an adoption. */
export function adoptedSentence({ taken, skipped }: AdoptedSetup): string {
  const parts = [taken.stt && `speech to text with ${taken.stt}`, taken.llm && `notes with ${taken.llm}`].filter(Boolean);
  return [parts.length > 0 ? `Brevanto now uses your team's setup: ${parts.join(", and ")}.` : "", ...skipped].filter(Boolean).join(" ");
}
