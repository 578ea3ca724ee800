#include "test-support/loopback_http.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "test-support/temp_dir.hpp"

namespace test_support {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// A self-signed P-256 certificate for localhost and 127.0.0.1, valid for a day: (cert, key) PEM.
std::pair<std::string, std::string> make_test_certificate() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  if (!key || !cert) throw std::runtime_error("cannot make a test certificate");
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"),
                             -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  for (auto [nid, value] : {std::pair{NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1"},
                            std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
  X509_sign(cert, key, EVP_sha256());
  auto to_pem = [](auto write) {
    BIO* bio = BIO_new(BIO_s_mem());
    write(bio);
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return out;
  };
  std::string cert_pem = to_pem([&](BIO* bio) { PEM_write_bio_X509(bio, cert); });
  std::string key_pem =
      to_pem([&](BIO* bio) { PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr); });
  X509_free(cert);
  EVP_PKEY_free(key);
  return {cert_pem, key_pem};
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (iequals(n, name)) return v;
  }
  return std::nullopt;
}

struct LoopbackHttpServer::State {
  Options options;
  Handler handler;
  asio::ssl::context ssl{asio::ssl::context::tls_server};
  asio::io_context io;  // after ssl: its destruction ends the sessions that use ssl
  tcp::acceptor acceptor{io};
  std::unique_ptr<TempDir> dir;
  std::string ca_file;
  mutable std::mutex mutex;
  std::vector<RecordedRequest> requests;
  std::thread thread;

  template <class Stream>
  asio::awaitable<void> serve(Stream& stream) {
    beast::flat_buffer buffer;
    for (;;) {
      beast::http::request<beast::http::string_body> request;
      auto [ec, n] = co_await beast::http::async_read(stream, buffer, request,
                                                       asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      RecordedRequest recorded{std::string(request.method_string()), std::string(request.target()), {},
                               request.body()};
      for (const auto& field : request) {
        recorded.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      }
      {
        std::lock_guard lock(mutex);
        requests.push_back(recorded);
      }
      FakeReply reply = handler(recorded);
      if (reply.stall) {
        asio::steady_timer forever(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
        co_await forever.async_wait(asio::as_tuple(asio::use_awaitable));
        co_return;
      }
      beast::http::response<beast::http::string_body> response{
          static_cast<beast::http::status>(reply.status), request.version()};
      for (const auto& [n, v] : reply.headers) response.set(n, v);
      response.body() = std::move(reply.body);
      response.keep_alive(request.keep_alive());
      response.prepare_payload();
      auto [wec, wn] = co_await beast::http::async_write(stream, response, asio::as_tuple(asio::use_awaitable));
      if (wec || !response.keep_alive()) co_return;
    }
  }

  asio::awaitable<void> session(tcp::socket socket) {
    if (!options.tls) {
      co_await serve(socket);
      co_return;
    }
    asio::ssl::stream<tcp::socket> stream(std::move(socket), ssl);
    auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
    if (!ec) co_await serve(stream);
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      asio::co_spawn(io, session(std::move(socket)), asio::detached);
    }
  }
};

LoopbackHttpServer::LoopbackHttpServer(Options options, Handler handler) : state_(std::make_unique<State>()) {
  state_->options = options;
  state_->handler = std::move(handler);
  if (options.tls) {
    auto [cert, key] = make_test_certificate();
    state_->dir = std::make_unique<TempDir>();
    state_->ca_file = state_->dir->write_file("ca.pem", cert).string();
    state_->ssl.use_certificate_chain(asio::buffer(cert));
    state_->ssl.use_private_key(asio::buffer(key), asio::ssl::context::pem);
  }
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  state_->acceptor.open(endpoint.protocol());
  state_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  state_->acceptor.bind(endpoint);
  state_->acceptor.listen();
  asio::co_spawn(state_->io, state_->accept_loop(), asio::detached);
  state_->thread = std::thread([state = state_.get()] { state->io.run(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  state_->io.stop();
  state_->thread.join();
}

std::uint16_t LoopbackHttpServer::port() const { return state_->acceptor.local_endpoint().port(); }

std::string LoopbackHttpServer::url(std::string_view path) const {
  return std::string(state_->options.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port()) +
         std::string(path);
}

const std::string& LoopbackHttpServer::ca_file() const { return state_->ca_file; }

std::vector<RecordedRequest> LoopbackHttpServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

}  // namespace test_support
