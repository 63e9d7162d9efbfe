// The page frame builders that are not templates.
#include "HTML/Page.h"

namespace kelvaro {

void redirectPage(std::string& out, std::string_view target) {
  std::string address = "/";
  address += target;
  out += pageHead;
  out += "    <meta http-equiv='refresh' content='0;url=";
  out += address;
  out += "'>\n";
  out += pageBodyStart;
  out += "Pokud jste nebyli přesměrováni, pokračujte ";
  link(out, address, "zde");
  out += pageFooter;
}

}  // namespace kelvaro
