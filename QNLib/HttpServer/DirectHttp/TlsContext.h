// The TLS server context of the recorder's HTTPS server, made once at service start from the TLS
// folder: cert.pem and key.pem there (an admin may replace them), made on first start as a fresh
// self-signed certificate with its own RSA-2048 key; Diffie-Hellman parameters from dh512.pem only
// when they have at least 2048 bits, else automatic DH and ECDHE; TLS 1.2 or later, with the
// suites of Mozilla's intermediate profile only (forward secrecy and authenticated encryption).
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace boost::asio::ssl {
class context;
}  // namespace boost::asio::ssl

namespace QNLib::HttpServer {

struct TlsSettings {
    std::filesystem::path folder;
    // The pass phrase of an encrypted key.pem; empty for the generated key, which is not encrypted.
    std::string passPhrase;
};

// Generates key.pem (mode 0600) and cert.pem in folder (created with mode 0700): a new RSA-2048
// key and a self-signed certificate for hostName, "localhost" and 127.0.0.1, valid for 10 years.
// Existing files are replaced. Returns 0; -1 when the folder cannot be made, -2 when OpenSSL fails,
// -3 when a file cannot be written; each logged.
int createSelfSignedCertificate(const std::filesystem::path& folder, const std::string& hostName);

// Makes the context: the certificate first when folder has no key.pem (for this computer's name),
// then cert.pem, key.pem and the parameters are loaded. Returns 0 with context set; -1 to -3 as
// createSelfSignedCertificate, -4 when the files do not load (logged with the folder).
int makeServerTlsContext(const TlsSettings& settings, std::shared_ptr<boost::asio::ssl::context>& context);

}  // namespace QNLib::HttpServer
