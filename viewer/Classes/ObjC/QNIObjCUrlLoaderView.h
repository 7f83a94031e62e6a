// What the viewer's reply parsers (the init parsers of the device types, the recorder client's
// readers) read of a finished loader: the reply's bytes and its header fields. A read-only view:
// every loader of the viewer offers it, and tests hand the parsers a fixture instead.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// Header fields by name as they arrived; names are looked up in any case.
using QNHeaderFields = std::map<std::string, std::string>;

class QNIObjCUrlLoaderView {
public:
    virtual ~QNIObjCUrlLoaderView() = default;

    // The reply's bytes: the body once the loader has read the header block.
    virtual const std::vector<uint8_t>& totalData() const = 0;
    virtual const QNHeaderFields& allResponseHeaderFields() const = 0;

    // The value of the header field named name, compared in any case; null when there is none
    // (the first one in the map's order when names differ only in case).
    const std::string* headerField(std::string_view name) const {
        return findHeaderField(allResponseHeaderFields(), name);
    }

    static const std::string* findHeaderField(const QNHeaderFields& fields, std::string_view name) {
        for (const auto& [key, value] : fields) {
            if (key.size() != name.size()) continue;
            bool same = true;
            for (size_t i = 0; i < key.size() && same; ++i) same = lower(key[i]) == lower(name[i]);
            if (same) return &value;
        }
        return nullptr;
    }

private:
    static char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
};
