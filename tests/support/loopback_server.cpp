/*
 * Runs an httplib server on a background thread and makes a short-lived certificate for its https
 * form. start() binds first and listens on the thread, so `port_`, and with it url(), is valid
 * once it returns. stop() raises `stopping_` before it joins, which lets handlers sleeping in
 * wait_or_stop give up.
 */
#include "support/loopback_server.h"

#include "support/process.h"

#include <stdexcept>

namespace vellumary::test {

LoopbackServer::LoopbackServer() : server_(std::make_unique<httplib::Server>()) {}

LoopbackServer::LoopbackServer(const std::filesystem::path& certificate, const std::filesystem::path& key)
    : server_(std::make_unique<httplib::SSLServer>(certificate.c_str(), key.c_str())), scheme_("https") {}

LoopbackServer::~LoopbackServer() { stop(); }

void LoopbackServer::start() {
    // One request per connection: an idle pooled connection would hold stop() for seconds.
    server_->set_keep_alive_max_count(1);
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("the loopback server could not bind");
    // start() then waits until the server runs: a stop() that came earlier could be missed, and
    // its join would hang.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void LoopbackServer::stop() {
    stopping_ = true;
    // Joinable only between start() and the next stop(), so the destructor may call this again.
    if (thread_.joinable()) {
        server_->stop();
        thread_.join();
    }
}

std::string LoopbackServer::url(std::string_view path) const {
    return scheme_ + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

bool LoopbackServer::wait_or_stop(std::chrono::milliseconds duration) const {
    const auto until = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < until) {
        if (stopping_) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

SelfSigned make_self_signed(const std::filesystem::path& folder) {
    SelfSigned made{folder / "certificate.pem", folder / "key.pem"};
    // The address is in subjectAltName because clients match an IP address there; -nodes leaves
    // the key without a passphrase to ask for.
    const auto result = run_process({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                     "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
                                     "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", made.key.string(), "-out",
                                     made.certificate.string()});
    if (result.exit_code != 0) throw std::runtime_error("openssl failed: " + result.err);
    return made;
}

}  // namespace vellumary::test
