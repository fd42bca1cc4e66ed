#pragma once

#include <string>
#include <string_view>

namespace dorvex {

// The content type a page file is served with; text types name their
// charset, so that the page's Vietnamese texts are read as UTF-8.
std::string content_type_for(std::string_view path);

// Puts the policy into the document as a <meta http-equiv> tag, first in
// <head>, so that it governs every script and style that follows (the
// window cannot send it as a response header). Without a <head> tag the
// meta goes first, after a doctype, where the parser still puts it into
// the head.
std::string with_csp_meta(std::string_view html, std::string_view policy);

// Text made safe for a double-quoted HTML attribute.
std::string escape_attribute(std::string_view text);

}  // namespace dorvex
