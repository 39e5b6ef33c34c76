#include "cli/command_line.hpp"

#include <algorithm>
#include <iterator>

namespace tessera::cli {

ValueKind value_kind(std::string_view value) {
    if (value == "PACKAGE") return ValueKind::Package;
    if (value.find('|') != std::string_view::npos) return ValueKind::Words;
    if (value == "N" || value == "SECONDS") return ValueKind::Number;
    return ValueKind::File;
}

std::vector<std::string> value_words(std::string_view value) {
    std::vector<std::string> words;
    for (;;) {
        size_t bar = value.find('|');
        words.emplace_back(value.substr(0, bar));
        if (bar == std::string_view::npos) return words;
        value.remove_prefix(bar + 1);
    }
}

std::vector<Option> value_options(const std::vector<Option>& options) {
    std::vector<Option> with_value;
    std::copy_if(options.begin(), options.end(), std::back_inserter(with_value),
                 [](const Option& option) { return !option.value.empty(); });
    return with_value;
}

std::string posix_quote(std::string_view text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

std::string join(const std::vector<std::string>& words, std::string_view separator) {
    std::string joined;
    for (size_t i = 0; i < words.size(); ++i) {
        if (i > 0) joined += separator;
        joined += words[i];
    }
    return joined;
}

}  // namespace tessera::cli
