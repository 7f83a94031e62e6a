// The application's name, version, identifier and addresses, fixed when it is built.
#pragma once

namespace QNLib::Util {

struct BuildInfo {
    const char* name;          // "Vistrel"
    const char* version;       // "0.1.0"
    const char* identifier;    // reverse-DNS, "org.example.Vistrel"
    const char* webUrl;        // home, about and help page
    const char* supportEmail;  // support e-mail address
};

// Texts with static storage; any thread.
const BuildInfo& buildInfo();

}  // namespace QNLib::Util
