// The HTTPS server's TLS context and its generated certificate (OpenSSL 3).
#include "QNLib/HttpServer/DirectHttp/TlsContext.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <system_error>

#include <openssl/bio.h>
#include <openssl/dh.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <boost/asio/ssl/context.hpp>

#include "QNLib/Util/FileDescriptor.h"
#include "QNLib/Util/Log.h"

namespace QNLib::HttpServer {
namespace {

constexpr int kKeyBits = 2048;
// Mozilla's intermediate profile: TLS 1.3 with its three suites, and TLS 1.2 with forward secrecy
// (ECDHE, or DHE of at least kMinDhBits) and authenticated encryption only; no RSA key exchange,
// no CBC.
constexpr const char* kTls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
    "DHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES256-GCM-SHA384:DHE-RSA-CHACHA20-POLY1305";
constexpr const char* kTls13Suites = "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";
constexpr int kMinDhBits = 2048;
// Ten years of days, the leap days included.
constexpr long kValidDays = 10 * 365 + 3;

struct FreeKey {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct FreeCertificate {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct FreeBio {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct FreeExtension {
    void operator()(X509_EXTENSION* extension) const { X509_EXTENSION_free(extension); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, FreeKey>;
using CertificatePtr = std::unique_ptr<X509, FreeCertificate>;
using BioPtr = std::unique_ptr<BIO, FreeBio>;
using ExtensionPtr = std::unique_ptr<X509_EXTENSION, FreeExtension>;

// The first queued OpenSSL error as text, the queue cleared.
std::string openSslError() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "no OpenSSL error";
    std::array<char, 256> text{};
    ERR_error_string_n(code, text.data(), text.size());
    return text.data();
}

int failOpenSsl(const char* what) {
    logErrorString(__FILE__, __LINE__, what, openSslError().c_str());
    return -2;
}

bool addExtension(X509* certificate, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
    return extension && X509_add_ext(certificate, extension.get(), -1) == 1;
}

// Writes a PEM text to path through a file made with mode, replacing the old one only when done.
int writePem(const std::filesystem::path& path, mode_t mode, const std::string& text) {
    const std::filesystem::path temporary = path.string() + ".new";
    ::unlink(temporary.c_str());
    Util::FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (fd.get() < 0) {
        logErrorStringCode(__FILE__, __LINE__, "cannot create " + temporary.string(), errno);
        return -3;
    }
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            logErrorStringCode(__FILE__, __LINE__, "cannot write " + temporary.string(), errno);
            return -3;
        }
        done += static_cast<size_t>(n);
    }
    if (::fsync(fd.get()) != 0 || ::close(fd.get()) != 0) {
        fd.reset(-1);
        logErrorStringCode(__FILE__, __LINE__, "cannot write " + temporary.string(), errno);
        return -3;
    }
    fd.reset(-1);
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        logErrorStringCode(__FILE__, __LINE__, "cannot rename " + temporary.string(), errno);
        return -3;
    }
    return 0;
}

std::string bioText(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

std::string computerName() {
    std::array<char, 256> name{};
    if (::gethostname(name.data(), name.size() - 1) != 0 || name[0] == '\0') return "localhost";
    return name.data();
}

// Parameters of dh512.pem when they have kMinDhBits or more; null otherwise (logged).
KeyPtr readDhParameters(const std::filesystem::path& path) {
    BioPtr bio(BIO_new_file(path.c_str(), "r"));
    if (!bio) {
        logErrorString(__FILE__, __LINE__, "cannot read " + path.string(), openSslError().c_str());
        return nullptr;
    }
    KeyPtr parameters(PEM_read_bio_Parameters(bio.get(), nullptr));
    const int type = parameters ? EVP_PKEY_get_base_id(parameters.get()) : 0;
    if (type != EVP_PKEY_DH && type != EVP_PKEY_DHX) {
        logErrorString(__FILE__, __LINE__, "no DH parameters in " + path.string(), openSslError().c_str());
        return nullptr;
    }
    if (EVP_PKEY_get_bits(parameters.get()) < kMinDhBits) {
        logErrorStringCode(__FILE__, __LINE__, "too few bits, automatic DH parameters used: " + path.string(),
                           EVP_PKEY_get_bits(parameters.get()));
        return nullptr;
    }
    return parameters;
}

}  // namespace

int createSelfSignedCertificate(const std::filesystem::path& folder, const std::string& hostName) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error || ::chmod(folder.c_str(), 0700) != 0) {
        logErrorString(__FILE__, __LINE__, "cannot make the TLS folder " + folder.string(),
                       error ? error.message().c_str() : "chmod");
        return -1;
    }
    KeyPtr key(EVP_RSA_gen(kKeyBits));
    if (!key) return failOpenSsl("EVP_RSA_gen");
    CertificatePtr certificate(X509_new());
    if (!certificate) return failOpenSsl("X509_new");
    std::array<unsigned char, 16> serial{};
    if (RAND_bytes(serial.data(), serial.size()) != 1) return failOpenSsl("RAND_bytes");
    serial[0] &= 0x7f;  // a positive serial number
    BIGNUM* number = BN_bin2bn(serial.data(), serial.size(), nullptr);
    const bool serialSet = number && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get()));
    BN_free(number);
    if (!serialSet) return failOpenSsl("serial number");
    X509_NAME* name = X509_get_subject_name(certificate.get());
    const auto* commonName = reinterpret_cast<const unsigned char*>(hostName.c_str());
    if (X509_set_version(certificate.get(), X509_VERSION_3) != 1 ||
        !X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0) ||
        !X509_time_adj_ex(X509_getm_notAfter(certificate.get()), kValidDays, 0, nullptr) ||
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, commonName, -1, -1, 0) != 1 ||
        X509_set_issuer_name(certificate.get(), name) != 1 ||
        X509_set_pubkey(certificate.get(), key.get()) != 1) {
        return failOpenSsl("certificate fields");
    }
    std::string names = "DNS:localhost,IP:127.0.0.1";
    if (hostName != "localhost") names = "DNS:" + hostName + "," + names;
    if (!addExtension(certificate.get(), NID_basic_constraints, "critical,CA:TRUE") ||
        !addExtension(certificate.get(), NID_subject_key_identifier, "hash") ||
        !addExtension(certificate.get(), NID_key_usage,
                      "critical,digitalSignature,keyEncipherment,keyCertSign") ||
        !addExtension(certificate.get(), NID_ext_key_usage, "serverAuth") ||
        !addExtension(certificate.get(), NID_subject_alt_name, names)) {
        return failOpenSsl("certificate extensions");
    }
    if (X509_sign(certificate.get(), key.get(), EVP_sha256()) <= 0) return failOpenSsl("X509_sign");
    BioPtr keyText(BIO_new(BIO_s_mem()));
    BioPtr certificateText(BIO_new(BIO_s_mem()));
    if (!keyText || !certificateText ||
        PEM_write_bio_PrivateKey(keyText.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
        PEM_write_bio_X509(certificateText.get(), certificate.get()) != 1) {
        return failOpenSsl("PEM");
    }
    // The key last: its presence says the pair is complete.
    if (const int rc = writePem(folder / "cert.pem", 0644, bioText(certificateText.get())); rc != 0)
        return rc;
    return writePem(folder / "key.pem", 0600, bioText(keyText.get()));
}

int makeServerTlsContext(const TlsSettings& settings, std::shared_ptr<boost::asio::ssl::context>& context) {
    namespace ssl = boost::asio::ssl;
    std::error_code error;
    if (!std::filesystem::is_regular_file(settings.folder / "key.pem", error)) {
        if (const int rc = createSelfSignedCertificate(settings.folder, computerName()); rc != 0) return rc;
    }
    try {
        auto made = std::make_shared<ssl::context>(ssl::context::tls_server);
        made->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                          ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 |
                          ssl::context::single_dh_use);
        if (SSL_CTX_set_min_proto_version(made->native_handle(), TLS1_2_VERSION) != 1) {
            failOpenSsl("SSL_CTX_set_min_proto_version");
            return -4;
        }
        if (SSL_CTX_set_cipher_list(made->native_handle(), kTls12Ciphers) != 1 ||
            SSL_CTX_set_ciphersuites(made->native_handle(), kTls13Suites) != 1) {
            failOpenSsl("SSL_CTX_set_cipher_list");
            return -4;
        }
        made->set_password_callback([passPhrase = settings.passPhrase](
                                        std::size_t, ssl::context::password_purpose) { return passPhrase; });
        made->use_certificate_chain_file((settings.folder / "cert.pem").string());
        made->use_private_key_file((settings.folder / "key.pem").string(), ssl::context::pem);
        KeyPtr parameters;
        const auto dhFile = settings.folder / "dh512.pem";
        if (std::filesystem::is_regular_file(dhFile, error)) parameters = readDhParameters(dhFile);
        if (parameters) {
            // The context takes the parameters over.
            if (SSL_CTX_set0_tmp_dh_pkey(made->native_handle(), parameters.get()) != 1) {
                failOpenSsl("SSL_CTX_set0_tmp_dh_pkey");
                return -4;
            }
            parameters.release();
        } else {
            SSL_CTX_set_dh_auto(made->native_handle(), 1);
        }
        context = std::move(made);
        return 0;
    } catch (const std::exception& ex) {
        logExceptionString(__FILE__, __LINE__, ex, settings.folder.string());
        return -4;
    }
}

}  // namespace QNLib::HttpServer
