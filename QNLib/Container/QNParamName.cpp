// The parameter-code look-ups over the generated tables.
#include "QNLib/Container/QNParamName.h"

#include <algorithm>
#include <span>
#include <vector>

#include "QNLib/Container/QNParamNameTables.h"

namespace QNLib {
namespace {

struct Entry {
    int code;
    std::string text;
};

// The texts as std::string once, so the look-ups can hand out references. Built on the first call
// of any look-up (thread-safe static initialisation) and only read afterwards.
struct Tables {
    std::vector<Entry> namesByCode;
    std::vector<Entry> namesByText;
    std::vector<Entry> labels;
    std::vector<Entry> help;
    std::string empty;
};

std::vector<Entry> copyTable(std::span<const ParamTables::CodeText> source) {
    std::vector<Entry> out;
    out.reserve(source.size());
    for (const auto& entry : source) out.push_back(Entry{entry.code, entry.text});
    return out;
}

const Tables& tables() {
    static const Tables t{copyTable(ParamTables::kNamesByCode),
                          copyTable(ParamTables::kNamesByText),
                          copyTable(ParamTables::kLabels),
                          copyTable(ParamTables::kHelp),
                          {}};
    return t;
}

// Tables sorted by code: binary search.
const std::string* findByCode(const std::vector<Entry>& table, int code) {
    auto it =
        std::lower_bound(table.begin(), table.end(), code, [](const Entry& e, int c) { return e.code < c; });
    return it != table.end() && it->code == code ? &it->text : nullptr;
}

}  // namespace

const std::string& paramNameToString(int code) {
    const std::string* text = findByCode(tables().namesByCode, code);
    return text ? *text : tables().empty;
}

ParamName paramNameFromString(std::string_view text) {
    // The generator sorts this table by the bytes of the names, which is std::string's order.
    const auto& table = tables().namesByText;
    auto it = std::lower_bound(table.begin(), table.end(), text, [](const Entry& e, std::string_view t) {
        return std::string_view(e.text) < t;
    });
    return it != table.end() && it->text == text ? static_cast<ParamName>(it->code)
                                                 : static_cast<ParamName>(0);
}

const std::string& paramDisplayName(int code) {
    const std::string* label = findByCode(tables().labels, code);
    return label ? *label : paramNameToString(code);
}

const std::string& paramHelpText(int code) {
    const std::string* text = findByCode(tables().help, code);
    return text ? *text : tables().empty;
}

}  // namespace QNLib
