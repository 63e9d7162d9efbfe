// The texts built into the program: the three front-end files, the page frame, the browser
// client's body and the built-in board. They are embedded when the program is built, so none of
// them is read from a file at run time; all are constant and may be read from any thread.
#pragma once

#include <string_view>

namespace kelvaro {

// The front-end files, answered under "jquery.min.js", "bootstrap.min.js" and
// "bootstrap.min.css". Plain ASCII. The stylesheet refers to no other file.
extern const std::string_view jqueryScript;
extern const std::string_view bootstrapScript;
extern const std::string_view themeStylesheet;

// The page frame, each made of whole lines ending "\n". pageHead leaves the head open (with the
// page icon inline); pageBodyStart closes it and opens the page's container; pageScripts loads the
// two scripts from the head; pageFooter closes the container and the page.
extern const std::string_view pageHead;
extern const std::string_view pageBodyStart;
extern const std::string_view pageScripts;
extern const std::string_view pageFooter;

// The body of the browser client page: its script and its panels (UTF-8).
extern const std::string_view clientBody;

// The built-in board as board text: 100 moves, one player, ten treasures.
extern const std::string_view defaultMap;

}  // namespace kelvaro
