/*
 * Turns the type names of values into offers, and supplies the splitting, quoting and joining that
 * the script writers share.
 */
#include "cli/command_line.hpp"

#include <algorithm>
#include <iterator>

#include "cli/names.hpp"

namespace tessera::cli {

Offer offer_for(std::string_view value) {
    Offer offer;
    // Only the whole value counts here; inside a '|' value, PATH would be a fixed word.
    if (value == "PATH" || value == "DIR") {
        offer.files = true;
        return offer;
    }
    auto words = value_words(value);
    // A lone word that names no list is a placeholder, as "N" is, and offers nothing. "REPO|user"
    // has two words, so "user" is offered as it stands.
    bool fixed = words.size() > 1;
    for (auto& word : words) {
        if (auto list = list_of_type(word))
            offer.lists.push_back(std::move(*list));
        else if (fixed)
            offer.words.push_back(std::move(word));
    }
    return offer;
}

std::vector<std::string> value_words(std::string_view value) {
    std::vector<std::string> words;
    for (;;) {
        size_t bar = value.find('|');
        // Without a bar, substr takes the rest, so even an empty value yields one word.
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
