#pragma once
// The providers' addresses among the settings (libs/destinations says which they are and where a
// page's request may go): the one command that changes them, and the check the stock http plugin asks
// before it sends a page's request.
#include <async/core.hpp>
#include <host/app_handle.hpp>
#include <host/command_table.hpp>
#include <host/user_question.hpp>

#include <expected>
#include <optional>
#include <string>

namespace settings_plugin {

// Sets `ai.<setting>.<provider>` (`setting` "stt_base_urls" or "llm_base_urls"), or `ai.bedrock_region`
// for `setting` "bedrock_region" (provider "bedrock"), to `address`, trimmed. The stored value again,
// empty (the provider's shipped address), the shipped address itself and a region on the shipped list
// are set at once; any other address only once the user confirmed it through `ask` (the question names
// the provider, the new address and the one in use, which stays until then). Answers the value now
// stored, or the sentence why nothing changed.
async::Task<std::expected<std::string, std::string>> set_provider_address(host::AppHandle app, host::AskUser ask,
                                                                           std::string setting, std::string provider,
                                                                           std::string address);

// Why a page's request to `url` is not sent (destinations::PageRequestDestinations over the stored
// settings and the remote hosts table); nothing when it may be.
async::Task<std::optional<std::string>> page_request_refusal(host::AppHandle app, std::string url);

// The command `set_provider_address {setting, provider, address}` for the settings plugin.
void add_provider_address_command(host::CommandTable& commands);

}  // namespace settings_plugin
