// The viewer's one lookup of the texts it shows in the user's language. The English text is the
// key; until translations are installed the lookup answers the key itself.
#pragma once

#include <string>
#include <string_view>

std::string QNLocalizedString(std::string_view key);
