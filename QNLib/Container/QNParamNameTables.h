// The generated tables behind the parameter-code look-ups (QNParamName.cpp is their only reader).
#pragma once

#include <span>

namespace QNLib::ParamTables {

struct CodeText {
    int code;
    const char* text;
};

extern const std::span<const CodeText> kNamesByCode;  // ascending by code
extern const std::span<const CodeText> kNamesByText;  // ascending by the bytes of the name
extern const std::span<const CodeText> kLabels;       // ascending by code
extern const std::span<const CodeText> kHelp;         // ascending by code

}  // namespace QNLib::ParamTables
