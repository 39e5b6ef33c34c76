#pragma once

#include <string>
#include <string_view>

namespace tessera::feeds {

// The plain text of an HTML fragment, as a feed's description holds one:
// tags and comments removed (a block element such as <p>, <br> or <li>
// leaves a space between the words on either side; <script> and <style>
// leave nothing of their content), character references decoded (numeric
// ones, and the named ones of HTML 4 and XML; an unknown name stays as
// written), runs of white space made one space, and none at either end.
// A '<' that begins no tag is text.
std::string html_to_text(std::string_view html);

// `text` with its runs of ASCII white space made one space and none at
// either end.
std::string collapse_space(std::string_view text);

}  // namespace tessera::feeds
