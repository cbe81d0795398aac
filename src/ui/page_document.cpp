// The built page, assembled into the program so that it needs no file beside it.
#include "ui/webview2_bridge.h"

__asm__(
    ".pushsection .rodata.tavrin_page,\"a\",@progbits\n"
    ".global tavrin_page_begin\n"
    ".hidden tavrin_page_begin\n"
    "tavrin_page_begin:\n"
    ".incbin \"" TAVRIN_PAGE_HTML
    "\"\n"
    ".global tavrin_page_end\n"
    ".hidden tavrin_page_end\n"
    "tavrin_page_end:\n"
    ".byte 0\n"
    ".popsection\n");

extern "C" const char tavrin_page_begin[];
extern "C" const char tavrin_page_end[];

namespace WebView2Bridge {

std::string_view EmbeddedPage() {
  return std::string_view(tavrin_page_begin, static_cast<size_t>(tavrin_page_end - tavrin_page_begin));
}

}  // namespace WebView2Bridge
