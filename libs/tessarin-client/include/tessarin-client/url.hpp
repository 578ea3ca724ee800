#pragma once
// The provider URL builders' URL handling, from libs/web-url.
#include <web-url/url.hpp>

namespace tessarin_client {

using web_url::append_query_pairs;
using web_url::form_encode;
using web_url::is_local_host;
using web_url::parse_url;
using web_url::parse_url_with_reason;
using web_url::query_pairs;
using web_url::QueryPairs;
using web_url::set_query_pairs;
using web_url::Url;
using web_url::url_host;

}  // namespace tessarin_client
