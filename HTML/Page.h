// The page frame: every HTML page is the fixed head, the start of the body with one fluid
// container, the page's own content and the fixed end. The frame texts are constants (assets);
// these builders put a body into them.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "HTML/HTML.h"
#include "assets/Assets.h"

namespace kelvaro {

// An ordinary page: pageHead, pageBodyStart, the body, pageFooter.
template <Content C>
void page(std::string& out, C&& body) {
  out += pageHead;
  out += pageBodyStart;
  put(out, std::forward<C>(body));
  out += pageFooter;
}

// A page that loads jQuery and the Bootstrap script at the end of its head: pageHead,
// pageScripts, pageBodyStart, the body, pageFooter.
template <Content C>
void scriptPage(std::string& out, C&& body) {
  out += pageHead;
  out += pageScripts;
  out += pageBodyStart;
  put(out, std::forward<C>(body));
  out += pageFooter;
}

// A page that sends the browser on to "/" followed by `target` at once, with a link there for
// browsers that do not follow the refresh. `target` is inserted unchanged.
void redirectPage(std::string& out, std::string_view target);

}  // namespace kelvaro
