// The program's icon, carried in the executable: written into the user's hicolor icon theme so
// that the name resolves for desktop entries and tray hosts, and set as the windows' default.
#include <string>
#include <string_view>

#include "platform/app_icon.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/linux/gtk_ui.h"

// The assembler copies each icon file into read-only data between a begin and an end label, and
// kIcons pairs those labels with a theme folder and an extension. InstallAppIcon goes through that
// table first to decode the PNGs into the default window icons, if the UI has started, and then to
// write the files that are missing or differ. The bytes carry no terminator, so their length comes
// only from the distance between the two labels.
#define TAVRIN_ICON(name, file)                       \
  __asm__(".pushsection .rodata.tavrin_icon_" #name   \
          ",\"a\",@progbits\n"                        \
          ".global tavrin_icon_" #name                \
          "_begin\n"                                  \
          ".hidden tavrin_icon_" #name                \
          "_begin\n"                                  \
          "tavrin_icon_" #name                        \
          "_begin:\n"                                 \
          ".incbin \"" TAVRIN_ICON_DIR "/" file       \
          "\"\n"                                      \
          ".global tavrin_icon_" #name                \
          "_end\n"                                    \
          ".hidden tavrin_icon_" #name                \
          "_end\n"                                    \
          "tavrin_icon_" #name                        \
          "_end:\n"                                   \
          ".popsection\n");                           \
  extern "C" const char tavrin_icon_##name##_begin[]; \
  extern "C" const char tavrin_icon_##name##_end[];

TAVRIN_ICON(svg, "tavrin.svg")
TAVRIN_ICON(png16, "tavrin-16.png")
TAVRIN_ICON(png22, "tavrin-22.png")
TAVRIN_ICON(png24, "tavrin-24.png")
TAVRIN_ICON(png32, "tavrin-32.png")
TAVRIN_ICON(png48, "tavrin-48.png")
TAVRIN_ICON(png64, "tavrin-64.png")
TAVRIN_ICON(png128, "tavrin-128.png")
TAVRIN_ICON(png256, "tavrin-256.png")

namespace platform {
namespace {

struct IconFile {
  const char* folder;  // inside hicolor
  const char* extension;
  const char* begin;
  const char* end;
  std::string_view Bytes() const { return {begin, static_cast<size_t>(end - begin)}; }
};

const IconFile kIcons[] = {
    {"scalable", "svg", tavrin_icon_svg_begin, tavrin_icon_svg_end},
    {"16x16", "png", tavrin_icon_png16_begin, tavrin_icon_png16_end},
    {"22x22", "png", tavrin_icon_png22_begin, tavrin_icon_png22_end},
    {"24x24", "png", tavrin_icon_png24_begin, tavrin_icon_png24_end},
    {"32x32", "png", tavrin_icon_png32_begin, tavrin_icon_png32_end},
    {"48x48", "png", tavrin_icon_png48_begin, tavrin_icon_png48_end},
    {"64x64", "png", tavrin_icon_png64_begin, tavrin_icon_png64_end},
    {"128x128", "png", tavrin_icon_png128_begin, tavrin_icon_png128_end},
    {"256x256", "png", tavrin_icon_png256_begin, tavrin_icon_png256_end},
};

// Decodes PNG bytes held in memory; the caller owns the reference it gets, and null means they did
// not decode.
GdkPixbuf* PixbufOf(std::string_view bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return nullptr;
  const bool written =
      gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr) != FALSE;
  // Closed in a statement of its own, so that it also runs after a failed write: a loader has to
  // be closed before its last reference goes.
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr) != FALSE;
  GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  // The loader owns the pixbuf it hands out, so without this reference the unref below would free
  // it.
  if (pixbuf) g_object_ref(pixbuf);
  g_object_unref(loader);
  return pixbuf;
}

void SetDefaultWindowIcon() {
  GList* list = nullptr;
  for (const IconFile& icon : kIcons) {
    // The scalable entry is passed over because PixbufOf's loader takes PNG only.
    if (std::string_view(icon.extension) != "png") continue;
    if (GdkPixbuf* pixbuf = PixbufOf(icon.Bytes())) list = g_list_append(list, pixbuf);
  }
  if (!list) return;
  gtk_window_set_default_icon_list(list);
  // GTK holds its own references by now, so those from PixbufOf go together with the list.
  g_list_free_full(list, g_object_unref);
}

}  // namespace

std::string AppIconThemeFolder() {
  // An unknown root stays empty rather than becoming "/icons" at the top of the file system.
  const std::string root = LocalDataRoot();
  return root.empty() ? std::string() : root + "/icons";
}

bool InstallAppIcon() {
  if (gtk::UiStarted()) SetDefaultWindowIcon();
  const std::string theme = AppIconThemeFolder();
  if (theme.empty()) return false;
  bool all = true;
  for (const IconFile& icon : kIcons) {
    const std::string folder = theme + "/hicolor/" + icon.folder + "/apps";
    const std::string path = folder + "/" + kAppIconName + "." + icon.extension;
    std::string current;
    // An unchanged file is left alone, so a repeated run writes nothing.
    if (ReadWholeFile(path, current) == ReadResult::Ok && current == icon.Bytes()) continue;
    // `all` stands last so that one failed icon does not short-circuit the writing of those after
    // it.
    all = MakeFolders(folder) && WriteFileReplacing(path, icon.Bytes()) && all;
  }
  return all;
}

}  // namespace platform
